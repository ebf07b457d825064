/*
 * Answers None on every call, without looking at the environment.
 */
#include "write_hook.h"

namespace kvtool {

WriteHook InjectedWriteHook() {
    return WriteHook::None;
}

}  // namespace kvtool

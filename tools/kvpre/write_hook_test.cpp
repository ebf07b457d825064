// The test build's hook: KVPRE_TEST_FAIL_WRITE=1 fails every write of an
// output file half way, =stall stops it there until a signal comes.
#include <cstdlib>
#include <cstring>

#include "write_hook.h"

namespace kvtool {

WriteHook InjectedWriteHook() {
    const char *value = std::getenv("KVPRE_TEST_FAIL_WRITE");
    if (value == nullptr) return WriteHook::None;
    if (std::strcmp(value, "1") == 0) return WriteHook::Fail;
    if (std::strcmp(value, "stall") == 0) return WriteHook::Stall;
    return WriteHook::None;
}

}  // namespace kvtool

/* Functions of both conventions for the host to prove its stack check on,
 * in a unit of their own so that the calls to them cannot be inlined or
 * their convention seen at the call site. */
#include <stdint.h>

#include "stack_probe.h"

int32_t __cdecl ProbeCdecl1(uint32_t a) {
    return (int32_t)(a + 1);
}
int32_t __cdecl ProbeCdecl2(uint32_t a, uint32_t b) {
    return (int32_t)(a + b);
}
int32_t __stdcall ProbeStdcall1(uint32_t a) {
    return (int32_t)(a + 1);
}
int32_t __stdcall ProbeStdcall2(uint32_t a, uint32_t b) {
    return (int32_t)(a + b);
}

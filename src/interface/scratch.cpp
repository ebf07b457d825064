#include "interface/scratch.h"

namespace kvpre {
namespace {

// Only the tests ever set these; in a host they stay 0 and cost one compare.
thread_local long allocationCount = 0;
thread_local long failingAllocation = 0;

}  // namespace

void *AllocateScratch(std::size_t size) noexcept {
    ++allocationCount;
    if (failingAllocation != 0 && allocationCount == failingAllocation) return nullptr;
    return std::malloc(size);
}

void ReleaseScratch(void *block) noexcept {
    std::free(block);
}

namespace testing {

long SetAllocationFailure(long failAt) noexcept {
    const long made = allocationCount;
    allocationCount = 0;
    failingAllocation = failAt;
    return made;
}

}  // namespace testing
}  // namespace kvpre

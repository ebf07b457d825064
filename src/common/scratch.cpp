#include "common/scratch.h"

#include <cstring>

namespace kvpre {

#if !defined(KVPRE32_SCRATCH_SEAM)

void *AllocateScratch(std::size_t size) noexcept {
    return std::malloc(size);
}

void ReleaseScratch(void *block) noexcept {
    std::free(block);
}

#else

namespace {

// Set only by the tests, per thread, so that tests on many threads at once
// do not disturb each other.
thread_local long allocationCount = 0;
thread_local long failingAllocation = 0;

// Bytes held and the most held at once since the last reset, for the tests'
// memory figures. Each block carries its size in front of it.
thread_local std::size_t heldBytes = 0;
thread_local std::size_t peakBytes = 0;
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

void *AllocateScratch(std::size_t size) noexcept {
    ++allocationCount;
    if (failingAllocation != 0 && allocationCount == failingAllocation) return nullptr;
    if (size > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    auto *block = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    heldBytes += size;
    if (heldBytes > peakBytes) peakBytes = heldBytes;
    return block + kHeader;
}

void ReleaseScratch(void *block) noexcept {
    if (block == nullptr) return;
    auto *start = static_cast<unsigned char *>(block) - kHeader;
    std::size_t size;
    std::memcpy(&size, start, sizeof size);
    heldBytes -= size;
    std::free(start);
}

namespace testing {

long SetAllocationFailure(long failAt) noexcept {
    const long made = allocationCount;
    allocationCount = 0;
    failingAllocation = failAt;
    return made;
}

std::size_t ResetScratchPeak() noexcept {
    const std::size_t peak = peakBytes;
    peakBytes = heldBytes;
    return peak;
}

}  // namespace testing

#endif

}  // namespace kvpre

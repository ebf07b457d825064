// Scratch memory of one call: every allocation the library makes goes
// through here, so that a failure is always a value the caller can see.
//
// The test build of the library's objects (KVPRE32_SCRATCH_SEAM defined)
// also counts the allocations of each thread, can make any single one of
// them fail, and measures the bytes held. The shipped library has none of
// that: no state, no thread-local storage, plain malloc and free.
#ifndef KVPRE32_COMMON_SCRATCH_H
#define KVPRE32_COMMON_SCRATCH_H

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace kvpre {

// Returns size bytes from the general heap, or null when none are left (or,
// in the test build, when the seam below has decided this allocation fails).
void *AllocateScratch(std::size_t size) noexcept;
void ReleaseScratch(void *block) noexcept;

struct ScratchDeleter {
    void operator()(void *block) const noexcept { ReleaseScratch(block); }
};

template <typename T>
using ScratchPtr = std::unique_ptr<T, ScratchDeleter>;

// An uninitialised array of count plain values, or null.
template <typename T>
ScratchPtr<T> AllocateArray(std::size_t count) noexcept {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) return ScratchPtr<T>();
    return ScratchPtr<T>(static_cast<T *>(AllocateScratch(count ? count * sizeof(T) : 1)));
}

#if defined(KVPRE32_SCRATCH_SEAM)
namespace testing {

// Test seam, per thread: the allocation numbered failAt (1 = the next one)
// fails, and every later one succeeds again. 0 turns the seam off. Answers
// the number of allocations made since the last call.
long SetAllocationFailure(long failAt) noexcept;

// Per thread: answers the most scratch bytes held at once since the last
// call, and starts a new measurement.
std::size_t ResetScratchPeak() noexcept;

}  // namespace testing
#endif

}  // namespace kvpre

#endif

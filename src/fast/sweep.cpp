// The one dispatch point of the sweep: each pass runs the build of the
// sweep for the instruction set of the processor. Where the AVX2 build is
// made (x86-64 with GCC or clang, KVPRE32_FAST_AVX2), a processor with AVX2
// runs it; elsewhere, and on every other processor, the baseline build
// runs. Both give the same bits: they are the same code.
#include "fast/sweep.h"

namespace kvpre::fast {

#if defined(KVPRE32_SCRATCH_SEAM)
namespace {
thread_local bool baselineOnly = false;
}  // namespace

bool testing::UseBaselineSweep(bool baseline) noexcept {
    const bool before = baselineOnly;
    baselineOnly = baseline;
    return before;
}
#endif

std::size_t PassScratchWords(std::size_t rowBytes, const Correction &correction, bool packed) noexcept {
    return baseline::ScratchWords(rowBytes, correction, packed);
}

void RunPass(const Pass &pass, const Correction &correction, std::uint64_t *scratch) noexcept {
#if defined(KVPRE32_FAST_AVX2)
#if defined(KVPRE32_SCRATCH_SEAM)
    if (!baselineOnly)
#endif
        if (__builtin_cpu_supports("avx2")) return avx2::SweepPass(pass, correction, scratch);
#endif
    baseline::SweepPass(pass, correction, scratch);
}

}  // namespace kvpre::fast

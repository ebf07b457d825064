// The fast morphology engine: the steps of a correction applied to the
// regions of one pass of the plan (fast/plan.h) in a single sweep down the
// rows. Every step keeps a small ring of its result rows and computes a row
// when the next step first asks for it, so the page is read once and
// written once and the scratch is a few rows per step, whatever the
// regions' height.
//
// Each step gives, bit for bit, what the plain engine's operation followed
// by a copy-back gives, border rules included:
//   Dilate  DilateByMask with the 3 x 2 (size 3) or 2 x 2 (size 2) block;
//           the bottom row gets only its own row's terms.
//   Erode   ErodeByMask with the same blocks; the top row comes out
//           background.
//   Speck   SpeckFilter of radius size (1 to 3), with the one-sided row
//           windows and the cleared columns of the decomposed frame
//           dilation and box erosion.
#ifndef KVPRE32_FAST_SWEEP_H
#define KVPRE32_FAST_SWEEP_H

#include <cstddef>
#include <cstdint>

#include "common/corrections.h"
#include "fast/plan.h"

namespace kvpre::fast {

// The scratch words RunPass needs for the correction on passes whose sweep
// rows have rowBytes bytes at most; packed: whether any of them may be a
// packed pass (which needs room for its byte programs).
std::size_t PassScratchWords(std::size_t rowBytes, const Correction &correction, bool packed) noexcept;

// Applies the steps of the correction (a valid one) in order to every
// region of the pass, each to the previous one's result, and writes the
// result into the regions' byte spans. scratch holds at least
// PassScratchWords words for the pass's rows. Nothing is read or written
// outside the byte spans of the call's regions in the pass's rows.
void RunPass(const Pass &pass, const Correction &correction, std::uint64_t *scratch) noexcept;

#if defined(KVPRE32_SCRATCH_SEAM)
namespace testing {

// Test build only, per thread: true makes RunPass take the baseline build
// of the sweep on any processor. Answers the setting before.
bool UseBaselineSweep(bool baseline) noexcept;

}  // namespace testing
#endif

// The builds of the sweep, one per instruction set (see fast/sweep.cpp).
namespace baseline {
std::size_t ScratchWords(std::size_t rowBytes, const Correction &correction, bool packed) noexcept;
void SweepPass(const Pass &pass, const Correction &correction, std::uint64_t *scratch) noexcept;
}  // namespace baseline
namespace avx2 {
void SweepPass(const Pass &pass, const Correction &correction, std::uint64_t *scratch) noexcept;
}  // namespace avx2

}  // namespace kvpre::fast

#endif

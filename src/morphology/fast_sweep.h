// The fast morphology engine: a chain of steps applied to one region in a
// single sweep down its rows. Every step keeps a small ring of its result
// rows and computes a row when the next step first asks for it, so the page
// is read once and written once and the scratch is a few rows per step,
// whatever the region's height.
//
// Each step gives, bit for bit, what the plain engine's operation followed by
// a copy-back gives, border rules included:
//   DilateBlock  DilateByMask with the 3 x 2 (param 3) or 2 x 2 (param 2)
//                preset; the bottom row gets only its own row's terms.
//   ErodeBlock   ErodeByMask with the same presets; the top row comes out
//                background.
//   Speck        SpeckFilter of radius param (1 to 3), with the one-sided row
//                windows and the cleared columns of the decomposed frame
//                dilation and box erosion.
#ifndef KVPRE32_MORPHOLOGY_FAST_SWEEP_H
#define KVPRE32_MORPHOLOGY_FAST_SWEEP_H

#include <cstddef>
#include <cstdint>

#include "kvpre32.h"

namespace kvpre::fast {

enum class StepKind : std::int32_t { DilateBlock, ErodeBlock, Speck };

struct Step {
    StepKind kind = StepKind::DilateBlock;
    std::int32_t param = 0;  // block width 2 or 3; speck radius 1 to 3
};

constexpr int kMaxSteps = 4;
constexpr int kMaxSpeckRadius = 3;

// The scratch words RunSweep needs for the steps on this region (at least 1).
// The region must be correctable (non-negative, more than 8 pixels wide and
// more than 8 rows high) and the steps valid.
std::size_t SweepScratchWords(const Region &region, const Step *steps, int count) noexcept;

// Applies the steps in order to the region, each to the previous one's
// result, and writes the result into the region's byte span. scratch holds
// at least SweepScratchWords words. Nothing is read or written outside the
// byte span of the region's rows.
void RunSweep(const PageImage &page, const Region &region, const Step *steps, int count,
              std::uint64_t *scratch) noexcept;

// RunSweep with its own scratch: answers false, the region untouched, when
// the scratch could not be obtained.
bool ApplySteps(const PageImage &page, const Region &region, const Step *steps, int count) noexcept;

}  // namespace kvpre::fast

#endif

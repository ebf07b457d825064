// Notes on the fast driver:
//  (1) A class is a chain of sweep steps run in one pass down each region:
//      0 dilates by the 3 x 2 block, 1 by the 2 x 2 block, 3 and 4 run speck
//      filter, erosion and speck filter. Every other class changes nothing.
//  (2) The scratch of the whole call is one block, obtained before the first
//      region is touched, so a failure leaves the page exactly as it was.
//      The block is obtained for every class, 2 and unknown ones included,
//      as the plain path obtains its element and a region's rows before it
//      looks at the class: both paths fail the same calls.
//  (3) Regions are corrected in order, each in place, so a region that
//      overlaps an earlier one sees that region's corrected pixels.
#include "interface/fast_preprocess.h"

#include <algorithm>

#include "interface/preprocess.h"
#include "interface/scratch.h"
#include "morphology/fast_sweep.h"

namespace kvpre {
namespace {

struct Chain {
    fast::Step steps[fast::kMaxSteps];
    int count = 0;
};

Chain ChainFor(std::int32_t type) noexcept {
    using fast::StepKind;
    switch (type) {
        case StrokeVeryThin:
            return {{{StepKind::DilateBlock, 3}}, 1};
        case StrokeThin:
            return {{{StepKind::DilateBlock, 2}}, 1};
        case StrokeThick:
            return {{{StepKind::Speck, 2}, {StepKind::ErodeBlock, 2}, {StepKind::Speck, 2}}, 3};
        case StrokeVeryThick:
            return {{{StepKind::Speck, 3}, {StepKind::ErodeBlock, 3}, {StepKind::Speck, 2}}, 3};
        default:
            return {};
    }
}

}  // namespace

std::int32_t PreProcessPageFast(const PageImage &page, std::int32_t type) noexcept {
    const Chain chain = ChainFor(type);
    std::size_t words = 1;
    if (chain.count > 0)
        for (std::int32_t i = 0; i < page.regionCount; ++i)
            if (IsCorrectable(page.regions[i]))
                words = std::max(words, fast::SweepScratchWords(page.regions[i], chain.steps, chain.count));
    auto scratch = AllocateArray<std::uint64_t>(words);
    if (!scratch) return 0;
    if (chain.count == 0) return 1;
    for (std::int32_t i = 0; i < page.regionCount; ++i) {
        const Region &region = page.regions[i];
        if (!IsCorrectable(region)) continue;
        fast::RunSweep(page, region, chain.steps, chain.count, scratch.get());
    }
    return 1;
}

}  // namespace kvpre

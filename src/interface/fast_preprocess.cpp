// Notes on the fast driver:
//  (1) A class is a chain of sweep steps run in one pass down each region:
//      0 dilates by the 3 x 2 block, 1 by the 2 x 2 block, 3 and 4 run speck
//      filter, erosion and speck filter. Every other class changes nothing.
//  (2) The scratch of the whole call is one block (the rows of the sweeps,
//      sized for the widest, and the list of a band's regions), obtained
//      before the first region is touched, so a failure leaves the page
//      exactly as it was. The block is obtained for every class, 2 and
//      unknown ones included, as the plain path obtains its element and a
//      region's rows before it looks at the class: both paths fail the same
//      calls.
//  (3) Regions are corrected in order, each in place, so a region that
//      overlaps an earlier one sees that region's corrected pixels.
//  (4) Neighbouring regions in the list with the same rows, each one's byte
//      span after the last's, form a band, and a band's regions are swept
//      side by side: one pass down the rows for all of them instead of one
//      per region. Two of them can share a byte (the last of one span, the
//      first of the next), and the later one must read that byte as the
//      earlier one left it. So the band is swept in layers: a region that
//      shares its first byte with the one before goes one layer after it,
//      any other region into layer 0. Within a layer no two spans share a
//      byte, and every region is corrected after all the regions it reads
//      from, as in the list's order; regions whose spans are apart are
//      independent, so the page ends up as correcting them one by one
//      leaves it. A lone dilation over regions that follow one another
//      without a gap is swept in one pass, shared bytes and all (see
//      fast::SweepsTogether).
#include "interface/fast_preprocess.h"

#include <algorithm>
#include <memory>

#include "interface/preprocess.h"
#include "interface/row_set.h"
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

// Whether region b (span spanB), the next correctable region after a in
// the list, joins a's band: the same rows, and b's span starting at a's
// last byte or after.
bool JoinsBand(const Region &a, const ByteRange &spanA, const Region &b, const ByteRange &spanB) noexcept {
    return a.top == b.top && a.bottom == b.bottom && spanB.first + 1 >= spanA.first + spanA.count;
}

// The layer of a band's region whose span follows span before, the span of
// the band's region before it, in layer layer.
int NextLayer(int layer, const ByteRange &before, const ByteRange &span) noexcept {
    return span.first + 1 == before.first + before.count ? layer + 1 : 0;
}

// The passes of the call with the steps, in order: visit(band, rowBytes)
// for every layer of every band (or once for a band the sweep takes
// whole), rowBytes being the bytes of the band's sweep rows. band.segments
// is filled when segments is not null (room for the regions of the largest
// band); band.count is set either way. Answers the most regions a band
// holds.
template <typename Visit>
std::size_t ForEachPass(const PageImage &page, const fast::Step *steps, int stepCount,
                        fast::Segment *segments, Visit visit) noexcept {
    const std::int32_t count = page.regionCount;
    const Region *const regions = page.regions;
    std::size_t most = 0;
    std::int32_t i = 0;
    while (i < count) {
        // The band: the correctable regions from begin up to end - 1, in
        // segments (when given) as they come.
        const Region *first = nullptr;
        std::int32_t begin = i;
        ByteRange before{};
        int held = 0;
        int layer = 0;
        int layers = 1;
        bool together = true;
        std::size_t spanBytes = 0;
        for (; i < count; ++i) {
            const Region &region = regions[i];
            if (!IsCorrectable(region)) continue;
            const ByteRange span = ByteSpan(region);
            if (first == nullptr) {
                first = &region;
                begin = i;
            } else {
                if (!JoinsBand(*first, before, region, span)) break;
                layer = NextLayer(layer, before, span);
                layers = std::max(layers, layer + 1);
                together = together && fast::SweepsTogether({before.first, before.count},
                                                            {span.first, span.count}, steps, stepCount);
            }
            if (segments) segments[held] = fast::Segment{span.first, span.count, 0};
            ++held;
            spanBytes += span.count;
            before = span;
        }
        if (first == nullptr) break;
        most = std::max(most, static_cast<std::size_t>(held));
        const fast::Band whole{first->top, RowCount(*first), segments, held};
        // The sweep takes the whole band at once.
        if (together || layers == 1) {
            visit(whole, fast::BandRowBytes(spanBytes, held));
            continue;
        }
        const std::int32_t end = i;
        for (int pass = 0; pass < layers; ++pass) {
            fast::Band band = whole;
            band.count = 0;
            spanBytes = 0;
            for (std::int32_t k = begin; k < end; ++k) {
                const Region &region = regions[k];
                if (!IsCorrectable(region)) continue;
                const ByteRange span = ByteSpan(region);
                layer = k == begin ? 0 : NextLayer(layer, before, span);
                before = span;
                if (layer != pass) continue;
                if (segments) segments[band.count] = fast::Segment{span.first, span.count, 0};
                spanBytes += span.count;
                ++band.count;
            }
            visit(band, fast::BandRowBytes(spanBytes, band.count));
        }
    }
    return most;
}

}  // namespace

std::int32_t PreProcessPageFast(const PageImage &page, std::int32_t type) noexcept {
    const Chain chain = ChainFor(type);
    std::size_t words = 1;
    std::size_t most = 0;
    if (chain.count > 0)
        most = ForEachPass(
            page, chain.steps, chain.count, nullptr, [&](const fast::Band &, std::size_t rowBytes) {
                words = std::max(words, fast::SweepScratchWords(rowBytes, chain.steps, chain.count));
            });
    // One block: the sweep rows, then the list of a band's regions. A size
    // that does not fit answers the largest count, which no allocation meets.
    constexpr std::size_t kSegmentWords = (sizeof(fast::Segment) + 7) / 8;
    static_assert(alignof(fast::Segment) <= alignof(std::uint64_t));
    const std::size_t limit = static_cast<std::size_t>(-1);
    const std::size_t total = most > (limit - words) / kSegmentWords ? limit : words + most * kSegmentWords;
    auto scratch = AllocateArray<std::uint64_t>(total);
    if (!scratch) return 0;
    if (most == 0) return 1;
    auto *segments = reinterpret_cast<fast::Segment *>(scratch.get() + words);
    std::uninitialized_value_construct_n(segments, most);
    ForEachPass(page, chain.steps, chain.count, segments, [&](const fast::Band &band, std::size_t) {
        fast::RunSweep(page, band, chain.steps, chain.count, scratch.get());
    });
    return 1;
}

}  // namespace kvpre

// Notes on the fast driver:
//  (1) A class is a chain of sweep steps run in one pass down each region:
//      0 dilates by the 3 x 2 block, 1 by the 2 x 2 block, 3 and 4 run speck
//      filter, erosion and speck filter. Every other class changes nothing.
//  (2) The scratch of the whole call is one block (the rows of the sweeps,
//      sized for the widest, and the lists of regions), obtained before the
//      first region is touched, so a failure leaves the page exactly as it
//      was. The block is obtained for every class, 2 and unknown ones
//      included, as the plain path obtains its element and a region's rows
//      before it looks at the class: both paths fail the same calls.
//  (3) Regions are corrected in order, each in place, so a region that
//      overlaps an earlier one sees that region's corrected pixels.
//  (4) Neighbouring regions in the list with the same rows, each one's byte
//      span after the last's, form a row of regions, and a row's regions
//      are swept side by side: one pass down the rows for all of them
//      instead of one per region. Two of them can share a byte (the last of
//      one span, the first of the next), and the later one must read that
//      byte as the earlier one left it. So the row is swept in layers: a
//      region that shares its first byte with the one before goes one layer
//      after it, any other region into layer 0. Within a layer no two spans
//      share a byte, and every region is corrected after all the regions it
//      reads from, as in the list's order; regions whose spans are apart
//      are independent, so the page ends up as correcting them one by one
//      leaves it. A lone dilation over regions that follow one another
//      without a gap is swept in one pass, shared bytes and all (see
//      fast::SweepsTogether).
//  (5) Rows of regions that follow one another in the list, each below the
//      last and as high, are independent of each other too: they are
//      stacked into one group and each layer of the group is one sweep, so
//      a page cut into a grid takes a few long sweeps instead of one short
//      one per row of the grid. A group holds up to kGroupBytes bytes of
//      spans, which bounds its scratch.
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
// the list, joins a's row of regions: the same rows, and b's span starting
// at a's last byte or after.
bool JoinsRow(const Region &a, const ByteRange &spanA, const Region &b, const ByteRange &spanB) noexcept {
    return a.top == b.top && a.bottom == b.bottom && spanB.first + 1 >= spanA.first + spanA.count;
}

// The layer of a row's region whose span follows span before, the span of
// the row's region before it, in layer layer.
int NextLayer(int layer, const ByteRange &before, const ByteRange &span) noexcept {
    return span.first + 1 == before.first + before.count ? layer + 1 : 0;
}

// A region of a group and the layer it is swept in.
struct Member {
    fast::Segment segment;
    int layer = 0;
};

// A row of regions as ScanRow finds it.
struct RowScan {
    std::int32_t next = 0;  // where the list goes on after it
    int held = 0;           // its regions; none when the list has no more
    int layers = 1;
    bool together = false;  // swept whole (see fast::SweepsTogether)
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    std::size_t bytes = 0;  // of its spans
};

// The row of regions that starts with the first correctable region from
// list entry i on; its regions go into members when that is not null.
RowScan ScanRow(const PageImage &page, std::int32_t i, const fast::Step *steps, int stepCount,
                Member *members) noexcept {
    RowScan scan;
    const std::int32_t count = page.regionCount;
    const Region *const regions = page.regions;
    const Region *first = nullptr;
    ByteRange before{};
    int layer = 0;
    bool together = true;
    for (; i < count; ++i) {
        const Region &region = regions[i];
        if (!IsCorrectable(region)) continue;
        const ByteRange span = ByteSpan(region);
        if (first == nullptr) {
            first = &region;
        } else {
            if (!JoinsRow(*first, before, region, span)) break;
            layer = NextLayer(layer, before, span);
            scan.layers = std::max(scan.layers, layer + 1);
            together = together && fast::SweepsTogether(before, span, steps, stepCount);
        }
        if (members) members[scan.held] = Member{{page.rows + region.top, span.first, span.count, 0}, layer};
        ++scan.held;
        scan.bytes += span.count;
        before = span;
    }
    scan.next = i;
    if (first != nullptr) {
        scan.together = together && scan.held > 1;
        scan.top = first->top;
        scan.bottom = first->bottom;
    }
    return scan;
}

constexpr std::size_t kGroupBytes = 2048;

// The passes of the call with the steps, in order: visit(band, rowBytes)
// for every layer of every group (or once for a row the sweep takes
// whole), rowBytes being the bytes of the band's sweep rows. When members
// is not null the group's regions go there and a pass's into segments
// (room for the regions of the largest group each). Answers the most
// regions a group holds.
template <typename Visit>
std::size_t ForEachPass(const PageImage &page, const fast::Step *steps, int stepCount, Member *members,
                        fast::Segment *segments, Visit visit) noexcept {
    std::size_t most = 0;
    int held = 0;   // the group: members 0 .. held - 1, rows high each
    RowScan group;  // top: of its first row; bottom: of its last
    std::int32_t rows = 0;
    int stacked = 0;  // rows of regions in the group
    const auto flush = [&] {
        for (int layer = 0; layer < group.layers && held > 0; ++layer) {
            fast::Band band{rows, segments, 0};
            std::size_t bytes = 0;
            for (int k = 0; k < held; ++k) {
                if (members && !group.together && members[k].layer != layer) continue;
                if (members) segments[band.count] = members[k].segment;
                bytes += members ? members[k].segment.bytes : 0;
                ++band.count;
            }
            // Sizing only: every layer as wide as the whole group.
            if (!members) bytes = group.bytes;
            visit(band, fast::BandRowBytes(bytes, band.count, stacked));
            if (group.together) break;
        }
        held = 0;
    };
    std::int32_t i = 0;
    while (true) {
        const RowScan scan = ScanRow(page, i, steps, stepCount, members ? members + held : nullptr);
        if (scan.held == 0) break;
        most = std::max(most, static_cast<std::size_t>(held + scan.held));
        const bool joins = held > 0 && !group.together && !scan.together && scan.bottom - scan.top == rows &&
                           scan.top >= group.bottom && group.bytes + scan.bytes <= kGroupBytes;
        if (held > 0 && !joins) {
            const int at = held;
            flush();
            // The row just read starts the next group.
            if (members) std::copy_n(members + at, scan.held, members);
        }
        if (held == 0) {
            group = scan;
            rows = scan.bottom - scan.top;
            stacked = 0;
        } else {
            group.layers = std::max(group.layers, scan.layers);
            group.bottom = scan.bottom;
            group.bytes += scan.bytes;
        }
        held += scan.held;
        ++stacked;
        i = scan.next;
    }
    flush();
    return most;
}

}  // namespace

std::int32_t PreProcessPageFast(const PageImage &page, std::int32_t type) noexcept {
    const Chain chain = ChainFor(type);
    // The scratch of a sweep grows with its row: the widest pass sizes it.
    std::size_t words = 1;
    std::size_t most = 0;
    if (chain.count > 0) {
        std::size_t widest = 0;
        most = ForEachPass(
            page, chain.steps, chain.count, nullptr, nullptr,
            [&](const fast::Band &, std::size_t rowBytes) { widest = std::max(widest, rowBytes); });
        if (most > 0) words = fast::SweepScratchWords(widest, chain.steps, chain.count);
    }
    // One block: the sweep rows, then a group's regions and a pass's. A size
    // that does not fit answers the largest count, which no allocation meets.
    constexpr std::size_t kListWords = (sizeof(Member) + sizeof(fast::Segment) + 7) / 8;
    static_assert(alignof(Member) <= alignof(std::uint64_t) &&
                  alignof(fast::Segment) <= alignof(std::uint64_t));
    static_assert(sizeof(Member) % alignof(fast::Segment) == 0);
    const std::size_t limit = static_cast<std::size_t>(-1);
    const std::size_t total = most > (limit - words) / kListWords ? limit : words + most * kListWords;
    auto scratch = AllocateArray<std::uint64_t>(total);
    if (!scratch) return 0;
    if (most == 0) return 1;
    auto *members = reinterpret_cast<Member *>(scratch.get() + words);
    std::uninitialized_value_construct_n(members, most);
    auto *segments = reinterpret_cast<fast::Segment *>(members + most);
    std::uninitialized_value_construct_n(segments, most);
    ForEachPass(page, chain.steps, chain.count, members, segments, [&](const fast::Band &band, std::size_t) {
        fast::RunSweep(band, chain.steps, chain.count, scratch.get());
    });
    return 1;
}

}  // namespace kvpre

// Notes on the fast driver:
//  (1) A call is: size the plan (fast/plan.h), obtain one scratch block
//      for the widest pass and a group's plan, then plan and sweep each
//      group's passes in order.
//  (2) The block is obtained before the first region is touched, so a
//      failure leaves the page exactly as it was. It is obtained for every
//      class, 2 and unknown ones included, as the plain path obtains its
//      element and a region's rows before it looks at the class: both paths
//      fail the same calls.
//  (3) Passes run in the plan's order, each in place, so a region that
//      overlaps an earlier one sees that region's corrected pixels.
//  (4) The plan is made and swept a group at a time (fast::GroupPlanner), in
//      one block of passes and placements that every group reuses: for
//      many small regions the whole plan would be megabytes, out of the
//      cache before the sweep read it, and a group's plan depends only on
//      the region list, never on pixels swept before. The side rows are
//      not reused: a group's are filled and read within its passes, and
//      each group has its own.
#include "fast/driver.h"

#include <algorithm>

#include "common/scratch.h"
#include "fast/plan.h"
#include "fast/sweep.h"

namespace kvpre {
namespace {

// Sizes that do not fit answer the largest count, which no allocation meets.
constexpr std::size_t kNoFit = static_cast<std::size_t>(-1);

constexpr std::size_t Add(std::size_t a, std::size_t b) noexcept {
    return a > kNoFit - b ? kNoFit : a + b;
}

}  // namespace

std::int32_t PreProcessPageFast(const PageImage &page, const Correction &correction) noexcept {
    if (correction.count == 0) return AllocateArray<std::uint64_t>(1) ? 1 : 0;
    const fast::PlanRoom room = fast::RoomFor(page, correction);
    // The sweep's words, then one group's passes and placements (note (4))
    // and the side rows of all groups.
    // A pass of one region is never packed, so a page of one region needs
    // no room for byte programs.
    const std::size_t words =
        room.entries > 0 ? fast::PassScratchWords(room.rowBytes, correction, room.entries > 1) : 1;
    const std::size_t passRoom = std::min(room.entries, fast::kGroupPasses);
    const std::size_t placementRoom = std::min(room.entries, fast::kGroupPlacements);
    // Both counts are at most a group's, so their words cannot overflow.
    const std::size_t passWords = (passRoom * sizeof(fast::Pass) + 7) / 8;
    const std::size_t placementWords = (placementRoom * sizeof(fast::Placement) + 7) / 8;
    static_assert(alignof(fast::Pass) <= alignof(std::uint64_t) &&
                  alignof(fast::Placement) <= alignof(std::uint64_t));
    const std::size_t total = Add(Add(words, passWords + placementWords), room.sideBytes / 8 + 1);
    auto scratch = AllocateArray<std::uint64_t>(total);
    if (!scratch) return 0;
    if (room.entries == 0) return 1;
    // The planner writes every pass and placement it uses, whole (both are
    // aggregates, whose lifetime starts in the block), so the block is not
    // cleared first.
    auto *passes = reinterpret_cast<fast::Pass *>(scratch.get() + words);
    auto *placements = reinterpret_cast<fast::Placement *>(scratch.get() + words + passWords);
    auto *side = reinterpret_cast<std::uint8_t *>(scratch.get() + words + passWords + placementWords);
    fast::GroupPlanner planner(page, correction, side);
    while (const int count = planner.Next(passes, placements))
        for (int k = 0; k < count; ++k) fast::RunPass(passes[k], correction, scratch.get());
    return 1;
}

std::int32_t PreProcessPageFast(const PageImage &page, std::int32_t type) noexcept {
    return PreProcessPageFast(page, CorrectionFor(type));
}

}  // namespace kvpre

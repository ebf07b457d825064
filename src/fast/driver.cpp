// Notes on the fast driver:
//  (1) A call is: plan the passes (fast/plan.h), obtain one scratch block
//      for the plan and the widest pass, sweep each pass in order.
//  (2) The block is obtained before the first region is touched, so a
//      failure leaves the page exactly as it was. It is obtained for every
//      class, 2 and unknown ones included, as the plain path obtains its
//      element and a region's rows before it looks at the class: both paths
//      fail the same calls.
//  (3) Passes run in the plan's order, each in place, so a region that
//      overlaps an earlier one sees that region's corrected pixels.
#include "fast/driver.h"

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

constexpr std::size_t Multiply(std::size_t a, std::size_t b) noexcept {
    return b != 0 && a > kNoFit / b ? kNoFit : a * b;
}

}  // namespace

std::int32_t PreProcessPageFast(const PageImage &page, const Correction &correction) noexcept {
    if (correction.count == 0) return AllocateArray<std::uint64_t>(1) ? 1 : 0;
    const fast::PlanRoom room = fast::RoomFor(page, correction);
    // The sweep's words, then the passes, their placements and the side
    // rows.
    const std::size_t words = room.entries > 0 ? fast::PassScratchWords(room.rowBytes, correction) : 1;
    constexpr std::size_t kEntryWords = (sizeof(fast::Pass) + sizeof(fast::Placement) + 7) / 8;
    static_assert(alignof(fast::Pass) <= alignof(std::uint64_t) &&
                  alignof(fast::Placement) <= alignof(std::uint64_t));
    static_assert(sizeof(fast::Pass) % alignof(fast::Placement) == 0);
    const std::size_t total = Add(Add(words, Multiply(room.entries, kEntryWords)), room.sideBytes / 8 + 1);
    auto scratch = AllocateArray<std::uint64_t>(total);
    if (!scratch) return 0;
    if (room.entries == 0) return 1;
    // The planner writes every pass and placement it uses, whole (both are
    // aggregates, whose lifetime starts in the block), so the arrays are not
    // cleared first: for many small regions they are larger than the page.
    auto *passes = reinterpret_cast<fast::Pass *>(scratch.get() + words);
    auto *placements = reinterpret_cast<fast::Placement *>(passes + room.entries);
    auto *side = reinterpret_cast<std::uint8_t *>(scratch.get() + words + room.entries * kEntryWords);
    const int passCount = fast::PlanPasses(page, correction, passes, placements, side);
    for (int k = 0; k < passCount; ++k) fast::RunPass(passes[k], correction, scratch.get());
    return 1;
}

std::int32_t PreProcessPageFast(const PageImage &page, std::int32_t type) noexcept {
    return PreProcessPageFast(page, CorrectionFor(type));
}

}  // namespace kvpre

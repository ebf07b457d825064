// The pass plan of a fast correction: which regions are swept together, in
// which order, and how each pass lays its regions out in its sweep rows.
// The plan is a pure function of the region list and the correction.
//
// Grouping rules, in list order (only correctable regions take part):
//  (1) A row of regions: regions next to one another in the list with the
//      same rows, each one's byte span starting at the last byte of the one
//      before or after it. A row's regions are swept side by side.
//  (2) Two neighbours of a row may share a byte B (the last of one span,
//      the first of the next), which the later one must read as the earlier
//      one left it. When the correction leaves the last byte of every span
//      background (EndsBlank), or the later one's result does not depend
//      on the ink the earlier one can leave in B (IgnoresSharedByte), the
//      later one reads B as background. When
//      the earlier one is wider than its window (WindowBytes), its result
//      at B depends only on the page in its last bytes: a window pass run
//      before the group's passes corrects those bytes alone and keeps the
//      result at B aside (the side rows), where the later one reads it.
//      Either way the later one joins the earlier one's pass, which stores
//      the spans in list order. Read as background, without dilations in
//      the correction, it starts on the background byte after the span
//      placed before it: speck filters and erosions keep their results
//      within their inputs, so its first byte stays background through the
//      steps, and what either span reads of the other's columns (a speck
//      filter's frame reaches r, its dilated rows cleared in the last r
//      columns of a span; an erosion reads to the right) only changes
//      results inside that byte, which its input keeps background. A region of 2 bytes that reads its first
//      byte as background under EndsBlank comes out background (its first
//      byte stays so, its last is the end of its span): it is not swept,
//      only cleared. Otherwise it goes one layer after the
//      earlier one. Layer k of a row is swept after layer k - 1, so every
//      region is corrected after all the regions it reads from, as in list
//      order; within a layer no two spans share a byte that is read as it
//      lies.
//  (3) A lone dilation over a row whose regions follow one another without
//      a gap (or sharing a byte) is swept along the page rows as they lie:
//      one pass, shared bytes and all (Layout::Along).
//  (4) Rows of regions that follow one another in the list, each below the
//      last and as high, do not touch each other: they are stacked into one
//      group, side by side in the sweep row, each a part of its own from a
//      word on, and each layer of the group is one pass.
//  (5) A pass holds at most kPassBytes bytes of sweep row (a region wider
//      than that is swept alone); a row of regions too wide for one pass is
//      cut between two regions and goes on in the next pass, which runs
//      after it, so list order still holds.
//  (6) A group holds at most kGroupRegions regions, cut the same way: the
//      regions class 4 only clears take no sweep row, so without it a row
//      of them would have no bound. The plan of one group then fits a block
//      of fixed size (kGroupPasses, kGroupPlacements), which the driver
//      fills and sweeps group by group while it is still in the cache.
//  (7) A group of one layer without side rows whose list entries the
//      next ones repeat, all moved down by the same page rows, below the
//      group's last row (tiles), joins the repeat to its pass
//      (Pass::stacked), and so on while the repeats go on: its plan,
//      masks and programs are made once. Each repeat's row windows are cut
//      at its own top and bottom, as its regions' are. Regions apart in
//      the page rows read and write none of each other's bytes, so the
//      order of the repeats is free; within each the spans are stored in
//      list order as in any pass.
#ifndef KVPRE32_FAST_PLAN_H
#define KVPRE32_FAST_PLAN_H

#include <cstddef>
#include <cstdint>

#include "common/corrections.h"
#include "kvpre32.h"

namespace kvpre::fast {

constexpr std::size_t kPassBytes = 2048;
constexpr int kMaxParts = 64;  // a sweep row's parts: one bit each in a row's ink mask
constexpr int kGroupRegions = 1024;
// A group's passes (a window pass only where a region reads a side row,
// which takes a layer from the count) and placements (a region once, and
// once more for its window).
constexpr std::size_t kGroupPasses = kGroupRegions;
constexpr std::size_t kGroupPlacements = 2 * kGroupRegions;

// How a pass lays its regions out in the sweep row.
enum class Layout : std::int32_t {
    Alone,   // one region: its byte span is the sweep row
    Packed,  // the spans one after another, a background byte after each,
             // gathered from the page rows and scattered back
    Along,   // a lone dilation: the page rows' bytes from the first span's
             // first byte to the last span's last, as they lie
};

// Where a region's first byte is read from.
enum class FirstByte : std::uint8_t {
    Page,   // the page row
    Blank,  // background (rule 2)
    Side,   // the side row of the region before (rule 2)
};

// A region as a pass sweeps it. Byte counts and offsets are 32 bits: a span
// of 32-bit coordinates starts and ends below 2^29 bytes, so a pass of
// small regions writes 40 bytes per region, not 64.
struct Placement {
    std::uint8_t *const *rows = nullptr;  // the page rows from the region's top
    // FirstByte::Side, or in a window pass: the side row, a byte per row,
    // its first byte is read from or its last byte is kept in.
    std::uint8_t *side = nullptr;
    std::uint32_t first = 0;   // its span's first byte in a page row
    std::uint32_t bytes = 0;   // the span's bytes
    std::uint32_t offset = 0;  // where the span starts in the sweep row
    std::int32_t region = 0;   // its entry in the region list
    std::uint8_t part = 0;     // the part of the sweep row it lies in
    FirstByte firstByte = FirstByte::Page;
    bool cleared = false;  // not swept: its result is background (rule 2)
    // Packed: the page bytes from the span placed before it in its row of
    // regions up to its own are all in spans of the list, none between.
    bool joined = false;
};

struct Pass {
    Layout layout = Layout::Alone;
    std::int32_t rows = 0;     // the rows of every region in it
    std::size_t rowBytes = 0;  // bytes of a sweep row
    int parts = 1;             // parts of the sweep row: the rows of regions it holds
    int layer = 0;             // its layer within its rows of regions
    const Placement *placements = nullptr;
    int count = 0;
    // Along: rows of regions right below one another, each repeating the
    // first (the placements'), the next count list entries on: swept as
    // one, the rows of each its own (no row below its last). Packed: the
    // same for the group of rows of regions of the placements, each
    // repeat of it stride page rows below the one before (rule 7).
    std::int32_t stacked = 1;
    std::int32_t stride = 0;  // Packed and stacked: page rows from one repeat's top to the next's
    bool toSide = false;      // a window pass: results go to the side rows only
};

// Room for the plan of a correction on a page: its passes and placements
// (at most entries of each), the widest sweep row any pass of it has, and
// the bytes of its side rows.
struct PlanRoom {
    std::size_t entries = 0;
    std::size_t rowBytes = 0;
    std::size_t sideBytes = 0;
};

PlanRoom RoomFor(const PageImage &page, const Correction &correction) noexcept;

// Whether the correction leaves the last byte of every span background: the
// trailing columns its steps always clear are 8 or more.
bool EndsBlank(const Correction &correction) noexcept;

// Whether a region's result is the same whatever the region before it
// leaves in the byte they share (rule 2): true where EndsBlank is, and for
// class 3, whose earlier region can leave ink only in the byte's first 3
// columns, which its first speck filter and erosion never let through.
bool IgnoresSharedByte(const Correction &correction) noexcept;

// The bytes a window (rule 2) holds for the correction: the last bytes of a
// span whose result at its last byte depends only on them. 0 when the
// correction has no window passes.
std::size_t WindowBytes(const Correction &correction) noexcept;

// What the grouping rules ask of a correction, worked out once per plan.
struct PlanRules {
    bool endsBlank = false;
    bool ignoresShared = false;
    bool tight = false;  // no background byte before a span read from a blank first byte
    std::size_t window = 0;
    bool dilation = false;
};

// A row of regions (rule 1), as far as it fits one pass.
struct RowOfRegions {
    std::int32_t next = 0;  // the list entry after its last region
    int count = 0;          // its regions; none when the list has no more
    int layers = 1;
    int sides = 0;       // its regions that read their first byte from a side row
    bool along = false;  // swept along the page rows (rule 3)
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    std::size_t packed = 0;  // its spans with a background byte after each
    std::size_t first = 0;   // the first byte of its first span
    std::size_t end = 0;     // the byte after its last span
};

// The plan of a correction (a valid one) made a group at a time: a group of
// rows of regions (rule 4), or a row swept along the page rows (rule 3).
// Each group's plan depends on the region list alone, so a caller may
// sweep one group's passes before it plans the next. A row swept along the
// page rows that repeats the one before it (as many regions, the same
// columns and height: tiles) is planned from that row's placements, moved
// to its rows, without a scan; right below it, it joins its pass
// (Pass::stacked).
class GroupPlanner {
  public:
    // side: room for the side rows of all groups (RoomFor), which follow
    // one another group after group.
    GroupPlanner(const PageImage &page, const Correction &correction, std::uint8_t *side) noexcept;

    // Plans the next group into passes and placements, which hold the room
    // RoomFor gives or kGroupPasses and kGroupPlacements, if less; answers
    // its passes, 0 when the list has no more. The group's placements
    // follow one another, pass by pass, in list order within a pass.
    int Next(Pass *passes, Placement *placements) noexcept;

  private:
    const PageImage &page_;
    PlanRules rules_;
    std::uint8_t *side_;         // the next group's first side row
    std::int32_t position_ = 0;  // the list entry the next group starts from
    RowOfRegions row_;           // its first row, scanned when the last group ended
    // row_ repeats the row swept along the page rows before it, whose
    // placements these are: the same spans at other rows (see Next).
    const Placement *repeated_ = nullptr;
    std::int32_t repeatRows_ = 0;     // how far below them
    std::int32_t repeatEntries_ = 0;  // and how many list entries after
};

// The whole plan: every group's, one after another, into passes,
// placements and side rows with the room RoomFor gives; answers the number
// of passes. A pass's placements are in list order.
int PlanPasses(const PageImage &page, const Correction &correction, Pass *passes, Placement *placements,
               std::uint8_t *side) noexcept;

}  // namespace kvpre::fast

#endif

#include "fast/plan.h"

#include <algorithm>

#include "common/geometry.h"

namespace kvpre::fast {
namespace {

constexpr std::size_t AlignToWord(std::size_t offset) noexcept {
    return (offset + 7) / 8 * 8;
}

// ByteSpan of a correctable region: its coordinates are non-negative and
// right > left, so the span is worked out in 32 bits, without the checks.
ByteRange SpanOf(const Region &region) noexcept {
    const std::uint32_t first = static_cast<std::uint32_t>(region.left) >> 3;
    const std::uint32_t end = (static_cast<std::uint32_t>(region.right) + 7) >> 3;
    return {first, end - first};
}

PlanRules RulesFor(const Correction &correction) noexcept {
    PlanRules rules{EndsBlank(correction), IgnoresSharedByte(correction), false, WindowBytes(correction),
                    IsLoneDilation(correction)};
    rules.tight = rules.ignoresShared;
    for (int i = 0; i < correction.count; ++i)
        rules.tight = rules.tight && correction.steps[i].kind != StepKind::Dilate;
    return rules;
}

// A region of a row of regions as ScanRow meets it.
struct Member {
    std::int32_t index = 0;  // in the region list
    ByteRange span{};
    int layer = 0;
    FirstByte firstByte = FirstByte::Page;
    bool cleared = false;
    bool tight = false;            // no background byte before it in the sweep row
    ByteRange before{};            // the span of the region before it in its row
    std::int32_t beforeIndex = 0;  // and its list entry
};

// The row of regions that starts with the first correctable region from
// list entry i on; visit(member) for each of its regions in order. The
// planner runs this over every region at least twice, so the loop keeps its
// state in locals and writes the row once at the end.
template <typename Visit>
RowOfRegions ScanRow(const PageImage &page, const PlanRules &rules, std::int32_t i, Visit visit) noexcept {
    RowOfRegions row;
    const Region *const regions = page.regions;
    const std::int32_t regionCount = page.regionCount;
    while (i < regionCount && !IsCorrectable(regions[i])) ++i;
    if (i == regionCount) {
        row.next = i;
        return row;
    }
    const bool endsBlank = rules.endsBlank;
    const bool ignoresShared = rules.ignoresShared;
    const bool tight = rules.tight;
    const std::size_t window = rules.window;
    const std::int32_t top = regions[i].top;
    const std::int32_t bottom = regions[i].bottom;
    ByteRange before = SpanOf(regions[i]);
    std::int32_t beforeIndex = i;
    visit(Member{i, before, 0, FirstByte::Page, false, false, {}, 0});
    const std::size_t first = before.first;
    std::size_t packed = before.count + 1;
    int count = 1;
    int layer = 0;
    int layers = 1;
    int sides = 0;
    bool along = rules.dilation;
    for (++i; i < regionCount; ++i) {
        const Region &region = regions[i];
        if (!IsCorrectable(region)) continue;
        if (region.top != top || region.bottom != bottom) break;
        const ByteRange span = SpanOf(region);
        const std::size_t end = before.first + before.count;
        if (span.first + 1 < end) break;
        if (packed + span.count > kPassBytes || count == kGroupRegions) break;
        Member member{i, span, 0, FirstByte::Page, false, false, before, beforeIndex};
        if (span.first + 1 == end) {  // it shares the last byte of the one before
            if (ignoresShared) {
                member.firstByte = FirstByte::Blank;
                member.cleared = endsBlank && span.count == 2;
                member.tight = tight && !member.cleared;
            } else if (window > 0 && before.count > window) {
                member.firstByte = FirstByte::Side;
                ++sides;
            } else {
                ++layer;
            }
        } else {
            layer = 0;
            // A gap after the one before: only a row without gaps is swept
            // along the page rows.
            along = along && span.first == end;
        }
        member.layer = layer;
        layers = std::max(layers, layer + 1);
        visit(member);
        ++count;
        packed += member.cleared ? 0 : span.count + 1;
        before = span;
        beforeIndex = i;
    }
    row.next = i;
    row.count = count;
    row.layers = layers;
    row.sides = sides;
    row.along = along && count > 1;
    row.top = top;
    row.bottom = bottom;
    row.packed = packed;
    row.first = first;
    row.end = before.first + before.count;
    return row;
}

// Appends the passes of the plan, each laid out whole: a row swept along
// the page rows, a group's window pass, or a layer of a group (the rowCount
// rows of regions from list entry begin on).
class PassWriter {
  public:
    PassWriter(const PageImage &page, const PlanRules &rules, Pass *passes, Placement *placements,
               std::uint8_t *side) noexcept
        : page_(page), rules_(rules), passes_(passes), placements_(placements), side_(side) {}

    int passCount() const noexcept { return passCount_; }
    std::uint8_t *side() const noexcept { return side_; }

    // Its members are every correctable region up to row.next, each read
    // from the page (a lone dilation neither ends blank nor has windows),
    // so the row is not scanned again.
    void Along(std::int32_t begin, const RowOfRegions &row) noexcept {
        Pass &pass = Start(Layout::Along, row.bottom - row.top, 0);
        // Every region from begin on counted: none to skip, none to ask.
        const bool all = row.next - begin == row.count;
        for (std::int32_t i = begin; i < row.next; ++i) {
            const Region &region = page_.regions[i];
            if (!all && !IsCorrectable(region)) continue;
            Member member;
            member.index = i;
            member.span = SpanOf(region);
            Place(pass, member, member.span.first - row.first, 0);
        }
        pass.rowBytes = row.end - row.first;
    }

    // The pass of a row that repeats the one before (from: its placements,
    // regions entries after them and rows page rows lower): their
    // placements moved there. from is the placements written now (the
    // driver's block) or lies apart from them (PlanPasses).
    void Repeat(const Placement *from, const RowOfRegions &row, std::int32_t regions,
                std::int32_t rows) noexcept {
        Pass &pass = Start(Layout::Along, row.bottom - row.top, 0);
        Placement *const to = placements_ + placed_;
        if (to != from)
            for (int j = 0; j < row.count; ++j) to[j] = from[j];
        for (int j = 0; j < row.count; ++j) {
            to[j].rows += rows;
            to[j].region += regions;
        }
        placed_ += static_cast<std::size_t>(row.count);
        pass.count = row.count;
        pass.rowBytes = row.end - row.first;
    }

    // The window pass of a group: the last bytes of every region that a
    // region reading its first byte from a side row follows, each row's
    // result at its last byte kept in that side row. The group's side rows
    // follow one another in list order.
    void Windows(std::int32_t begin, int rowCount, std::int32_t rows) noexcept {
        const std::size_t window = rules_.window;
        std::uint8_t *side = side_;
        Lay(begin, rowCount, rows, 0, true, [&](const Member &member, ByteRange &span, std::uint8_t *&row) {
            if (member.firstByte != FirstByte::Side) return false;
            span = {member.before.first + member.before.count - window, window};
            row = side;
            side += static_cast<std::size_t>(rows);
            return true;
        });
    }

    void Layer(std::int32_t begin, int rowCount, std::int32_t rows, int layer) noexcept {
        std::uint8_t *side = side_;
        Lay(begin, rowCount, rows, layer, false,
            [&](const Member &member, ByteRange &span, std::uint8_t *&row) {
                span = member.span;
                if (member.firstByte == FirstByte::Side) {
                    row = side;
                    side += static_cast<std::size_t>(rows);
                }
                return member.layer == layer;
            });
    }

    // After a group: its side rows are taken.
    void EndGroup(int sides, std::int32_t rows) noexcept {
        side_ += static_cast<std::size_t>(sides) * static_cast<std::size_t>(rows);
    }

  private:
    // A packed pass of the group's members that take part: take(member,
    // span, side) answers whether, the span to sweep and its side row.
    template <typename Take>
    void Lay(std::int32_t begin, int rowCount, std::int32_t rows, int layer, bool toSide,
             Take take) noexcept {
        Pass &pass = Start(Layout::Packed, rows, layer);
        pass.toSide = toSide;
        std::size_t offset = 0;
        int parts = 0;
        for (int k = 0; k < rowCount; ++k) {
            bool placedInRow = false;
            bool seen = false;
            bool joined = true;  // no gap in the row since the last span placed
            const RowOfRegions row = ScanRow(page_, rules_, begin, [&](const Member &member) {
                ByteRange span{};
                std::uint8_t *side = nullptr;
                if (seen && member.span.first > member.before.first + member.before.count) joined = false;
                seen = true;
                if (!take(member, span, side)) return;
                if (!placedInRow) {
                    // Every row of regions a part of its own from a word on,
                    // as long as there are bits for the parts.
                    placedInRow = true;
                    if (parts < kMaxParts) {
                        offset = AlignToWord(offset);
                        ++parts;
                    }
                }
                Member placed = member;
                placed.span = span;
                // Its first byte background: it starts on the background
                // byte after the span placed before it (rule 2), which is
                // in its row of regions and layer.
                offset -= placed.tight ? 1 : 0;
                if (toSide) {
                    // The window is the region before's.
                    placed.index = member.beforeIndex;
                    placed.firstByte = FirstByte::Page;
                }
                Placement &placement = Place(pass, placed, offset, parts - 1);
                placement.side = side;
                placement.joined = joined;
                joined = true;
                if (!placed.cleared) offset += span.count + 1;
            });
            begin = row.next;
        }
        pass.parts = std::max(parts, 1);
        pass.rowBytes = offset - 1;
        if (pass.count == 1 && !toSide && !placements_[placed_ - 1].cleared) {
            // One region: its span is the sweep row.
            Placement &only = placements_[placed_ - 1];
            only.offset = 0;
            pass.layout = Layout::Alone;
            pass.rowBytes = only.bytes;
        }
    }

    Pass &Start(Layout layout, std::int32_t rows, int layer) noexcept {
        Pass &pass = passes_[passCount_++];
        pass = Pass{};
        pass.layout = layout;
        pass.rows = rows;
        pass.layer = layer;
        pass.placements = placements_ + placed_;
        return pass;
    }

    Placement &Place(Pass &pass, const Member &member, std::size_t offset, int part) noexcept {
        const Region &region = page_.regions[member.index];
        Placement &placement = placements_[placed_++];
        placement = Placement{};
        placement.rows = page_.rows + region.top;
        placement.first = static_cast<std::uint32_t>(member.span.first);
        placement.bytes = static_cast<std::uint32_t>(member.span.count);
        placement.offset = static_cast<std::uint32_t>(offset);
        placement.part = static_cast<std::uint8_t>(part);
        placement.region = member.index;
        placement.firstByte = member.firstByte;
        placement.cleared = member.cleared;
        ++pass.count;
        return placement;
    }

    const PageImage &page_;
    const PlanRules &rules_;
    Pass *passes_;
    Placement *placements_;
    std::uint8_t *side_;  // the next side row
    int passCount_ = 0;
    std::size_t placed_ = 0;
};

}  // namespace

namespace {

// Columns at the end of every span that come out background: a dilation
// spreads ink width - 1 columns into them, an erosion clears width - 1
// more, a speck filter clears its last 2r and only removes ink.
std::int32_t TrailingBlank(const Correction &correction) noexcept {
    std::int32_t clear = 0;
    for (int i = 0; i < correction.count; ++i) {
        const Step &step = correction.steps[i];
        switch (step.kind) {
            case StepKind::Dilate:
                clear = std::max(0, clear - (step.size - 1));
                break;
            case StepKind::Erode:
                clear += step.size - 1;
                break;
            case StepKind::Speck:
                clear = std::max(clear, 2 * step.size);
                break;
        }
    }
    return clear;
}

// What is known of the columns of a region's rows, bit c for column c, in
// two corrections of it that differ only in the ink of its first byte:
// background in both (blank), or not known to be the same (differs); the
// rest are the same in both. A difference moves at most 2r columns a
// speck filter and width - 1 a block, so kMaxSteps steps keep it inside
// the 64 columns: those past them read as the same, which is only
// cautious.
struct Known {
    std::uint64_t blank = 0;
    std::uint64_t differs = 0;
};

// Column c of the result is column c + j of in; columns left of the span
// are background.
Known Read(const Known &in, int j) noexcept {
    if (j >= 0) return {in.blank >> j, in.differs >> j};
    const std::uint64_t left = (std::uint64_t{1} << -j) - 1;
    return {in.blank << -j | left, in.differs << -j};
}

// Each column the OR, or the AND, of columns c + first .. c + last.
Known Any(const Known &in, int first, int last) noexcept {
    Known out{~std::uint64_t{0}, 0};
    for (int j = first; j <= last; ++j) {
        const Known read = Read(in, j);
        out.blank &= read.blank;
        out.differs |= read.differs;
    }
    return out;
}

Known All(const Known &in, int first, int last) noexcept {
    Known out;
    for (int j = first; j <= last; ++j) {
        const Known read = Read(in, j);
        out.blank |= read.blank;
        out.differs |= read.differs;
    }
    out.differs &= ~out.blank;
    return out;
}

}  // namespace

bool EndsBlank(const Correction &correction) noexcept {
    return TrailingBlank(correction) >= 8;
}

bool IgnoresSharedByte(const Correction &correction) noexcept {
    // The earlier region leaves the last columns of the shared byte
    // background; only its first ones may hold ink, where the later one
    // reads them. Through the steps, a column of the later one's result
    // follows the columns its step reads (a block's width - 1 to the left
    // for a dilation, to the right for an erosion; r either side for both
    // halves of a speck filter, whose erosion clears its first r columns
    // and whose result is ANDed with its input). Where no column is left
    // that may differ, reading the byte as background gives the same
    // result as reading it as the earlier one left it.
    const std::int32_t inked = 8 - std::min<std::int32_t>(8, TrailingBlank(correction));
    Known known;
    known.differs = (std::uint64_t{1} << inked) - 1;
    known.blank = 0xFF & ~known.differs;
    for (int i = 0; i < correction.count; ++i) {
        const Step &step = correction.steps[i];
        if (step.kind == StepKind::Dilate) {
            known = Any(known, 1 - step.size, 0);
        } else if (step.kind == StepKind::Erode) {
            known = All(known, 0, step.size - 1);
        } else {
            const int r = step.size;
            Known eroded = All(Any(known, -r, r), -r, r);
            eroded.blank |= (std::uint64_t{1} << r) - 1;
            known.blank |= eroded.blank;
            known.differs = (known.differs | eroded.differs) & ~known.blank;
        }
    }
    return known.differs == 0;
}

std::size_t WindowBytes(const Correction &correction) noexcept {
    // A lone dilation has no window passes (rule 3 covers the usual rows).
    if (IsLoneDilation(correction) || IgnoresSharedByte(correction)) return 0;
    // The columns left of a pixel its result depends on: a dilation reaches
    // width - 1 columns back, a speck filter 2r (the frame r, the box r
    // more), an erosion none. A window of w bytes gives the right result at
    // its last byte when the 8 (w - 1) columns before it cover them.
    std::int32_t reach = 0;
    for (int i = 0; i < correction.count; ++i) {
        const Step &step = correction.steps[i];
        if (step.kind == StepKind::Dilate) reach += step.size - 1;
        if (step.kind == StepKind::Speck) reach += 2 * step.size;
    }
    return 1 + static_cast<std::size_t>(reach + 7) / 8;
}

PlanRoom RoomFor(const PageImage &page, const Correction &correction) noexcept {
    PlanRoom room;
    const std::size_t window = WindowBytes(correction);
    const Region *const regions = page.regions;
    const std::int32_t regionCount = page.regionCount;
    std::size_t widest = 0;
    std::size_t total = 0;
    std::size_t correctable = 0;
    // Without windows (the usual case: every class but 3) the count needs
    // no neighbours, so the loop has no branch but its own.
    // IsCorrectable without its branches: with every coordinate
    // non-negative the differences fit 32 bits; otherwise they are ignored.
    const auto difference = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    };
    std::uint32_t widestSpan = 0;
    for (std::int32_t i = 0; window == 0 && i < regionCount; ++i) {
        const Region &region = regions[i];
        const std::uint32_t counted =
            static_cast<std::uint32_t>((region.left | region.top | region.right | region.bottom) >= 0) &
            static_cast<std::uint32_t>(difference(region.right, region.left) > 8) &
            static_cast<std::uint32_t>(difference(region.bottom, region.top) > 8);
        const std::uint32_t bytes = (((static_cast<std::uint32_t>(region.right) + 7) >> 3) -
                                     (static_cast<std::uint32_t>(region.left) >> 3)) &
                                    (0 - counted);
        widestSpan = std::max(widestSpan, bytes);
        // Its span, the background byte after it, and the bytes up to a
        // word when it starts a part.
        total += bytes + 8 * counted;
        correctable += counted;
    }
    widest = widestSpan;
    const Region *before = nullptr;
    for (std::int32_t i = 0; window > 0 && i < regionCount; ++i) {
        const Region &region = regions[i];
        if (!IsCorrectable(region)) continue;
        const ByteRange span = SpanOf(region);
        widest = std::max(widest, span.count);
        total += span.count + 8;
        ++correctable;
        // A side row (and its window) for a region that may read its first
        // byte from one.
        if (before != nullptr && before->top == region.top && before->bottom == region.bottom) {
            const ByteRange earlier = SpanOf(*before);
            if (span.first + 1 == earlier.first + earlier.count && earlier.count > window) {
                room.sideBytes += static_cast<std::size_t>(RowCount(region));
                ++room.entries;
            }
        }
        before = &region;
    }
    room.entries += correctable;
    room.rowBytes = correctable == 1 ? widest : std::min(std::max(kPassBytes, widest), total);
    if (correctable == 0) room.entries = 0;
    return room;
}

// The row after a row of regions swept along the page rows, every list
// entry of which it counted (from begin on), when it repeats that row:
// as many entries, each with the same left and right as the one a row
// before it, all with one top and bottom as far apart as that row's, and
// then the end of the list or a correctable region of other rows. ScanRow
// would make the same row of them, at their rows: the same spans one after
// another, each correctable (a region before it had the same columns and
// height, and its top is not negative). The row answered has no regions
// when it does not repeat.
RowOfRegions RepeatedRow(const PageImage &page, std::int32_t begin, const RowOfRegions &row) noexcept {
    RowOfRegions next;
    const std::int32_t count = row.count;
    const std::int32_t p = row.next;
    if (row.next - begin != count || page.regionCount - p < count) return next;
    const Region *const before = page.regions + begin;
    const Region *const after = page.regions + p;
    const std::int32_t top = after[0].top;
    const std::int32_t bottom = after[0].bottom;
    if (top < 0 || std::int64_t{bottom} - top != row.bottom - row.top) return next;
    // One test at the end: the loop has no branch but its own.
    std::uint32_t differ = 0;
    for (std::int32_t j = 0; j < count; ++j)
        differ |=
            static_cast<std::uint32_t>((after[j].left ^ before[j].left) | (after[j].right ^ before[j].right) |
                                       (after[j].top ^ top) | (after[j].bottom ^ bottom));
    if (differ != 0) return next;
    if (p + count < page.regionCount) {
        const Region &end = after[count];
        if (!IsCorrectable(end) || (end.top == top && end.bottom == bottom)) return next;
    }
    next = row;
    next.next = p + count;
    next.top = top;
    next.bottom = bottom;
    return next;
}

// Whether the n list entries after those from begin on (a group of rows
// of regions, every entry correctable, the last row ending at bottom)
// repeat them moved down by step page rows (0: by what the first one
// says, set there), starting at or below bottom: each with the same left
// and right, its top and bottom step lower; and then the end of the list
// or a correctable region of other rows than the last. ScanRow and the
// group's loop would then make the same rows of them, at their rows: the
// same spans (each correctable: its top is not negative) with the same
// shared bytes, so the same placements.
bool RepeatsGroup(const PageImage &page, std::int32_t begin, std::int32_t n, std::int32_t bottom,
                  std::int32_t &step) noexcept {
    const std::int32_t p = begin + n;
    if (page.regionCount - p < n) return false;
    const Region *const before = page.regions + begin;
    const Region *const after = page.regions + p;
    const std::int64_t moved = std::int64_t{after[0].top} - before[0].top;
    if (after[0].top < bottom || moved <= 0 || (step != 0 && moved != step)) return false;
    const std::int32_t down = static_cast<std::int32_t>(moved);
    // One test at the end: the loop has no branch but its own. Moved rows
    // fit: they are those of the regions after.
    std::uint32_t differ = 0;
    for (std::int32_t j = 0; j < n; ++j)
        differ |= static_cast<std::uint32_t>(
            (after[j].left ^ before[j].left) | (after[j].right ^ before[j].right) |
            (after[j].top ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(before[j].top) + down)) |
            (after[j].bottom ^
             static_cast<std::int32_t>(static_cast<std::uint32_t>(before[j].bottom) + down)));
    if (differ != 0) return false;
    if (p + n < page.regionCount) {
        const Region &end = after[n];
        const Region &last = after[n - 1];
        if (!IsCorrectable(end) || (end.top == last.top && end.bottom == last.bottom)) return false;
    }
    step = down;
    return true;
}

GroupPlanner::GroupPlanner(const PageImage &page, const Correction &correction, std::uint8_t *side) noexcept
    : page_(page), rules_(RulesFor(correction)), side_(side) {
    row_ = ScanRow(page_, rules_, 0, [](const Member &) {});
}

int GroupPlanner::Next(Pass *passes, Placement *placements) noexcept {
    if (row_.count == 0) return 0;
    PassWriter writer(page_, rules_, passes, placements, side_);
    const auto none = [](const Member &) {};
    RowOfRegions row = row_;
    std::int32_t i = position_;
    if (row.along) {
        if (repeated_ != nullptr)
            writer.Repeat(repeated_, row, repeatEntries_, repeatRows_);
        else
            writer.Along(i, row);
        Pass &pass = passes[0];
        const std::int32_t top = row.top;
        position_ = row.next;
        // The rows right below that repeat this one (tiles) join its pass;
        // the next row, when it repeats it further down, is made of its
        // placements next time. Neither is scanned nor laid out.
        RowOfRegions next = RepeatedRow(page_, i, row);
        while (next.count > 0 && next.top == row.bottom) {
            ++pass.stacked;
            i = position_;
            row = next;
            position_ = row.next;
            next = RepeatedRow(page_, i, row);
        }
        if (next.count > 0) {
            repeated_ = pass.placements;
            repeatRows_ = next.top - top;
            repeatEntries_ = pass.count * pass.stacked;
            row_ = next;
        } else {
            repeated_ = nullptr;
            row_ = ScanRow(page_, rules_, position_, none);
        }
        return writer.passCount();
    }
    // The group: rows of regions stacked below one another (rule 4). The
    // row after it is the next group's first.
    const std::int32_t begin = i;
    const std::int32_t rows = row.bottom - row.top;
    int rowCount = 0;
    int layers = 1;
    int sides = 0;
    int regions = 0;
    std::size_t bytes = 0;
    std::int32_t bottom = 0;
    do {
        ++rowCount;
        layers = std::max(layers, row.layers);
        sides += row.sides;
        regions += row.count;
        bytes = AlignToWord(bytes) + row.packed;
        bottom = row.bottom;
        i = row.next;
        row = ScanRow(page_, rules_, i, none);
    } while (row.count > 0 && !row.along && row.bottom - row.top == rows && row.top >= bottom &&
             rowCount < kMaxParts && AlignToWord(bytes) + row.packed <= kPassBytes + 1 &&
             regions + row.count <= kGroupRegions);
    if (sides > 0) writer.Windows(begin, rowCount, rows);
    for (int layer = 0; layer < layers; ++layer) writer.Layer(begin, rowCount, rows, layer);
    // The list entries that repeat the group, moved down, join its pass
    // (rule 7); the row after them is the next group's first.
    const std::int32_t n = i - begin;
    if (layers == 1 && sides == 0 && regions == n && n > 1 && !rules_.dilation) {
        Pass &pass = passes[0];
        std::int32_t step = 0;
        std::int32_t from = begin;
        while (RepeatsGroup(page_, from, n, bottom, step)) {
            ++pass.stacked;
            from += n;
            bottom += step;
        }
        if (pass.stacked > 1) {
            pass.stride = step;
            i = from + n;
            row = ScanRow(page_, rules_, i, none);
        }
    }
    writer.EndGroup(sides, rows);
    side_ = writer.side();
    position_ = i;
    row_ = row;
    repeated_ = nullptr;
    return writer.passCount();
}

int PlanPasses(const PageImage &page, const Correction &correction, Pass *passes, Placement *placements,
               std::uint8_t *side) noexcept {
    GroupPlanner planner(page, correction, side);
    int passCount = 0;
    while (const int count = planner.Next(passes + passCount, placements)) {
        // A group's placements follow one another, pass by pass.
        for (int k = 0; k < count; ++k) placements += passes[passCount + k].count;
        passCount += count;
    }
    return passCount;
}

}  // namespace kvpre::fast

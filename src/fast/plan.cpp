#include "fast/plan.h"

#include <algorithm>

#include "common/geometry.h"

namespace kvpre::fast {
namespace {

constexpr std::size_t AlignToWord(std::size_t offset) noexcept {
    return (offset + 7) / 8 * 8;
}

// Whether a lone dilation sweeps b, after a in the same rows, along the page
// rows with it: b starts right after a's span or on its last byte.
bool FollowsAlong(const ByteRange &a, const ByteRange &b) noexcept {
    const std::size_t end = a.first + a.count;
    return b.first == end || b.first + 1 == end;
}

bool IsLoneDilation(const Correction &correction) noexcept {
    return correction.count == 1 && correction.steps[0].kind == StepKind::Dilate;
}

// A region of a row of regions as ScanRow meets it.
struct Member {
    std::int32_t index = 0;  // in the region list
    ByteRange span{};
    int layer = 0;
    bool blankFirst = false;
};

// A row of regions (rule 1), as far as it fits one pass.
struct RowOfRegions {
    std::int32_t next = 0;  // the list entry after its last region
    int count = 0;          // its regions; none when the list has no more
    int layers = 1;
    bool along = false;  // swept along the page rows (rule 3)
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    std::size_t packed = 0;  // its spans with a background byte after each
    std::size_t first = 0;   // the first byte of its first span
    std::size_t end = 0;     // the byte after its last span
};

// The row of regions that starts with the first correctable region from
// list entry i on; visit(member) for each of its regions in order.
template <typename Visit>
RowOfRegions ScanRow(const PageImage &page, const Correction &correction, std::int32_t i,
                     Visit visit) noexcept {
    RowOfRegions row;
    const bool endsBlank = EndsBlank(correction);
    const bool dilation = IsLoneDilation(correction);
    const Region *first = nullptr;
    ByteRange before{};
    int layer = 0;
    bool along = dilation;
    for (; i < page.regionCount; ++i) {
        const Region &region = page.regions[i];
        if (!IsCorrectable(region)) continue;
        const ByteRange span = ByteSpan(region);
        Member member{i, span, 0, false};
        if (first == nullptr) {
            first = &region;
            row.first = span.first;
        } else {
            const bool sameRows = region.top == first->top && region.bottom == first->bottom;
            if (!sameRows || span.first + 1 < before.first + before.count) break;
            if (row.packed + span.count > kPassBytes) break;
            const bool shares = span.first + 1 == before.first + before.count;
            if (shares && endsBlank)
                member.blankFirst = true;
            else if (shares)
                ++layer;
            else
                layer = 0;
            member.layer = layer;
            row.layers = std::max(row.layers, layer + 1);
            along = along && FollowsAlong(before, span);
        }
        visit(member);
        ++row.count;
        row.packed += span.count + 1;
        row.end = span.first + span.count;
        before = span;
    }
    row.next = i;
    if (first != nullptr) {
        row.along = along && row.count > 1;
        row.top = first->top;
        row.bottom = first->bottom;
    }
    return row;
}

// Lays out and appends one pass: the members of layer layer of the rows
// of regions that follow list entry begin, rowCount of them.
class PassWriter {
  public:
    PassWriter(const PageImage &page, const Correction &correction, Pass *passes,
               Placement *placements) noexcept
        : page_(page), correction_(correction), passes_(passes), placements_(placements) {}

    int passCount() const noexcept { return passCount_; }

    void Along(std::int32_t begin, const RowOfRegions &row) noexcept {
        Pass &pass = Start(Layout::Along, row.bottom - row.top, 0);
        ScanRow(page_, correction_, begin,
                [&](const Member &member) { Place(pass, member, member.span.first - row.first, 0); });
        pass.rowBytes = row.end - row.first;
    }

    void Layer(std::int32_t begin, int rowCount, std::int32_t rows, int layer) noexcept {
        Pass &pass = Start(Layout::Packed, rows, layer);
        std::size_t offset = 0;
        int parts = 0;
        for (int k = 0; k < rowCount; ++k) {
            bool started = false;
            const RowOfRegions row = ScanRow(page_, correction_, begin, [&](const Member &member) {
                if (member.layer != layer) return;
                if (!started) {
                    // Every row of regions a part of its own from a word on,
                    // as long as there are bits for the parts.
                    started = true;
                    if (parts < kMaxParts) {
                        offset = AlignToWord(offset);
                        ++parts;
                    }
                }
                Place(pass, member, offset, parts - 1);
                offset += member.span.count + 1;
            });
            begin = row.next;
        }
        pass.parts = std::max(parts, 1);
        pass.rowBytes = offset - 1;
        if (pass.count == 1) {
            // One region: its span is the sweep row.
            Placement &only = placements_[placed_ - 1];
            only.offset = 0;
            pass.layout = Layout::Alone;
            pass.rowBytes = only.bytes;
        }
    }

  private:
    Pass &Start(Layout layout, std::int32_t rows, int layer) noexcept {
        Pass &pass = passes_[passCount_++];
        pass = Pass{};
        pass.layout = layout;
        pass.rows = rows;
        pass.layer = layer;
        pass.placements = placements_ + placed_;
        return pass;
    }

    void Place(Pass &pass, const Member &member, std::size_t offset, int part) noexcept {
        const Region &region = page_.regions[member.index];
        placements_[placed_++] = Placement{
            page_.rows + region.top, member.span.first, member.span.count, offset, part, member.index,
            member.blankFirst};
        ++pass.count;
    }

    const PageImage &page_;
    const Correction &correction_;
    Pass *passes_;
    Placement *placements_;
    int passCount_ = 0;
    std::size_t placed_ = 0;
};

}  // namespace

bool EndsBlank(const Correction &correction) noexcept {
    // Columns at the end of every span that come out background: a
    // dilation spreads ink width - 1 columns into them, an erosion clears
    // width - 1 more, a speck filter clears its last 2r and only removes
    // ink.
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
    return clear >= 8;
}

PlanRoom RoomFor(const PageImage &page) noexcept {
    PlanRoom room;
    std::size_t widest = 0;
    std::size_t total = 0;
    for (std::int32_t i = 0; i < page.regionCount; ++i) {
        const Region &region = page.regions[i];
        if (!IsCorrectable(region)) continue;
        const std::size_t bytes = ByteSpan(region).count;
        widest = std::max(widest, bytes);
        // Its span, the background byte after it, and the bytes up to a
        // word when it starts a part.
        total += bytes + 8;
        ++room.regions;
    }
    room.rowBytes = room.regions == 1 ? widest : std::min(std::max(kPassBytes, widest), total);
    return room;
}

int PlanPasses(const PageImage &page, const Correction &correction, Pass *passes,
               Placement *placements) noexcept {
    PassWriter writer(page, correction, passes, placements);
    const auto none = [](const Member &) {};
    std::int32_t i = 0;
    RowOfRegions row = ScanRow(page, correction, i, none);
    while (row.count > 0) {
        if (row.along) {
            writer.Along(i, row);
            i = row.next;
            row = ScanRow(page, correction, i, none);
            continue;
        }
        // The group: rows of regions stacked below one another (rule 4).
        const std::int32_t begin = i;
        const std::int32_t rows = row.bottom - row.top;
        int rowCount = 0;
        int layers = 1;
        std::size_t bytes = 0;
        std::int32_t bottom = 0;
        do {
            ++rowCount;
            layers = std::max(layers, row.layers);
            bytes = AlignToWord(bytes) + row.packed;
            bottom = row.bottom;
            i = row.next;
            row = ScanRow(page, correction, i, none);
        } while (row.count > 0 && !row.along && row.bottom - row.top == rows && row.top >= bottom &&
                 rowCount < kMaxParts && AlignToWord(bytes) + row.packed <= kPassBytes + 1);
        for (int layer = 0; layer < layers; ++layer) writer.Layer(begin, rowCount, rows, layer);
    }
    return writer.passCount();
}

}  // namespace kvpre::fast

// Box and frame operations, built from whole-region shifts and byte-wise
// AND (erosion) or OR (dilation) into the region's own rows.
//
// The border behaviour is part of the result and follows from the shifts'
// fill rules: sideways, background comes in; vertically, the region's own
// rows fill the vacated rows. Hence, for radius r and span width X:
//  (1) the row window is one-sided near the edge the vertical line pass
//      shifts away from: a box erosion of row v < r looks at rows v to
//      v + 2r, a box dilation of row v >= R - r at rows v - 2r to v; rows
//      outside the region are left out of the window, not read as
//      background;
//  (2) the last r columns of a dilation, and the first and last r columns
//      of an erosion, always come out background.
#include "morphology/box_frame.h"

#include "morphology/mask_ops.h"
#include "morphology/shift.h"

namespace kvpre {
namespace {

enum class Op { Erode, Dilate };

// region row k op= set.rows[k], byte by byte.
void CombineIntoRegion(const PageImage &page, const Region &region, const RowSet &set, Op op) noexcept {
    for (std::int32_t k = 0; k < set.rowCount; ++k) {
        std::uint8_t *target = SpanStart(page, region, k);
        const std::uint8_t *source = set.rows[k];
        if (op == Op::Erode)
            for (std::size_t b = 0; b < set.byteCount; ++b) target[b] &= source[b];
        else
            for (std::size_t b = 0; b < set.byteCount; ++b) target[b] |= source[b];
    }
}

// S: the sideways shift that spreads the line (right for dilation, left for
// erosion); S' the opposite one used for re-centring.
bool Sideways(const PageImage &page, RowSet &out, const Region &region, std::int64_t n, Op op) noexcept {
    return op == Op::Dilate ? ShiftRegionRight(page, out, region, n) : ShiftRegionLeft(page, out, region, n);
}

bool SidewaysBack(const PageImage &page, RowSet &out, const Region &region, std::int64_t n, Op op) noexcept {
    return op == Op::Dilate ? ShiftRegionLeft(page, out, region, n) : ShiftRegionRight(page, out, region, n);
}

// T: the vertical shift (down for dilation, up for erosion); T' opposite.
void Vertical(const PageImage &page, RowSet &out, const Region &region, std::int64_t n, Op op) noexcept {
    if (op == Op::Dilate)
        ShiftRegionDown(page, out, region, n);
    else
        ShiftRegionUp(page, out, region, n);
}

void VerticalBack(const PageImage &page, RowSet &out, const Region &region, std::int64_t n, Op op) noexcept {
    if (op == Op::Dilate)
        ShiftRegionUp(page, out, region, n);
    else
        ShiftRegionDown(page, out, region, n);
}

// The region becomes the combination of its shifts by 0 to side - 1: doubling
// steps cover 0 to b - 1, and a last step by side - b (at most b) the rest.
bool HorizontalLinePass(const PageImage &page, RowSet &out, const Region &region, std::int64_t side,
                        Op op) noexcept {
    std::int64_t b = 1;
    if (side >= 2) {
        do {
            if (!Sideways(page, out, region, b, op)) return false;
            CombineIntoRegion(page, region, out, op);
            b *= 2;
        } while (b <= side / 2);
    }
    if (!Sideways(page, out, region, side - b, op)) return false;
    CombineIntoRegion(page, region, out, op);
    return true;
}

void VerticalLinePass(const PageImage &page, RowSet &out, const Region &region, std::int64_t side,
                      Op op) noexcept {
    std::int64_t d = 1;
    if (side >= 2) {
        do {
            Vertical(page, out, region, d, op);
            CombineIntoRegion(page, region, out, op);
            d *= 2;
        } while (d <= side / 2);
    }
    Vertical(page, out, region, side - d, op);
    CombineIntoRegion(page, region, out, op);
}

// Moves the result from offsets 0 .. side - 1 to the centred square.
bool Recentre(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem,
              Op op) noexcept {
    if (!SidewaysBack(page, out, region, elem.width / 2, op)) return false;
    CopyBack(out, page, region);
    VerticalBack(page, out, region, elem.height / 2, op);
    return true;
}

bool BoxOperation(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem,
                  Op op) noexcept {
    if (!HorizontalLinePass(page, out, region, elem.width, op)) return false;
    VerticalLinePass(page, out, region, elem.height, op);
    return Recentre(page, out, region, elem, op);
}

// saved holds the region's input on entry and is used as scratch.
bool FrameOperation(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem,
                    RowSet &saved, Op op) noexcept {
    // The line L, then L and its copy moved by height - 1: the top and
    // bottom sides E.
    if (!HorizontalLinePass(page, out, region, elem.width, op)) return false;
    Vertical(page, out, region, static_cast<std::int64_t>(elem.height) - 1, op);
    for (std::int32_t k = 0; k < out.rowCount; ++k) {
        const std::uint8_t *line = SpanStart(page, region, k);
        for (std::size_t b = 0; b < out.byteCount; ++b) {
            if (op == Op::Erode)
                out.rows[k][b] &= line[b];
            else
                out.rows[k][b] |= line[b];
        }
    }
    // Restore the input into the region and keep E in saved.
    for (std::int32_t k = 0; k < out.rowCount; ++k) {
        std::uint8_t *target = SpanStart(page, region, k);
        for (std::size_t b = 0; b < out.byteCount; ++b) {
            target[b] = saved.rows[k][b];
            saved.rows[k][b] = out.rows[k][b];
        }
    }
    // The line V, then V and its copy moved by width - 1 (the left and
    // right sides), then E.
    VerticalLinePass(page, out, region, elem.height, op);
    if (!Sideways(page, out, region, static_cast<std::int64_t>(elem.width) - 1, op)) return false;
    CombineIntoRegion(page, region, out, op);
    CombineIntoRegion(page, region, saved, op);
    return Recentre(page, out, region, elem, op);
}

bool Decomposed(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem,
                Op op) noexcept {
    RowSet saved;
    if (!CreateRowSet(saved, region)) return false;
    SaveRegion(page, region, saved);
    switch (elem.shape) {
        case ShapeGeneral:
            return op == Op::Erode ? ErodeByMask(page, out, region, elem)
                                   : DilateByMask(page, out, region, elem);
        case ShapeBox:
            return BoxOperation(page, out, region, elem, op);
        case ShapeFrame:
            return FrameOperation(page, out, region, elem, saved, op);
        default:
            return true;
    }
}

}  // namespace

bool Erode(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem) noexcept {
    return Decomposed(page, out, region, elem, Op::Erode);
}

bool Dilate(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem) noexcept {
    return Decomposed(page, out, region, elem, Op::Dilate);
}

}  // namespace kvpre

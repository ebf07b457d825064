/*
 * Builds preset structuring elements as bit masks and reads single pixels back from them.
 * BuildElement clears the mask first because SetPixel only adds bits and FillRow writes no cell
 * past its count. Both writers and MaskPixel share one bit layout, so they must change together.
 */
#include "morphology/element.h"

namespace kvpre {
namespace {

// Pixels 0 .. count - 1 of mask row i.
void FillRow(StructElement &elem, int i, int count) noexcept {
    int cell = 0;
    for (; count >= 8; count -= 8) elem.mask[i][cell++] = 0xFF;
    // Keeps the leftover pixels at the high end of the low byte: count 3 gives 0x1FE0, cut to
    // 0xE0. With nothing left over no cell is touched, so a count of 64 stays inside the row.
    if (count > 0) elem.mask[i][cell] = (0xFF00u >> count) & 0xFFu;
}

void SetPixel(StructElement &elem, int i, int j) noexcept {
    elem.mask[i][j / 8] |= 0x80u >> (j % 8);
}

void SetSquareHeader(StructElement &elem, std::int32_t r, std::int32_t shape) noexcept {
    elem.originX = elem.originY = r;
    elem.width = elem.height = 2 * r + 1;
    elem.shape = shape;
}

}  // namespace

void BuildElement(StructElement &elem, std::int32_t p, std::int32_t shape) noexcept {
    for (auto &row : elem.mask)
        for (auto &cell : row) cell = 0;
    const bool radiusFits = p >= 0 && p <= kMaxRadius;
    switch (shape) {
        case ShapeGeneral:
            if (p == 1 || p == 2) {
                const int side = p == 1 ? 3 : 2;
                elem.originX = elem.originY = 0;
                elem.width = side;
                elem.height = 2;
                elem.shape = ShapeGeneral;
                FillRow(elem, 0, side);
                FillRow(elem, 1, side);
            }
            break;
        case ShapeBox:
            if (!radiusFits) break;
            SetSquareHeader(elem, p, ShapeBox);
            for (int i = 0; i <= 2 * p; ++i) FillRow(elem, i, 2 * p + 1);
            break;
        case ShapeFrame:
            if (!radiusFits) break;
            SetSquareHeader(elem, p, ShapeFrame);
            FillRow(elem, 0, 2 * p + 1);
            // Radius 0 skips this loop, and both FillRow calls then write the same single pixel.
            for (int i = 1; i < 2 * p; ++i) {
                SetPixel(elem, i, 0);
                SetPixel(elem, i, 2 * p);
            }
            FillRow(elem, 2 * p, 2 * p + 1);
            break;
        default:
            break;
    }
}

// The row limit also bounds j, since 8 cells of 8 pixels make 64 columns.
bool MaskPixel(const StructElement &elem, std::int32_t i, std::int32_t j) noexcept {
    if (i < 0 || i >= kMaskRows || j < 0 || j >= kMaskRows) return false;
    return (elem.mask[i][j / 8] & (0x80u >> (j % 8))) != 0;
}

}  // namespace kvpre

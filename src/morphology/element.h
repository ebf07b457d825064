// Structuring elements: a bit mask of at most 64 x 64 pixels, its origin,
// and the shape it was built as.
#ifndef KVPRE32_MORPHOLOGY_ELEMENT_H
#define KVPRE32_MORPHOLOGY_ELEMENT_H

#include <cstdint>

namespace kvpre {

enum ElementShape : std::int32_t {
    ShapeGeneral = 0,  // any mask, applied one set pixel at a time
    ShapeBox = 1,      // filled square of side 2r + 1, origin at its centre
    ShapeFrame = 2,    // one-pixel outline of that square, origin at its centre
};

constexpr int kMaskRows = 64;
constexpr int kMaskCells = 8;   // 8 pixels a cell, in its low 8 bits
constexpr int kMaxRadius = 31;  // side 63, the largest that fits the mask

struct StructElement {
    std::int32_t originX;
    std::int32_t originY;
    std::int32_t width;
    std::int32_t height;
    std::int32_t shape;
    // Cell [i][c] holds pixels 8c .. 8c + 7 of mask row i, 0x80 being 8c.
    std::uint32_t mask[kMaskRows][kMaskCells];
};

// Fills elem. ShapeGeneral: p = 1 is the 3 x 2 block and p = 2 the 2 x 2
// block, both with the origin at the top-left pixel; any other p clears
// the mask and keeps the header as it was. ShapeBox and ShapeFrame: p is the
// radius; a radius outside 0 to 31 does not fit the mask and is treated like
// an unknown preset. Any other shape only clears the mask.
void BuildElement(StructElement &elem, std::int32_t p, std::int32_t shape) noexcept;

// Whether mask pixel (row i, column j) is set; false outside the mask.
bool MaskPixel(const StructElement &elem, std::int32_t i, std::int32_t j) noexcept;

}  // namespace kvpre

#endif

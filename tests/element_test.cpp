// Structuring elements: presets, boxes and frames.
#include "morphology/element.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvpre {
namespace {

// Cell 0 of each mask row in use, and whether every other cell is clear.
std::vector<std::uint32_t> FirstCells(const StructElement &elem, int rows) {
    std::vector<std::uint32_t> cells;
    // Only cell 0 is collected; stray pixels in other cells show up in the SetPixels count.
    for (int i = 0; i < rows; ++i) cells.push_back(elem.mask[i][0]);
    return cells;
}

// Counts over the whole square mask and not just width x height, so pixels left outside the
// element are caught.
int SetPixels(const StructElement &elem) {
    int count = 0;
    for (int i = 0; i < kMaskRows; ++i)
        for (int j = 0; j < kMaskRows; ++j) count += MaskPixel(elem, i, j);
    return count;
}

// Boxes and frames have side 2p + 1 and origin p. A frame of radius 2 has 4 * 4 = 16 pixels: 0xF8
// is a full row of 5, 0x88 its two sides. Radius 0 is a single pixel in both shapes.
TEST(BuildElement, PresetsBoxesAndFrames) {
    struct Case {
        std::int32_t p, shape;
        std::int32_t origin, width, height;
        std::vector<std::uint32_t> firstCells;
        int pixels;
    } cases[] = {
        {1, ShapeGeneral, 0, 3, 2, {0xE0, 0xE0}, 6},
        {2, ShapeGeneral, 0, 2, 2, {0xC0, 0xC0}, 4},
        {1, ShapeBox, 1, 3, 3, {0xE0, 0xE0, 0xE0}, 9},
        {2, ShapeFrame, 2, 5, 5, {0xF8, 0x88, 0x88, 0x88, 0xF8}, 16},
        {3, ShapeFrame, 3, 7, 7, {0xFE, 0x82, 0x82, 0x82, 0x82, 0x82, 0xFE}, 24},
        {0, ShapeFrame, 0, 1, 1, {0x80}, 1},
        {0, ShapeBox, 0, 1, 1, {0x80}, 1},
    };
    for (const auto &c : cases) {
        StructElement elem{};
        BuildElement(elem, c.p, c.shape);
        EXPECT_EQ(elem.originX, c.origin);
        EXPECT_EQ(elem.originY, c.origin);
        EXPECT_EQ(elem.width, c.width);
        EXPECT_EQ(elem.height, c.height);
        EXPECT_EQ(elem.shape, c.shape);
        EXPECT_EQ(FirstCells(elem, c.height), c.firstCells) << "p " << c.p << " shape " << c.shape;
        EXPECT_EQ(SetPixels(elem), c.pixels) << "p " << c.p << " shape " << c.shape;
    }
}

TEST(BuildElement, WideBoxesFillWholeCellsThenTheRest) {
    StructElement elem{};
    // Side 9 fills one 8-pixel cell and the top bit of the next, 0x80.
    BuildElement(elem, 4, ShapeBox);
    ASSERT_EQ(elem.width, 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(elem.mask[i][0], 0xFFu);
        EXPECT_EQ(elem.mask[i][1], 0x80u);
        EXPECT_EQ(elem.mask[i][2], 0u);
    }
    EXPECT_EQ(elem.mask[9][0], 0u);

    // Side 63 ends at column 62, bit 6 of cell 7: 0x02 on the side rows, 0xFE on the full top row.
    // The exact count also shows that the earlier box was cleared.
    BuildElement(elem, 31, ShapeFrame);
    ASSERT_EQ(elem.width, 63);
    EXPECT_EQ(elem.mask[0][7], 0xFEu);
    EXPECT_EQ(elem.mask[30][0], 0x80u);
    EXPECT_EQ(elem.mask[30][7], 0x02u);
    EXPECT_EQ(SetPixels(elem), 4 * 62);
}

TEST(BuildElement, UnknownPresetKeepsTheHeaderAndClearsTheMask) {
    StructElement elem{};
    // The box gives the header known values, so the checks can tell a kept header from a rewritten
    // one.
    BuildElement(elem, 2, ShapeBox);
    BuildElement(elem, 3, ShapeGeneral);
    EXPECT_EQ(elem.originX, 2);
    EXPECT_EQ(elem.width, 5);
    EXPECT_EQ(elem.shape, ShapeBox);
    EXPECT_EQ(SetPixels(elem), 0);

    // Radii that do not fit the 64 x 64 mask, and unknown shapes, likewise.
    for (auto [p, shape] : {std::pair{32, 1}, {-1, 1}, {40, 2}, {-3, 2}, {1, 5}, {2, -1}}) {
        // Set again for each pair, as the call before cleared the mask. Radius 32 would need side
        // 65.
        BuildElement(elem, 1, ShapeBox);
        BuildElement(elem, p, shape);
        EXPECT_EQ(elem.width, 3) << p << " " << shape;
        EXPECT_EQ(elem.shape, ShapeBox) << p << " " << shape;
        EXPECT_EQ(SetPixels(elem), 0) << p << " " << shape;
    }
}

}  // namespace
}  // namespace kvpre

// Erosion and dilation by squares and outlines through doubling shifts,
// border rules included.
#include "morphology/box_frame.h"

#include <gtest/gtest.h>

#include "morphology/mask_ops.h"
#include "morphology_reference.h"
#include "random_region.h"

namespace kvpre {
namespace {

using test::Bitmap;
using test::Rows;
using test::TestPage;

// Holds both results of one run: the output rows, and what the operation left in the page's own
// region rows.
struct Outcome {
    Bitmap out;
    Bitmap regionAfter;
};

// Runs one operation on the page passed in, which may be altered by it; a test that needs the same
// input twice must build a new page.
Outcome Apply(bool erode, TestPage &page, const Region &region, std::int32_t r, std::int32_t shape) {
    StructElement elem{};
    BuildElement(elem, r, shape);
    RowSet out;
    EXPECT_TRUE(CreateRowSet(out, region));
    const bool done =
        erode ? Erode(*page.Image(), out, region, elem) : Dilate(*page.Image(), out, region, elem);
    EXPECT_TRUE(done);
    return Outcome{test::FromRowSet(out), test::FromPage(page, region)};
}

// The set of (column, row) pixels that are ink.
std::vector<std::pair<int, int>> InkOf(const Bitmap &bitmap) {
    // Pixels are listed row by row and left to right, the order Square also uses, so the two lists
    // compare directly.
    std::vector<std::pair<int, int>> ink;
    for (int v = 0; v < bitmap.height; ++v)
        for (int c = 0; c < bitmap.width; ++c)
            if (bitmap.At(c, v)) ink.emplace_back(c, v);
    return ink;
}

// Lists the square of side 2r + 1 centred on (c, v), or only its border when outline is set.
// Nothing is clipped, so the square must lie inside the region.
std::vector<std::pair<int, int>> Square(int c, int v, int r, bool outline) {
    std::vector<std::pair<int, int>> ink;
    for (int y = v - r; y <= v + r; ++y)
        for (int x = c - r; x <= c + r; ++x)
            if (!outline || y == v - r || y == v + r || x == c - r || x == c + r) ink.emplace_back(x, y);
    return ink;
}

TEST(BoxFrame, SinglePixelsAndSolidBlocksAwayFromTheBorders) {
    const Region region{0, 0, 40, 20};
    TestPage dot(20, 5);
    dot.Set(17, 9);
    EXPECT_EQ(InkOf(Apply(false, dot, region, 1, ShapeBox).out), Square(17, 9, 1, false));
    // A second page is needed because the first dilation has changed the rows of dot.
    TestPage dot2(20, 5);
    dot2.Set(17, 9);
    EXPECT_EQ(InkOf(Apply(false, dot2, region, 2, ShapeFrame).out), Square(17, 9, 2, true));

    for (std::int32_t shape : {ShapeBox, ShapeFrame}) {
        TestPage block(20, 5);
        // The block's side is 2 * 3 + 1, so an element of radius 3 fits at one position only, and
        // box and outline must both leave the centre alone.
        block.Fill(14, 6, 21, 13);  // 7 x 7 centred on (17, 9)
        EXPECT_EQ(InkOf(Apply(true, block, region, 3, shape).out),
                  (std::vector<std::pair<int, int>>{{17, 9}}))
            << "shape " << shape;
    }
}

TEST(BoxFrame, RadiusZeroCopiesTheRegion) {
    for (std::int32_t shape : {ShapeBox, ShapeFrame})
        for (bool erode : {true, false}) {
            // The fixed seed rebuilds the same sample for every combination, so no run sees the
            // page of an earlier one.
            auto sample = test::MakeRandomRegion(42);
            const Bitmap in = test::FromPage(sample.page, sample.region);
            Outcome run = Apply(erode, sample.page, sample.region, 0, shape);
            EXPECT_EQ(run.out, in);
            EXPECT_EQ(run.regionAfter, in);
        }
}

TEST(BoxFrame, BoxDilationNeverInksTheLastColumns) {
    TestPage page(12, 3);
    page.Fill(0, 0, 24, 12);
    const Bitmap out = Apply(false, page, Region{0, 0, 24, 12}, 2, ShapeBox).out;
    // With 24 columns and r = 2 the last two columns, 22 and 23, stay background even on a page
    // full of ink, and column 21 is the last one inked.
    for (int v = 0; v < 12; ++v) {
        EXPECT_TRUE(out.At(21, v));
        EXPECT_FALSE(out.At(22, v));
        EXPECT_FALSE(out.At(23, v));
    }
}

TEST(BoxFrame, BoxErosionRowWindowIsOneSidedAtTheTop) {
    TestPage page(12, 3);
    page.Fill(0, 0, 24, 12);
    page.Set(9, 5, false);
    const Bitmap out = Apply(true, page, Region{0, 0, 24, 12}, 2, ShapeBox).out;
    for (int v = 0; v < 12; ++v)
        for (int c = 0; c < 24; ++c) {
            // Columns beyond the span count as background, which clears r columns at each side;
            // the rows have no such edge.
            const bool edge = c < 2 || c >= 22;
            // The cleared pixel (9, 5) reaches columns 7 to 11 and, through the centred window,
            // rows 3 to 7. The top two rows look 2r rows downward instead: row 1 covers rows 1 to
            // 5 and meets the hole, while row 0 covers 0 to 4 and does not.
            const bool hole = c >= 7 && c <= 11 && ((v >= 3 && v <= 7) || v == 1);
            EXPECT_EQ(out.At(c, v), !edge && !hole) << c << "," << v;
        }
}

TEST(BoxFrame, BoxDilationRowWindowIsOneSidedAtTheBottom) {
    TestPage page(12, 3);
    page.Set(0, 11);
    const Bitmap out = Apply(false, page, Region{0, 0, 24, 12}, 2, ShapeBox).out;
    // Row 9 reaches row 11 through its centred window. The last two rows look 2r rows upward
    // instead: row 11 covers 7 to 11 and includes the pixel, row 10 covers 6 to 10 and misses it.
    // Columns stop at 2 because the pixel sits at column 0.
    for (int v = 0; v < 12; ++v)
        for (int c = 0; c < 24; ++c) EXPECT_EQ(out.At(c, v), c <= 2 && (v == 9 || v == 11)) << c << "," << v;
}

TEST(BoxFrame, RegionRowsHoldTheUncentredResult) {
    TestPage page(20, 5);
    page.Set(17, 9);
    const Outcome run = Apply(false, page, Region{0, 0, 40, 20}, 1, ShapeBox);
    // In the page's rows the columns are already centred, but the ink runs from the source row 9
    // down to 9 + 2r = 11. The output holds the same block r rows higher, on rows 8 to 10.
    std::vector<std::pair<int, int>> uncentred;
    for (int y = 9; y <= 11; ++y)
        for (int x = 16; x <= 18; ++x) uncentred.emplace_back(x, y);
    EXPECT_EQ(InkOf(run.regionAfter), uncentred);
    EXPECT_EQ(InkOf(run.out), Square(17, 9, 1, false));
}

TEST(BoxFrame, GeneralElementsGoToTheMaskRoutinesAndUnknownShapesDoNothing) {
    auto sample = test::MakeRandomRegion(5);
    const TestPage before(sample.page);
    StructElement elem{};
    BuildElement(elem, 1, ShapeGeneral);
    RowSet out, expected;
    ASSERT_TRUE(CreateRowSet(out, sample.region));
    ASSERT_TRUE(CreateRowSet(expected, sample.region));
    ASSERT_TRUE(Dilate(*sample.page.Image(), out, sample.region, elem));
    ASSERT_TRUE(DilateByMask(*sample.page.Image(), expected, sample.region, elem));
    EXPECT_EQ(test::FromRowSet(out), test::FromRowSet(expected));
    ASSERT_TRUE(Erode(*sample.page.Image(), out, sample.region, elem));
    ASSERT_TRUE(ErodeByMask(*sample.page.Image(), expected, sample.region, elem));
    EXPECT_EQ(test::FromRowSet(out), test::FromRowSet(expected));
    // Unlike the square shapes, the general element must leave the page as it was.
    EXPECT_TRUE(sample.page.SameBytes(before));

    // 5 stands for a shape the operations do not know. They must still answer true, and the 0x5A
    // pattern filled in below shows up any write to out.
    elem.shape = 5;
    for (int k = 0; k < out.rowCount; ++k)
        for (std::size_t b = 0; b < out.byteCount; ++b) out.rows[k][b] = 0x5A;
    ASSERT_TRUE(Erode(*sample.page.Image(), out, sample.region, elem));
    ASSERT_TRUE(Dilate(*sample.page.Image(), out, sample.region, elem));
    for (int k = 0; k < out.rowCount; ++k)
        for (std::size_t b = 0; b < out.byteCount; ++b) ASSERT_EQ(out.rows[k][b], 0x5A);
    EXPECT_TRUE(sample.page.SameBytes(before));
}

TEST(BoxFrame, MatchTheBorderRulesOnRandomRegions) {
    int checked = 0;
    for (std::uint32_t seed = 1; seed <= 240; ++seed) {
        auto sample = test::MakeRandomRegion(seed);
        // The radius follows seed % 5 and the shape and operation follow the two low bits, so the
        // 20 combinations repeat every 20 seeds and each runs 12 times. Seed 6, for example, gives
        // a dilation by the frame of radius 1.
        const std::int32_t r = static_cast<std::int32_t>(seed % 5);
        const bool frame = seed % 2 == 0;
        const bool erode = (seed / 2) % 2 == 0;
        // Must be read before Apply, which can overwrite the region rows.
        const Bitmap in = test::FromPage(sample.page, sample.region);
        const Outcome run = Apply(erode, sample.page, sample.region, r, frame ? ShapeFrame : ShapeBox);
        const Bitmap expected =
            erode ? test::ErodeSquareReference(in, r, frame) : test::DilateSquareReference(in, r, frame);
        // The page's rows are compared as well, against the reference without the final vertical
        // centring.
        const Bitmap expectedRows = erode ? test::ErodeSquareReference(in, r, frame, Rows::Uncentred)
                                          : test::DilateSquareReference(in, r, frame, Rows::Uncentred);
        const std::string what = sample.description + (erode ? " erode" : " dilate") +
                                 (frame ? " frame r " : " box r ") + std::to_string(r);
        ASSERT_EQ(run.out, expected) << what << "\nin\n"
                                     << in.Picture() << "got\n"
                                     << run.out.Picture() << "expected\n"
                                     << expected.Picture();
        ASSERT_EQ(run.regionAfter, expectedRows) << what << " (region rows)";
        ++checked;
    }
    EXPECT_EQ(checked, 240);
}

}  // namespace
}  // namespace kvpre

// Erosion and dilation by a mask, one set pixel at a time.
#include "morphology/mask_ops.h"

#include <gtest/gtest.h>

#include "morphology_reference.h"
#include "random_region.h"

namespace kvpre {
namespace {

using test::Bitmap;
using test::TestPage;

// Runs ErodeByMask and DilateByMask on small pages and compares the resulting row set, unpacked to
// a Bitmap, with hand-worked shapes or the per-pixel reference. Tests go through Apply, which also
// records whether the source page kept its bytes. Output coordinates are relative to the region:
// column 0 is the top bit of its first byte and row 0 is its top row.
struct Result {
    Bitmap out;
    bool pageUnchanged;
};

Result Apply(bool erode, TestPage &page, const Region &region, const StructElement &elem) {
    const TestPage before(page);
    RowSet out;
    // A failed expectation is recorded but does not stop the function, because the fatal ASSERT
    // macros cannot be used where a value is returned.
    EXPECT_TRUE(CreateRowSet(out, region));
    const bool done = erode ? ErodeByMask(*page.Image(), out, region, elem)
                            : DilateByMask(*page.Image(), out, region, elem);
    EXPECT_TRUE(done);
    return Result{test::FromRowSet(out), page.SameBytes(before)};
}

StructElement Preset(std::int32_t p) {
    StructElement elem{};
    BuildElement(elem, p, ShapeGeneral);
    return elem;
}

TEST(MaskOps, PresetBlocksOnSinglePixelsAndBlocks) {
    TestPage page(20, 4);
    const Region region{0, 0, 32, 20};
    page.Set(10, 8);
    Bitmap dilated = Apply(false, page, region, Preset(1)).out;
    for (int v = 0; v < 20; ++v)
        for (int c = 0; c < 32; ++c)
            EXPECT_EQ(dilated.At(c, v), c >= 10 && c <= 12 && (v == 7 || v == 8)) << c << "," << v;

    // The block covers columns 10 to 12 and rows 7 and 8, the exact size of the mask, so it fits
    // at one origin only: its bottom left pixel (10, 8).
    TestPage block(20, 4);
    block.Fill(10, 7, 13, 9);
    Bitmap eroded = Apply(true, block, region, Preset(1)).out;
    for (int v = 0; v < 20; ++v)
        for (int c = 0; c < 32; ++c) EXPECT_EQ(eroded.At(c, v), c == 10 && v == 8) << c << "," << v;
}

TEST(MaskOps, BottomRowDilatesOnlyUpwards) {
    TestPage page(12, 3);
    const Region region{0, 2, 24, 12};
    page.Set(5, 11);
    Bitmap out = Apply(false, page, region, Preset(2)).out;
    // The region starts at page row 2, so the pixel on page row 11 is output row 9, the last one,
    // and the block adds row 8 above it.
    for (int v = 0; v < 10; ++v)
        for (int c = 0; c < 24; ++c) EXPECT_EQ(out.At(c, v), (c == 5 || c == 6) && v >= 8) << c << "," << v;
}

TEST(MaskOps, ErosionClearsTheTopRowAndTheLastColumn) {
    TestPage page(14, 5);
    page.Fill(0, 0, 40, 14);
    const Region region{3, 1, 30, 13};  // bytes 0 to 3
    Bitmap out = Apply(true, page, region, Preset(2)).out;
    // Row 0 needs the row above and column 31 the column to its right. Both lie outside the
    // region's byte span and read as background, although the page has ink there.
    for (int v = 0; v < 12; ++v)
        for (int c = 0; c < 32; ++c) EXPECT_EQ(out.At(c, v), v > 0 && c < 31) << c << "," << v;
}

TEST(MaskOps, AnEmptyMaskErodesToAllInkAndDilatesToNothing) {
    TestPage page(10, 2);
    page.Set(3, 3);
    StructElement empty = Preset(1);
    // Rebuilding with 9 has to leave no pixel of the earlier mask set: an AND over no pixels is
    // true, an OR is false.
    BuildElement(empty, 9, ShapeGeneral);
    const Region region{0, 0, 16, 10};
    Bitmap eroded = Apply(true, page, region, empty).out;
    Bitmap dilated = Apply(false, page, region, empty).out;
    for (int v = 0; v < 10; ++v)
        for (int c = 0; c < 16; ++c) {
            EXPECT_TRUE(eroded.At(c, v));
            EXPECT_FALSE(dilated.At(c, v));
        }
}

// Random masks with the origin anywhere, also outside the mask.
StructElement RandomMask(std::mt19937 &random) {
    StructElement elem{};
    elem.shape = ShapeGeneral;
    elem.width = 1 + static_cast<int>(random() % 12);
    elem.height = 1 + static_cast<int>(random() % 6);
    // The origin runs from -2 to width + 1. The cast comes before the subtraction because the
    // remainder is unsigned and would wrap below zero.
    elem.originX = static_cast<int>(random() % (elem.width + 4)) - 2;
    elem.originY = static_cast<int>(random() % (elem.height + 4)) - 2;
    for (int i = 0; i < elem.height; ++i)
        for (int j = 0; j < elem.width; ++j)
            if (random() % 3 == 0) elem.mask[i][j / 8] |= 0x80u >> (j % 8);
    return elem;
}

TEST(MaskOps, MatchThePixelDefinitionOnRandomRegions) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        auto sample = test::MakeRandomRegion(seed);
        std::mt19937 random(seed * 7919u);
        const StructElement elem = seed % 3 == 0 ? Preset(1) : seed % 3 == 1 ? Preset(2) : RandomMask(random);
        const Bitmap in = test::FromPage(sample.page, sample.region);
        for (bool erode : {true, false}) {
            // Both operations share this page and the input read above, so the unchanged check
            // after erosion also keeps the dilation comparison valid.
            Result result = Apply(erode, sample.page, sample.region, elem);
            const Bitmap expected =
                erode ? test::ErodeByMaskReference(in, elem) : test::DilateByMaskReference(in, elem);
            ASSERT_EQ(result.out, expected)
                << sample.description << (erode ? " erode" : " dilate") << "\nin\n"
                << in.Picture() << "got\n"
                << result.out.Picture() << "expected\n"
                << expected.Picture();
            ASSERT_TRUE(result.pageUnchanged) << sample.description;
            // With the origin pixel set, each output pixel also reads its own input pixel, so
            // dilation may not lose ink.
            if (!erode && MaskPixel(elem, elem.originY, elem.originX)) {
                for (std::size_t i = 0; i < in.ink.size(); ++i) ASSERT_TRUE(!in.ink[i] || result.out.ink[i]);
            }
        }
    }
}

}  // namespace
}  // namespace kvpre

// The speck filter: which ink survives, and the page left as it was.
#include "morphology/speck.h"

#include <gtest/gtest.h>

#include "morphology_reference.h"
#include "random_region.h"

namespace kvpre {
namespace {

using test::Bitmap;
using test::TestPage;

// Runs the filter and returns its result as a bitmap, checking on the way that the page kept its
// bytes and that the element was left as a box 2r + 1 wide. The checks are EXPECTs because ASSERT
// needs a function returning void.
Bitmap Filter(TestPage &page, const Region &region, std::int32_t r) {
    const TestPage before(page);
    StructElement elem{};
    // The rows must be allocated for this same region before the filter writes to them.
    RowSet out;
    EXPECT_TRUE(CreateRowSet(out, region));
    EXPECT_TRUE(SpeckFilter(*page.Image(), out, region, elem, r));
    EXPECT_TRUE(page.SameBytes(before)) << "the page must come out unchanged";
    EXPECT_EQ(elem.shape, ShapeBox);
    EXPECT_EQ(elem.width, 2 * r + 1);
    return test::FromRowSet(out);
}

int InkCount(const Bitmap &bitmap) {
    int count = 0;
    // Adds the cells up, so it is a pixel count only while ink is stored as 1.
    for (char ink : bitmap.ink) count += ink;
    return count;
}

// The limit lies between 2r - 1 and 2r pixels of extent: with r = 2 a 3 x 3 block goes and a dash
// of 4 stays, with r = 3 a 5 x 5 block goes and a dash of 6 stays.
TEST(SpeckFilter, RemovesSmallGroupsAndKeepsLargerOnes) {
    struct Shape {
        const char *what;
        std::vector<std::pair<int, int>> pixels;
        std::int32_t r;
        bool survives;
    };
    auto block = [](int w, int h) {
        std::vector<std::pair<int, int>> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels.emplace_back(x, y);
        return pixels;
    };
    // No row or column holds more than one of these pixels, so the shape survives by its overall
    // extent and not by a straight run.
    std::vector<std::pair<int, int>> diagonal;
    for (int i = 0; i < 6; ++i) diagonal.emplace_back(i, i);
    const Shape shapes[] = {
        {"lone pixel", block(1, 1), 2, false},
        {"2 x 2 speck", block(2, 2), 2, false},
        {"3 x 3 block", block(3, 3), 2, false},
        {"4 x 1 dash", block(4, 1), 2, true},
        {"vertical stroke of 4", block(1, 4), 2, true},
        {"5 x 5 block", block(5, 5), 3, false},
        {"6 x 1 dash", block(6, 1), 3, true},
        {"6-pixel diagonal", diagonal, 3, true},
        {"two pixels 5 columns apart", {{0, 0}, {5, 0}}, 2, false},
    };
    for (const Shape &shape : shapes) {
        TestPage page(40, 8);
        // The offset keeps the shapes in columns 20 to 25 and rows 16 to 21, away from the borders
        // where ink is lost whatever its size.
        for (auto [x, y] : shape.pixels) page.Set(20 + x, 16 + y);
        const Region region{0, 0, 64, 40};
        const Bitmap in = test::FromPage(page, region);
        const Bitmap out = Filter(page, region, shape.r);
        // A shape survives whole or vanishes whole; a partly eaten one fails either way.
        EXPECT_EQ(out, shape.survives ? in : Bitmap(64, 40)) << shape.what << "\n" << out.Picture();
    }
}

TEST(SpeckFilter, MatchesTheClosingDefinitionOnRandomRegions) {
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        auto sample = test::MakeRandomRegion(seed + 1000);
        // Even seeds test r = 2 and odd ones r = 3. Regions are 9 to 90 pixels wide and 9 to 30
        // high.
        const std::int32_t r = seed % 2 == 0 ? 2 : 3;
        const Bitmap in = test::FromPage(sample.page, sample.region);
        const Bitmap out = Filter(sample.page, sample.region, r);
        const Bitmap expected = test::SpeckReference(in, r);
        ASSERT_EQ(out, expected) << sample.description << " r " << r << "\nin\n"
                                 << in.Picture() << "got\n"
                                 << out.Picture() << "expected\n"
                                 << expected.Picture();
        // Only ink is removed, and the first r and last 2r columns are empty.
        ASSERT_EQ(test::AndBitmaps(out, in), out) << sample.description;
        // With a bitmap 24 wide and r = 2, columns 0, 1 and 20 to 23 must be empty.
        for (int v = 0; v < out.height; ++v)
            for (int c = 0; c < out.width; ++c)
                if (c < r || c >= out.width - 2 * r) {
                    ASSERT_FALSE(out.At(c, v)) << sample.description;
                }
    }
}

TEST(SpeckFilter, LinesAtTheBorders) {
    // A one-pixel line across the whole width is removed in the top r rows
    // and the bottom r - 1 rows, and kept elsewhere (where it reaches).
    for (std::int32_t r : {2, 3}) {
        for (int row = 0; row < 20; ++row) {
            TestPage page(20, 6);
            page.Fill(0, row, 48, row + 1);
            const Bitmap out = Filter(page, Region{0, 0, 48, 20}, r);
            // The two edges differ by one row. For r = 3 the lines in rows 0 to 2 and in rows 18
            // and 19 go.
            const bool removed = row < r || row >= 20 - (r - 1);
            // Only empty or not is compared, because a kept line still loses its ends in the
            // border columns.
            EXPECT_EQ(InkCount(out) == 0, removed) << "r " << r << " row " << row;
        }
        // A one-pixel line down the whole height survives in columns r to
        // X - 2r - 1.
        for (int column = 0; column < 48; ++column) {
            TestPage page(20, 6);
            page.Fill(column, 0, column + 1, 20);
            const Bitmap out = Filter(page, Region{0, 0, 48, 20}, r);
            // Columns 2 to 43 for r = 2, and 3 to 41 for r = 3.
            const bool kept = column >= r && column <= 48 - 2 * r - 1;
            // A kept line has all 20 pixels, including those in the top and bottom rows where a
            // horizontal line would be removed.
            EXPECT_EQ(InkCount(out), kept ? 20 : 0) << "r " << r << " column " << column;
        }
    }
}

}  // namespace
}  // namespace kvpre

// PreProcess as a host calls it: classes, the size rule, region order and
// what it must never touch.
#include <gtest/gtest.h>

#include <climits>

#include "kvpre32.h"
#include "morphology_reference.h"
#include "random_region.h"

namespace kvpre {
namespace {

using test::Bitmap;
using test::TestPage;

// The element is zeroed before BuildElement fills it, so nothing indeterminate can reach the
// reference functions that take it.
StructElement Preset(std::int32_t p) {
    StructElement elem{};
    BuildElement(elem, p, ShapeGeneral);
    return elem;
}

// What a class makes of one region's byte span, step by step from the
// pixel definitions.
Bitmap ExpectedCorrection(const Bitmap &in, std::int32_t type) {
    // The presets cross over: thickening classes 0 and 1 use 1 and 2, thinning classes 3 and 4 use
    // 2 and 1. Thinning runs a speck pass on each side of the erosion, innermost call first; class
    // 4 differs from class 3 in its first pass too, with 3 instead of 2. The order matters, since
    // each step reads the result of the one before.
    switch (type) {
        case 0:
            return test::DilateByMaskReference(in, Preset(1));
        case 1:
            return test::DilateByMaskReference(in, Preset(2));
        case 3:
            return test::SpeckReference(test::ErodeByMaskReference(test::SpeckReference(in, 2), Preset(2)),
                                        2);
        case 4:
            return test::SpeckReference(test::ErodeByMaskReference(test::SpeckReference(in, 3), Preset(1)),
                                        2);
        default:
            return in;
    }
}

// Column 0 of the bitmap is the first pixel of the region's first byte, not region.left: a region
// starting at x = 11 is written from x = 8. Pixels beside the region but within its bytes are
// therefore overwritten too. The bitmap must come from the same region, as its own size sets how
// much is written.
void WriteBitmap(TestPage &page, const Region &region, const Bitmap &bitmap) {
    const ByteRange span = ByteSpan(region);
    for (int v = 0; v < bitmap.height; ++v)
        for (int c = 0; c < bitmap.width; ++c)
            page.Set(static_cast<int>(8 * span.first) + c, region.top + v, bitmap.At(c, v));
}

// Class 2 lies between the correcting classes, so a plain range check from 0 to 4 would not do.
// The result is 1 here as well: it says the page was accepted, not that anything changed.
TEST(PreProcess, ClassesOutsideTheCorrectingOnesChangeNothing) {
    for (std::int32_t type : {2, 5, 7, -1, INT_MIN, INT_MAX}) {
        auto sample = test::MakeRandomRegion(3);
        const TestPage before(sample.page);
        EXPECT_EQ(PreProcess(sample.page.Image(), type), 1) << type;
        EXPECT_TRUE(sample.page.SameBytes(before)) << type;
    }
    // A correcting class on a page without regions also succeeds.
    TestPage empty(4, 4);
    EXPECT_EQ(PreProcess(empty.Image(), 0), 1);
}

TEST(PreProcess, EachClassCorrectsARegionAsItsStepsDefine) {
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
        for (std::int32_t type : {0, 1, 3, 4}) {
            auto sample = test::MakeRandomRegion(seed + 5000, 70, 24);
            TestPage expected(sample.page);
            // The reference reads sample.page, so it has to run before PreProcess corrects that
            // page in place. Comparing whole pages afterwards also catches writes outside the
            // region's bytes.
            WriteBitmap(expected, sample.region,
                        ExpectedCorrection(test::FromPage(sample.page, sample.region), type));
            ASSERT_EQ(PreProcess(sample.page.Image(), type), 1);
            ASSERT_TRUE(sample.page.SameBytes(expected))
                << sample.description << " class " << type << "\ngot\n"
                << sample.page.Picture() << "expected\n"
                << expected.Picture();
        }
    }
}

// The rule counts pixels of the region, not of its byte span, and both sides must exceed 8. The
// region from x = 3 to 11 touches two bytes but is 8 wide, so it stays as it is; 5 to 14 is 9 wide
// and is corrected. Reversed edges, 20 to 0, give a negative size and fall under the same limit.
TEST(PreProcess, OnlyRegionsLargerThanEightByEightAreCorrected) {
    struct Case {
        Region region;
        bool corrected;
    } cases[] = {
        {{0, 0, 8, 20}, false}, {{3, 0, 11, 20}, false}, {{0, 0, 20, 8}, false},
        {{0, 0, 9, 9}, true},   {{5, 2, 14, 11}, true},  {{20, 20, 0, 0}, false},
    };
    for (const auto &c : cases) {
        for (std::int32_t type : {0, 1, 3, 4}) {
            TestPage page(24, 4);
            page.Fill(0, 0, 32, 24);
            // Solid ink with holes, starting at x = 0 or 2 on alternate even rows, gives
            // thickening something to fill and thinning something to remove, so a corrected region
            // shows up as a change in each class.
            for (int y = 0; y < 24; y += 2)
                for (int x = y % 4; x < 32; x += 3) page.Set(x, y, false);
            const TestPage before(page);
            page.AddRegion(c.region.left, c.region.top, c.region.right, c.region.bottom);
            ASSERT_EQ(PreProcess(page.Image(), type), 1);
            EXPECT_EQ(!page.SameBytes(before), c.corrected)
                << c.region.left << "," << c.region.top << "," << c.region.right << "," << c.region.bottom
                << " class " << type;
        }
    }
}

TEST(PreProcess, ThickeningGrowsAPixelUpAndToTheRight) {
    // The pixel at (12, 10) becomes rows 9 and 10 of x = 12 to 14 in class 0, and of x = 12 to 13
    // in class 1. The loops cover the whole page, so stray ink elsewhere fails too.
    for (auto [type, width] : {std::pair{0, 3}, {1, 2}}) {
        TestPage page(20, 4);
        page.Set(12, 10);
        page.AddRegion(2, 1, 30, 19);
        ASSERT_EQ(PreProcess(page.Image(), type), 1);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 32; ++x)
                EXPECT_EQ(page.Get(x, y), x >= 12 && x < 12 + width && (y == 9 || y == 10)) << x << "," << y;
    }
}

TEST(PreProcess, ThinningRemovesALonePixel) {
    for (std::int32_t type : {3, 4}) {
        TestPage page(20, 4);
        page.Set(12, 10);
        page.AddRegion(0, 0, 32, 20);
        ASSERT_EQ(PreProcess(page.Image(), type), 1);
        EXPECT_TRUE(page.SameBytes(TestPage(20, 4))) << type;
    }
}

TEST(PreProcess, ThinningClearsTheTopRowAndBothEdgeStretches) {
    // Class 3: first 2 and last 5 columns; class 4: first 3 and last 8.
    for (auto [type, first, last] : {std::tuple{3, 2, 5}, {4, 3, 8}}) {
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            // This relies on the random regions being larger than 8 by 8, as smaller ones would
            // keep their ink.
            auto sample = test::MakeRandomRegion(seed + 77, 60, 20);
            ASSERT_EQ(PreProcess(sample.page.Image(), type), 1);
            // Columns count from the start of the byte span. In a span of 32 columns, class 3 must
            // leave 0 to 1 and 27 to 31 blank, class 4 0 to 2 and 24 to 31.
            const Bitmap out = test::FromPage(sample.page, sample.region);
            for (int v = 0; v < out.height; ++v)
                for (int c = 0; c < out.width; ++c)
                    if (v == 0 || c < first || c >= out.width - last) {
                        ASSERT_FALSE(out.At(c, v))
                            << sample.description << " class " << type << " at " << c << "," << v;
                    }
        }
    }
}

// Regions in order, overlapping; every byte outside their byte spans stays.
TEST(PreProcess, RegionsInOrderSeeEarlierCorrectionsAndNothingElseChanges) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        TestPage page(60, 16);
        page.Randomise(random, 0.25);
        std::vector<Region> regions;
        const int count = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            const int left = static_cast<int>(random() % 80), top = static_cast<int>(random() % 30);
            // The remainders keep right at 127 or less and bottom at 59 or less, inside the page
            // of 128 by 60 pixels. Sides start at 5, so some regions fall under the size rule and
            // must be skipped.
            const int right = left + 5 + static_cast<int>(random() % (128 - left - 5));
            const int bottom = top + 5 + static_cast<int>(random() % (60 - top - 5));
            regions.push_back(Region{left, top, right, bottom});
        }
        regions.push_back(Region{-3, 0, 40, 30});  // negative coordinate: left alone
        for (std::int32_t type : {0, 1, 3, 4}) {
            TestPage expected(page);
            for (const Region &region : regions) {
                // Testing left alone is enough here, because the one negative region has its
                // negative coordinate there.
                if (region.left < 0 || region.right - region.left <= 8 || region.bottom - region.top <= 8)
                    continue;
                // Reading from expected rather than page lets an overlapping region see what
                // earlier ones made of the shared bytes.
                WriteBitmap(expected, region, ExpectedCorrection(test::FromPage(expected, region), type));
            }
            TestPage actual(page);
            for (const Region &region : regions)
                actual.AddRegion(region.left, region.top, region.right, region.bottom);
            // Copied once the regions are added but before the first run, so the second run starts
            // from the same input and not from a corrected page.
            TestPage again(actual);
            ASSERT_EQ(PreProcess(actual.Image(), type), 1);
            ASSERT_TRUE(actual.SameBytes(expected)) << "seed " << seed << " class " << type;
            ASSERT_EQ(PreProcess(again.Image(), type), 1);
            ASSERT_TRUE(again.SameBytes(actual))
                << "seed " << seed << " class " << type << ": not repeatable";
        }
    }
}

TEST(PreProcess, RecordsThatCannotBeReadAreRefused) {
    TestPage page(12, 2);
    page.Set(5, 5);
    page.AddRegion(0, 0, 16, 12);
    const TestPage before(page);
    EXPECT_EQ(PreProcess(nullptr, 0), 0);
    EXPECT_EQ(ImageType(nullptr), 2);

    // A copy of the record alone: clearing a pointer in it leaves page intact, while the region
    // count stays 1, so there is still something to read.
    PageImage noRows = *page.Image();
    noRows.rows = nullptr;
    EXPECT_EQ(PreProcess(&noRows, 0), 0);
    EXPECT_EQ(ImageType(&noRows), 2);

    PageImage noRegions = *page.Image();
    noRegions.regions = nullptr;
    EXPECT_EQ(PreProcess(&noRegions, 0), 0);
    EXPECT_EQ(ImageType(&noRegions), 2);
    // The record without regions still pointed at the real rows, so this shows that the refused
    // call wrote nothing.
    EXPECT_TRUE(page.SameBytes(before));

    // No regions to read: null pointers are fine.
    PageImage nothing{};
    EXPECT_EQ(PreProcess(&nothing, 0), 1);
    EXPECT_EQ(ImageType(&nothing), 0);
    // A negative count acts like zero: there are no regions to visit, and it is no error.
    nothing.regionCount = -2;
    EXPECT_EQ(PreProcess(&nothing, 0), 1);
    EXPECT_EQ(ImageType(&nothing), 0);
    // skipAnalysis gives 2 even with nothing to measure, the same answer as for an unreadable
    // record.
    nothing.skipAnalysis = 1;
    EXPECT_EQ(ImageType(&nothing), 2);
}

TEST(PreProcess, RegionsWithANegativeCoordinateAreLeftAlone) {
    // The first two regions are large enough and contain the pixel at (12, 10), which class 0
    // would visibly thicken if the sign were ignored. The width of the last one does not fit in 32
    // bits, so the signs have to be checked before any 32-bit subtraction.
    for (Region region : {Region{-1, 0, 30, 20}, Region{0, -1, 30, 20}, Region{0, 0, -30, 20},
                          Region{0, 0, 30, -20}, Region{INT_MIN, INT_MIN, INT_MAX, INT_MAX}}) {
        TestPage page(20, 4);
        page.Set(12, 10);
        page.AddRegion(region.left, region.top, region.right, region.bottom);
        const TestPage before(page);
        EXPECT_EQ(PreProcess(page.Image(), 0), 1);
        EXPECT_TRUE(page.SameBytes(before));
        EXPECT_EQ(ImageType(page.Image()), 0);  // measured as empty
    }
}

}  // namespace
}  // namespace kvpre

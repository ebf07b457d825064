// The stroke classifier: thresholds, rounding, and whole pages.
#include "classify/classifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "classify/run_stat.h"
#include "interface/measure.h"
#include "test_page.h"

namespace kvpre {
namespace {

using test::TestPage;

TEST(ClassifyAverages, ThresholdsAndRounding) {
    struct Case {
        float h, v;
        std::int32_t expected;
        const char *why;
    } cases[] = {
        {5.0f, 5.8f, 3, "|H - V| > 0.5: H alone decides, 5.0 > 4.75"},
        {4.0f, 3.0f, 2, "H alone: 4.0 > 3.5"},
        {3.5f, 2.0f, 1, "H alone: 3.5 is not above 3.5"},
        {4.75f, 2.0f, 2, "H alone: 4.75 is not above 4.75"},
        {3.1f, 3.5f, 2, "H near 3, V not: x = V = 3.5"},
        {2.9f, 3.2f, 2, "x = V = 3.2"},
        {2.9f, 3.1f, 1, "V also near 3: x = H = 2.9"},
        {3.0f, 3.0f, 1, "3.0 is not above 3.0"},
        {3.2f, 3.2f, 2, "3.2 > 3.0"},
        {4.5f, 4.5f, 2, "4.5 is not above 4.5"},
        {4.6f, 4.6f, 3, "4.6 > 4.5"},
        {5.5f, 5.5f, 3, "5.5 is not above 5.5"},
        {5.6f, 5.6f, 4, "5.6 > 5.5"},
        {2.4f, 2.4f, 1, "the float nearest 2.4 lies above the double 2.4"},
        {2.3f, 2.3f, 0, "2.3 is below 2.4"},
        {3.0f, 3.5f, 2, "|H - V| exactly 0.5 is not above 0.5: x = V = 3.5, not H alone (1)"},
        {2.9f, 3.15f, 2, "the float 3.15 lies just over 0.15 from 3.0: x = V"},
        {2.85f, 3.2f, 1, "the float 2.85 lies just over 0.15 from 3.0: x = H"},
        {0.28273507952690125f, 0.7827351093292236f, 1,
         "difference just above 0.5 in double; rounded to float it would be 0.5 (class 0)"},
        {0.0f, 0.0f, 0, "nothing measured"},
        {-0.0f, -0.0f, 0, "negative region count"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyAverages(c.h, c.v), c.expected) << c.h << ", " << c.v << ": " << c.why;
}

TEST(ClassifyAverages, NotANumberFailsEveryTest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ClassifyAverages(nan, nan), 0);
}

TEST(ClassifySums, RoundToFloatAfterEveryAddition) {
    // 5.2 then 5.8f: the float sum is exactly 11.0 and the average 5.5,
    // class 3; exact arithmetic would give just above 5.5, class 4.
    const float sum = AddToSum(AddToSum(0.0f, 5.2), static_cast<double>(5.8f));
    EXPECT_EQ(sum, 11.0f);
    EXPECT_EQ(Average(sum, 2), 5.5f);
    EXPECT_EQ(ClassifyAverages(Average(sum, 2), Average(sum, 2)), 3);
    // The statistic is not rounded to float before the addition.
    EXPECT_EQ(AddToSum(0.0f, 5.2), 5.2f);
    EXPECT_EQ(AddToSum(1.0f, 1e-8), 1.0f);
    EXPECT_EQ(AddToSum(0.5f, 0.1), static_cast<float>(0.5 + 0.1));
}

// Squares spaced 3 pixels apart on a 9-pixel grid, starting at (1, top + 1):
// `sides` lists their sides in order. Each square of side s adds s
// horizontal and s vertical runs of s pixels.
void AddSquares(TestPage &page, int top, const std::vector<int> &sides, int perRow) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const int x = 1 + 9 * static_cast<int>(i % perRow);
        const int y = top + 1 + 9 * static_cast<int>(i / perRow);
        page.Fill(x, y, x + sides[i], y + sides[i]);
    }
}

// On a page of 80 rows of 8 bytes, region 1: 24 squares of 5 and 5 of 6, statistics
// (600 + 180) / 150 = 5.2 both ways; region 2: a 20 x 20 block, statistics
// 5.8f.
void AddRoundingRegions(TestPage &page) {
    std::vector<int> sides(24, 5);
    sides.insert(sides.end(), 5, 6);
    AddSquares(page, 0, sides, 6);
    page.Fill(2, 50, 22, 70);
    page.AddRegion(0, 0, 64, 48);
    page.AddRegion(0, 48, 64, 80);
}

TEST(ClassifyPage, SumsRoundInSinglePrecision) {
    TestPage page(80, 8);
    AddRoundingRegions(page);
    const Region *regions = page.Image()->regions;
    ASSERT_EQ(HorizontalRunStat(*page.Image(), regions[0]), 5.2);
    ASSERT_EQ(VerticalRunStat(*page.Image(), regions[0]), 5.2);
    ASSERT_EQ(HorizontalRunStat(*page.Image(), regions[1]), static_cast<double>(5.8f));
    ASSERT_EQ(VerticalRunStat(*page.Image(), regions[1]), static_cast<double>(5.8f));
    EXPECT_EQ(ClassifyPage(*page.Image()), 3);
}

TEST(ClassifyPage, EmptyRegionsCountInTheAverage) {
    // Squares of 5 (statistics 5.0) beside a region with an empty scan span
    // and one with a negative coordinate: H = V = 5.0 / 3 -> 0; beside only
    // the empty one: 2.5 -> 1.
    TestPage page(48, 8);
    AddSquares(page, 0, std::vector<int>(12, 5), 6);
    page.AddRegion(0, 0, 64, 48);
    EXPECT_EQ(ClassifyPage(*page.Image()), 3);
    page.AddRegion(0, 0, 7, 48);
    EXPECT_EQ(ClassifyPage(*page.Image()), 1);
    page.AddRegion(-1, 0, 64, 48);
    EXPECT_EQ(ClassifyPage(*page.Image()), 0);
}

TEST(ClassifyPage, NoRegionsOrANegativeCountIsClassZero) {
    TestPage page(4, 2);
    page.Fill(0, 0, 16, 4);
    EXPECT_EQ(ClassifyPage(*page.Image()), 0);
    page.AddRegion(0, 0, 16, 4);
    page.Image()->regionCount = -3;
    EXPECT_EQ(ClassifyPage(*page.Image()), 0);
}

// The averages and class of one measurement, on the plain path and on the
// path ImageType takes in this build, against the plain statistics summed
// region by region.
TEST(MeasurePage, AveragesAndClassAreThoseOfThePlainStatistics) {
    struct Case {
        const char *name;
        std::function<void(TestPage &)> draw;
        float h, v;  // when known exactly; NaN: only compared with the plain sums
        std::int32_t expected;
    };
    const float any = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"5.2 and 5.8f sum to 11.0f: H = V = 5.5 exactly, not above the threshold",
         [](TestPage &page) { AddRoundingRegions(page); }, 5.5f, 5.5f, 3},
        {"empty regions count: 5.0 / 3",
         [](TestPage &page) {
             AddSquares(page, 0, std::vector<int>(12, 5), 6);
             page.AddRegion(0, 0, 64, 48);
             page.AddRegion(0, 0, 7, 48);
             page.AddRegion(-1, 0, 64, 48);
         },
         static_cast<float>(5.0 / 3), static_cast<float>(5.0 / 3), 0},
        {"strokes 3 wide and 20 high: H 3, V 5.8f, H alone decides",
         [](TestPage &page) {
             for (int x = 1; x < 60; x += 6) page.Fill(x, 2, x + 3, 22);
             page.AddRegion(0, 0, 64, 30);
         },
         3.0f, 5.8f, 1},
        {"random ink in overlapping regions off byte boundaries",
         [](TestPage &page) {
             std::mt19937 random(7);
             page.Randomise(random, 0.3);
             page.AddRegion(3, 1, 61, 70);
             page.AddRegion(13, 20, 45, 79);
             page.AddRegion(0, 0, 64, 80);
         },
         any, any, -1},
    };
    for (const Case &c : cases) {
        TestPage page(80, 8);
        c.draw(page);
        const PageImage &image = *page.Image();
        float sumH = 0.0f;
        float sumV = 0.0f;
        for (std::int32_t i = 0; i < image.regionCount; ++i) {
            sumH = AddToSum(sumH, HorizontalRunStat(image, image.regions[i]));
            sumV = AddToSum(sumV, VerticalRunStat(image, image.regions[i]));
        }
        const float h = Average(sumH, image.regionCount);
        const float v = Average(sumV, image.regionCount);
        if (!std::isnan(c.h)) {
            EXPECT_EQ(h, c.h) << c.name;
            EXPECT_EQ(v, c.v) << c.name;
        }
        if (c.expected >= 0) {
            EXPECT_EQ(ClassifyAverages(h, v), c.expected) << c.name;
        }
        const PageMeasure plain = MeasurePageBy(image, HorizontalRunHistogram, VerticalRunHistogram);
        const PageMeasure shipped = MeasurePage(image);
        for (const PageMeasure &m : {plain, shipped}) {
            EXPECT_EQ(m.horizontal, h) << c.name;
            EXPECT_EQ(m.vertical, v) << c.name;
            EXPECT_EQ(m.strokeClass, ClassifyAverages(h, v)) << c.name;
        }
        EXPECT_EQ(ClassifyPage(image), plain.strokeClass) << c.name;
    }
}

TEST(MeasurePage, NoRegionsHaveNoAverages) {
    TestPage page(4, 2);
    page.Fill(0, 0, 16, 4);
    page.AddRegion(0, 0, 16, 4);
    for (const std::int32_t count : {0, -3}) {
        page.Image()->regionCount = count;
        for (const PageMeasure &m :
             {MeasurePageBy(*page.Image(), HorizontalRunHistogram, VerticalRunHistogram),
              MeasurePage(*page.Image())}) {
            EXPECT_TRUE(std::isnan(m.horizontal)) << count;
            EXPECT_TRUE(std::isnan(m.vertical)) << count;
            EXPECT_EQ(m.strokeClass, 0) << count;
        }
    }
}

}  // namespace
}  // namespace kvpre

// Run-length histograms and statistics of single regions.
#include "classify/run_stat.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_page.h"

namespace kvpre {
namespace {

using test::TestPage;

// One row holding the given ink runs, each followed by one background
// pixel, the region covering whole bytes of that row.
struct RunRow {
    TestPage page;
    explicit RunRow(const std::vector<int> &runs, int extraBytes = 1) : page(1, Bytes(runs) + extraBytes) {
        int x = 0;
        for (int run : runs) {
            page.Fill(x, 0, x + run, 1);
            x += run + 1;
        }
        page.AddRegion(0, 0, 8 * page.RowBytes(), 1);
    }
    static int Bytes(const std::vector<int> &runs) {
        int pixels = 0;
        for (int run : runs) pixels += run + 1;
        return (pixels + 7) / 8;
    }
    double Stat() { return HorizontalRunStat(*page.Image(), page.Image()->regions[0]); }
    RunHistogram Histogram() { return HorizontalRunHistogram(*page.Image(), page.Image()->regions[0]); }
};

std::vector<int> Repeat(std::vector<int> runs, int times) {
    std::vector<int> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), runs.begin(), runs.end());
    return all;
}

TEST(RunStatistic, MeansAndTheLongRunOverride) {
    struct Case {
        const char *what;
        std::vector<int> runs;
        double expected;
    } cases[] = {
        {"runs of 2 and 20: overall mean 11, short mean wins", Repeat({2, 20}, 5), 2.0},
        {"runs of 2 and 30: overall mean 16 > 12", Repeat({2, 30}, 5), static_cast<double>(5.8f)},
        {"runs of 6 and 18: overall mean exactly 12 is not above", Repeat({6, 18}, 3), 6.0},
        {"only runs of 10 to 12: no short runs", {10, 11, 12, 12}, 0.0},
        {"runs of 13 only", {13, 13}, static_cast<double>(5.8f)},
        {"a bar of 150 is dropped", {3, 150, 3}, 3.0},
        {"a bar of 300 counts as 44 and lifts the mean", {1, 300}, static_cast<double>(5.8f)},
        {"mixed short runs", {1, 2, 2, 4}, 9.0 / 4.0},
        {"no runs at all", {}, 0.0},
    };
    for (const Case &c : cases) {
        RunRow row(c.runs);
        EXPECT_EQ(row.Stat(), c.expected) << c.what;
    }
}

TEST(RunHistogram, EightBitCounterWraps) {
    RunRow row({300, 256, 355, 255, 100});
    const RunHistogram h = row.Histogram();
    EXPECT_EQ(h.bin[44], 1);  // 300 - 256
    EXPECT_GT(h.bin[0], 0);   // 256 wraps to 0
    EXPECT_EQ(h.bin[99], 1);  // 355 - 256
    for (int k = 1; k < kRunBins; ++k)
        if (k != 44 && k != 99) {
            EXPECT_EQ(h.bin[k], 0) << k;
        }
}

TEST(RunHistogram, EmptyScanSpanOrNoRows) {
    TestPage page(4, 2);
    page.Fill(0, 0, 16, 4);
    page.Set(3, 1, false);
    const Region regions[] = {{0, 0, 7, 4}, {5, 0, 7, 4}, {0, 2, 16, 2}, {0, 3, 16, 1}, {12, 0, 9, 4}};
    for (const Region &region : regions) {
        EXPECT_EQ(HorizontalRunStat(*page.Image(), region), 0.0);
        EXPECT_EQ(VerticalRunStat(*page.Image(), region), 0.0);
    }
}

TEST(RunHistogram, NegativeCoordinatesMeasureAsEmpty) {
    TestPage page(4, 2);
    page.Fill(0, 0, 3, 4);
    const Region regions[] = {{-1, 0, 16, 4}, {0, -1, 16, 4}, {0, 0, -16, 4}, {0, 0, 16, -4}};
    for (const Region &region : regions) {
        const RunHistogram h = HorizontalRunHistogram(*page.Image(), region);
        const RunHistogram v = VerticalRunHistogram(*page.Image(), region);
        for (int k = 0; k < kRunBins; ++k) {
            EXPECT_EQ(h.bin[k], 0);
            EXPECT_EQ(v.bin[k], 0);
        }
    }
}

TEST(RunHistogram, ScanSpanTakesTheWholeFirstByteAndDropsThePartialLast) {
    TestPage page(1, 3);
    page.Fill(0, 0, 3, 1);    // left of `left`, in the first byte: counted
    page.Fill(16, 0, 20, 1);  // in the last, partial byte: never seen
    page.Set(21, 0);
    const Region region{3, 0, 22, 1};
    const RunHistogram h = HorizontalRunHistogram(*page.Image(), region);
    EXPECT_EQ(h.bin[3], 1);
    EXPECT_EQ(h.bin[4], 0);
    EXPECT_EQ(h.bin[0], 16 - 3 - 1);  // background pixels 4..15 after the run closed
}

TEST(RunHistogram, RunsJoinAcrossRowEnds) {
    // Ink at the right end of row 0 and the left end of row 1: one run of 5.
    TestPage page(2, 2);
    page.Fill(14, 0, 16, 1);
    page.Fill(0, 1, 3, 2);
    const RunHistogram h = HorizontalRunHistogram(*page.Image(), Region{0, 0, 16, 2});
    EXPECT_EQ(h.bin[5], 1);
    EXPECT_EQ(h.bin[2], 0);
    EXPECT_EQ(h.bin[3], 0);
}

TEST(RunHistogram, VerticalRunsJoinAcrossColumnEnds) {
    // A bar of full height and 5 columns is a single run of 5 x 10 pixels.
    TestPage page(10, 2);
    page.Fill(0, 0, 5, 10);
    const RunHistogram v = VerticalRunHistogram(*page.Image(), Region{0, 0, 16, 10});
    EXPECT_EQ(v.bin[50], 1);
    for (int k = 1; k < kRunBins; ++k)
        if (k != 50) {
            EXPECT_EQ(v.bin[k], 0) << k;
        }

    // Ink at the bottom of column 3 and the top of column 4 joins as well.
    TestPage split(10, 1);
    split.Fill(3, 8, 4, 10);
    split.Fill(4, 0, 5, 3);
    const RunHistogram joined = VerticalRunHistogram(*split.Image(), Region{0, 0, 8, 10});
    EXPECT_EQ(joined.bin[5], 1);
    EXPECT_EQ(VerticalRunStat(*split.Image(), Region{0, 0, 8, 10}), 5.0);
}

TEST(RunStat, VerticalStrokesThreePixelsWide) {
    TestPage page(12, 8);
    for (int x = 2; x + 3 < 64; x += 7) page.Fill(x, 0, x + 3, 12);
    const Region region{0, 0, 64, 12};
    EXPECT_EQ(HorizontalRunStat(*page.Image(), region), 3.0);
    // The same strokes measured down the columns: every run is a whole
    // column pair or more, far above 12.
    EXPECT_EQ(VerticalRunStat(*page.Image(), region), static_cast<double>(5.8f));
}

TEST(RunStat, AnOpenRunAtTheEndIsNotRecorded) {
    TestPage page(1, 2);
    page.Fill(0, 0, 2, 1);
    page.Fill(12, 0, 16, 1);
    const RunHistogram h = HorizontalRunHistogram(*page.Image(), Region{0, 0, 16, 1});
    EXPECT_EQ(h.bin[2], 1);
    EXPECT_EQ(h.bin[4], 0);
    EXPECT_EQ(HorizontalRunStat(*page.Image(), Region{0, 0, 16, 1}), 2.0);
}

}  // namespace
}  // namespace kvpre

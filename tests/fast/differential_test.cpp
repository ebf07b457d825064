// The fast path against the plain path, byte for byte, on seeded random
// regions: every left offset within a byte, widths around byte and word
// sizes, tall thin and short wide regions, ink from 1 % to 90 %, overlapping
// regions, every class. A failure names its seed and shows a minimised
// region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "classify/run_stat.h"
#include "common/corrections.h"
#include "common/scratch.h"
#include "fast/driver.h"
#include "fast/run_stat.h"
#include "interface/preprocess.h"
#include "morphology/element.h"
#include "morphology/mask_ops.h"
#include "morphology/row_set.h"
#include "morphology/speck.h"
#include "test_page.h"

namespace kvpre {
namespace {

using test::TestPage;

// Widths 9 to 300, half of them at or next to a multiple of 8 or 64.
int PickWidth(std::mt19937 &random) {
    switch (random() % 4) {
        case 0:
            return std::clamp(8 * static_cast<int>(2 + random() % 37) + static_cast<int>(random() % 3) - 1, 9,
                              300);
        case 1:
            return std::clamp(64 * static_cast<int>(1 + random() % 4) + static_cast<int>(random() % 3) - 1, 9,
                              300);
        default:
            return 9 + static_cast<int>(random() % 292);
    }
}

// Heights 9 to 100, with tall thin and short wide shapes.
void PickShape(std::mt19937 &random, int &width, int &height) {
    switch (random() % 5) {
        case 0:  // tall and thin
            width = 9 + static_cast<int>(random() % 12);
            height = 60 + static_cast<int>(random() % 41);
            break;
        case 1:  // short and wide
            width = 200 + static_cast<int>(random() % 101);
            height = 9 + static_cast<int>(random() % 4);
            break;
        default:
            width = PickWidth(random);
            height = 9 + static_cast<int>(random() % 92);
    }
}

double PickInk(std::mt19937 &random) {
    static const double inks[] = {0.01, 0.03, 0.07, 0.15, 0.3, 0.5, 0.7, 0.9};
    return inks[random() % 8];
}

// Ink as noise, or as strokes of 1 to 8 pixels on a lighter noise.
void Paint(TestPage &page, std::mt19937 &random, double ink) {
    if (random() % 2 == 0) {
        page.Randomise(random, ink);
        return;
    }
    page.Randomise(random, ink / 10);
    const int width = 8 * page.RowBytes();
    const int strokes = 1 + static_cast<int>(ink * width * page.Height() / 40);
    for (int i = 0; i < strokes; ++i) {
        const int thick = 1 + static_cast<int>(random() % 8);
        const int length = 2 + static_cast<int>(random() % 40);
        const int x = static_cast<int>(random() % width);
        const int y = static_cast<int>(random() % page.Height());
        if (random() % 2)
            page.Fill(x, y, std::min(width, x + length), std::min(page.Height(), y + thick));
        else
            page.Fill(x, y, std::min(width, x + thick), std::min(page.Height(), y + length));
    }
}

std::string Describe(const Region &region) {
    std::ostringstream text;
    text << "(" << region.left << "," << region.top << "," << region.right << "," << region.bottom << ")";
    return text.str();
}

// The pixels of the region's byte span, '#' for ink.
std::string Picture(const TestPage &page, const Region &region) {
    std::string text;
    for (int y = region.top; y < region.bottom; ++y) {
        for (int x = 8 * (region.left / 8); x < 8 * ((region.right + 7) / 8); ++x)
            text += page.Get(x, y) ? '#' : '.';
        text += '\n';
    }
    return text;
}

// Shrinks a failing single-region case: the region's sides first, then whole
// rows of ink, then single pixels, while the case still fails.
using Failing = std::function<bool(const TestPage &, const Region &)>;

std::string Minimise(const TestPage &original, Region region, const Failing &fails) {
    TestPage page(original);
    bool shrunk = true;
    while (shrunk) {
        shrunk = false;
        for (int side = 0; side < 4; ++side) {
            Region smaller = region;
            if (side == 0) ++smaller.left;
            if (side == 1) ++smaller.top;
            if (side == 2) --smaller.right;
            if (side == 3) --smaller.bottom;
            if (!IsCorrectable(smaller) || !fails(page, smaller)) continue;
            region = smaller;
            shrunk = true;
        }
    }
    int budget = 3000;
    const int first = 8 * (region.left / 8);
    const int end = 8 * ((region.right + 7) / 8);
    for (int y = region.top; y < region.bottom && budget > 0; ++y) {
        TestPage trial(page);
        trial.Fill(first, y, end, y + 1, false);
        --budget;
        if (fails(trial, region)) page.Fill(first, y, end, y + 1, false);
    }
    for (int y = region.top; y < region.bottom && budget > 0; ++y)
        for (int x = first; x < end && budget > 0; ++x) {
            if (!page.Get(x, y)) continue;
            page.Set(x, y, false);
            --budget;
            if (!fails(page, region)) page.Set(x, y, true);
        }
    return "minimised region " + Describe(region) + ", its byte span:\n" + Picture(page, region);
}

// Both paths of PreProcess on copies of the page; true when they differ.
bool PreProcessDiffers(const TestPage &page, std::int32_t type, std::string *detail = nullptr) {
    TestPage plain(page);
    TestPage fast(page);
    const std::int32_t plainResult = PreProcessPage(*plain.Image(), type);
    const std::int32_t fastResult = PreProcessPageFast(*fast.Image(), type);
    if (plainResult == fastResult && plain.SameBytes(fast)) return false;
    if (detail) {
        std::ostringstream text;
        text << "answers plain " << plainResult << ", fast " << fastResult;
        for (int y = 0; y < page.Height(); ++y)
            for (int b = 0; b < page.RowBytes(); ++b)
                if (plain.Row(y)[b] != fast.Row(y)[b]) {
                    text << "; first difference in row " << y << " byte " << b;
                    y = page.Height();
                    break;
                }
        *detail = text.str();
    }
    return true;
}

TestPage WithOneRegion(const TestPage &page, const Region &region) {
    TestPage copy(page);
    copy.ClearRegions();
    copy.AddRegion(region.left, region.top, region.right, region.bottom);
    return copy;
}

// A page holding one random region; rows end at the region's last byte in
// most pages, so that a read past the span is caught by the sanitizers.
struct Single {
    TestPage page;
    Region region;
    std::string text;
};

Single MakeSingle(std::uint32_t seed) {
    std::mt19937 random(seed);
    int width = 0;
    int height = 0;
    PickShape(random, width, height);
    const int left = static_cast<int>(random() % 8) + 8 * static_cast<int>(random() % 3);
    const int top = static_cast<int>(random() % 3);
    const Region region{left, top, left + width, top + height};
    const int rowBytes = (region.right + 7) / 8 + (random() % 4 == 0 ? 1 : 0);
    TestPage page(region.bottom + static_cast<int>(random() % 2), rowBytes);
    const double ink = PickInk(random);
    Paint(page, random, ink);
    page.AddRegion(region.left, region.top, region.right, region.bottom);
    std::ostringstream text;
    text << "seed " << seed << ", region " << Describe(region) << ", ink " << ink;
    return Single{page, region, text.str()};
}

constexpr std::int32_t kClasses[] = {0, 1, 2, 3, 4, 7, -1};

TEST(FastPreProcess, MatchesPlainOnRandomRegions) {
    int cases = 0;
    for (std::uint32_t seed = 1; seed <= 1400; ++seed) {
        const Single single = MakeSingle(seed);
        for (std::int32_t type : {0, 1, 3, 4}) {
            ++cases;
            std::string detail;
            if (!PreProcessDiffers(single.page, type, &detail)) continue;
            const std::string minimised =
                Minimise(single.page, single.region, [&](const TestPage &p, const Region &r) {
                    return PreProcessDiffers(WithOneRegion(p, r), type);
                });
            FAIL() << single.text << ", class " << type << ": " << detail << "\n" << minimised;
        }
        // Classes that change nothing, now and then.
        const std::int32_t idle = kClasses[seed % 7];
        if (idle == 2 || idle == 7 || idle == -1) {
            ++cases;
            ASSERT_FALSE(PreProcessDiffers(single.page, idle)) << single.text << ", class " << idle;
        }
    }
    RecordProperty("cases", cases);
}

// Several regions on one page, overlapping now and then, and regions the
// driver skips (8 wide, 8 high, negative coordinates) among them.
TEST(FastPreProcess, MatchesPlainOnPagesOfSeveralRegions) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed * 7919u);
        const int rowBytes = 10 + static_cast<int>(random() % 40);
        const int height = 20 + static_cast<int>(random() % 100);
        TestPage page(height, rowBytes);
        Paint(page, random, PickInk(random));
        const int regions = 1 + static_cast<int>(random() % 6);
        std::ostringstream text;
        text << "seed " << seed << ", regions";
        for (int i = 0; i < regions; ++i) {
            Region r{};
            const int kind = static_cast<int>(random() % 10);
            r.left = static_cast<int>(random() % (8 * rowBytes - 9));
            r.top = static_cast<int>(random() % (height - 9));
            r.right = r.left + 9 + static_cast<int>(random() % (8 * rowBytes - r.left - 8));
            r.bottom = r.top + 9 + static_cast<int>(random() % (height - r.top - 8));
            if (kind == 0) r.right = r.left + 8;
            if (kind == 1) r.bottom = r.top + 8;
            if (kind == 2) r.left = -1 - static_cast<int>(random() % 5);
            page.AddRegion(r.left, r.top, r.right, r.bottom);
            text << " " << Describe(r);
        }
        for (std::int32_t type : kClasses) {
            std::string detail;
            EXPECT_FALSE(PreProcessDiffers(page, type, &detail))
                << text.str() << ", class " << type << ": " << detail;
        }
    }
}

// Regions side by side in bands of equal rows, as a page cut into a grid
// gives them: neighbours sharing their edge byte (in chains of several),
// touching, or apart; regions the driver skips among them; a region that
// goes back along the row or has other rows, which ends a band; bands that
// overlap earlier ones. Rows end at the last region byte, so that a read
// past a span is caught by the sanitizers.
TEST(FastPreProcess, MatchesPlainOnBandsOfRegions) {
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed * 104729u);
        const int height = 20 + static_cast<int>(random() % 80);
        std::vector<Region> regions;
        int widest = 9;
        for (int band = 0, bands = 1 + static_cast<int>(random() % 4); band < bands; ++band) {
            const int top = static_cast<int>(random() % (height - 9));
            const int bottom = top + 9 + static_cast<int>(random() % std::min(60, height - top - 8));
            int left = static_cast<int>(random() % 20);
            for (int k = 0, count = 1 + static_cast<int>(random() % 12); k < count; ++k) {
                const int width = random() % 3 == 0 ? 9 + static_cast<int>(random() % 200)
                                                    : 9 + static_cast<int>(random() % 40);
                Region r{left, top, left + width, bottom};
                switch (random() % 12) {
                    case 0:  // skipped: too narrow
                        r.right = r.left + 8;
                        break;
                    case 1:  // skipped: negative
                        r.left = -3;
                        break;
                    case 2:  // other rows
                        r.bottom = std::max(r.top + 9, r.bottom - 1 - static_cast<int>(random() % 3));
                        break;
                    case 3:  // back along the row, over the region before
                        r.left = std::max(0, r.left - 12);
                        r.right = r.left + width;
                        break;
                    default:
                        break;
                }
                regions.push_back(r);
                widest = std::max(widest, r.right);
                // The next one shares the last byte of this span, starts at
                // its last pixel, touches it, or starts a little later.
                const int last = (r.right + 7) / 8 - 1;
                switch (random() % 5) {
                    case 0:
                    case 1:
                        left = 8 * last + static_cast<int>(random() % 8);
                        break;
                    case 2:
                        left = r.right;
                        break;
                    case 3:
                        left = 8 * (last + 1) + static_cast<int>(random() % 8);
                        break;
                    default:
                        left = r.right + static_cast<int>(random() % 40);
                }
                left = std::max(left, 0);
            }
        }
        TestPage page(height, (widest + 7) / 8);
        Paint(page, random, PickInk(random));
        std::ostringstream text;
        text << "seed " << seed << ", regions";
        for (const Region &r : regions) {
            page.AddRegion(r.left, r.top, r.right, r.bottom);
            text << " " << Describe(r);
        }
        for (std::int32_t type : {0, 1, 3, 4}) {
            std::string detail;
            EXPECT_FALSE(PreProcessDiffers(page, type, &detail))
                << text.str() << ", class " << type << ": " << detail;
        }
    }
}

// A page cut into a grid of 20 x 30 regions, as the benchmarks cut it, with
// blank stripes across it as between lines of text, so that some rows of
// the grid hold ink where others are blank.
TEST(FastPreProcess, MatchesPlainOnAGridOfRegions) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const int width = 20 * (9 + static_cast<int>(random() % 40)) + static_cast<int>(random() % 20);
        const int height = 30 * 9 + static_cast<int>(random() % 200);
        TestPage page(height, (width + 7) / 8);
        Paint(page, random, PickInk(random));
        for (int stripes = static_cast<int>(random() % 40); stripes > 0; --stripes) {
            const int y = static_cast<int>(random() % height);
            page.Fill(0, y, 8 * page.RowBytes(), std::min(height, y + 1 + static_cast<int>(random() % 30)),
                      false);
        }
        for (int j = 0; j < 30; ++j)
            for (int i = 0; i < 20; ++i)
                page.AddRegion(width * i / 20, height * j / 30, width * (i + 1) / 20, height * (j + 1) / 30);
        for (std::int32_t type : {0, 1, 3, 4}) {
            std::string detail;
            EXPECT_FALSE(PreProcessDiffers(page, type, &detail))
                << "seed " << seed << ", page " << width << " x " << height << ", class " << type << ": "
                << detail;
        }
    }
}

// Each step alone and chains of steps: the fast sweep against the plain
// operations, each followed by a copy-back, on the page's one region.
std::int32_t CorrectOne(const TestPage &page, const Region &region, const Correction &correction, bool fast) {
    Region only = region;
    PageImage image = *page.Image();
    image.regionCount = 1;
    image.regions = &only;
    return fast ? PreProcessPageFast(image, correction) : PreProcessPage(image, correction);
}

bool StepDiffers(const TestPage &page, const Region &region, const Step &step) {
    TestPage plain(page);
    TestPage fast(page);
    const Correction correction = Chain(step);
    EXPECT_EQ(CorrectOne(plain, region, correction, false), 1);
    EXPECT_EQ(CorrectOne(fast, region, correction, true), 1);
    return !plain.SameBytes(fast);
}

TEST(FastSteps, EachStepMatchesPlain) {
    struct Variant {
        Step step;
        const char *name;
    };
    const Variant variants[] = {
        {{StepKind::Dilate, 3}, "dilation 3x2"}, {{StepKind::Dilate, 2}, "dilation 2x2"},
        {{StepKind::Erode, 3}, "erosion 3x2"},   {{StepKind::Erode, 2}, "erosion 2x2"},
        {{StepKind::Speck, 1}, "speck r=1"},     {{StepKind::Speck, 2}, "speck r=2"},
        {{StepKind::Speck, 3}, "speck r=3"}};
    for (std::uint32_t seed = 1; seed <= 500; ++seed) {
        const Single single = MakeSingle(100000 + seed);
        for (const Variant &variant : variants) {
            if (!StepDiffers(single.page, single.region, variant.step)) continue;
            const std::string minimised =
                Minimise(single.page, single.region,
                         [&](const TestPage &p, const Region &r) { return StepDiffers(p, r, variant.step); });
            FAIL() << single.text << ", " << variant.name << "\n" << minimised;
        }
    }
}

// Chains of steps other than the classes' ones, so that every step is also
// checked as the input of every other.
TEST(FastSteps, ChainsOfStepsMatchPlain) {
    std::vector<Correction> chains = {
        Chain({StepKind::Dilate, 3}, {StepKind::Erode, 2}),
        Chain({StepKind::Erode, 3}, {StepKind::Dilate, 2}),
        Chain({StepKind::Speck, 2}, {StepKind::Dilate, 3}, {StepKind::Speck, 1}),
    };
    Correction four = Chain({StepKind::Dilate, 2}, {StepKind::Speck, 3}, {StepKind::Erode, 3});
    four.steps[3] = {StepKind::Dilate, 3};
    four.count = 4;
    chains.push_back(four);
    for (std::uint32_t seed = 1; seed <= 250; ++seed) {
        const Single single = MakeSingle(200000 + seed);
        for (std::size_t c = 0; c < chains.size(); ++c) {
            ASSERT_TRUE(IsValid(chains[c]));
            TestPage plain(single.page);
            TestPage fast(single.page);
            ASSERT_EQ(CorrectOne(plain, single.region, chains[c], false), 1);
            ASSERT_EQ(CorrectOne(fast, single.region, chains[c], true), 1);
            ASSERT_TRUE(plain.SameBytes(fast)) << single.text << ", chain " << c << "\n"
                                               << Picture(single.page, single.region);
        }
    }
}

// The failure rule: the call's one scratch block fails, the page is as it
// was, and the answer is 0 for every class.
TEST(FastPreProcess, ScratchFailureLeavesThePageUntouched) {
    const Single single = MakeSingle(4242);
    TestPage page(single.page);
    page.AddRegion(0, 0, 60, 20);
    for (std::int32_t type : kClasses) {
        TestPage trial(page);
        testing::SetAllocationFailure(1);
        EXPECT_EQ(PreProcessPageFast(*trial.Image(), type), 0) << "class " << type;
        testing::SetAllocationFailure(0);
        EXPECT_TRUE(trial.SameBytes(page)) << "class " << type;
    }
}

// Peak scratch of one call on a page-sized region: a few rows per step,
// far below the size of the region.
TEST(FastPreProcess, PeakScratchIsAFewRows) {
    std::mt19937 random(7);
    const int rowBytes = 310;
    const int height = 3508;
    TestPage page(height, rowBytes);
    page.Randomise(random, 0.07);
    page.AddRegion(0, 0, 8 * rowBytes, height);
    const std::size_t regionBytes = static_cast<std::size_t>(rowBytes) * height;
    for (std::int32_t type : {0, 1, 3, 4}) {
        TestPage trial(page);
        testing::ResetScratchPeak();
        ASSERT_EQ(PreProcessPageFast(*trial.Image(), type), 1);
        const std::size_t peak = testing::ResetScratchPeak();
        const std::size_t rowsHeld = (peak + rowBytes - 1) / rowBytes;
        RecordProperty("peak_scratch_bytes_class_" + std::to_string(type), static_cast<int>(peak));
        // The plain path's figure for comparison, once per pair of classes
        // that share it (it takes most of this test's time).
        std::size_t plainPeak = 0;
        if (type == 1 || type == 3) {
            TestPage plain(page);
            testing::ResetScratchPeak();
            ASSERT_EQ(PreProcessPage(*plain.Image(), type), 1);
            plainPeak = testing::ResetScratchPeak();
        }
        std::printf("class %d: peak scratch %zu bytes (%zu rows of the span) for a region of %zu bytes", type,
                    peak, rowsHeld, regionBytes);
        if (plainPeak != 0) std::printf("; plain path %zu bytes", plainPeak);
        std::printf("\n");
        EXPECT_LE(peak, regionBytes / 10) << "class " << type;
    }
}

void ExpectSameSums(const RunSums &plain, const RunSums &fast, const std::string &text) {
    EXPECT_EQ(plain.shortWeighted, fast.shortWeighted) << text;
    EXPECT_EQ(plain.shortRuns, fast.shortRuns) << text;
    EXPECT_EQ(plain.weighted, fast.weighted) << text;
    EXPECT_EQ(plain.runs, fast.runs) << text;
}

// The run histograms, every bin, bin 0 included, and the sums ImageType
// reads, which the fast path counts without the bins.
void ExpectSameHistograms(const TestPage &page, const Region &region, const std::string &text) {
    const RunHistogram plainH = HorizontalRunHistogram(*page.Image(), region);
    const RunHistogram fastH = HorizontalRunHistogramFast(*page.Image(), region);
    const RunHistogram plainV = VerticalRunHistogram(*page.Image(), region);
    const RunHistogram fastV = VerticalRunHistogramFast(*page.Image(), region);
    for (int k = 0; k < kRunBins; ++k) {
        ASSERT_EQ(plainH.bin[k], fastH.bin[k]) << text << ": horizontal bin " << k;
        ASSERT_EQ(plainV.bin[k], fastV.bin[k]) << text << ": vertical bin " << k;
    }
    const RegionSums fast = RunSumsFast(*page.Image(), region);
    ExpectSameSums(SumsOf(plainH), fast.horizontal, text + ": horizontal sums");
    ExpectSameSums(SumsOf(plainV), fast.vertical, text + ": vertical sums");
}

// Long runs: wrapping at 256, runs of 100 to 255 dropped, runs that cross
// the end of a row (horizontally) or of a column (vertically).
void PaintLongRuns(TestPage &page, std::mt19937 &random) {
    const int width = 8 * page.RowBytes();
    const int height = page.Height();
    for (int i = 0; i < 6; ++i) {
        const int length = 90 + static_cast<int>(random() % 400);
        const int x = static_cast<int>(random() % width);
        const int y = static_cast<int>(random() % height);
        // Laid along the visiting order, so it wraps onto the next row or column.
        for (int k = 0; k < length; ++k) {
            if (random() % 2) {
                const int p = y * width + x + k;
                if (p < width * height) page.Set(p % width, p / width);
            } else {
                const int p = x * height + y + k;
                if (p < width * height) page.Set(p / height, p % height);
            }
        }
    }
    if (random() % 3 == 0) page.Fill(0, 0, width, std::min(height, 1 + static_cast<int>(random() % 3)));
    if (random() % 3 == 0) page.Fill(0, 0, std::min(width, 1 + static_cast<int>(random() % 12)), height);
}

TEST(FastRunStat, HistogramsMatchPlain) {
    for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 random(seed * 31u);
        const int left = static_cast<int>(random() % 70);
        const int width = random() % 8 == 0 ? static_cast<int>(random() % 12)
                                            : PickWidth(random) + static_cast<int>(random() % 300);
        const int top = static_cast<int>(random() % 3);
        const int height =
            random() % 10 == 0 ? static_cast<int>(random() % 3) : 1 + static_cast<int>(random() % 200);
        const Region region{left, top, left + width, top + height};
        // Rows end at the scan span's last byte or just after the byte span.
        const int rowBytes = std::max(1, random() % 2 ? (region.right >> 3) : (region.right + 7) / 8);
        TestPage page(std::max(1, top + height), rowBytes);
        const double ink = PickInk(random);
        Paint(page, random, ink);
        if (random() % 3 == 0) PaintLongRuns(page, random);
        if (random() % 20 == 0) page.Fill(0, 0, 8 * rowBytes, page.Height());
        std::ostringstream text;
        text << "seed " << seed << ", region " << Describe(region) << ", ink " << ink;
        ExpectSameHistograms(page, region, text.str());
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Negative coordinates give empty histograms on both paths.
    TestPage page(20, 4);
    page.Fill(0, 0, 32, 20);
    ExpectSameHistograms(page, Region{-3, 0, 20, 10}, "negative left");
    ExpectSameHistograms(page, Region{0, 0, 20, -1}, "negative bottom");
}

// The sums on the edges of each way the fast path reads a region: spans of
// one and two bytes (rows packed into words, columns by small transposes,
// whole columns in a word up to 64 rows, a counter per column above), wider
// spans in strips of 64 column counters (a last strip of fewer bytes),
// rows of one to three words and part of one as one stream (part words of
// 1 to 4 bytes, which come back to a word boundary every 8, 4, 8 and 2
// rows; one of 3 bytes leaves pixels over for the next word), heights around 8, 16, 64 and 256 (where the
// counters wrap), columns that are ink from top to bottom (no lead), and ink only in the partial last byte,
// which the scan span leaves out.
TEST(FastRunStat, SumsMatchPlainAroundEachPathsEdges) {
    const int heights[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 128, 129, 255, 256, 257, 300};
    const int spans[] = {1, 2, 3, 7, 8, 9, 10, 11, 16, 17, 28};
    struct Painter {
        const char *name;
        std::function<void(TestPage &, std::mt19937 &, const Region &)> paint;
    };
    const Painter painters[] = {
        {"sparse",
         [](TestPage &page, std::mt19937 &random, const Region &) { page.Randomise(random, 0.03); }},
        {"half", [](TestPage &page, std::mt19937 &random, const Region &) { page.Randomise(random, 0.5); }},
        {"dense", [](TestPage &page, std::mt19937 &random, const Region &) { page.Randomise(random, 0.93); }},
        {"all ink", [](TestPage &page, std::mt19937 &,
                       const Region &) { page.Fill(0, 0, 8 * page.RowBytes(), page.Height()); }},
        {"long runs",
         [](TestPage &page, std::mt19937 &random, const Region &) { PaintLongRuns(page, random); }},
        // Whole columns of ink beside noise: columns without a background
        // pixel, so without a lead, at the start, end and middle of strips.
        {"full columns",
         [](TestPage &page, std::mt19937 &random, const Region &region) {
             page.Randomise(random, 0.2);
             const int first = 8 * (region.left >> 3);
             const int columns = 8 * ((region.right >> 3) - (region.left >> 3));
             for (int c : {0, 1, 7, 8, 31, 62, 63, 64, 65, columns - 2, columns - 1})
                 if (c >= 0 && c < columns && random() % 3 != 0)
                     page.Fill(first + c, 0, first + c + 1, page.Height());
             if (random() % 2) page.Fill(first, 0, first + std::min(columns, 5), page.Height());
         }},
        // Solid ink down to a row, blank below: columns whose first
        // background pixel comes after a whole block of ink.
        {"solid top",
         [](TestPage &page, std::mt19937 &random, const Region &region) {
             const int rows[] = {64, 128, 256, 8, 63, 65};
             page.Fill(0, 0, 8 * page.RowBytes(), std::min(page.Height(), region.top + rows[random() % 6]));
         }},
        {"ink past the span",
         [](TestPage &page, std::mt19937 &random, const Region &region) {
             page.Randomise(random, 0.6);
             page.Fill(8 * (region.left >> 3), 0, 8 * (region.right >> 3), page.Height(), false);
         }},
    };
    // Wide spans, more strips than are read side by side at once (64 of 8
    // bytes): with a last strip of 8, of 1 and of 3 bytes.
    struct Shape {
        int height;
        int span;
    };
    std::vector<Shape> shapes;
    for (int height : heights)
        for (int span : spans) shapes.push_back({height, span});
    for (int height : {129, 300})
        for (int span : {512, 513, 515}) shapes.push_back({height, span});
    std::mt19937 random(2024);
    for (const auto [height, span] : shapes)
        for (const Painter &painter : painters) {
            const int left = static_cast<int>(random() % 20);
            const int first = left >> 3;
            // The last byte partly inside the region when right % 8 != 0.
            const int right = 8 * (first + span) + static_cast<int>(random() % 8);
            const int top = static_cast<int>(random() % 3);
            const Region region{left, top, right, top + height};
            TestPage page(top + height + static_cast<int>(random() % 2), (right + 7) / 8);
            painter.paint(page, random, region);
            std::ostringstream text;
            text << painter.name << ", region " << Describe(region);
            ExpectSameHistograms(page, region, text.str());
            if (::testing::Test::HasFailure()) return;
        }
}

// Every region's sums as ImageType's fast path measures them, a batch at a
// time (several regions at once where they share their rows), against the
// plain histograms' sums; and the page's averages and class.
void ExpectSameBatchSums(const TestPage &page, const std::string &text) {
    const PageImage &image = *page.Image();
    for (std::int32_t first = 0; first < image.regionCount;) {
        RegionSums batch[kSumsBatch];
        const std::int32_t count = RunSumsFastBatch(image, first, batch);
        ASSERT_GE(count, 1) << text;
        ASSERT_LE(count, std::min(kSumsBatch, image.regionCount - first)) << text;
        for (std::int32_t k = 0; k < count; ++k) {
            const Region &region = image.regions[first + k];
            const std::string which =
                text + ", region #" + std::to_string(first + k) + " " + Describe(region);
            ExpectSameSums(SumsOf(HorizontalRunHistogram(image, region)), batch[k].horizontal,
                           which + ": horizontal sums");
            ExpectSameSums(SumsOf(VerticalRunHistogram(image, region)), batch[k].vertical,
                           which + ": vertical sums");
            if (::testing::Test::HasFailure()) return;
        }
        first += count;
    }
    const PageMeasure plain = MeasurePageBy(image, HorizontalRunHistogram, VerticalRunHistogram);
    const PageMeasure fast = MeasurePageFast(image);
    EXPECT_EQ(std::memcmp(&plain.horizontal, &fast.horizontal, sizeof(float)), 0) << text << ": H average";
    EXPECT_EQ(std::memcmp(&plain.vertical, &fast.vertical, sizeof(float)), 0) << text << ": V average";
    EXPECT_EQ(plain.strokeClass, fast.strokeClass) << text;
}

// Rows of regions side by side with the same rows, as a page cut into
// columns or tiles is listed: widths of 1 to 70 pixels from any bit, so
// spans of none to 9 bytes (runs of one- and two-byte spans, read
// together, broken by the others), or tiles 16 wide; each starting where
// the one before ends, after a gap, back inside its last byte or before
// it; more in a row than a batch holds; and now and then a region of other
// rows or with a negative coordinate in between. The rows end at the last
// byte a region names, so a read past it shows under the sanitizers.
TEST(FastRunStat, BatchSumsMatchPlainOnRegionsSideBySide) {
    const int heights[] = {1, 2, 8, 16, 63, 64, 65, 72, 129, 300};
    const char *const inks[] = {"sparse", "half", "dense", "long runs", "full columns"};
    std::mt19937 random(77);
    for (int height : heights)
        for (const char *ink : inks)
            for (int page = 0; page < 3; ++page) {
                const int count = page == 2 ? 150 : 1 + static_cast<int>(random() % 40);
                // Mostly spans of one and two bytes; now and then tiles 16 wide.
                const int kind = static_cast<int>(random() % 4);
                std::vector<Region> regions;
                int x = static_cast<int>(random() % 8);
                const int top = static_cast<int>(random() % 3);
                for (int i = 0; i < count; ++i) {
                    const int width = kind == 0   ? 1 + static_cast<int>(random() % 70)
                                      : kind == 1 ? 16
                                                  : 6 + static_cast<int>(random() % 14);
                    regions.push_back({x, top, x + width, top + height});
                    switch (random() % 12) {
                        case 0:  // a gap
                            x += width + 1 + static_cast<int>(random() % 20);
                            break;
                        case 1:  // back inside the last byte
                            x = std::max(0, x + width - 1 - static_cast<int>(random() % 8));
                            break;
                        case 4:  // back to before it
                            x = std::max(0, x - static_cast<int>(random() % 24));
                            break;
                        case 2:  // other rows
                            regions.push_back({x, top, x + width, top + height - (height > 1 ? 1 : 0)});
                            x += width;
                            break;
                        case 3:
                            regions.push_back({-1, top, x, top + height});
                            x += width;
                            break;
                        default:
                            x += width;
                    }
                }
                int rowBytes = 1;
                for (const Region &r : regions) rowBytes = std::max(rowBytes, (r.right + 7) / 8);
                TestPage image(top + height, rowBytes);
                const std::string name = ink;
                if (name == "sparse") image.Randomise(random, 0.03);
                if (name == "half") image.Randomise(random, 0.5);
                if (name == "dense") image.Randomise(random, 0.93);
                if (name == "long runs") PaintLongRuns(image, random);
                if (name == "full columns") {
                    image.Randomise(random, 0.2);
                    for (int c = 0; c < 8 * rowBytes; ++c)
                        if (random() % 5 == 0) image.Fill(c, 0, c + 1, image.Height());
                }
                for (const Region &r : regions) image.AddRegion(r.left, r.top, r.right, r.bottom);
                std::ostringstream text;
                text << ink << ", " << regions.size() << " regions of " << height << " rows, page " << page;
                ExpectSameBatchSums(image, text.str());
                if (::testing::Test::HasFailure()) return;
            }
}

// Pages whose statistics sit on the classifier's thresholds: strokes of one
// width (H or V exactly 1 to 9), mixes of short and long runs around the
// override at 12, and runs of 10 to 13.
TEST(FastRunStat, ClassesMatchPlainOnThresholdPages) {
    int pages = 0;
    for (int thick = 1; thick <= 14; ++thick)
        for (int longRun : {0, 18, 20, 30, 99, 150, 256 + 3}) {
            for (int rotate = 0; rotate < 2; ++rotate) {
                TestPage page(60, 40);
                for (int x = 2; x + thick < 8 * 40 - 2; x += thick + 3)
                    rotate ? page.Fill(0, x % 60, 8 * 40, std::min(60, x % 60 + thick))
                           : page.Fill(x, 1, x + thick, 59);
                if (longRun) page.Fill(3, 30, std::min(8 * 40, 3 + longRun), 31);
                page.AddRegion(0, 0, 8 * 40, 60);
                page.AddRegion(5, 3, 200, 50);
                ++pages;
                EXPECT_EQ(ClassifyPageFast(*page.Image()), ClassifyPage(*page.Image()))
                    << "stroke " << thick << ", long run " << longRun << ", rotated " << rotate;
                ExpectSameHistograms(page, Region{5, 3, 200, 50}, "threshold page");
            }
        }
    // Random pages of several regions, some of them empty or negative.
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed * 104729u);
        TestPage page(40 + static_cast<int>(random() % 80), 8 + static_cast<int>(random() % 40));
        Paint(page, random, PickInk(random));
        if (random() % 2) PaintLongRuns(page, random);
        const int regions = static_cast<int>(random() % 5);
        for (int i = 0; i < regions; ++i) {
            const int l = static_cast<int>(random() % (4 * page.RowBytes()));
            const int t = static_cast<int>(random() % (page.Height() / 2));
            page.AddRegion(random() % 8 == 0 ? -1 : l, t,
                           l + static_cast<int>(random() % (4 * page.RowBytes())),
                           t + static_cast<int>(random() % (page.Height() / 2)));
        }
        ++pages;
        EXPECT_EQ(ClassifyPageFast(*page.Image()), ClassifyPage(*page.Image())) << "seed " << seed;
    }
    RecordProperty("pages", pages);
}

}  // namespace
}  // namespace kvpre

// The correction policy of tools/policy: its C entry points on records the
// library would refuse, the 300 dpi frame it measures in, the table of
// bands, and the corrections it applies against the library's own paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/corrections.h"
#include "interface/preprocess.h"
#include "kvpre_policy.h"
#include "policy_rules.h"
#include "test_page.h"

namespace {

using kvpre::test::TestPage;

// Strokes like type: for every cell of a grid, a vertical bar `stroke`
// pixels wide and a horizontal one `stroke` rows high, of the lengths
// letters have. scale replicates every pixel scaleX x scaleY times, as the
// same page scanned at a multiple of the resolution.
TestPage Strokes(int stroke, int scaleX = 1, int scaleY = 1, int cells = 12) {
    const int cell = 6 * stroke + 4;
    const int size = cells * cell;
    TestPage page(size * scaleY, (size * scaleX + 7) / 8);
    const auto fill = [&](int l, int t, int r, int b) {
        page.Fill(l * scaleX, t * scaleY, r * scaleX, b * scaleY);
    };
    for (int cy = 0; cy < cells; ++cy) {
        for (int cx = 0; cx < cells; ++cx) {
            const int x = cx * cell + 2;
            const int y = cy * cell + 2;
            fill(x, y, x + stroke, y + 5 * stroke);
            fill(x + stroke, y + 5 * stroke - stroke, x + 4 * stroke, y + 5 * stroke);
        }
    }
    page.AddRegion(0, 0, size * scaleX, size * scaleY);
    return page;
}

KvprePolicyDecision Decide(const TestPage &page, double x, double y, const char *policy = "auto") {
    KvprePolicyDecision d{-9, -9, -9, -9, -9, -9};
    EXPECT_EQ(KvprePolicyDecide(page.Image(), x, y, policy, &d), 1);
    return d;
}

std::int32_t LibraryClass(TestPage &page) {
    return ImageType(page.Image());
}

TEST(PolicyDecideTest, RefusesWhatItCannotUse) {
    TestPage page = Strokes(3);
    KvprePolicyDecision d{7, 7, 7, 7, 7, 7};
    EXPECT_EQ(KvprePolicyDecide(nullptr, 300, 300, "auto", &d), 0);
    EXPECT_EQ(KvprePolicyDecide(page.Image(), 300, 300, "auto", nullptr), 0);
    EXPECT_EQ(KvprePolicyDecide(page.Image(), 300, 300, "Auto", &d), 0);
    EXPECT_EQ(KvprePolicyDecide(page.Image(), 300, 300, "", &d), 0);
    PageImage noRows = *page.Image();
    noRows.rows = nullptr;
    EXPECT_EQ(KvprePolicyDecide(&noRows, 300, 300, "auto", &d), 0);
    // A refused call leaves the decision alone.
    EXPECT_EQ(d.libraryClass, 7);
    EXPECT_EQ(d.action, 7);
}

// Wherever the resolution is not known, or the policy is the library's,
// the decision is the library's class, not measured again.
TEST(PolicyDecideTest, LibraryBehaviourWithoutAResolutionOrWhenAskedFor) {
    struct Case {
        double x, y;
        const char *policy;
    };
    const Case cases[] = {
        {0, 0, "auto"},       {0, 200, "auto"},      {200, 0, "auto"},
        {-5, 200, "auto"},    {0, 0, nullptr},       {200, 200, "library"},
        {204, 98, "library"}, {600, 600, "library"}, {1.0 / 0.0, 200, "auto"},
    };
    for (const int stroke : {1, 3, 6}) {
        TestPage page = Strokes(stroke);
        const std::int32_t library = LibraryClass(page);
        for (const Case &c : cases) {
            const KvprePolicyDecision d = Decide(page, c.x, c.y, c.policy);
            SCOPED_TRACE(std::to_string(c.x) + " x " + std::to_string(c.y) + " " +
                         (c.policy ? c.policy : "null"));
            EXPECT_EQ(d.libraryClass, library);
            EXPECT_EQ(d.measuredClass, -1);
            EXPECT_EQ(d.action, KvpreActionClass);
            EXPECT_EQ(d.applyClass, library);
            EXPECT_EQ(d.speckRadius, 0);
        }
    }
}

TEST(PolicyDecideTest, SkipAnalysisIsHonoured) {
    TestPage page = Strokes(1);
    page.Image()->skipAnalysis = 1;
    const KvprePolicyDecision d = Decide(page, 600, 600);
    EXPECT_EQ(d.libraryClass, StrokeNormal);
    EXPECT_EQ(d.measuredClass, -1);
    EXPECT_EQ(d.applyClass, StrokeNormal);
}

// Where the policy says it needs no library class handed over, leaving it
// out (-1) gives the correction the page's class gives: kvpre then leaves
// the page's own measurement out, and the policy measures it only where a
// rule asks for it.
TEST(PolicyDecideTest, TheLibraryClassIsUsedWhereItIsSaidToBe) {
    struct Case {
        double x, y;
        const char *policy;
        bool skipAnalysis;
        bool uses;
    };
    const Case cases[] = {
        {200, 200, "auto", false, false},    {400, 400, nullptr, false, false},
        {600, 600, "auto", false, false},    {204, 98, "auto", false, false},
        {299, 300, "auto", false, false},    {300, 300, "auto", false, true},
        {300.2, 299.8, "auto", false, true}, {600, 600, "library", false, true},
        {0, 0, "auto", false, true},         {200, 0, "auto", false, true},
        {600, 600, "auto", true, true},      {600, 600, "Auto", false, true},
    };
    for (const int stroke : {1, 3, 6}) {
        TestPage page = Strokes(stroke, 2, 2);
        for (const Case &c : cases) {
            SCOPED_TRACE("stroke " + std::to_string(stroke) + ", " + std::to_string(c.x) + " x " +
                         std::to_string(c.y) + " " + (c.policy ? c.policy : "null") +
                         (c.skipAnalysis ? ", skipAnalysis" : ""));
            page.Image()->skipAnalysis = c.skipAnalysis ? 1 : 0;
            EXPECT_EQ(kvpolicy::UsesLibraryClass(*page.Image(), c.x, c.y, c.policy), c.uses);
            if (c.uses) continue;
            KvprePolicyDecision first{}, other{};
            ASSERT_EQ(
                kvpolicy::DecideWithClass(*page.Image(), c.x, c.y, c.policy, LibraryClass(page), &first), 1);
            ASSERT_EQ(kvpolicy::DecideWithClass(*page.Image(), c.x, c.y, c.policy, -1, &other), 1);
            EXPECT_EQ(first.measuredClass, other.measuredClass);
            EXPECT_EQ(first.action, other.action);
            EXPECT_EQ(first.applyClass, other.applyClass);
            EXPECT_EQ(first.speckRadius, other.speckRadius);
            EXPECT_EQ(first.speckShare, other.speckShare);
        }
    }
}

// The same strokes scanned at a multiple of 300 dpi measure, in the 300
// dpi frame, exactly as the 300 dpi page does, though the library's class
// of the page as it is moves with the resolution.
TEST(PolicyDecideTest, MeasuresInThe300DpiFrame) {
    struct Case {
        int scaleX, scaleY;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {2, 1}, {1, 2}, {3, 3}};
    for (const int stroke : {1, 2, 3, 4, 6}) {
        TestPage base = Strokes(stroke);
        const std::int32_t at300 = LibraryClass(base);
        for (const Case &c : cases) {
            TestPage page = Strokes(stroke, c.scaleX, c.scaleY);
            const KvprePolicyDecision d = Decide(page, 300.0 * c.scaleX, 300.0 * c.scaleY);
            SCOPED_TRACE("stroke " + std::to_string(stroke) + ", x" + std::to_string(c.scaleX) + " y" +
                         std::to_string(c.scaleY));
            EXPECT_EQ(d.libraryClass, LibraryClass(page));
            EXPECT_EQ(d.measuredClass, at300);
        }
    }
    // The point of it: a 300 dpi thin page is thick at 600 dpi to the library.
    TestPage thin = Strokes(2);
    TestPage thin600 = Strokes(2, 2, 2);
    EXPECT_LT(LibraryClass(thin), LibraryClass(thin600));
}

TEST(PolicyResampleTest, AreaCoverageKeepsStrokeWidthsInTheFrame) {
    struct Case {
        double xDpi, yDpi;
        int barWidth, barHeight;            // at the page's resolution
        int expectedWidth, expectedHeight;  // in the 300 dpi frame
    };
    const Case cases[] = {
        {600, 600, 6, 40, 3, 20},   {200, 200, 4, 40, 6, 60}, {400, 400, 8, 40, 6, 30},
        {204, 98, 17, 49, 25, 150}, {300, 150, 9, 10, 9, 20}, {300, 300, 5, 7, 5, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.xDpi) + " x " + std::to_string(c.yDpi));
        const int left = 24;  // a multiple of every factor above, so the bar starts on a pixel of the frame
        TestPage page(c.barHeight + 48, (left + c.barWidth + 40) / 8 + 1);
        page.Fill(left, 24, left + c.barWidth, 24 + c.barHeight);
        page.AddRegion(0, 0, 8 * page.RowBytes(), page.Height());
        const kvpolicy::FramedPage framed = kvpolicy::ResampleTo300(*page.Image(), c.xDpi, c.yDpi);
        int columns = 0, rows = 0;
        for (int x = 0; x < framed.width; ++x) {
            bool any = false;
            for (int y = 0; y < framed.height; ++y) any |= (framed.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
            columns += any;
        }
        for (int y = 0; y < framed.height; ++y) {
            bool any = false;
            for (int x = 0; x < framed.width; ++x) any |= (framed.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
            rows += any;
        }
        EXPECT_EQ(columns, c.expectedWidth);
        EXPECT_EQ(rows, c.expectedHeight);
        ASSERT_EQ(framed.regions.size(), 1u);
        EXPECT_EQ(framed.regions[0].right, framed.width);
    }
}

TEST(PolicyResampleTest, ReadsOnlyTheRegionsAndKeepsNegativeOnes) {
    TestPage clean = Strokes(2, 2, 2);
    TestPage dirty = Strokes(2, 2, 2);
    const int half = 8 * (dirty.RowBytes() / 2);
    // Ink outside the regions must not reach the frame.
    dirty.Fill(half, 0, 8 * dirty.RowBytes(), dirty.Height());
    for (TestPage *page : {&clean, &dirty}) {
        page->ClearRegions();
        page->AddRegion(0, 0, half, page->Height());
        page->AddRegion(-1, 0, 10, 10);
    }
    const kvpolicy::FramedPage a = kvpolicy::ResampleTo300(*clean.Image(), 600, 600);
    const kvpolicy::FramedPage b = kvpolicy::ResampleTo300(*dirty.Image(), 600, 600);
    ASSERT_EQ(a.bits.size(), b.bits.size());
    EXPECT_TRUE(a.bits == b.bits);
    ASSERT_EQ(b.regions.size(), 2u);
    EXPECT_EQ(b.regions[0].right, half / 2);
    EXPECT_EQ(b.regions[1].left, -1);
    EXPECT_EQ(Decide(clean, 600, 600).measuredClass, Decide(dirty, 600, 600).measuredClass);
}

// At 300 x 300 dpi every weight is 1: the copy is the regions' pixels,
// whatever the regions' offsets within a byte, overlaps and gaps; and a
// resolution just off 300 (weights near 1) gives the same pixels.
TEST(PolicyResampleTest, At300TheCopyIsTheRegionsPixels) {
    std::mt19937 random(300);
    for (int trial = 0; trial < 20; ++trial) {
        TestPage page(60 + static_cast<int>(random() % 40), 12);
        page.Randomise(random, 0.4);
        for (int k = 0; k < 4; ++k) {
            const int left = static_cast<int>(random() % 80);
            const int top = static_cast<int>(random() % 40);
            page.AddRegion(left, top, left + 1 + static_cast<int>(random() % 15),
                           top + static_cast<int>(random() % 20));
        }
        page.AddRegion(-4, 0, 30, 30);
        const kvpolicy::FramedPage copy = kvpolicy::ResampleTo300(*page.Image(), 300, 300);
        const kvpolicy::FramedPage near = kvpolicy::ResampleTo300(*page.Image(), 300.0000001, 300.0000001);
        for (int y = 0; y < copy.height; ++y)
            for (int x = 0; x < copy.width; ++x) {
                bool inside = false;
                for (int i = 0; i < page.Image()->regionCount; ++i) {
                    const Region &r = page.Image()->regions[i];
                    inside =
                        inside || (r.left >= 0 && x >= r.left && x < r.right && y >= r.top && y < r.bottom);
                }
                const bool ink = (copy.rows[y][x >> 3] >> (7 - (x & 7))) & 1u;
                const bool nearInk = (near.rows[y][x >> 3] >> (7 - (x & 7))) & 1u;
                ASSERT_EQ(ink, inside && page.Get(x, y)) << "trial " << trial << ", pixel " << x << ", " << y;
                ASSERT_EQ(nearInk, ink) << "trial " << trial << ", pixel " << x << ", " << y;
            }
    }
}

TEST(PolicyRulesTest, BandsByResolution) {
    struct Case {
        double x, y;
        kvpolicy::Band band;
    };
    using kvpolicy::Band;
    const Case cases[] = {
        {204, 98, Band::FaxStandard}, {200, 100, Band::FaxStandard}, {100, 100, Band::FaxStandard},
        {204, 196, Band::Low},        {200, 200, Band::Low},         {240, 240, Band::Low},
        {300, 300, Band::Dpi300},     {300, 600, Band::Dpi300},      {400, 400, Band::Dpi400},
        {600, 600, Band::Dpi600},     {1200, 1200, Band::Dpi600},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kvpolicy::BandFor(c.x, c.y), c.band) << c.x << " x " << c.y;
    }
    // Whatever the rules say, they only ever name valid corrections.
    for (const Band band : {Band::FaxStandard, Band::Low, Band::Dpi300, Band::Dpi400, Band::Dpi600}) {
        for (std::int32_t cls = -1; cls <= 5; ++cls) {
            for (const std::int32_t share : {0, 10, 40, 100, 1000}) {
                for (const std::int32_t joined : {-1, 0, 1000}) {
                    for (const std::int32_t library : {-1, 0, 2, 3, 4, 5}) {
                        const kvpolicy::Action a = kvpolicy::ChooseAction(band, cls, share, joined, library);
                        if (a.kind == KvpreActionClass || a.kind == KvpreActionClassTwice) {
                            EXPECT_TRUE(a.value >= 0 && a.value <= 4);
                        } else if (a.kind == KvpreActionSpecks) {
                            EXPECT_TRUE(a.value >= 1 && a.value <= 3);
                        } else {
                            EXPECT_EQ(a.kind, KvpreActionNothing);
                        }
                    }
                }
            }
        }
    }
}

// At 300 dpi a page without specks gets exactly the library's correction
// (what the default promises there: never worse than the library), and
// every class keeps doing so as the speck share grows up to its threshold.
TEST(PolicyRulesTest, At300WithoutSpecksTheLibrarysClass) {
    for (std::int32_t cls = 0; cls <= 4; ++cls) {
        const kvpolicy::Action a = kvpolicy::ChooseAction(kvpolicy::Band::Dpi300, cls, 0, -1, cls);
        if (cls == StrokeNormal) {
            EXPECT_EQ(a.kind, KvpreActionNothing);
        } else {
            EXPECT_EQ(a.kind, KvpreActionClass) << cls;
            EXPECT_EQ(a.value, cls);
        }
    }
    // Thick classes despeckle already: the library's class whatever the share.
    for (const std::int32_t share : {0, 50, 1000}) {
        EXPECT_EQ(kvpolicy::ChooseAction(kvpolicy::Band::Dpi300, 3, share, -1, 3).value, 3);
        EXPECT_EQ(kvpolicy::ChooseAction(kvpolicy::Band::Dpi300, 4, share, -1, 4).value, 4);
    }
    // Many specks on normal strokes: the filter alone.
    EXPECT_EQ(kvpolicy::ChooseAction(kvpolicy::Band::Dpi300, 2, 200, -1, 2).kind, KvpreActionSpecks);
}

// Finer than 300 dpi, thin and normal strokes get the 2 x 2 block twice,
// to reach as far on paper as it does at 300; 300 dpi and coarser keep the
// block once. Thin broken strokes keep their block up to a speck share
// their pieces reach (higher for very thin ones), the filter takes over
// above it. Thin strokes at 200 dpi and fax fine, where broken and specked
// pages share speck shares, go by the joined share there (not measured:
// specks). Bold strokes without specks at 200 dpi and fax fine are left
// alone unless they are bold in the page's own pixels too (the library's
// class 3 or 4): those get the filter of radius 2, specks on them class 3
// whatever the library says. At fax standard resolution bold strokes
// without specks lose single pixels only (the larger filter would take full
// stops), unless the library's class is 3 or 4 there too.
TEST(PolicyRulesTest, ChoicesByBandClassAndSpeckShare) {
    using kvpolicy::Band;
    struct Case {
        Band band;
        std::int32_t cls, share;
        kvpolicy::Action action;
        std::int32_t joined = -1;
        std::int32_t library = 2;
    };
    const Case cases[] = {
        {Band::Dpi400, 0, 0, {KvpreActionClassTwice, 1}},
        {Band::Dpi400, 1, 0, {KvpreActionClassTwice, 1}},
        {Band::Dpi400, 2, 0, {KvpreActionClassTwice, 1}},
        {Band::Dpi400, 0, 60, {KvpreActionClassTwice, 1}},
        {Band::Dpi400, 1, 60, {KvpreActionSpecks, 3}},
        {Band::Dpi400, 0, 90, {KvpreActionSpecks, 3}},
        {Band::Dpi600, 0, 0, {KvpreActionClassTwice, 1}},
        {Band::Dpi600, 2, 5, {KvpreActionClassTwice, 1}},
        {Band::Dpi600, 0, 40, {KvpreActionClassTwice, 1}},
        {Band::Dpi600, 1, 40, {KvpreActionSpecks, 3}},
        {Band::Dpi600, 0, 70, {KvpreActionSpecks, 3}},
        {Band::Dpi300, 1, 0, {KvpreActionClass, 1}},
        {Band::Dpi300, 1, 35, {KvpreActionClass, 1}},
        {Band::Dpi300, 1, 50, {KvpreActionSpecks, 2}},
        {Band::Low, 1, 0, {KvpreActionClass, 1}},
        {Band::Low, 0, 120, {KvpreActionClass, 1}},
        {Band::Low, 0, 140, {KvpreActionSpecks, 2}},
        {Band::Low, 1, 34, {KvpreActionClass, 1}},
        {Band::Low, 1, 69, {KvpreActionClass, 1}, 26},
        {Band::Low, 1, 50, {KvpreActionSpecks, 2}, 35},
        {Band::Low, 1, 69, {KvpreActionSpecks, 2}, 31},
        {Band::Low, 1, 69, {KvpreActionSpecks, 2}},
        {Band::Low, 1, 100, {KvpreActionSpecks, 2}, 0},
        {Band::Low, 2, 40, {KvpreActionSpecks, 2}, 0},
        {Band::Low, 3, 0, {KvpreActionNothing, -1}},
        {Band::Low, 3, 0, {KvpreActionNothing, -1}, -1, 1},
        {Band::Low, 3, 9, {KvpreActionSpecks, 2}, -1, 3},
        {Band::Low, 4, 0, {KvpreActionSpecks, 2}, -1, 4},
        {Band::Low, 3, 10, {KvpreActionClass, 3}},
        {Band::Low, 3, 10, {KvpreActionClass, 3}, -1, 3},
        {Band::Low, 2, 0, {KvpreActionClass, 1}, -1, 3},
        {Band::FaxStandard, 3, 6, {KvpreActionSpecks, 1}},
        {Band::FaxStandard, 4, 9, {KvpreActionSpecks, 1}},
        {Band::FaxStandard, 3, 13, {KvpreActionSpecks, 1}, -1, 2},
        {Band::FaxStandard, 3, 13, {KvpreActionSpecks, 2}, -1, 3},
        {Band::FaxStandard, 4, 9, {KvpreActionSpecks, 2}, -1, 4},
        {Band::FaxStandard, 3, 22, {KvpreActionSpecks, 2}},
        {Band::FaxStandard, 2, 0, {KvpreActionNothing, -1}, -1, 3},
        {Band::Dpi600, 4, 0, {KvpreActionNothing, -1}, -1, 4},
    };
    for (const Case &c : cases) {
        const kvpolicy::Action a = kvpolicy::ChooseAction(c.band, c.cls, c.share, c.joined, c.library);
        SCOPED_TRACE(std::to_string(static_cast<int>(c.band)) + " " + std::to_string(c.cls) + " " +
                     std::to_string(c.share) + " " + std::to_string(c.joined) + " " +
                     std::to_string(c.library));
        EXPECT_EQ(a.kind, c.action.kind);
        EXPECT_EQ(a.value, c.action.value);
    }
}

// The joined share is asked for only where the speck share alone is
// ambiguous: thin strokes at 200 dpi and fax fine, speck shares 35 to 99.
TEST(PolicyRulesTest, JoinedShareOnlyWhereTheSpeckShareIsAmbiguous) {
    using kvpolicy::Band;
    for (const Band band : {Band::FaxStandard, Band::Low, Band::Dpi300, Band::Dpi400, Band::Dpi600}) {
        for (std::int32_t cls = -1; cls <= 5; ++cls) {
            const bool uses = band == Band::Low && cls == StrokeThin;
            EXPECT_EQ(kvpolicy::UsesJoinedShare(band, cls), uses) << static_cast<int>(band) << " " << cls;
            for (const std::int32_t share : {0, 34, 35, 99, 100, 1000}) {
                EXPECT_EQ(kvpolicy::NeedsJoinedShare(band, cls, share), uses && share >= 35 && share < 100)
                    << static_cast<int>(band) << " " << cls << " " << share;
            }
        }
    }
}

// Through the entry point, at 300 dpi: specks scattered over normal
// strokes (class 2 to the library, which leaves them) get the filter alone
// once there are enough of them; a few are left, as the library does.
TEST(PolicyDecideTest, SpecksOnNormalStrokesGetTheFilterAlone) {
    struct Case {
        int specks;
        std::int32_t action;
    };
    const Case cases[] = {{0, KvpreActionNothing}, {300, KvpreActionNothing}, {1200, KvpreActionSpecks}};
    for (const Case &c : cases) {
        TestPage page = Strokes(4);
        std::mt19937 random(5);
        for (int i = 0; i < c.specks; ++i) {
            page.Set(static_cast<int>(random() % (8 * page.RowBytes())),
                     static_cast<int>(random() % page.Height()));
        }
        const KvprePolicyDecision d = Decide(page, 300, 300);
        SCOPED_TRACE(c.specks);
        EXPECT_EQ(d.libraryClass, StrokeNormal);
        EXPECT_EQ(d.measuredClass, StrokeNormal);
        EXPECT_EQ(d.speckShare == 0, c.specks == 0) << d.speckShare;
        EXPECT_EQ(d.action, c.action) << "share " << d.speckShare;
    }
}

// A stroke broken into pixels one row apart is all specks to the filter,
// but the 2 x 2 block joins it into one stroke; specks of 2 x 2 grow to 3 x
// 3 and stay specks. The measurement works on a 300 dpi copy as it is.
TEST(PolicyMeasureTest, JoinedShareTellsBrokenStrokesFromSpecks) {
    struct Case {
        const char *name;
        int piece, gap;  // a column of pieces this long, this far apart; 0: 2 x 2 specks
        std::int32_t share, joined;
    };
    const Case cases[] = {
        {"stroke", 60, 0, 0, 0},
        {"broken stroke", 1, 1, 1000, 0},
        {"specks", 0, 0, 1000, 1000},
    };
    for (const Case &c : cases) {
        TestPage page(64, 8);
        for (int x = 8; x < 56; x += 6) {
            for (int y = 4; y<60; y += c.piece> 0 ? c.piece + c.gap : 6) {
                if (c.piece > 0) {
                    page.Fill(x, y, x + 1, std::min(y + c.piece, 60));
                } else {
                    page.Fill(x, y, x + 2, y + 2);
                }
            }
        }
        page.AddRegion(0, 0, 64, 64);
        kvpolicy::FramedPage copy = kvpolicy::ResampleTo300(*page.Image(), 300, 300);
        kvpolicy::FramedPage again = kvpolicy::ResampleTo300(*page.Image(), 300, 300);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvpolicy::SpeckShare(copy), c.share);
        EXPECT_EQ(kvpolicy::JoinedSpeckShare(again), c.joined);
    }
}

// Thin strokes at 200 dpi, one cell in eight broken into pixels, or the
// strokes whole with single-pixel specks: both have a speck share where
// broken and specked pages meet; the broken page keeps the 2 x 2 block,
// the specked one gets the filter.
TEST(PolicyDecideTest, At200BrokenStrokesKeepTheBlockAndSpecksGetTheFilter) {
    struct Case {
        const char *name;
        bool broken;
        int specks;
        std::int32_t action;
    };
    const Case cases[] = {
        {"broken", true, 0, KvpreActionClass},
        {"specks", false, 120, KvpreActionSpecks},
    };
    for (const Case &c : cases) {
        TestPage page = Strokes(1);
        const int cell = 10, size = 12 * cell;
        for (int cy = 0; cy < 12 && c.broken; ++cy) {
            for (int cx = 0; cx < 12; ++cx) {
                if ((cx * 7 + cy * 3) % 8 != 0) continue;
                const int x = cx * cell + 2, y = cy * cell + 2;
                page.Fill(x, y, x + 4, y + 5, false);
                page.Set(x, y);
                page.Set(x + 1, y + 2);
                page.Set(x, y + 4);
                page.Set(x + 1, y + 4);
                page.Set(x + 3, y + 4);
            }
        }
        std::mt19937 random(7);
        for (int i = 0; i < c.specks; ++i) {
            page.Set(4 + static_cast<int>(random() % (size - 12)),
                     4 + static_cast<int>(random() % (size - 8)));
        }
        const KvprePolicyDecision d = Decide(page, 200, 200);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.measuredClass, StrokeThin);
        EXPECT_TRUE(kvpolicy::NeedsJoinedShare(kvpolicy::Band::Low, StrokeThin, d.speckShare))
            << d.speckShare;
        EXPECT_EQ(d.action, c.action);
    }
}

// Strokes bold in the 300 dpi frame at 200 dpi: left alone while the
// library sees normal strokes in the page's own pixels (clean text of that
// weight keeps dots the filter would take), the filter of radius 2 once it
// sees bold ones there too, at fax fine as at 200 dpi. At fax standard
// resolution the filter of radius 1 while the library sees normal strokes,
// of radius 2 once it sees bold ones.
TEST(PolicyDecideTest, BoldStrokesWithoutSpecksByTheirClassOnThePage) {
    struct Case {
        int stroke;
        double x, y;
        std::int32_t library, action, radius;
    };
    const Case cases[] = {
        {4, 200, 200, StrokeNormal, KvpreActionNothing, 0}, {5, 200, 200, StrokeThick, KvpreActionSpecks, 2},
        {4, 204, 196, StrokeNormal, KvpreActionNothing, 0}, {5, 204, 196, StrokeThick, KvpreActionSpecks, 2},
        {4, 204, 98, StrokeNormal, KvpreActionSpecks, 1},   {5, 204, 98, StrokeThick, KvpreActionSpecks, 2},
    };
    for (const Case &c : cases) {
        TestPage page = Strokes(c.stroke);
        const KvprePolicyDecision d = Decide(page, c.x, c.y);
        SCOPED_TRACE("stroke " + std::to_string(c.stroke) + " at " + std::to_string(c.x) + " x " +
                     std::to_string(c.y));
        EXPECT_GE(d.measuredClass, StrokeThick);
        EXPECT_EQ(d.speckShare, 0);
        EXPECT_EQ(d.libraryClass, c.library);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.speckRadius, c.radius);
        // kvpre leaves the page's own class out here; the policy measures
        // it where this rule needs it.
        ASSERT_FALSE(kvpolicy::UsesLibraryClass(*page.Image(), c.x, c.y, "auto"));
        KvprePolicyDecision left{};
        ASSERT_EQ(kvpolicy::DecideWithClass(*page.Image(), c.x, c.y, "auto", -1, &left), 1);
        EXPECT_EQ(left.action, c.action);
        EXPECT_EQ(left.speckRadius, c.radius);
    }
}

TestPage RandomPage(std::uint32_t seed) {
    std::mt19937 random(seed);
    TestPage page(61, 13);
    page.Randomise(random, seed % 2 ? 0.08 : 0.4);
    page.AddRegion(3, 2, 97, 58);
    page.AddRegion(40, 10, 80, 40);
    return page;
}

// Each action writes what the library's own code writes for it: a class
// as PreProcess, a class twice as PreProcess on its own result, the speck
// filter alone as the plain path's chain.
TEST(PolicyApplyTest, ActionsWriteTheLibrarysBytes) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const TestPage original = RandomPage(seed);
        {
            TestPage page(original);
            const KvprePolicyDecision d{0, 0, KvpreActionNothing, -1, 0, -1};
            EXPECT_EQ(KvprePolicyApply(page.Image(), &d), 1);
            EXPECT_TRUE(page.SameBytes(original));
        }
        for (std::int32_t cls = 0; cls <= 4; ++cls) {
            TestPage page(original), expected(original);
            const KvprePolicyDecision d{0, 0, KvpreActionClass, cls, 0, -1};
            EXPECT_EQ(KvprePolicyApply(page.Image(), &d), 1);
            EXPECT_EQ(PreProcess(expected.Image(), cls), 1);
            EXPECT_TRUE(page.SameBytes(expected)) << "class " << cls;
            TestPage twice(original);
            const KvprePolicyDecision again{0, 0, KvpreActionClassTwice, cls, 0, -1};
            EXPECT_EQ(KvprePolicyApply(twice.Image(), &again), 1);
            EXPECT_EQ(PreProcess(expected.Image(), cls), 1);
            EXPECT_TRUE(twice.SameBytes(expected)) << "class " << cls << " twice";
        }
        for (std::int32_t r = 1; r <= 3; ++r) {
            TestPage page(original), expected(original);
            const KvprePolicyDecision d{0, 0, KvpreActionSpecks, -1, r, -1};
            EXPECT_EQ(KvprePolicyApply(page.Image(), &d), 1);
            const kvpre::Correction specks = kvpre::Chain({kvpre::StepKind::Speck, r});
            EXPECT_EQ(kvpre::PreProcessPage(*expected.Image(), specks), 1);
            EXPECT_TRUE(page.SameBytes(expected)) << "radius " << r;
        }
    }
}

TEST(PolicyApplyTest, SpeckFilterAloneRemovesSpecksAndKeepsStrokes) {
    TestPage page(40, 8);
    page.Fill(10, 5, 14, 35);  // a stroke 4 wide
    page.Set(40, 10);          // specks of 1 and 2 x 2
    page.Fill(50, 20, 52, 22);
    page.AddRegion(0, 0, 64, 40);
    TestPage stroke(40, 8);
    stroke.Fill(10, 5, 14, 35);
    const KvprePolicyDecision d{2, 2, KvpreActionSpecks, -1, 2, -1};
    EXPECT_EQ(KvprePolicyApply(page.Image(), &d), 1);
    EXPECT_TRUE(page.SameBytes(stroke)) << page.Picture();
}

// The 2 x 2 block twice is the 3 x 3 block: a pixel grows two pixels right
// and up, as far on paper at 600 dpi as the block once at 300.
TEST(PolicyApplyTest, ThinClassTwiceReachesTwiceAsFar) {
    TestPage page(30, 4);
    page.Set(12, 15);
    page.AddRegion(0, 0, 32, 30);
    TestPage block(30, 4);
    block.Fill(12, 13, 15, 16);
    const KvprePolicyDecision d{1, 1, KvpreActionClassTwice, StrokeThin, 0, -1};
    EXPECT_EQ(KvprePolicyApply(page.Image(), &d), 1);
    EXPECT_TRUE(page.SameBytes(block)) << page.Picture();
}

TEST(PolicyApplyTest, RefusesInvalidDecisionsAndLeavesThePage) {
    const KvprePolicyDecision bad[] = {
        {0, 0, KvpreActionClass, -1, 0, -1},
        {0, 0, KvpreActionClass, 5, 0, -1},
        {0, 0, KvpreActionSpecks, -1, 0, -1},
        {0, 0, KvpreActionSpecks, -1, 4, -1},
        {0, 0, KvpreActionClassTwice, -1, 0, -1},
        {0, 0, KvpreActionClassTwice, 5, 0, -1},
        {0, 0, 4, 1, 1, -1},
        {0, 0, -1, 1, 1, -1},
    };
    const TestPage original = RandomPage(3);
    for (const KvprePolicyDecision &d : bad) {
        TestPage page(original);
        EXPECT_EQ(KvprePolicyApply(page.Image(), &d), 0)
            << d.action << " " << d.applyClass << " " << d.speckRadius;
        EXPECT_TRUE(page.SameBytes(original));
    }
    const KvprePolicyDecision fine{0, 0, KvpreActionNothing, -1, 0, -1};
    TestPage page(original);
    EXPECT_EQ(KvprePolicyApply(nullptr, &fine), 0);
    EXPECT_EQ(KvprePolicyApply(page.Image(), nullptr), 0);
}

}  // namespace

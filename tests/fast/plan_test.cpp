// The pass plan: which regions share a pass, in which layer and layout, and
// that regions touching the same bytes are corrected in list order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/corrections.h"
#include "common/geometry.h"
#include "fast/plan.h"

namespace kvpre::fast {
namespace {

// A plan with the room RoomFor gives, checked against that room.
struct Planned {
    std::vector<std::uint8_t *> rows;
    PlanRoom room;
    std::vector<Pass> passes;
    std::vector<Placement> placements;
    std::vector<std::uint8_t> side;

    Planned(std::vector<Region> regions, const Correction &correction) : regions_(std::move(regions)) {
        std::int32_t height = 1;
        for (const Region &r : regions_) height = std::max(height, r.bottom);
        rows.assign(static_cast<std::size_t>(height), nullptr);
        const PageImage page = Page();
        room = RoomFor(page, correction);
        passes.resize(room.entries);
        placements.resize(room.entries);
        side.resize(room.sideBytes);
        const int count = PlanPasses(page, correction, passes.data(), placements.data(), side.data());
        passes.resize(static_cast<std::size_t>(count));
    }

    PageImage Page() {
        return PageImage{0, 0, rows.data(), static_cast<std::int32_t>(regions_.size()), regions_.data(),
                         0, 0};
    }

    const Region &RegionOf(const Placement &placement) const { return regions_[placement.region]; }

    // The list entries of a pass's placements, in order, and those of the
    // rows stacked after them.
    std::vector<std::int32_t> Entries(const Pass &pass) const {
        std::vector<std::int32_t> entries;
        for (std::int32_t s = 0; s < pass.stacked; ++s)
            for (int k = 0; k < pass.count; ++k)
                entries.push_back(pass.placements[k].region + s * pass.count);
        return entries;
    }

  private:
    std::vector<Region> regions_;
};

const Correction kClass0 = CorrectionFor(StrokeVeryThin);
const Correction kClass3 = CorrectionFor(StrokeThick);
const Correction kClass4 = CorrectionFor(StrokeVeryThick);
// A speck filter alone leaves ink in the shared byte that the later
// region's result depends on: it reads the byte from a window pass.
const Correction kSpeck2 = Chain({StepKind::Speck, 2});

TEST(Plan, WhatEachClassLeavesAtTheEndOfASpan) {
    EXPECT_FALSE(EndsBlank(CorrectionFor(StrokeVeryThin)));
    EXPECT_FALSE(EndsBlank(CorrectionFor(StrokeThick)));  // the last 5 columns only
    EXPECT_TRUE(EndsBlank(CorrectionFor(StrokeVeryThick)));
    EXPECT_EQ(WindowBytes(kSpeck2), 2u);  // reaches 4 columns back
    EXPECT_EQ(WindowBytes(kClass3), 0u);
    EXPECT_EQ(WindowBytes(kClass4), 0u);
    EXPECT_EQ(WindowBytes(kClass0), 0u);
    EXPECT_EQ(WindowBytes(Chain({StepKind::Speck, 2}, {StepKind::Speck, 2}, {StepKind::Speck, 1})), 3u);
}

// Whether the later of two regions sharing a byte may read it as
// background: always where the earlier one leaves it so; otherwise only
// where no pixel the earlier one can leave there reaches the later one's
// result.
TEST(Plan, WhichCorrectionsIgnoreTheSharedByte) {
    struct Case {
        const char *what;
        Correction correction;
        bool ignores;
    };
    const Case cases[] = {
        {"class 4: the byte is left background", kClass4, true},
        // Ink only in the first 3 columns; the speck filter lets at most
        // the third through, the erosion clears it with the background
        // after it.
        {"class 3", kClass3, true},
        {"a speck filter alone", kSpeck2, false},
        {"speck 2 then erosion 3: the speck filter clears the 2 columns left",
         Chain({StepKind::Speck, 2}, {StepKind::Erode, 3}), true},
        {"speck 1, erosion 2, speck 1: 5 columns of ink",
         Chain({StepKind::Speck, 1}, {StepKind::Erode, 2}, {StepKind::Speck, 1}), false},
        {"a dilation after class 3's steps spreads the difference back",
         Chain({StepKind::Dilate, 2}, {StepKind::Speck, 2}, {StepKind::Erode, 2}), false},
        {"speck 3 then speck 2: the first clears the 2 columns left",
         Chain({StepKind::Speck, 3}, {StepKind::Speck, 2}), true},
        {"class 0", kClass0, false},
        {"speck 3, erosion 3, then a dilation into the first column",
         Chain({StepKind::Speck, 3}, {StepKind::Erode, 3}, {StepKind::Dilate, 2}), true},
    };
    for (const Case &c : cases) EXPECT_EQ(IgnoresSharedByte(c.correction), c.ignores) << c.what;
}

TEST(Plan, AGridIsOnePassWithARowOfRegionsPerPart) {
    // Two rows of three regions, 40 px each, the second row right below.
    std::vector<Region> grid;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col) grid.push_back({40 * col, 20 * row, 40 * col + 40, 20 * row + 20});
    Planned plan(grid, kClass3);
    ASSERT_EQ(plan.passes.size(), 1u);
    const Pass &pass = plan.passes[0];
    EXPECT_EQ(pass.layout, Layout::Packed);
    EXPECT_EQ(pass.rows, 20);
    EXPECT_EQ(pass.parts, 2);
    EXPECT_EQ(plan.Entries(pass), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
    // Spans of 5 bytes with a background byte after each; the second row
    // of regions starts on a word.
    const std::size_t offsets[] = {0, 6, 12, 24, 30, 36};
    for (int k = 0; k < pass.count; ++k) {
        EXPECT_EQ(pass.placements[k].offset, offsets[k]) << k;
        EXPECT_EQ(pass.placements[k].part, k / 3) << k;
        EXPECT_EQ(pass.placements[k].bytes, 5u) << k;
    }
    EXPECT_EQ(pass.rowBytes, 41u);
}

TEST(Plan, RowsThatCannotBeStackedStartNewGroups) {
    struct Case {
        const char *what;
        std::vector<Region> regions;
    };
    const Case cases[] = {
        {"different heights", {{0, 0, 40, 20}, {0, 20, 40, 50}}},
        {"the second row overlaps the first", {{0, 0, 40, 20}, {0, 10, 40, 30}}},
        {"the second row above the first", {{0, 20, 40, 40}, {0, 0, 40, 20}}},
    };
    for (const Case &c : cases) {
        Planned plan(c.regions, kClass3);
        ASSERT_EQ(plan.passes.size(), 2u) << c.what;
        EXPECT_EQ(plan.Entries(plan.passes[0]), std::vector<std::int32_t>{0}) << c.what;
        EXPECT_EQ(plan.passes[0].layout, Layout::Alone) << c.what;
    }
}

TEST(Plan, RegionsTooSmallToCorrectAreLeftOut) {
    Planned plan({{0, 0, 8, 40}, {0, 0, 40, 8}, {-1, 0, 40, 40}, {16, 0, 56, 40}}, kClass3);
    ASSERT_EQ(plan.passes.size(), 1u);
    EXPECT_EQ(plan.Entries(plan.passes[0]), std::vector<std::int32_t>{3});
    EXPECT_EQ(plan.room.entries, 1u);
}

// Two neighbours sharing byte 4 (the first spans bytes 0-4, the second
// bytes 4-9), by correction and by the width of the first.
TEST(Plan, ASharedByteIsReadAsTheEarlierRegionLeftIt) {
    const std::vector<Region> wide = {{0, 0, 36, 30}, {36, 0, 80, 30}};
    {
        // Class 4 leaves the last byte background: one pass.
        Planned plan(wide, kClass4);
        ASSERT_EQ(plan.passes.size(), 1u);
        EXPECT_EQ(plan.Entries(plan.passes[0]), (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(plan.passes[0].placements[1].firstByte, FirstByte::Blank);
        EXPECT_FALSE(plan.passes[0].placements[1].cleared);
    }
    {
        // A region of 2 bytes after it comes out background: cleared, not
        // swept, and it takes no room in the sweep row.
        Planned plan({{0, 0, 36, 30}, {36, 0, 48, 30}}, kClass4);
        ASSERT_EQ(plan.passes.size(), 1u);
        EXPECT_TRUE(plan.passes[0].placements[1].cleared);
        EXPECT_EQ(plan.passes[0].rowBytes, 5u);
    }
    {
        // Class 3 does not depend on the ink it leaves there: one pass, and
        // a region of 2 bytes after it is swept, as its last byte may keep
        // ink; no side rows.
        Planned plan({{0, 0, 36, 30}, {36, 0, 78, 30}, {78, 0, 88, 30}}, kClass3);
        ASSERT_EQ(plan.passes.size(), 1u);
        EXPECT_EQ(plan.Entries(plan.passes[0]), (std::vector<std::int32_t>{0, 1, 2}));
        EXPECT_EQ(plan.passes[0].placements[1].firstByte, FirstByte::Blank);
        EXPECT_EQ(plan.passes[0].placements[2].firstByte, FirstByte::Blank);
        EXPECT_FALSE(plan.passes[0].placements[2].cleared);
        EXPECT_EQ(plan.room.sideBytes, 0u);
        // Each starts on the background byte after the one before.
        EXPECT_EQ(plan.passes[0].placements[1].offset, 5u);
        EXPECT_EQ(plan.passes[0].placements[2].offset, 11u);
        EXPECT_EQ(plan.passes[0].rowBytes, 13u);
    }
    {
        // With a dilation in the chain the background byte stays.
        Planned plan(wide, Chain({StepKind::Speck, 3}, {StepKind::Erode, 3}, {StepKind::Dilate, 2}));
        ASSERT_EQ(plan.passes.size(), 1u);
        EXPECT_EQ(plan.passes[0].placements[1].firstByte, FirstByte::Blank);
        EXPECT_EQ(plan.passes[0].placements[1].offset, 6u);
    }
    {
        // A speck filter: a window pass over the first one's last 2 bytes,
        // then one pass, the second one reading the window's result.
        Planned plan(wide, kSpeck2);
        ASSERT_EQ(plan.passes.size(), 2u);
        const Pass &window = plan.passes[0];
        EXPECT_TRUE(window.toSide);
        ASSERT_EQ(window.count, 1);
        EXPECT_EQ(window.placements[0].first, 3u);
        EXPECT_EQ(window.placements[0].bytes, 2u);
        EXPECT_EQ(plan.RegionOf(window.placements[0]).left, 0);
        const Pass &main = plan.passes[1];
        EXPECT_FALSE(main.toSide);
        EXPECT_EQ(plan.Entries(main), (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(main.placements[1].firstByte, FirstByte::Side);
        EXPECT_EQ(main.placements[1].side, window.placements[0].side);
        EXPECT_EQ(plan.room.sideBytes, 30u);
    }
    {
        // After a region of 2 bytes: the window would reach its own first
        // byte, so the second one goes one layer later.
        Planned plan({{0, 0, 12, 30}, {12, 0, 40, 30}}, kSpeck2);
        ASSERT_EQ(plan.passes.size(), 2u);
        EXPECT_EQ(plan.Entries(plan.passes[0]), (std::vector<std::int32_t>{0}));
        EXPECT_EQ(plan.passes[1].layer, 1);
        EXPECT_EQ(plan.Entries(plan.passes[1]), (std::vector<std::int32_t>{1}));
        EXPECT_EQ(plan.passes[1].placements[0].firstByte, FirstByte::Page);
    }
    {
        // Both: a third region after the second reads its window's result
        // in the second one's layer.
        Planned plan({{0, 0, 12, 30}, {12, 0, 28, 30}, {28, 0, 60, 30}}, kSpeck2);
        ASSERT_EQ(plan.passes.size(), 3u);
        EXPECT_TRUE(plan.passes[0].toSide);
        EXPECT_EQ(plan.Entries(plan.passes[0]), (std::vector<std::int32_t>{1}));
        EXPECT_EQ(plan.Entries(plan.passes[1]), (std::vector<std::int32_t>{0}));
        EXPECT_EQ(plan.passes[2].layer, 1);
        EXPECT_EQ(plan.Entries(plan.passes[2]), (std::vector<std::int32_t>{1, 2}));
        EXPECT_EQ(plan.passes[2].placements[1].firstByte, FirstByte::Side);
    }
}

TEST(Plan, ALoneDilationRunsAlongRowsWithoutGaps) {
    // Neighbours meeting without a gap, sharing a byte or not, and regions
    // of 2 bytes: along the page rows.
    Planned along({{0, 0, 9, 30}, {9, 0, 18, 30}, {18, 0, 40, 30}, {40, 0, 60, 30}}, kClass0);
    ASSERT_EQ(along.passes.size(), 1u);
    EXPECT_EQ(along.passes[0].layout, Layout::Along);
    EXPECT_EQ(along.passes[0].rowBytes, 8u);
    // A gap: packed, the shared bytes in layers.
    Planned gap({{0, 0, 20, 30}, {40, 0, 60, 30}}, kClass0);
    ASSERT_EQ(gap.passes.size(), 1u);
    EXPECT_EQ(gap.passes[0].layout, Layout::Packed);
}

// Rows of regions along the page rows, each row repeating the one before
// or not quite: every pass places its regions as a scan of them would, at
// their own rows, and the rows stacked in it right below are the next
// entries of the list, the same columns and height one row of regions
// lower each.
TEST(Plan, ARowRepeatingTheOneBeforeIsPlacedAtItsOwnRows) {
    const auto row = [](std::vector<int> edges, int top, int bottom) {
        std::vector<Region> regions;
        for (std::size_t k = 0; k + 1 < edges.size(); ++k)
            regions.push_back({edges[k], top, edges[k + 1], bottom});
        return regions;
    };
    const auto rows = [](std::initializer_list<std::vector<Region>> list) {
        std::vector<Region> regions;
        for (const std::vector<Region> &r : list) regions.insert(regions.end(), r.begin(), r.end());
        return regions;
    };
    const std::vector<int> tiles{0, 16, 32, 48, 64};
    struct Shape {
        int count;    // regions of a pass
        int stacked;  // rows of them
    };
    struct Case {
        const char *what;
        std::vector<Region> regions;
        std::vector<Shape> passes;
    };
    const Case cases[] = {
        {"tiles", rows({row(tiles, 0, 12), row(tiles, 12, 24), row(tiles, 24, 36)}), {{4, 3}}},
        {"tiles, then apart",
         rows({row(tiles, 0, 12), row(tiles, 12, 24), row(tiles, 24, 36), row(tiles, 40, 52),
               row(tiles, 52, 64)}),
         {{4, 3}, {4, 2}}},
        {"a row above the one before",
         rows({row(tiles, 20, 32), row(tiles, 0, 12), row(tiles, 40, 52)}),
         {{4, 1}, {4, 1}, {4, 1}}},
        {"one edge moved", rows({row(tiles, 0, 12), row({0, 16, 40, 52, 64}, 12, 24)}), {{4, 1}, {4, 1}}},
        {"one region more",
         rows({row(tiles, 0, 12), row({0, 16, 32, 48, 64, 80}, 12, 24)}),
         {{4, 1}, {5, 1}}},
        {"other height", rows({row(tiles, 0, 12), row(tiles, 12, 30)}), {{4, 1}, {4, 1}}},
        {"a region too small after it",
         rows({row(tiles, 0, 12), row(tiles, 12, 24), {{0, 24, 4, 30}}, row(tiles, 24, 36)}),
         {{4, 1}, {4, 1}, {4, 1}}},
        {"sharing bytes", rows({row({0, 12, 30, 44}, 0, 12), row({0, 12, 30, 44}, 12, 24)}), {{3, 2}}},
    };
    for (const Case &c : cases) {
        Planned plan(c.regions, kClass0);
        ASSERT_EQ(plan.passes.size(), c.passes.size()) << c.what;
        std::int32_t next = 0;  // the next correctable entry
        for (std::size_t k = 0; k < plan.passes.size(); ++k) {
            const Pass &pass = plan.passes[k];
            EXPECT_EQ(pass.layout, Layout::Along) << c.what;
            ASSERT_EQ(pass.count, c.passes[k].count) << c.what;
            ASSERT_EQ(pass.stacked, c.passes[k].stacked) << c.what;
            const Placement &first = pass.placements[0];
            for (int j = 0; j < pass.count; ++j) {
                const Placement &placement = pass.placements[j];
                const Region &region = plan.RegionOf(placement);
                EXPECT_EQ(placement.rows, plan.rows.data() + region.top) << c.what;
                EXPECT_EQ(placement.first, ByteSpan(region).first) << c.what;
                EXPECT_EQ(placement.bytes, ByteSpan(region).count) << c.what;
                EXPECT_EQ(placement.offset, placement.first - first.first) << c.what;
            }
            const std::vector<std::int32_t> entries = plan.Entries(pass);
            for (std::size_t e = 0; e < entries.size(); ++e) {
                while (!IsCorrectable(c.regions[static_cast<std::size_t>(next)])) ++next;
                ASSERT_EQ(entries[e], next++) << c.what;
                const int s = static_cast<int>(e) / pass.count;
                const Region &region = c.regions[static_cast<std::size_t>(entries[e])];
                const Region &placed =
                    plan.RegionOf(pass.placements[e % static_cast<std::size_t>(pass.count)]);
                EXPECT_EQ(ByteSpan(region).first, ByteSpan(placed).first) << c.what;
                EXPECT_EQ(ByteSpan(region).count, ByteSpan(placed).count) << c.what;
                EXPECT_EQ(region.top, placed.top + s * pass.rows) << c.what;
                EXPECT_EQ(region.bottom - region.top, pass.rows) << c.what;
            }
            EXPECT_EQ(pass.rowBytes, pass.placements[pass.count - 1].first +
                                         pass.placements[pass.count - 1].bytes - first.first)
                << c.what;
        }
        EXPECT_EQ(next, static_cast<std::int32_t>(c.regions.size())) << c.what;
    }
}

// A group of rows of regions (rule 4) that the next list entries repeat
// lower down joins them to its pass (rule 7): every repeat is the group's
// entries moved down by the pass's stride, below the one before, and the
// rest of the list is planned as usual.
TEST(Plan, AGroupRepeatedLowerDownIsOnePass) {
    // Rows of tiles size px a side, from origin on, period px apart.
    const auto tiles = [](int width, int rows, int size, int period, int origin = 0) {
        std::vector<Region> regions;
        for (int k = 0; k < rows; ++k)
            for (int x = origin; x + size <= width; x += size)
                regions.push_back({x, period * k, x + size, period * k + size});
        return regions;
    };
    const auto moved = [](std::vector<Region> regions, std::size_t from, int down, int right) {
        for (std::size_t i = from; i < regions.size(); ++i) {
            regions[i].top += down;
            regions[i].bottom += down;
            regions[i].left += right;
            regions[i].right += right;
        }
        return regions;
    };
    struct Shape {
        int count;             // regions of the pass
        std::int32_t stacked;  // repeats of them
        std::int32_t stride;
    };
    struct Case {
        const char *what;
        std::vector<Region> regions;
        Correction correction;
        std::vector<Shape> passes;
    };
    // 155 tiles of 16 a row: 4 rows fill a pass's 2048 bytes.
    const Case cases[] = {
        {"tiles of 16, class 3: two groups of 4 rows, then 2 rows",
         tiles(2480, 10, 16, 16),
         kClass3,
         {{620, 2, 64}, {310, 1, 0}}},
        {"tiles of 16, class 4", tiles(2480, 8, 16, 16), kClass4, {{620, 2, 64}}},
        {"rows of tiles 20 px apart", tiles(2480, 12, 16, 20), kClass3, {{620, 3, 80}}},
        // 154 tiles of 3 bytes a row: 3 rows a pass.
        {"sharing bytes, class 4", tiles(2480, 8, 16, 16, 4), kClass4, {{462, 2, 48}, {308, 1, 0}}},
        {"the repeat moved up into the group's rows",
         moved(tiles(2480, 8, 16, 16), 620, -32, 0),
         kClass3,
         {{620, 1, 0}, {620, 1, 0}}},
        {"the repeat one byte right",
         moved(tiles(2480, 8, 16, 16), 620, 0, 8),
         kClass3,
         {{620, 1, 0}, {620, 1, 0}}},
        {"a speck filter alone reads side rows",
         tiles(2480, 8, 16, 16, 4),
         kSpeck2,
         {{462, 1, 0}, {462, 1, 0}, {308, 1, 0}}},
    };
    for (const Case &c : cases) {
        Planned plan(c.regions, c.correction);
        std::vector<const Pass *> swept;
        for (const Pass &pass : plan.passes)
            if (!pass.toSide) swept.push_back(&pass);
        ASSERT_EQ(swept.size(), c.passes.size()) << c.what;
        std::int32_t next = 0;
        for (std::size_t k = 0; k < swept.size(); ++k) {
            const Pass &pass = *swept[k];
            EXPECT_EQ(pass.layout, Layout::Packed) << c.what;
            ASSERT_EQ(pass.count, c.passes[k].count) << c.what << ", pass " << k;
            ASSERT_EQ(pass.stacked, c.passes[k].stacked) << c.what << ", pass " << k;
            if (pass.stacked > 1) {
                EXPECT_EQ(pass.stride, c.passes[k].stride) << c.what;
            }
            const std::vector<std::int32_t> entries = plan.Entries(pass);
            for (std::size_t e = 0; e < entries.size(); ++e) {
                ASSERT_EQ(entries[e], next++) << c.what;
                const std::int32_t s = static_cast<std::int32_t>(e) / pass.count;
                const Region &region = c.regions[static_cast<std::size_t>(entries[e])];
                const Region &placed =
                    plan.RegionOf(pass.placements[e % static_cast<std::size_t>(pass.count)]);
                EXPECT_EQ(region.left, placed.left) << c.what;
                EXPECT_EQ(region.right, placed.right) << c.what;
                EXPECT_EQ(region.top, placed.top + s * pass.stride) << c.what;
                EXPECT_EQ(region.bottom, placed.bottom + s * pass.stride) << c.what;
            }
        }
        EXPECT_EQ(next, static_cast<std::int32_t>(c.regions.size())) << c.what;
    }
}

TEST(Plan, ARowTooWideForOnePassGoesOnInTheNext) {
    // 300 regions of 80 px side by side: 11 bytes each in a packed row.
    std::vector<Region> row;
    for (int i = 0; i < 300; ++i) row.push_back({80 * i, 0, 80 * i + 80, 20});
    Planned plan(row, kClass3);
    ASSERT_GE(plan.passes.size(), 2u);
    std::int32_t next = 0;
    for (const Pass &pass : plan.passes) {
        EXPECT_LE(pass.rowBytes, kPassBytes);
        EXPECT_LE(pass.rowBytes, plan.room.rowBytes);
        for (std::int32_t entry : plan.Entries(pass)) EXPECT_EQ(entry, next++);
    }
    EXPECT_EQ(next, 300);
}

// The driver plans a group at a time into a block of kGroupPasses passes
// and kGroupPlacements placements, or less when RoomFor gives less: every
// group must fit, including rows of regions class 4 only clears, which
// take no sweep row; cut into groups, the plan is still every region once,
// in list order.
TEST(Plan, EveryGroupFitsTheDriversBlock) {
    // Regions of 2 bytes, each on the last byte of the one before.
    const auto chain = [](int count, int top, int bottom) {
        std::vector<Region> regions;
        for (int i = 0; i < count; ++i) regions.push_back({8 * i, top, 8 * i + 12, bottom});
        return regions;
    };
    const auto tiles = [](int width, int height, int size) {
        std::vector<Region> regions;
        for (int y = 0; y + size <= height; y += size)
            for (int x = 0; x + size <= width; x += size) regions.push_back({x, y, x + size, y + size});
        return regions;
    };
    std::vector<Region> stackedChains = chain(700, 0, 12);
    // One byte on, so that it does not repeat the first (see below).
    for (Region r : chain(700, 12, 24)) {
        r.left += 8;
        r.right += 8;
        stackedChains.push_back(r);
    }
    std::vector<Region> repeatedChains = chain(700, 0, 12);
    for (const Region &r : chain(700, 12, 24)) repeatedChains.push_back(r);
    struct Case {
        const char *what;
        std::vector<Region> regions;
        Correction correction;
        std::size_t groups;  // at least
    };
    const Case cases[] = {
        {"a chain of 3000, class 4", chain(3000, 0, 12), kClass4, 3},
        {"two chains of 700 stacked, class 4", stackedChains, kClass4, 2},
        // The second repeats the first: it joins its pass, without
        // placements of its own.
        {"two chains of 700 repeated, class 4", repeatedChains, kClass4, 1},
        {"a chain of 3000, class 3", chain(3000, 0, 12), kClass3, 3},
        {"a chain of 3000, a speck filter", chain(3000, 0, 12), kSpeck2, 3},
        {"a chain of 3000, class 0", chain(3000, 0, 12), kClass0, 3},
        {"tiles of 16, class 3", tiles(2480, 160, 16), kClass3, 2},
        // Rows of tiles right below one another: one pass.
        {"tiles of 16, class 0", tiles(2480, 160, 16), kClass0, 1},
    };
    for (const Case &c : cases) {
        Planned whole(c.regions, c.correction);
        const PageImage page = whole.Page();
        std::vector<Pass> passes(std::min(whole.room.entries, kGroupPasses));
        std::vector<Placement> placements(std::min(whole.room.entries, kGroupPlacements));
        std::vector<std::uint8_t> side(whole.room.sideBytes);
        GroupPlanner planner(page, c.correction, side.data());
        std::size_t groups = 0;
        std::size_t planned = 0;  // passes so far, to match the whole plan's
        while (const int count = planner.Next(passes.data(), placements.data())) {
            ++groups;
            ASSERT_LE(static_cast<std::size_t>(count), passes.size()) << c.what;
            std::size_t placed = 0;
            for (int k = 0; k < count; ++k) {
                const Pass &pass = passes[static_cast<std::size_t>(k)];
                ASSERT_EQ(pass.placements, placements.data() + placed) << c.what << ": not one after another";
                placed += static_cast<std::size_t>(pass.count);
                ASSERT_LE(placed, placements.size()) << c.what;
                EXPECT_LE(pass.rowBytes, whole.room.rowBytes) << c.what;
                // The same passes as the whole plan, made group by group.
                ASSERT_LT(planned, whole.passes.size()) << c.what;
                const Pass &same = whole.passes[planned++];
                ASSERT_EQ(pass.count, same.count) << c.what;
                EXPECT_EQ(pass.layout, same.layout) << c.what;
                for (int j = 0; j < pass.count; ++j) {
                    EXPECT_EQ(pass.placements[j].region, same.placements[j].region) << c.what;
                    EXPECT_EQ(pass.placements[j].cleared, same.placements[j].cleared) << c.what;
                }
            }
        }
        EXPECT_EQ(planned, whole.passes.size()) << c.what;
        EXPECT_GE(groups, c.groups) << c.what;
        // Every region once, outside the window passes.
        std::vector<std::int32_t> entries;
        for (const Pass &pass : whole.passes)
            if (!pass.toSide)
                for (std::int32_t entry : whole.Entries(pass)) entries.push_back(entry);
        std::sort(entries.begin(), entries.end());
        std::vector<std::int32_t> all(c.regions.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i);
        EXPECT_EQ(entries, all) << c.what;
    }
}

// Any two regions whose byte spans meet are corrected in list order: the
// earlier in an earlier pass, or earlier in the same pass with the later
// one not reading the shared byte from the page; a side row is filled by a
// window pass over the earlier one's last bytes before either is swept.
TEST(Plan, RegionsThatMeetAreCorrectedInListOrder) {
    const Correction corrections[] = {kClass0, CorrectionFor(StrokeThin),
                                      kClass3, kClass4,
                                      kSpeck2, Chain({StepKind::Speck, 2}, {StepKind::Dilate, 3})};
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        std::vector<Region> regions;
        // Rows of regions side by side, some sharing bytes, some stacked,
        // some overlapping, some shuffled.
        for (int y = 0; y < 200;) {
            const int height = 9 + static_cast<int>(random() % 30);
            for (int x = static_cast<int>(random() % 8); x < 400;) {
                const int width = 9 + static_cast<int>(random() % 60);
                regions.push_back({x, y, x + width, y + height});
                x += width - static_cast<int>(random() % 3) + (random() % 5 == 0 ? 9 : 0);
            }
            y += random() % 4 == 0 ? height / 2 : height;
        }
        if (seed % 5 == 0) std::shuffle(regions.begin(), regions.end(), random);
        for (const Correction &correction : corrections) {
            Planned plan(regions, correction);
            std::vector<int> passOf(regions.size(), -1);
            std::vector<int> placedAt(regions.size(), -1);
            std::vector<const Placement *> placementOf(regions.size(), nullptr);
            std::vector<int> windowPassOf(plan.room.sideBytes + 1, -1);
            for (std::size_t p = 0; p < plan.passes.size(); ++p) {
                const Pass &pass = plan.passes[p];
                ASSERT_LE(pass.rowBytes, plan.room.rowBytes);
                for (int k = 0; k < pass.count; ++k) {
                    const Placement &placement = pass.placements[k];
                    if (pass.toSide) {
                        windowPassOf[static_cast<std::size_t>(placement.side - plan.side.data())] =
                            static_cast<int>(p);
                        continue;
                    }
                    ASSERT_EQ(passOf[placement.region], -1) << "a region placed twice";
                    passOf[placement.region] = static_cast<int>(p);
                    placedAt[placement.region] = k;
                    placementOf[placement.region] = &placement;
                }
            }
            for (std::size_t j = 0; j < regions.size(); ++j) {
                ASSERT_EQ(passOf[j] >= 0, IsCorrectable(regions[j])) << "seed " << seed << ", region " << j;
                if (passOf[j] < 0) continue;
                const Placement &later = *placementOf[j];
                if (later.firstByte == FirstByte::Side) {
                    const int window = windowPassOf[static_cast<std::size_t>(later.side - plan.side.data())];
                    ASSERT_GE(window, 0) << "seed " << seed << ": a side row no window fills";
                    ASSERT_LT(window, passOf[j]);
                }
                const ByteRange b = ByteSpan(regions[j]);
                for (std::size_t i = 0; i < j; ++i) {
                    if (passOf[i] < 0) continue;
                    const ByteRange a = ByteSpan(regions[i]);
                    const bool rowsMeet =
                        regions[i].top < regions[j].bottom && regions[j].top < regions[i].bottom;
                    const bool bytesMeet = a.first < b.first + b.count && b.first < a.first + a.count;
                    if (!rowsMeet || !bytesMeet) continue;
                    const std::string where = "seed " + std::to_string(seed) + ", regions " +
                                              std::to_string(i) + " and " + std::to_string(j);
                    if (passOf[i] < passOf[j]) continue;
                    ASSERT_EQ(passOf[i], passOf[j]) << where << ": the later one swept first";
                    ASSERT_LT(placedAt[i], placedAt[j]) << where;
                    const Pass &pass = plan.passes[static_cast<std::size_t>(passOf[j])];
                    ASSERT_TRUE(pass.layout == Layout::Along || later.firstByte != FirstByte::Page)
                        << where << ": the later one reads the shared byte before the earlier one leaves it";
                    // Only a shared byte: the later one starts on the earlier one's last byte.
                    ASSERT_EQ(b.first + 1, a.first + a.count) << where;
                    if (later.firstByte == FirstByte::Side) {
                        const std::size_t row = static_cast<std::size_t>(later.side - plan.side.data());
                        const Pass &window = plan.passes[static_cast<std::size_t>(windowPassOf[row])];
                        for (int k = 0; k < window.count; ++k) {
                            if (window.placements[k].side != later.side) continue;
                            EXPECT_EQ(window.placements[k].region, static_cast<std::int32_t>(i)) << where;
                            EXPECT_EQ(window.placements[k].first + window.placements[k].bytes,
                                      a.first + a.count)
                                << where;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace kvpre::fast

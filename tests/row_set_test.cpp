// Byte and scan spans of regions, and the two RowSet transfers.
#include "morphology/row_set.h"

#include <gtest/gtest.h>

#include <climits>

#include "test_page.h"

namespace kvpre {
namespace {

TEST(Spans, WidenToBytesOrDropThePartialLastByte) {
    struct Case {
        Region region;
        std::size_t byteFirst, byteCount, scanFirst, scanCount;
    } cases[] = {
        {{0, 0, 16, 1}, 0, 2, 0, 2},   // right a multiple of 8: both the same
        {{0, 0, 19, 1}, 0, 3, 0, 2},   // right = 8k + 3: one byte more
        {{5, 0, 7, 1}, 0, 1, 0, 0},    // inside one byte: empty scan span
        {{3, 0, 22, 1}, 0, 3, 0, 2},   // left inside a byte: that byte is in
        {{13, 0, 40, 1}, 1, 4, 1, 4},  //
        {{8, 0, 8, 1}, 1, 0, 1, 0},    // no columns
        {{20, 0, 10, 1}, 2, 0, 2, 0},  // inverted
        {{0, 0, INT_MAX, 1}, 0, (static_cast<std::size_t>(INT_MAX) + 7) / 8, 0, INT_MAX / 8},
    };
    for (const auto &c : cases) {
        const ByteRange bytes = ByteSpan(c.region);
        const ByteRange scan = ScanSpan(c.region);
        EXPECT_EQ(bytes.first, c.byteFirst) << c.region.left << ".." << c.region.right;
        EXPECT_EQ(bytes.count, c.byteCount) << c.region.left << ".." << c.region.right;
        EXPECT_EQ(scan.first, c.scanFirst) << c.region.left << ".." << c.region.right;
        EXPECT_EQ(scan.count, c.scanCount) << c.region.left << ".." << c.region.right;
    }
}

TEST(Spans, RowCountWithoutOverflow) {
    EXPECT_EQ(RowCount(Region{0, 3, 8, 10}), 7);
    EXPECT_EQ(RowCount(Region{0, 10, 8, 3}), 0);
    EXPECT_EQ(RowCount(Region{0, INT_MIN, 8, INT_MAX}), 0);  // does not fit: treated as none
    EXPECT_EQ(RowCount(Region{0, 0, 8, INT_MAX}), INT_MAX);
}

TEST(RowSet, SaveAndCopyBackTouchOnlyTheByteSpan) {
    test::TestPage page(6, 5);
    std::mt19937 random(7);
    page.Randomise(random, 0.5);
    const test::TestPage original(page);
    const Region region{11, 2, 27, 5};  // bytes 1 to 3 of rows 2 to 4

    RowSet set;
    ASSERT_TRUE(CreateRowSet(set, region));
    ASSERT_EQ(set.rowCount, 3);
    ASSERT_EQ(set.byteCount, 3u);
    SaveRegion(*page.Image(), region, set);
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 3; ++b) EXPECT_EQ(set.rows[k][b], original.Row(2 + k)[1 + b]);

    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 3; ++b) set.rows[k][b] = static_cast<std::uint8_t>(~set.rows[k][b]);
    CopyBack(set, *page.Image(), region);
    for (int y = 0; y < 6; ++y)
        for (int b = 0; b < 5; ++b) {
            const bool inside = y >= 2 && y < 5 && b >= 1 && b < 4;
            const std::uint8_t expected =
                inside ? static_cast<std::uint8_t>(~original.Row(y)[b]) : original.Row(y)[b];
            EXPECT_EQ(page.Row(y)[b], expected) << "row " << y << " byte " << b;
        }
}

}  // namespace
}  // namespace kvpre

// Bit shifts of byte rows and shifted copies of regions.
#include "morphology/shift.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_page.h"

namespace kvpre {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes hold pixels with the leftmost in the top bit, so a left shift carries bits into the byte
// before. Left by 12 on 12 34 56 drops three hex digits and gives 45 60 00.
TEST(ShiftBits, MovesPixelsAlongTheRow) {
    struct Case {
        bool left;
        Bytes in;
        std::int64_t n;
        // 1 when the shift was carried out, 0 when the count was refused. A refused row must come
        // back with its bytes untouched, so those cases repeat the input as the expected output.
        std::int32_t result;
        Bytes out;
    } cases[] = {
        {true, {0x01, 0x80}, 0, 1, {0x01, 0x80}},
        {true, {0x01, 0x80}, 1, 1, {0x03, 0x00}},
        {true, {0x01, 0x80}, 8, 1, {0x80, 0x00}},
        {true, {0x01, 0x80}, 9, 1, {0x00, 0x00}},
        {true, {0x01, 0x80}, 16, 1, {0x00, 0x00}},  // 8 * len clears
        {true, {0x01, 0x80}, 17, 0, {0x01, 0x80}},  // longer than the row: refused
        {true, {0x12, 0x34, 0x56}, 8, 1, {0x34, 0x56, 0x00}},
        {true, {0x12, 0x34, 0x56}, 12, 1, {0x45, 0x60, 0x00}},
        {true, {0xFF, 0xFF, 0xFF}, 3, 1, {0xFF, 0xFF, 0xF8}},
        {true, {0x01, 0x80}, -1, 0, {0x01, 0x80}},  // negative: refused
        {false, {0x01, 0x80}, 1, 1, {0x00, 0xC0}},
        {false, {0x01, 0x80}, 8, 1, {0x00, 0x01}},
        {false, {0x01, 0x80}, 16, 1, {0x00, 0x00}},
        {false, {0x01, 0x80}, 17, 0, {0x01, 0x80}},
        {false, {0x12, 0x34, 0x56}, 12, 1, {0x00, 0x01, 0x23}},
        {false, {0xFF, 0xFF, 0xFF}, 3, 1, {0x1F, 0xFF, 0xFF}},
        {false, {0x80}, -2, 0, {0x80}},
    };
    for (const auto &c : cases) {
        // The shift works in place, so it gets a copy and the table keeps its input.
        Bytes row = c.in;
        const std::int32_t result =
            c.left ? ShiftBitsLeft(row.data(), row.size(), c.n) : ShiftBitsRight(row.data(), row.size(), c.n);
        EXPECT_EQ(result, c.result) << (c.left ? "left " : "right ") << c.n;
        EXPECT_EQ(row, c.out) << (c.left ? "left " : "right ") << c.n;
    }
}

TEST(ShiftBits, AgreesWithPixelDefinitionOnRandomRows) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t len = 1 + random() % 6;
        Bytes row(len);
        for (auto &b : row) b = static_cast<std::uint8_t>(random());
        // The count runs from 0 to 8 * len inclusive, so it takes in both the plain copy and the
        // full clear but never a refused count. That is why both calls below must answer 1.
        const std::int64_t n = random() % (8 * len + 1);
        // Pixel x is bit 0x80 >> (x % 8) of byte x / 8, so x = 10 is mask 0x20 of byte 1.
        // Positions outside the row read as background, which is what vacated pixels must become;
        // the range test has to come first, before the index is used.
        auto pixel = [&](const Bytes &r, std::int64_t x) {
            return x >= 0 && x < static_cast<std::int64_t>(8 * len) && (r[x / 8] & (0x80 >> (x % 8))) != 0;
        };
        Bytes left = row, right = row;
        ASSERT_EQ(ShiftBitsLeft(left.data(), len, n), 1);
        ASSERT_EQ(ShiftBitsRight(right.data(), len, n), 1);
        for (std::int64_t x = 0; x < static_cast<std::int64_t>(8 * len); ++x) {
            // The source position can run past either end here. With 2 bytes and n = 9, left pixel
            // 7 asks for pixel 16 and so must be background.
            EXPECT_EQ(pixel(left, x), pixel(row, x + n)) << len << " bytes, n " << n << ", x " << x;
            EXPECT_EQ(pixel(right, x), pixel(row, x - n)) << len << " bytes, n " << n << ", x " << x;
        }
    }
}

class RegionShift : public ::testing::Test {
  protected:
    // A 10-row region over bytes 1 and 2 of a 4-byte page, each row's bytes
    // telling its row number.
    RegionShift() : page(12, 4) {
        // The high hex digit is the page row and the low one the byte. The largest value is 16 *
        // 11 + 3 = 0xB3, so no two bytes of the page are equal.
        for (int y = 0; y < 12; ++y)
            for (int b = 0; b < 4; ++b) page.Row(y)[b] = static_cast<std::uint8_t>(16 * y + b);
        // EXPECT and not ASSERT, because ASSERT returns from the function and gtest does not allow
        // that in a constructor.
        EXPECT_TRUE(CreateRowSet(out, region));
        // 0xEE would be the tag of row 14, which the page does not have, so a row that was never
        // written can be told from a copied one.
        for (int k = 0; k < out.rowCount; ++k) out.rows[k][0] = out.rows[k][1] = 0xEE;
    }
    std::uint8_t Tag(int k) const { return out.rows[k][0]; }
    // Takes a row counted from the region's top. Row 0 is page row 1, and its first byte in the
    // span is byte 1, giving 0x11.
    std::uint8_t PageTag(int row) const { return static_cast<std::uint8_t>(16 * (region.top + row) + 1); }

    test::TestPage page;
    const Region region{12, 1, 23, 11};
    RowSet out;
};

// Row k takes row k - 2 from k = 2 on. Rows 0 and 1 have no source inside the region and keep
// their own content, not background and not page row 0 above the region.
TEST_F(RegionShift, DownFillsTheVacatedTopWithTheRegionsOwnRows) {
    ShiftRegionDown(*page.Image(), out, region, 2);
    const int expected[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(Tag(k), PageTag(expected[k])) << k;
}

// Rows 0 to 6 take row k + 3, and rows 7 to 9 keep their own.
TEST_F(RegionShift, UpFillsTheVacatedBottomWithTheRegionsOwnRows) {
    ShiftRegionUp(*page.Image(), out, region, 3);
    const int expected[] = {3, 4, 5, 6, 7, 8, 9, 7, 8, 9};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(Tag(k), PageTag(expected[k])) << k;
}

TEST_F(RegionShift, ByZeroOrByTheWholeHeightIsAPlainCopy) {
    // The region has 10 rows, so 10 is the first count that leaves no row with a source.
    for (std::int64_t n : {0, 10, 11, 1000}) {
        ShiftRegionUp(*page.Image(), out, region, n);
        for (int k = 0; k < 10; ++k) EXPECT_EQ(Tag(k), PageTag(k)) << "up " << n;
        ShiftRegionDown(*page.Image(), out, region, n);
        for (int k = 0; k < 10; ++k) EXPECT_EQ(Tag(k), PageTag(k)) << "down " << n;
    }
}

TEST_F(RegionShift, NegativeCountsLeaveOutAsItWas) {
    ShiftRegionUp(*page.Image(), out, region, -1);
    ShiftRegionDown(*page.Image(), out, region, -1);
    // The sideways shifts still return true for a negative count, unlike ShiftBitsLeft and
    // ShiftBitsRight, which answer 0.
    ASSERT_TRUE(ShiftRegionLeft(*page.Image(), out, region, -1));
    ASSERT_TRUE(ShiftRegionRight(*page.Image(), out, region, -1));
    for (int k = 0; k < 10; ++k) EXPECT_EQ(Tag(k), 0xEE);
}

TEST_F(RegionShift, SidewaysBringsInBackground) {
    ASSERT_TRUE(ShiftRegionLeft(*page.Image(), out, region, 4));
    for (int k = 0; k < 10; ++k) {
        const std::uint8_t a = page.Row(1 + k)[1], b = page.Row(1 + k)[2];
        // The shift covers the whole two-byte span, not just columns 12 to 22. Page row 1 holds 11
        // 12 there and becomes 11 20; the 13 in the next page byte must not leak in.
        EXPECT_EQ(out.rows[k][0], static_cast<std::uint8_t>((a << 4) | (b >> 4)));
        EXPECT_EQ(out.rows[k][1], static_cast<std::uint8_t>(b << 4));
    }
    ASSERT_TRUE(ShiftRegionRight(*page.Image(), out, region, 9));
    for (int k = 0; k < 10; ++k) {
        // Nine is one whole byte plus one bit: the first byte empties and the second gets the old
        // first byte moved by one.
        EXPECT_EQ(out.rows[k][0], 0);
        EXPECT_EQ(out.rows[k][1], page.Row(1 + k)[1] >> 1);
    }
}

TEST_F(RegionShift, SidewaysBeyondTheSpanLeavesBackground) {
    // 16 is exactly the span's width. ShiftBitsLeft refuses 17 on a two-byte row, but the region
    // version must still deliver cleared rows.
    for (std::int64_t n : {16, 17, 1 << 20}) {
        ASSERT_TRUE(ShiftRegionLeft(*page.Image(), out, region, n));
        for (int k = 0; k < 10; ++k) EXPECT_EQ(out.rows[k][0] | out.rows[k][1], 0) << n;
        ASSERT_TRUE(ShiftRegionRight(*page.Image(), out, region, n));
        for (int k = 0; k < 10; ++k) EXPECT_EQ(out.rows[k][0] | out.rows[k][1], 0) << n;
    }
}

}  // namespace
}  // namespace kvpre

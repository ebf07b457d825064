// The resampler of the 300 dpi frame against the computation it replaced,
// kept here as the reference: the weights of every pixel in doubles. The
// copy's pixels must be the same, byte for byte, at every resolution: those
// of whole dots per inch take the integer path, the others the doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "policy_rules.h"
#include "test_page.h"

namespace {

using kvpre::test::TestPage;

bool Negative(const Region &r) {
    return r.left < 0 || r.top < 0 || r.right < 0 || r.bottom < 0;
}

// The copy's pixels as the weights of every pixel in doubles make them
// (regions and frame as ResampleTo300's; only the bits are compared).
std::vector<std::uint8_t> ReferenceBits(const PageImage &page, double xDpi, double yDpi,
                                        const kvpolicy::FramedPage &frame) {
    const double fx = 300.0 / xDpi;
    const double fy = 300.0 / yDpi;
    std::int32_t sourceWidth = 0, sourceHeight = 0;
    for (std::int32_t i = 0; i < page.regionCount; ++i) {
        const Region &r = page.regions[i];
        if (Negative(r)) continue;
        sourceWidth = std::max(sourceWidth, r.right);
        sourceHeight = std::max(sourceHeight, r.bottom);
    }
    const auto inside = [&](std::int32_t x, std::int32_t y) {
        for (std::int32_t i = 0; i < page.regionCount; ++i) {
            const Region &r = page.regions[i];
            if (!Negative(r) && x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        }
        return false;
    };
    const auto ink = [&](std::int32_t x, std::int32_t y) {
        return inside(x, y) && ((page.rows[y][x >> 3] >> (7 - (x & 7))) & 1u) != 0;
    };
    std::vector<std::uint8_t> bits(frame.bits.size(), 0);
    struct Span {
        std::int32_t first = 0;
        std::vector<double> weights;
    };
    const auto spans = [](std::int32_t targetSize, std::int32_t sourceSize, double step) {
        std::vector<Span> out(static_cast<std::size_t>(targetSize));
        for (std::int32_t t = 0; t < targetSize; ++t) {
            const double lo = t * step;
            const double hi = std::min((t + 1) * step, static_cast<double>(sourceSize));
            Span &span = out[static_cast<std::size_t>(t)];
            span.first = static_cast<std::int32_t>(std::floor(lo));
            if (hi <= lo) continue;
            for (std::int32_t s = span.first; s < sourceSize && s < hi; ++s) {
                const double overlap = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
                span.weights.push_back(std::max(0.0, overlap) / step);
            }
        }
        return out;
    };
    const std::vector<Span> columns = spans(frame.width, sourceWidth, 1.0 / fx);
    const std::vector<Span> lines = spans(frame.height, sourceHeight, 1.0 / fy);
    for (std::int32_t ty = 0; ty < frame.height; ++ty) {
        const Span &line = lines[static_cast<std::size_t>(ty)];
        for (std::int32_t tx = 0; tx < frame.width; ++tx) {
            const Span &column = columns[static_cast<std::size_t>(tx)];
            // Summed as the old code did: each row's coverage, then the rows.
            double sum = 0.0;
            for (std::size_t i = 0; i < line.weights.size(); ++i) {
                double c = 0.0;
                for (std::size_t j = 0; j < column.weights.size(); ++j)
                    c += column.weights[j] * ink(column.first + static_cast<std::int32_t>(j),
                                                 line.first + static_cast<std::int32_t>(i));
                sum += line.weights[i] * c;
            }
            if (sum >= 0.5 - 1e-9)
                bits[static_cast<std::size_t>(ty) * frame.stride + (tx >> 3)] |= 0x80u >> (tx & 7);
        }
    }
    return bits;
}

// Ink of three kinds: scattered pixels, strokes and blocks of a few
// pixels, and long rows of it (words of ink next to blank ones).
TestPage RandomPage(std::mt19937 &random, int width, int height) {
    const int rowBytes = (width + 7) / 8;
    TestPage page(height, rowBytes);
    switch (random() % 3) {
        case 0:
            page.Randomise(random, std::vector<double>{0.02, 0.3, 0.5, 0.8}[random() % 4]);
            break;
        case 1:
            for (int k = 0; k < width * height / 40; ++k) {
                const int x = static_cast<int>(random() % static_cast<unsigned>(width));
                const int y = static_cast<int>(random() % static_cast<unsigned>(height));
                page.Fill(x, y, std::min(width, x + 1 + static_cast<int>(random() % 5)),
                          std::min(height, y + 1 + static_cast<int>(random() % 5)));
            }
            break;
        default:
            for (int y = 0; y < height; ++y) {
                if (random() % 3 == 0) continue;
                for (int b = 0; b < rowBytes; ++b)
                    page.Row(y)[b] = random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : 0;
            }
            break;
    }
    return page;
}

void AddRandomRegions(std::mt19937 &random, TestPage &page, int width, int height) {
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    switch (random() % 4) {
        case 0:  // the page, as kvpre hands it over
            page.AddRegion(0, 0, width, height);
            break;
        case 1:  // one region away from the edges, every offset within a byte
            page.AddRegion(pick(9), pick(5), width - pick(9), height - pick(5));
            break;
        default:  // several, overlapping, empty, and one kept as it is
            for (int k = 1 + pick(5); k > 0; --k) {
                const int left = pick(width);
                const int top = pick(height);
                page.AddRegion(left, top, left + pick(width - left + 1), top + pick(height - top + 1));
            }
            page.AddRegion(-1, 0, width / 2, height / 2);
            break;
    }
}

TEST(PolicyResampleTest, SameBitsAsTheWeightsInDoubles) {
    struct Ratio {
        double x, y;
    };
    // Whole dots per inch of every shape of ratio (down, up, both, fax's
    // oblong pixels), and resolutions the integers leave to the doubles.
    const Ratio ratios[] = {
        {200, 200},         {400, 400},  {600, 600}, {204, 196},   {204, 98},        {100, 100},
        {150, 150},         {240, 240},  {360, 360}, {1200, 1200}, {72, 72},         {96, 96},
        {250, 500},         {300, 600},  {600, 300}, {300, 150},   {800, 800},       {301, 299},
        {1800, 1800},       {2400, 600}, {50, 50},   {299.5, 300}, {200.25, 199.75}, {203.2, 196},
        {300.0000001, 300}, {300, 300},
    };
    std::mt19937 random(2026);
    for (const Ratio &ratio : ratios) {
        for (int trial = 0; trial < 12; ++trial) {
            const int width = 1 + static_cast<int>(random() % 150);
            const int height = 1 + static_cast<int>(random() % 60);
            TestPage page = RandomPage(random, width, height);
            AddRandomRegions(random, page, width, height);
            const kvpolicy::FramedPage frame = kvpolicy::ResampleTo300(*page.Image(), ratio.x, ratio.y);
            const std::vector<std::uint8_t> expected = ReferenceBits(*page.Image(), ratio.x, ratio.y, frame);
            ASSERT_TRUE(frame.bits == expected)
                << ratio.x << " x " << ratio.y << " dpi, trial " << trial << ", " << width << " x " << height
                << " pixels, " << page.Image()->regionCount << " regions";
        }
    }
}

// Rows longer than the windows' words and than the tables' periods, at
// the resolutions pages come in.
TEST(PolicyResampleTest, SameBitsOnWidePages) {
    std::mt19937 random(98);
    for (const double dpi : {200.0, 204.0, 400.0, 600.0}) {
        for (int trial = 0; trial < 3; ++trial) {
            const int width = 700 + static_cast<int>(random() % 300);
            const int height = 40 + static_cast<int>(random() % 30);
            TestPage page = RandomPage(random, width, height);
            AddRandomRegions(random, page, width, height);
            const double yDpi = dpi == 204.0 ? 98.0 : dpi;
            const kvpolicy::FramedPage frame = kvpolicy::ResampleTo300(*page.Image(), dpi, yDpi);
            ASSERT_TRUE(frame.bits == ReferenceBits(*page.Image(), dpi, yDpi, frame))
                << dpi << " dpi, trial " << trial << ", " << width << " x " << height;
        }
    }
}

// Where the resampling counts the copy's ink (200 dpi), the count is the
// copy's, no ink lies outside the bytes it notes, and the speck shares,
// plain and joined, are those measured on the copy without the notes.
TEST(PolicyResampleTest, CountedInkIsTheCopysAndGivesTheSameShares) {
    const auto ink = [](const kvpolicy::FramedPage &copy, bool outsideNotes) {
        std::int64_t count = 0;
        for (std::size_t y = 0; y < copy.rows.size(); ++y)
            for (std::size_t b = 0; b < copy.stride; ++b) {
                const bool noted = y < copy.inkFirst.size() &&
                                   static_cast<std::int32_t>(b) >= copy.inkFirst[y] &&
                                   static_cast<std::int32_t>(b) < copy.inkEnd[y];
                if (!outsideNotes || !noted) count += std::popcount(copy.rows[y][b]);
            }
        return count;
    };
    std::mt19937 random(200);
    struct Size {
        int width, height;
    };
    // Narrow and wide rows (the sweep's words and its last bytes), pages a
    // row or a byte high or wide.
    const Size sizes[] = {{1, 1}, {9, 3}, {17, 40}, {64, 2}, {150, 61}, {333, 35}, {900, 50}};
    for (const Size &size : sizes) {
        for (int trial = 0; trial < 8; ++trial) {
            TestPage page = RandomPage(random, size.width, size.height);
            AddRandomRegions(random, page, size.width, size.height);
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", trial " +
                         std::to_string(trial) + ", " + std::to_string(page.Image()->regionCount) +
                         " regions");
            kvpolicy::FramedPage counted = kvpolicy::ResampleTo300(*page.Image(), 200, 200);
            // Not counted only where there is nothing to resample; always
            // on a whole page as kvpre hands it over.
            const Region &first = page.Image()->regions[0];
            if (page.Image()->regionCount == 1 && first.left == 0 && first.top == 0 &&
                first.right == size.width && first.bottom == size.height) {
                ASSERT_FALSE(counted.inkFirst.empty());
            }
            if (counted.inkFirst.empty()) {
                EXPECT_EQ(counted.ink, -1);
            } else {
                ASSERT_EQ(counted.inkFirst.size(), counted.rows.size());
                EXPECT_EQ(counted.ink, ink(counted, false));
                EXPECT_EQ(ink(counted, true), 0);
            }
            kvpolicy::FramedPage plain = counted;
            plain.ink = -1;
            plain.inkFirst.clear();
            plain.inkEnd.clear();
            kvpolicy::FramedPage joinedCounted = counted;
            kvpolicy::FramedPage joinedPlain = plain;
            for (kvpolicy::FramedPage *copy : {&counted, &plain, &joinedCounted, &joinedPlain}) {
                copy->image.rows = copy->rows.data();
                copy->image.regions = copy->regions.data();
                for (std::size_t y = 0; y < copy->rows.size(); ++y)
                    copy->rows[y] = copy->bits.data() + y * copy->stride;
            }
            EXPECT_EQ(kvpolicy::SpeckShare(counted), kvpolicy::SpeckShare(plain));
            EXPECT_EQ(kvpolicy::JoinedSpeckShare(joinedCounted), kvpolicy::JoinedSpeckShare(joinedPlain));
            EXPECT_TRUE(counted.bits == plain.bits);
        }
    }
}

}  // namespace

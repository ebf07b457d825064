// Classes 3 and 4 on a lone region of a few words a row, which the fast
// path sweeps with a build per word count, against the plain path: spans of
// 1 to 9 words (the last one past the short builds) from every kind of bit
// offset, their last word full or nearly empty; heights from the fewest rows
// corrected up, where the first and last rows' windows overlap; regions on
// the page's edges and inside dense ink that must stay as it is; ink that
// stops for stretches of blank rows around the lengths the sweep skips.
// Both builds of the sweep (AVX2 where the processor has it, and baseline).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "fast/driver.h"
#include "fast/sweep.h"
#include "interface/preprocess.h"
#include "test_page.h"

namespace kvpre {
namespace {

using test::TestPage;

// Ink of strokes and specks over light noise; banded: only in bands of a
// few rows with blank stretches between, of 8 to 31 rows from gap on.
void PaintShort(TestPage &page, std::mt19937 &random, bool banded, int gap) {
    page.Randomise(random, 0.08);
    const int width = 8 * page.RowBytes();
    for (int i = 0; i < width * page.Height() / 30; ++i) {
        const int x = static_cast<int>(random() % width);
        const int y = static_cast<int>(random() % page.Height());
        const int w = 1 + static_cast<int>(random() % 7);
        const int h = 1 + static_cast<int>(random() % 7);
        page.Fill(x, y, std::min(width, x + w), std::min(page.Height(), y + h));
    }
    if (!banded) return;
    for (int y = 1 + static_cast<int>(random() % 4); y < page.Height();) {
        const int blank = 8 + (gap++ % 24);
        page.Fill(0, y, width, std::min(page.Height(), y + blank), false);
        y += blank + 1 + static_cast<int>(random() % 6);
    }
}

struct Shape {
    int words;   // of the byte span
    int offset;  // of the region's left edge in its first byte
    int spare;   // pixels of the span's last byte right of the region
    int bytes;   // of the span: 8 (words - 1) + 1 to 8 words
};

// The page of one case: the region at the top left corner, rows ending at
// its last byte, or inside dense ink a byte and two rows from the edges.
TestPage PageFor(const Shape &shape, int height, bool inside, bool banded, std::uint32_t seed) {
    std::mt19937 random(seed);
    const int first = inside ? 1 : 0;
    const int top = inside ? 2 : 0;
    const int rowBytes = first + shape.bytes + (inside ? 1 : 0);
    TestPage page(top + height + (inside ? 2 : 0), rowBytes);
    PaintShort(page, random, banded, static_cast<int>(seed % 24));
    if (inside) {
        // Dense ink all around the span, in the bits a stray write changes.
        TestPage around(page.Height(), rowBytes);
        around.Randomise(random, 0.9);
        for (int y = 0; y < page.Height(); ++y)
            for (int x = 0; x < 8 * rowBytes; ++x)
                if (y < top || y >= top + height || x < 8 * first || x >= 8 * (first + shape.bytes))
                    page.Set(x, y, around.Get(x, y));
    }
    const int left = 8 * first + shape.offset;
    const int right = 8 * (first + shape.bytes) - shape.spare;
    page.AddRegion(left, top, right, top + height);
    return page;
}

std::string Describe(const Shape &shape, int height, bool inside, bool banded, std::int32_t type) {
    std::ostringstream text;
    text << shape.words << " words (" << shape.bytes << " bytes, offset " << shape.offset << ", spare "
         << shape.spare << "), " << height << " rows, " << (inside ? "inside ink" : "at the page's edges")
         << (banded ? ", banded" : "") << ", class " << type;
    return text.str();
}

// The build of the sweep to run, the processor's one again when it ends.
struct SweepBuild {
    explicit SweepBuild(bool baseline) : before(fast::testing::UseBaselineSweep(baseline)) {}
    ~SweepBuild() { fast::testing::UseBaselineSweep(before); }
    bool before;
};

TEST(FastThinShort, LoneShortRegionsMatchPlain) {
    const int heights[] = {9, 10, 11, 13, 17, 24, 41, 70};
    std::uint32_t seed = 1;
    for (bool baseline : {false, true}) {
        const SweepBuild build(baseline);
        for (int words = 1; words <= 9; ++words) {
            // The span's last word full, half full or holding one byte, from
            // offsets 0, 1, 3 and 7 with as many spare pixels at the end.
            for (int last : {8, 4, 1}) {
                for (int offset : {0, 1, 3, 7}) {
                    const Shape shape{words, offset, (offset * 5) % 8, 8 * (words - 1) + last};
                    if (8 * shape.bytes - shape.offset - shape.spare <= 8) continue;
                    for (int height : heights) {
                        const bool inside = (seed & 1) != 0;
                        const bool banded = height >= 24 && (seed & 2) != 0;
                        const TestPage page = PageFor(shape, height, inside, banded, seed++);
                        for (std::int32_t type : {3, 4}) {
                            TestPage plain(page);
                            TestPage fast(page);
                            ASSERT_EQ(PreProcessPage(*plain.Image(), type), 1);
                            ASSERT_EQ(PreProcessPageFast(*fast.Image(), type), 1);
                            ASSERT_TRUE(plain.SameBytes(fast))
                                << Describe(shape, height, inside, banded, type) << ", seed " << seed - 1
                                << (baseline ? ", baseline build" : "") << "\nplain:\n"
                                << plain.Picture() << "fast:\n"
                                << fast.Picture();
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace kvpre

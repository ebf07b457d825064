// The builds of the sweep for each instruction set: the baseline build, which
// a processor with AVX2 never runs on its own, against the plain path, on
// pages cut into rows of regions of every kind the plan lays out.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/corrections.h"
#include "fast/driver.h"
#include "fast/sweep.h"
#include "interface/preprocess.h"
#include "test_page.h"

namespace kvpre {
namespace {

using test::TestPage;

// Restores the build the processor picks when the test ends.
struct BaselineOnly {
    BaselineOnly() { fast::testing::UseBaselineSweep(true); }
    ~BaselineOnly() { fast::testing::UseBaselineSweep(false); }
};

TEST(SweepBuilds, BaselineBuildMatchesPlain) {
    BaselineOnly baseline;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const int width = 100 + static_cast<int>(random() % 400);
        const int height = 20 + static_cast<int>(random() % 80);
        TestPage page(height, (width + 7) / 8);
        page.Randomise(random, 0.05 + 0.1 * static_cast<double>(random() % 5));
        // Rows of regions side by side, some sharing a byte, some 2 bytes
        // wide, stacked below one another.
        for (int y = 0; y + 9 <= height; y += 12) {
            for (int x = static_cast<int>(random() % 8); x + 9 <= width;) {
                const int w = random() % 3 == 0 ? 9 : 9 + static_cast<int>(random() % 80);
                if (x + w > width) break;
                page.AddRegion(x, y, x + w, y + 12 <= height ? y + 12 : height);
                x += w;
            }
        }
        for (std::int32_t type : {0, 1, 3, 4}) {
            TestPage plain(page);
            TestPage fast(page);
            ASSERT_EQ(PreProcessPage(*plain.Image(), type), 1);
            ASSERT_EQ(PreProcessPageFast(*fast.Image(), type), 1);
            ASSERT_TRUE(plain.SameBytes(fast)) << "seed " << seed << ", class " << type;
        }
    }
}

}  // namespace
}  // namespace kvpre

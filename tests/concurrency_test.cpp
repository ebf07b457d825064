// Calls on different pages from many threads at once give exactly what the
// same calls give one after another: the library keeps no state of its own
// and shares nothing between calls but the heap. Run under ThreadSanitizer
// in CI, which also reports any data race the comparison cannot see.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "kvpre32.h"
#include "random_region.h"

namespace kvpre {
namespace {

using test::TestPage;

constexpr int kThreads = 8;
constexpr int kPages = 12;
constexpr std::int32_t kClasses[] = {0, 1, 3, 4};

// A page with two overlapping random regions and one too small to correct.
TestPage MakePage(std::uint32_t seed) {
    TestPage page = test::MakeRandomRegion(seed, 70, 24).page;
    const Region first = page.Image()->regions[0];
    page.AddRegion(first.left / 2, first.top + 3, std::min(first.right + 5, 8 * page.RowBytes()),
                   first.bottom);
    page.AddRegion(first.left + 1, first.top, first.left + 9, first.top + 8);
    return page;
}

struct Expected {
    std::int32_t type;
    std::vector<TestPage> corrected;  // one per entry of kClasses
};

TEST(Concurrency, CallsOnDifferentPagesMatchTheSingleThreadedResults) {
    std::vector<TestPage> pages;
    std::vector<Expected> expected;
    for (int p = 0; p < kPages; ++p) {
        pages.push_back(MakePage(1000 + p));
        Expected result{ImageType(pages.back().Image()), {}};
        for (std::int32_t type : kClasses) {
            TestPage page(pages.back());
            ASSERT_EQ(PreProcess(page.Image(), type), 1);
            result.corrected.push_back(page);
        }
        expected.push_back(result);
    }

    // Each thread works on its own copies, in its own order, all at once.
    std::vector<int> mismatches(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<TestPage> copies(pages.begin(), pages.end());
            start.arrive_and_wait();
            for (int i = 0; i < kPages; ++i) {
                const int p = (i + t) % kPages;
                if (ImageType(copies[p].Image()) != expected[p].type) ++mismatches[t];
                for (std::size_t c = 0; c < std::size(kClasses); ++c) {
                    TestPage page(copies[p]);
                    if (PreProcess(page.Image(), kClasses[c]) != 1 ||
                        !page.SameBytes(expected[p].corrected[c]))
                        ++mismatches[t];
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kvpre

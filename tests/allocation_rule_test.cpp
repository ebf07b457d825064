// The allocation-failure rule, region by region: when allocation n of a
// PreProcess call fails, the regions whose allocations all came before n
// are corrected and the region that n belongs to, and every later one, is
// exactly as it was. Each region's share of the call's allocations is
// counted on its own, so the test knows which region every allocation
// belongs to and accepts only that one page, not any plausible prefix.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "common/scratch.h"
#include "kvpre32.h"
#include "random_region.h"

namespace kvpre {
namespace {

using test::TestPage;

struct PageCase {
    const char *name;
    int height;
    int rowBytes;
    std::vector<Region> regions;
};

// Overlapping regions with left edges inside a byte, the smallest region
// corrected, and regions that allocate nothing between them.
std::vector<PageCase> Pages() {
    return {
        {"overlapping", 44, 11, {{3, 2, 50, 20}, {30, 10, 77, 38}, {0, 25, 88, 44}, {5, 0, 86, 44}}},
        {"smallest regions", 20, 4, {{7, 1, 16, 10}, {0, 9, 9, 18}, {15, 5, 32, 14}}},
        {"skipped between",
         30,
         8,
         {{-1, 0, 40, 20},
          {2, 3, 60, 28},
          {40, 3, 20, 28},
          {4, 4, 12, 30},
          {10, 20, 10, 5},
          {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
          {17, 0, 64, 30}}},
    };
}

TestPage MakePage(const PageCase &layout, std::uint32_t seed) {
    std::mt19937 random(seed);
    TestPage page(layout.height, layout.rowBytes);
    page.Randomise(random, 0.35);
    for (const Region &r : layout.regions) page.AddRegion(r.left, r.top, r.right, r.bottom);
    return page;
}

// The page with only its first `count` regions corrected, and the number of
// allocations each region's correction makes.
struct Reference {
    std::vector<TestPage> prefixes;
    std::vector<long> allocations;
};

Reference MakeReference(const TestPage &original, const std::vector<Region> &regions, std::int32_t type) {
    Reference reference;
    TestPage page(original);
    reference.prefixes.push_back(page);
    for (const Region &r : regions) {
        page.ClearRegions();
        page.AddRegion(r.left, r.top, r.right, r.bottom);
        testing::SetAllocationFailure(0);
        EXPECT_EQ(PreProcess(page.Image(), type), 1);
        // One of them is the element every call obtains first.
        reference.allocations.push_back(testing::SetAllocationFailure(0) - 1);
        reference.prefixes.push_back(page);
    }
    return reference;
}

// Which prefix must survive when allocation n (1 = the element) fails.
int RegionOfAllocation(const std::vector<long> &allocations, long n) {
    long last = 1;
    for (int i = 0; i < static_cast<int>(allocations.size()); ++i) {
        if (n <= last) return i;
        last += allocations[i];
        if (n <= last) return i;
    }
    return static_cast<int>(allocations.size());
}

TEST(AllocationRule, TheFailingRegionAndLaterOnesAreUntouched) {
    for (const PageCase &layout : Pages()) {
        const TestPage original = MakePage(layout, 7);
        for (std::int32_t type : {0, 1, 2, 3, 4, -1, 9}) {
            const Reference reference = MakeReference(original, layout.regions, type);
            long total = 1;
            for (long count : reference.allocations) total += count;

            for (long failing = 1; failing <= total; ++failing) {
                TestPage page(original);
                testing::SetAllocationFailure(failing);
                const std::int32_t result = PreProcess(page.Image(), type);
                const long made = testing::SetAllocationFailure(0);
                const int region = RegionOfAllocation(reference.allocations, failing);
                SCOPED_TRACE(::testing::Message() << layout.name << ", class " << type << ", allocation "
                                                  << failing << " of " << total << ", in region " << region);
                EXPECT_EQ(result, 0);
                // Nothing is tried after the failure.
                EXPECT_EQ(made, failing);
                EXPECT_TRUE(page.SameBytes(reference.prefixes[region]));
            }
        }
    }
}

// Measuring needs no scratch memory, so it cannot run out of it.
TEST(AllocationRule, ImageTypeAllocatesNothing) {
    for (const PageCase &layout : Pages()) {
        TestPage page = MakePage(layout, 11);
        testing::SetAllocationFailure(1);
        const std::int32_t type = ImageType(page.Image());
        EXPECT_EQ(testing::SetAllocationFailure(0), 0) << layout.name;
        EXPECT_EQ(type, ImageType(page.Image())) << layout.name;
    }
}

}  // namespace
}  // namespace kvpre

// Running out of memory in the middle of a PreProcess call: each
// allocation of the call is made to fail in turn. The call answers 0, the
// regions before the failing one are corrected, the failing one and all
// later ones are exactly as they were, and nothing leaks (the sanitizer
// build checks that).
#include <gtest/gtest.h>

#include "common/scratch.h"
#include "kvpre32.h"
#include "random_region.h"

namespace kvpre {
namespace {

using test::TestPage;

TestPage ThreeRegionPage() {
    std::mt19937 random(99);
    TestPage page(40, 10);
    page.Randomise(random, 0.3);
    page.AddRegion(3, 2, 50, 20);
    page.AddRegion(4, 3, 12, 30);  // too narrow: skipped, allocates nothing
    page.AddRegion(30, 10, 77, 38);
    page.AddRegion(0, 25, 80, 40);
    return page;
}

// The page after correcting its first `count` regions one call at a time.
TestPage CorrectedPrefix(const TestPage &page, int count, std::int32_t type) {
    TestPage result(page);
    const PageImage *image = page.Image();
    const std::vector<Region> regions(image->regions, image->regions + image->regionCount);
    for (int i = 0; i < count; ++i) {
        result.ClearRegions();
        result.AddRegion(regions[i].left, regions[i].top, regions[i].right, regions[i].bottom);
        EXPECT_EQ(PreProcess(result.Image(), type), 1);
    }
    return result;
}

TEST(AllocationFailure, EveryAllocationOfACallFailingInTurn) {
    const TestPage original = ThreeRegionPage();
    const int regions = original.Image()->regionCount;
    for (std::int32_t type : {0, 1, 2, 3, 4, 9}) {
        std::vector<TestPage> prefixes;
        for (int i = 0; i <= regions; ++i) prefixes.push_back(CorrectedPrefix(original, i, type));

        TestPage counted(original);
        testing::SetAllocationFailure(0);
        ASSERT_EQ(PreProcess(counted.Image(), type), 1);
        const long allocations = testing::SetAllocationFailure(0);
        ASSERT_GT(allocations, 0);
        ASSERT_TRUE(counted.SameBytes(prefixes[regions]));

        int lastPrefix = 0;
        for (long failing = 1; failing <= allocations; ++failing) {
            TestPage page(original);
            testing::SetAllocationFailure(failing);
            const std::int32_t result = PreProcess(page.Image(), type);
            testing::SetAllocationFailure(0);
            EXPECT_EQ(result, 0) << "class " << type << ", allocation " << failing << " of " << allocations;
            // The page must be one of the prefixes, and failing later never
            // leaves fewer regions corrected.
            int matched = -1;
            for (int i = lastPrefix; i < regions && matched < 0; ++i)
                if (page.SameBytes(prefixes[i])) matched = i;
            ASSERT_GE(matched, 0) << "class " << type << ", allocation " << failing
                                  << ": a region was left half corrected";
            lastPrefix = matched;
        }
        // One allocation more than the call needs changes nothing.
        TestPage page(original);
        testing::SetAllocationFailure(allocations + 1);
        EXPECT_EQ(PreProcess(page.Image(), type), 1);
        testing::SetAllocationFailure(0);
        EXPECT_TRUE(page.SameBytes(prefixes[regions]));
    }
}

}  // namespace
}  // namespace kvpre

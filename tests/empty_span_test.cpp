// Regions that touch no byte of their rows: right at or before left, with
// left anywhere up to INT32_MAX. The host need not give such a row any
// bytes at all, so the library must not even form a pointer into it: a row
// pointer near the top of the address space plus left / 8 would wrap
// around, which the UndefinedBehaviorSanitizer build reports (on a 32-bit
// target an ordinary heap row does the same).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "kvpre32.h"

namespace {

TEST(EmptySpan, NoPointerIntoRowsThatHoldNoBytes) {
    // Rows that exist but hold nothing the regions below may touch.
    std::uint8_t *const end = reinterpret_cast<std::uint8_t *>(~static_cast<std::uintptr_t>(0) - 8);
    std::vector<std::uint8_t *> rows(12, end);
    const Region regions[] = {
        {INT_MAX, 0, 17, 12},
        {INT_MAX, 2, INT_MAX - 1, 11},
        {1 << 30, 0, 0, 12},
        {80, 1, 80, 12},
    };
    for (const Region &region : regions) {
        Region one = region;
        PageImage page{0, 0, rows.data(), 1, &one, 0, 0};
        // No runs at all: both statistics are 0, class 0.
        EXPECT_EQ(ImageType(&page), StrokeVeryThin) << region.left << ", " << region.right;
        for (std::int32_t type = 0; type <= 4; ++type) EXPECT_EQ(PreProcess(&page, type), 1);
    }
}

}  // namespace

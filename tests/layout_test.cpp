// The record layout hosts compile against: seven 32-bit words on a 32-bit
// target, natural alignment of the pointers on a 64-bit one.
#include <gtest/gtest.h>

#include <cstddef>

#include "kvpre32.h"

namespace {

// Checks the byte layout of Region and PageImage with sizeof and offsetof, so a reordered, resized
// or added field fails here. Region is expected to be identical on every target, while the
// PageImage expectations are chosen at run time by pointer size.
TEST(Layout, RegionIsFourInt32) {
    EXPECT_EQ(sizeof(Region), 16u);
    EXPECT_EQ(offsetof(Region, left), 0u);
    EXPECT_EQ(offsetof(Region, top), 4u);
    EXPECT_EQ(offsetof(Region, right), 8u);
    EXPECT_EQ(offsetof(Region, bottom), 12u);
}

TEST(Layout, PageImageFieldOffsets) {
    const std::size_t offsets[] = {offsetof(PageImage, hostField0),  offsetof(PageImage, hostField1),
                                   offsetof(PageImage, rows),        offsetof(PageImage, regionCount),
                                   offsetof(PageImage, regions),     offsetof(PageImage, hostField2),
                                   offsetof(PageImage, skipAnalysis)};
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(PageImage), 28u);
        for (std::size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(offsets[i], 4 * i) << "field " << i;
    } else {
        ASSERT_EQ(sizeof(void *), 8u);
        EXPECT_EQ(sizeof(PageImage), 40u);
        // The 4-byte regionCount at 16 ends at 20, so four padding bytes bring the regions pointer
        // to 24, and the two trailing 4-byte fields then fill 32 to 40 exactly.
        const std::size_t natural[] = {0, 4, 8, 16, 24, 32, 36};
        for (std::size_t i = 0; i < std::size(offsets); ++i)
            EXPECT_EQ(offsets[i], natural[i]) << "field " << i;
    }
}

}  // namespace

// End to end on the bundled page: kvpre's corrected page must be, bit for
// bit, what the shared library makes of the same pixels when called
// directly, and the page must read as black text on white.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "reference.h"
#include "test_support.h"

namespace {

TEST(SampleTest, CorrectingTheBundledPageMatchesTheLibraryCalledDirectly) {
    const auto input = kvtest::ReadTiffDirect(KVPRE_SAMPLE);
    ASSERT_EQ(input.size(), 1u);
    const kvtest::InkPage &page = input[0].page;
    EXPECT_EQ(input[0].compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(page.xdpi, 300);
    // Text on paper: ink is a small part of the page (an inverted reading
    // would make it most of it).
    const auto ink = std::count(page.ink.begin(), page.ink.end(), 1);
    EXPECT_GT(ink, static_cast<long>(page.ink.size() / 50));
    EXPECT_LT(ink, static_cast<long>(page.ink.size() / 5));

    const kvtest::Corrected expected = kvtest::CorrectDirect(page);
    EXPECT_EQ(expected.strokeClass, StrokeThick);  // the page imitates a dark copy

    kvtest::TempDir dir;
    const auto run = kvtest::RunKvpre(
        {"correct", "--verbose", KVPRE_SAMPLE, "-o", dir.Path("out.tif"), "--diff", dir.Path("diff.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("page 1/1: 1750 x 2480, 300 dpi, class 3 (thick)"), std::string::npos) << run.err;
    const auto output = kvtest::ReadTiffDirect(dir.Path("out.tif"));
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0].compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(output[0].photometric, input[0].photometric);
    EXPECT_EQ(output[0].page.xdpi, 300);
    EXPECT_TRUE(output[0].page == expected.page);

    // The PBM output is exactly the library's rows.
    const auto pbm = kvtest::RunKvpre({"correct", KVPRE_SAMPLE, "-o", "-", "--format", "pbm"});
    ASSERT_EQ(pbm.status, 0) << pbm.err;
    EXPECT_TRUE(pbm.out == kvtest::MakePbm({expected.page}));

    const auto classify = kvtest::RunKvpre({"classify", KVPRE_SAMPLE});
    EXPECT_EQ(classify.out.rfind(std::string(KVPRE_SAMPLE) + " page 1: class 3 (thick), h ", 0), 0u)
        << classify.out;
}

}  // namespace

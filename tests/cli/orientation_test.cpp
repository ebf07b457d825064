// A TIFF page stored in any of the eight orientations is measured and
// corrected as it is displayed (text lines along the rows) and written
// upright with Orientation 1: exactly what the same page stored upright
// gives.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "reference.h"
#include "test_support.h"

namespace {

using kvtest::InkPage;

enum Edge { Top, Bottom, Left, Right };

// The Orientation tag's meaning: the edge of the displayed page along
// which stored row 0 lies, and the one along which column 0 lies.
struct OrientationCase {
    int tag;
    Edge rowZero;
    Edge columnZero;
};

const OrientationCase kOrientations[] = {
    {1, Top, Left}, {2, Top, Right}, {3, Bottom, Right}, {4, Bottom, Left},
    {5, Left, Top}, {6, Right, Top}, {7, Right, Bottom}, {8, Left, Bottom},
};

// The rows to store so that a viewer obeying the tag shows `shown`.
InkPage Stored(const InkPage &shown, const OrientationCase &o) {
    const bool turned = o.rowZero == Left || o.rowZero == Right;
    InkPage stored =
        kvtest::BlankPage(turned ? shown.height : shown.width, turned ? shown.width : shown.height);
    stored.xdpi = turned ? shown.ydpi : shown.xdpi;  // XResolution runs along the stored rows
    stored.ydpi = turned ? shown.xdpi : shown.ydpi;
    for (int sy = 0; sy < stored.height; ++sy) {
        for (int sx = 0; sx < stored.width; ++sx) {
            int x, y;
            if (!turned) {
                y = o.rowZero == Top ? sy : shown.height - 1 - sy;
                x = o.columnZero == Left ? sx : shown.width - 1 - sx;
            } else {
                x = o.rowZero == Left ? sy : shown.width - 1 - sy;
                y = o.columnZero == Top ? sx : shown.height - 1 - sx;
            }
            stored.Set(sx, sy, shown.At(x, y));
        }
    }
    return stored;
}

// Everything of a classify line after the file name.
std::string Measured(const std::string &line) {
    return line.substr(line.find(" page "));
}

TEST(OrientationTest, EveryOrientationGivesWhatTheUprightPageGives) {
    // Not square, not symmetric, with strokes longer across than down, so
    // that a page read sideways measures differently; and 200 x 100 dpi.
    InkPage shown = kvtest::PatternPage(150, 90, 21);
    for (int y = 10; y < 80; y += 9) {
        for (int x = 5; x < 140; ++x) shown.Set(x, y);
    }
    shown.xdpi = 200;
    shown.ydpi = 100;
    // The library's own correction: the resolution policy might leave a
    // page of this resolution alone, and the pixels are what is compared.
    const kvtest::Corrected expected = kvtest::CorrectDirect(shown, -1, {}, nullptr);
    const kvtest::Corrected expectedPart = kvtest::CorrectDirect(shown, -1, {Region{8, 8, 120, 70}}, nullptr);
    ASSERT_NE(expectedPart.page, expected.page);

    kvtest::TempDir dir;
    kvtest::WriteTiffDirect(dir.Path("upright.tif"), {shown}, COMPRESSION_CCITTFAX4, false);
    const auto upright = kvtest::RunKvpre({"classify", dir.Path("upright.tif")});
    ASSERT_EQ(upright.status, 0) << upright.err;
    // The JSON line holds the resolution and the policy's choice from it.
    const auto uprightJson = kvtest::RunKvpre({"classify", "--json", dir.Path("upright.tif")});
    ASSERT_EQ(uprightJson.status, 0) << uprightJson.err;
    const auto afterFile = [](const std::string &line) { return line.substr(line.find("\"page\"")); };

    for (const OrientationCase &o : kOrientations) {
        SCOPED_TRACE("Orientation " + std::to_string(o.tag));
        const std::string name = "o" + std::to_string(o.tag);
        const InkPage stored = Stored(shown, o);
        kvtest::WriteTiffDirect(dir.Path(name + ".tif"), {stored}, COMPRESSION_CCITTFAX4, o.tag % 2 == 0,
                                o.tag);
        ASSERT_EQ(kvtest::ReadTiffDirect(dir.Path(name + ".tif"))[0].orientation, o.tag);

        const auto classify = kvtest::RunKvpre({"classify", dir.Path(name + ".tif")});
        ASSERT_EQ(classify.status, 0) << classify.err;
        EXPECT_EQ(Measured(classify.out), Measured(upright.out));
        const auto json = kvtest::RunKvpre({"classify", "--json", dir.Path(name + ".tif")});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(afterFile(json.out), afterFile(uprightJson.out));

        const auto run =
            kvtest::RunKvpre({"correct", "--policy", "library", dir.Path(name + ".tif"), "-o",
                              dir.Path(name + "-out.tif"), "--diff", dir.Path(name + "-diff.png")});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto out = kvtest::ReadTiffDirect(dir.Path(name + "-out.tif"));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].orientation, 1);
        EXPECT_EQ(out[0].page, expected.page);
        EXPECT_EQ(out[0].page.xdpi, 200);
        EXPECT_EQ(out[0].page.ydpi, 100);
        // The picture of the changes is upright as well.
        const kvtest::RgbImage diff = kvtest::ReadPngRgb(dir.Path(name + "-diff.png"));
        EXPECT_EQ(diff.width, shown.width);
        EXPECT_EQ(diff.height, shown.height);

        // A region names the displayed page's pixels.
        const auto part = kvtest::RunKvpre({"correct", "--policy", "library", dir.Path(name + ".tif"),
                                            "--region", "8,8,120,70", "-o", dir.Path(name + "-part.tif")});
        ASSERT_EQ(part.status, 0) << part.err;
        EXPECT_EQ(kvtest::ReadTiffDirect(dir.Path(name + "-part.tif"))[0].page, expectedPart.page);

        // PBM output has no orientation to carry: it must come out upright.
        const auto pbm = kvtest::RunKvpre(
            {"correct", "--policy", "library", dir.Path(name + ".tif"), "-o", "-", "--format", "pbm"});
        ASSERT_EQ(pbm.status, 0) << pbm.err;
        EXPECT_TRUE(pbm.out == kvtest::MakePbm({expected.page}));
    }
}

}  // namespace

// The averages kvpre prints are the library's own: the h and v of
// classify --json, read back as floats, are bit for bit the averages of
// the plain statistics over the same pixels and regions.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <charconv>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "classify/run_stat.h"
#include "page_work.h"
#include "test_support.h"

namespace {

using kvtest::InkPage;

// Computes the expected values without the kvpre program. The regions come by value because
// PageImage takes a pointer it could write through. The image only points at bits, rows and
// regions, so these must live until the measurement returns.
kvpre::PageMeasure PlainMeasure(const InkPage &page, std::vector<Region> regions) {
    std::vector<std::uint8_t> bits = kvtest::Pack(page);
    // Rows are padded to whole bytes: 77 pixels take 10.
    const std::size_t stride = static_cast<std::size_t>((page.width + 7) / 8);
    std::vector<std::uint8_t *> rows;
    for (int y = 0; y < page.height; ++y) rows.push_back(bits.data() + static_cast<std::size_t>(y) * stride);
    PageImage image{};
    image.rows = rows.data();
    image.regionCount = static_cast<std::int32_t>(regions.size());
    image.regions = regions.data();
    return kvpre::MeasurePageBy(image, kvpre::HorizontalRunHistogram, kvpre::VerticalRunHistogram);
}

// The value after "key": in a JSON line, as the float it reads back as.
float JsonFloat(const std::string &line, const std::string &key) {
    // The quotes and the colon keep a short key such as h from matching inside a longer one.
    const std::string field = "\"" + key + "\":";
    const std::size_t at = line.find(field);
    if (at == std::string::npos) return -1.0f;
    const char *begin = line.data() + at + field.size();
    // Stays -1 if no number follows directly; from_chars skips no spaces. It ignores the locale
    // and rounds to the nearest float, which the exact comparison needs.
    float value = -1.0f;
    std::from_chars(begin, line.data() + line.size(), value);
    return value;
}

int JsonInt(const std::string &line, const std::string &key) {
    // Exact for whole numbers up to 2^24, far more than a class needs.
    return static_cast<int>(JsonFloat(line, key));
}

TEST(PrintedAverages, ClassifyJsonPrintsTheLibrarysAverages) {
    const std::vector<InkPage> pages = {kvtest::PatternPage(120, 90, 5), kvtest::PatternPage(77, 41, 6)};
    kvtest::TempDir dir;
    kvtest::WriteTiffDirect(dir.Path("two.tif"), pages, COMPRESSION_CCITTFAX4, false);
    // Both members describe the same regions, once for the command line and once for PlainMeasure,
    // and must be changed together. They apply to both pages.
    struct Case {
        std::vector<std::string> regionArgs;
        std::vector<Region> regions;  // empty: the whole page
    } cases[] = {
        {{}, {}},
        {{"--region", "3,5,70,40", "--region", "10,0,60,41"}, {Region{3, 5, 70, 40}, Region{10, 0, 60, 41}}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"classify", "--json", dir.Path("two.tif")};
        args.insert(args.end(), c.regionArgs.begin(), c.regionArgs.end());
        const auto run = kvtest::RunKvpre(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Walks the output one line per page, in page order.
        std::size_t start = 0;
        for (const InkPage &page : pages) {
            const std::size_t end = run.out.find('\n', start);
            ASSERT_NE(end, std::string::npos) << run.out;
            const std::string line = run.out.substr(start, end - start);
            start = end + 1;
            const kvpre::PageMeasure expected = PlainMeasure(
                page,
                c.regions.empty() ? std::vector<Region>{Region{0, 0, page.width, page.height}} : c.regions);
            // Compared exactly, so printing too few digits to restore the float fails here.
            EXPECT_EQ(JsonFloat(line, "h"), expected.horizontal) << line;
            EXPECT_EQ(JsonFloat(line, "v"), expected.vertical) << line;
            EXPECT_EQ(JsonInt(line, "class"), expected.strokeClass) << line;
        }
        // Nothing may follow the line of the last page.
        EXPECT_EQ(start, run.out.size()) << run.out;
    }
}

TEST(PrintedAverages, APageWithoutRegionsOrPixelsIsRefusedNotPrintedAsNaN) {
    const kvtool::Page page = kvtool::MakePage(16, 4);
    EXPECT_THROW(kvtool::MeasurePage(page, {}), kvtool::ImageError);
    EXPECT_THROW(kvtool::MeasurePage(kvtool::Page{}, {Region{0, 0, 0, 0}}), kvtool::ImageError);
    // Without requested regions, RegionsForPage must supply one itself, or this call would be
    // refused like the first. The blank page then gets class 0.
    EXPECT_EQ(kvtool::MeasurePage(page, kvtool::RegionsForPage(page, {})).strokeClass, 0);
}

}  // namespace

// Golden hashes of whole pages: every class on a few seeded pages, through
// the exported functions (the path this build exports) and through both
// internal paths. The manifest is checked in; a changed hash is a change of
// behaviour and has to be explained where the manifest changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "classify/classifier.h"
#include "fast/run_stat.h"
#include "fast/driver.h"
#include "interface/preprocess.h"
#include "test_page.h"

namespace kvpre {
namespace {

using test::TestPage;

// FNV-1a over every byte of every row, in row order.
std::uint64_t PageHash(const TestPage &page) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int y = 0; y < page.Height(); ++y)
        for (int b = 0; b < page.RowBytes(); ++b) {
            hash ^= page.Row(y)[b];
            hash *= 0x100000001b3ull;
        }
    return hash;
}

// A page of strokes and specks with three regions: two that overlap and
// one 8 pixels wide that the driver skips.
TestPage GoldenPage(std::uint32_t seed) {
    std::mt19937 random(seed);
    TestPage page(70, 41);
    std::bernoulli_distribution speck(0.002 * seed);
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < 8 * page.RowBytes(); ++x)
            if (speck(random)) page.Set(x, y);
    for (int i = 0; i < 60; ++i) {
        const int x = static_cast<int>(random() % 320);
        const int y = static_cast<int>(random() % 64);
        static const int base[] = {0, 1, 3, 4, 6};
        const int thick = base[seed] + static_cast<int>(random() % 2);
        if (i % 2)
            page.Fill(x, y, std::min(328, x + 5 + static_cast<int>(random() % 30)), std::min(70, y + thick));
        else
            page.Fill(x, y, std::min(328, x + thick), std::min(70, y + 5 + static_cast<int>(random() % 30)));
    }
    page.AddRegion(3, 2, 301, 61);
    page.AddRegion(101, 9, 203, 69);
    page.AddRegion(40, 0, 48, 70);
    return page;
}

enum class Path { Exported, Plain, Fast };

std::string Manifest(Path path) {
    std::ostringstream text;
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        const TestPage original = GoldenPage(seed);
        {
            TestPage page(original);
            const std::int32_t type = path == Path::Exported ? ImageType(page.Image())
                                      : path == Path::Plain  ? ClassifyPage(*page.Image())
                                                             : ClassifyPageFast(*page.Image());
            text << "page " << seed << " imagetype " << type << "\n";
        }
        for (std::int32_t type : {-1, 0, 1, 2, 3, 4, 7}) {
            TestPage page(original);
            const std::int32_t result = path == Path::Exported ? PreProcess(page.Image(), type)
                                        : path == Path::Plain  ? PreProcessPage(*page.Image(), type)
                                                               : PreProcessPageFast(*page.Image(), type);
            char hash[17];
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(PageHash(page)));
            text << "page " << seed << " class " << type << " result " << result << " hash " << hash << "\n";
        }
    }
    return text.str();
}

std::string CheckedIn() {
    std::ifstream file(KVPRE32_GOLDEN_MANIFEST);
    std::ostringstream text;
    std::string line;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#') text << line << "\n";
    return text.str();
}

TEST(Golden, WholePageHashesMatchTheManifest) {
    const std::string expected = CheckedIn();
    // The plain path's lines, to review and check in when the manifest is new.
    if (expected.empty()) std::printf("%s", Manifest(Path::Plain).c_str());
    ASSERT_FALSE(expected.empty()) << "no manifest at " << KVPRE32_GOLDEN_MANIFEST;
#if defined(KVPRE32_PLAIN_PATH)
    RecordProperty("exported_path", "plain");
#else
    RecordProperty("exported_path", "fast");
#endif
    EXPECT_EQ(Manifest(Path::Exported), expected) << "exported path";
    EXPECT_EQ(Manifest(Path::Plain), expected) << "plain path";
    EXPECT_EQ(Manifest(Path::Fast), expected) << "fast path";
}

}  // namespace
}  // namespace kvpre

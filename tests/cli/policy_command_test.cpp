// kvpre and the correction policy: the default decides by the page's
// resolution, --policy library is the library's behaviour bit for bit,
// --class still forces a class, and classify --json shows both choices.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "reference.h"
#include "test_support.h"

namespace {

using kvtest::InkPage;
using kvtest::RunKvpre;

// Strokes with specks at the given resolution: the kind of page on which
// the policy and the library part ways.
InkPage Specked(unsigned seed, double xdpi, double ydpi, int width = 240, int height = 160) {
    InkPage page = kvtest::PatternPage(width, height, seed);
    // One speck for every 150 pixels: 240 x 160 gives 256. Specks may fall on each other or on a
    // stroke, so fewer pixels may change.
    for (int i = 0; i < width * height / 150; ++i) {
        // Unsigned arithmetic wraps without harm, and the position depends on seed and i alone, so
        // a page is the same in every run. Seed 1 with i = 0 gives n = 7919, which is x = 239 and
        // y = 31 on the default size.
        const unsigned n = seed * 7919u + static_cast<unsigned>(i) * 104729u;
        // Without the division by 251, n % 240 and n % 160 would always agree modulo 80, and the
        // specks would line up on a few diagonals.
        page.Set(static_cast<int>(n % static_cast<unsigned>(width)),
                 static_cast<int>((n / 251u) % static_cast<unsigned>(height)));
    }
    // The resolution plays no part in drawing: one seed gives the same pixels at every dpi, so
    // only the policy can make the results differ.
    page.xdpi = xdpi;
    page.ydpi = ydpi;
    return page;
}

class PolicyCommandTest : public ::testing::Test {
  protected:
    kvtest::TempDir dir;
};

TEST_F(PolicyCommandTest, DefaultIsThePolicyAndLibraryIsTheLibrary) {
    struct Case {
        double xdpi, ydpi;
    };
    // Six resolutions, three seeds and three ways to name the policy make 54 runs, all writing the
    // same out.tif.
    const Case cases[] = {{200, 200}, {300, 300}, {400, 400}, {600, 600}, {204, 196}, {204, 98}};
    int differ = 0;
    for (const Case &c : cases) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            const InkPage page = Specked(seed, c.xdpi, c.ydpi);
            SCOPED_TRACE(std::to_string(c.xdpi) + " x " + std::to_string(c.ydpi) + " seed " +
                         std::to_string(seed));
            kvtest::WriteTiffDirect(dir.Path("in.tif"), {page}, COMPRESSION_NONE, false);
            for (const char *policy : {"", "auto", "library"}) {
                std::vector<std::string> args = {"correct", dir.Path("in.tif"), "-o", dir.Path("out.tif"),
                                                 "--force"};
                // The empty name leaves the option out, which is how the default gets tested.
                if (*policy != '\0') args.insert(args.end(), {"--policy", policy});
                const auto run = RunKvpre(args);
                ASSERT_EQ(run.status, 0) << run.err;
                // With nullptr CorrectDirect calls ImageType and PreProcess and never loads the
                // policy library.
                const char *expectedPolicy = std::string(policy) == "library" ? nullptr : "auto";
                const InkPage expected = kvtest::CorrectDirect(page, -1, {}, expectedPolicy).page;
                EXPECT_EQ(kvtest::ReadTiffDirect(dir.Path("out.tif"))[0].page, expected) << policy;
            }
            // Counts the pages on which policy and library disagree. If there were none, the
            // comparisons above would pass even if --policy were ignored.
            differ += kvtest::CorrectDirect(page).page != kvtest::CorrectDirect(page, -1, {}, nullptr).page;
        }
    }
    EXPECT_GT(differ, 0);  // the default is not the library's behaviour in disguise
}

TEST_F(PolicyCommandTest, WithoutAResolutionOrWithAClassTheLibraryDecides) {
    const InkPage page = Specked(4, 600, 600);
    InkPage bare = page;
    // Only the copy loses its resolution; page keeps 600 dpi for the TIFF half of the test.
    bare.xdpi = bare.ydpi = 0;
    kvtest::WriteFile(dir.Path("bare.pbm"), kvtest::MakePbm({bare}));  // PBM carries no resolution
    auto run = RunKvpre({"correct", dir.Path("bare.pbm"), "-o", dir.Path("out.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kvtest::ReadFile(dir.Path("out.pbm")),
              kvtest::MakePbm({kvtest::CorrectDirect(bare, -1, {}, nullptr).page}));

    kvtest::WriteTiffDirect(dir.Path("in.tif"), {page}, COMPRESSION_NONE, false);
    // --class must win over --policy auto. The reference does the same: a class of 0 or more sends
    // CorrectDirect straight to PreProcess, and 0 is a real class, unlike the default -1.
    for (const int strokeClass : {0, 2, 3}) {
        run = RunKvpre({"correct", dir.Path("in.tif"), "-o", dir.Path("c.tif"), "--force", "--class",
                        std::to_string(strokeClass), "--policy", "auto"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(kvtest::ReadTiffDirect(dir.Path("c.tif"))[0].page,
                  kvtest::CorrectDirect(page, strokeClass).page);
    }
}

TEST_F(PolicyCommandTest, ClassifyJsonShowsTheLibrarysClassAndThePolicysChoice) {
    const InkPage page = Specked(5, 600, 600);
    kvtest::WriteTiffDirect(dir.Path("in.tif"), {page}, COMPRESSION_NONE, false);
    InkPage bare = page;
    bare.xdpi = bare.ydpi = 0;
    kvtest::WriteFile(dir.Path("bare.pbm"), kvtest::MakePbm({bare}));
    // Holds both answers: strokeClass is what ImageType said before anything was corrected,
    // decision is what the policy chose.
    const kvtest::Corrected automatic = kvtest::CorrectDirect(page);
    const KvprePolicyDecision &d = automatic.decision;
    // Stays as it is when none of the three actions below matches, so a new action needs its own
    // line here.
    std::string action = "\"action\":\"nothing\"";
    if (d.action == KvpreActionClass)
        action = "\"action\":\"class\",\"class\":" + std::to_string(d.applyClass);
    if (d.action == KvpreActionClassTwice)
        action = "\"action\":\"class_twice\",\"class\":" + std::to_string(d.applyClass);
    if (d.action == KvpreActionSpecks)
        action = "\"action\":\"specks\",\"radius\":" + std::to_string(d.speckRadius);
    // Serves for bare.pbm too: its pixels are the same, and ImageType is given no resolution.
    const std::string library = std::to_string(automatic.strokeClass);
    struct Case {
        std::vector<std::string> args;
        std::string policy;
    };
    // The last two cases differ only in the name: without a resolution, auto also reports a null
    // class_300dpi and applies the library's class.
    const Case cases[] = {
        {{"classify", "--json", dir.Path("in.tif")},
         "\"policy\":{\"name\":\"auto\",\"class_300dpi\":" + std::to_string(d.measuredClass) + "," + action +
             "}"},
        {{"classify", "--json", "--policy", "library", dir.Path("in.tif")},
         "\"policy\":{\"name\":\"library\",\"class_300dpi\":null,\"action\":\"class\",\"class\":" + library +
             "}"},
        {{"classify", "--json", dir.Path("bare.pbm")},
         "\"policy\":{\"name\":\"auto\",\"class_300dpi\":null,\"action\":\"class\",\"class\":" + library +
             "}"},
    };
    for (const Case &c : cases) {
        const auto run = RunKvpre(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The name that follows tells the library's own class from the one inside the policy
        // object, which ends with its class.
        EXPECT_NE(run.out.find(",\"class\":" + library + ",\"name\":"), std::string::npos) << run.out;
        // The closing brace and newline pin the policy object to the end of the JSON line.
        EXPECT_NE(run.out.find("," + c.policy + "}\n"), std::string::npos)
            << run.out << "\nwanted " << c.policy;
    }
    // Makes sure the first case compared a class that was really measured, not a -1 printed on
    // both sides.
    EXPECT_NE(d.measuredClass, -1);
}

TEST_F(PolicyCommandTest, VerboseLineNamesWhatWasAppliedAndBadNamesAreRefused) {
    kvtest::WriteTiffDirect(dir.Path("in.tif"), {Specked(6, 200, 200)}, COMPRESSION_NONE, false);
    auto run = RunKvpre({"correct", "-v", "--policy=library", dir.Path("in.tif"), "-o", dir.Path("o.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The verbose line goes to stderr even when the run succeeds.
    EXPECT_NE(run.err.find(", library: class "), std::string::npos) << run.err;
    for (const char *command : {"classify", "correct"}) {
        run = RunKvpre({command, "--policy", "fast", dir.Path("in.tif"), "-o", dir.Path("p.tif")});
        EXPECT_EQ(run.status, 2);
        // rfind from position 0 is a prefix test: the message must come first, but more text may
        // follow it.
        EXPECT_EQ(run.err.rfind("kvpre: --policy wants auto or library, not 'fast'\n", 0), 0u) << run.err;
    }
}

}  // namespace

// The command line: what is accepted, and a clear message for what is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// Gives argument lists straight to kvtool::ParseOptions, so no kvpre process runs here. One test
// walks a table of lines that must throw UsageError and compares the whole message, so rewording a
// message means changing the table as well. The other parses good lines and checks the fields of
// the returned Options. The argument lists start at the command, with no program name in front.
struct BadLine {
    std::vector<std::string> args;
    const char *message;
};

TEST(OptionsTest, UsageErrorsSayWhatIsWrong) {
    // Near misses are paired on purpose: an option nobody knows and one that belongs to the other
    // command get different messages, and c.tif and ./c.tif must count as one file. For
    // --region=9,0,9,5 left and right are both 9, so the width is 0 and the region is empty. In
    // "--region", "-1,2,3,4" the dash does not start a new option: the text is taken as the value
    // and then refused.
    const BadLine cases[] = {
        {{}, "no command given (classify or correct)"},
        {{"fix", "a.tif"}, "unknown command 'fix' (classify or correct)"},
        {{"classify"}, "classify needs at least one input file"},
        {{"classify", "--frobnicate", "a.tif"}, "unknown option '--frobnicate'"},
        {{"classify", "--force", "a.tif"}, "--force is not an option of classify"},
        {{"correct", "a.tif"}, "correct needs -o OUT or --out-dir DIR"},
        {{"correct", "a.tif", "b.tif", "-o", "c.tif"}, "-o takes one input; for 2 files use --out-dir DIR"},
        {{"correct", "a.tif", "-o", "c.jpg"},
         "cannot tell the format of 'c.jpg' from its name: use .tif, .pbm or .png, or --format"},
        {{"correct", "a.tif", "-o", "c.tif", "--out-dir", "d"}, "give either -o or --out-dir, not both"},
        {{"correct", "a.tif", "-o", "c.tif", "--class", "5"},
         "--class wants a whole number from 0 to 4, not '5'"},
        {{"correct", "a.tif", "-o", "c.tif", "--class", "2x"},
         "--class wants a whole number from 0 to 4, not '2x'"},
        {{"correct", "a.tif", "-o", "c.tif", "--region", "1,2,3"},
         "--region wants L,T,R,B: four pixel coordinates, not '1,2,3'"},
        {{"correct", "a.tif", "-o", "c.tif", "--region", "-1,2,3,4"},
         "--region wants L,T,R,B: four pixel coordinates, not '-1,2,3,4'"},
        {{"correct", "a.tif", "-o", "c.tif", "--region=9,0,9,5"},
         "--region 9,0,9,5 is empty: right must be above left and bottom above top"},
        {{"correct", "a.tif", "-o", "c.tif", "--diff"}, "--diff wants a value"},
        {{"correct", "a.tif", "-o", "c.tif", "--diff", "c.tif"},
         "the corrected page and the --diff picture cannot be the same file"},
        {{"correct", "a.tif", "-o", "c.tif", "--diff", "./c.tif"},
         "the corrected page and the --diff picture cannot be the same file"},
        {{"correct", "a.tif", "-o", "-", "--diff", "-"},
         "the corrected page and the --diff picture cannot both go to stdout"},
        {{"correct", "a.tif", "b.tif", "--out-dir", "d", "--diff", "x.png"}, "--diff takes one input"},
        {{"correct", "-", "--out-dir", "d"}, "stdin has no file name to keep in --out-dir: use -o OUT"},
        {{"classify", "-", "-"}, "stdin ('-') can be read only once"},
        {{"classify", "--threshold", "0", "a.png"},
         "--threshold wants a whole number from 1 to 255, not '0'"},
        {{"classify", "-q", "-v", "a.png"}, "--quiet and --verbose contradict each other"},
        {{"classify", "--json=yes", "a.png"}, "--json takes no value"},
        {{"correct", "a.tif", "-o", "b.tif", "--compression", "lzw"},
         "--compression wants g4, g3, packbits or none, not 'lzw'"},
    };
    for (const BadLine &line : cases) {
        try {
            // Returning at all is the failure. It is recorded without leaving the loop, so the
            // remaining lines are still tried.
            kvtool::ParseOptions(line.args);
            ADD_FAILURE() << "accepted: " << ::testing::PrintToString(line.args);
        } catch (const kvtool::UsageError &error) {
            EXPECT_EQ(std::string(error.what()), line.message) << ::testing::PrintToString(line.args);
        }
    }
}

TEST(OptionsTest, OptionsGoAnywhereAndDashIsAFile) {
    // One line mixes the ways to give a value: as the next argument, after an equals sign, and
    // joined to the short option as in -o-. The lone dash between them is an input.
    const kvtool::Options options =
        kvtool::ParseOptions({"correct", "--region", "0,0,10,10", "-", "-o-", "--format=pbm",
                              "--region=5,5,20,30", "-v", "--class", "3"});
    EXPECT_EQ(options.command, kvtool::Command::Correct);
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"-"}));
    EXPECT_EQ(options.outPath, "-");
    // A repeated --region adds to the list instead of replacing it. This must be an ASSERT,
    // because regions[1] is read next.
    ASSERT_EQ(options.regions.size(), 2u);
    EXPECT_EQ(options.regions[1].left, 5);
    EXPECT_EQ(options.regions[1].bottom, 30);
    EXPECT_EQ(options.strokeClass, 3);
    EXPECT_EQ(options.format, kvtool::Format::Pbm);
    EXPECT_TRUE(options.verbose);
    // After -- even -x is a file name.
    EXPECT_EQ(kvtool::ParseOptions({"classify", "--", "-x", "-"}).inputs,
              (std::vector<std::string>{"-x", "-"}));
    EXPECT_EQ(kvtool::ParseOptions({"--version"}).command, kvtool::Command::Version);
    // --help wins although a command and an input came before it.
    EXPECT_EQ(kvtool::ParseOptions({"classify", "x", "--help"}).command, kvtool::Command::Help);
}

}  // namespace

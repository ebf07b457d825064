// The kvpre binary as a user meets it: exit status, one line per failure,
// the output rules (no overwrite without --force, never over an input, no
// half-written file), stdin and stdout, multi-page files and regions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "reference.h"
#include "test_support.h"

namespace {

using kvtest::InkPage;
using kvtest::RunKvpre;

// Tests call this again with the same arguments to rebuild the page a fixture file was made from,
// so PatternPage has to give the same ink for the same seed and size. The 200 dpi set here is what
// the TIFF inputs carry and what the JSON, resolution and PNG header checks expect.
InkPage Heavy(unsigned seed, int width = 120, int height = 90) {
    InkPage page = kvtest::PatternPage(width, height, seed);
    page.xdpi = page.ydpi = 200;
    return page;
}

// GoogleTest builds a new fixture object for each test, so each starts with its own folder holding
// exactly a.tif and b.pbm. Tests that compare folder listings count on those two entries.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One 120 x 90 page at 200 dpi. Changing its seed or size means changing the literal sizes
        // in the JSON and region tests as well.
        kvtest::WriteTiffDirect(dir.Path("a.tif"), {Heavy(1)}, COMPRESSION_CCITTFAX4, false);
        // The width of 77 is deliberately not a multiple of 8: a packed PBM row takes 10 bytes
        // with 3 padding bits, so the pixels take 10 * 41 = 410 bytes, a figure the truncation
        // message below repeats.
        kvtest::WriteFile(dir.Path("b.pbm"), kvtest::MakePbm({Heavy(2, 77, 41)}));
    }
    kvtest::TempDir dir;
};

TEST_F(CommandTest, HelpVersionAndUsageErrors) {
    const auto help = RunKvpre({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: kvpre classify"), std::string::npos);
    const auto version = RunKvpre({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind(text, 0) can match only at position 0, so comparing it with 0 is a starts-with test.
    // The rest of the version stays free to change.
    EXPECT_EQ(version.out.rfind("kvpre 1.", 0), 0u);
    // A command line that cannot be carried out gives status 2 and a hint on a second line. Status
    // 1 is for files that fail once the work has started.
    const auto usage = RunKvpre({"correct", dir.Path("a.tif")});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err,
              "kvpre: correct needs -o OUT or --out-dir DIR\nTry 'kvpre --help' for more information.\n");
    EXPECT_EQ(usage.out, "");
}

TEST_F(CommandTest, ClassifyPrintsEveryPageInTextAndJson) {
    kvtest::WriteTiffDirect(dir.Path("two.tif"), {Heavy(3), Heavy(4, 64, 64)}, COMPRESSION_PACKBITS, true);
    const auto text = RunKvpre({"classify", dir.Path("a.tif"), dir.Path("two.tif")});
    ASSERT_EQ(text.status, 0) << text.err;
    // The expected class is computed through CorrectDirect and not written as a number, so the
    // test compares the program with that result and does not pin the measurement itself.
    const int a = kvtest::CorrectDirect(Heavy(1)).strokeClass;
    EXPECT_EQ(text.out.rfind(dir.Path("a.tif") + " page 1: class " + std::to_string(a) + " (", 0), 0u)
        << text.out;
    EXPECT_NE(text.out.find("two.tif page 2: class"), std::string::npos);
    // One line for the single page of a.tif and two for two.tif make three, which also rules out
    // headings or blank lines.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 3);

    // The bytes of a.tif arrive on stdin, so the record names its file "-". The compared prefix
    // stops at the opening quote of the class name, leaving its wording and the measured values
    // open.
    const auto json = RunKvpre({"classify", "--json", "-"}, kvtest::ReadFile(dir.Path("a.tif")));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(
        json.out.rfind("{\"file\":\"-\",\"page\":1,\"width\":120,\"height\":90,\"dpi\":[200,200],\"class\":" +
                           std::to_string(a) + ",\"name\":\"",
                       0),
        0u)
        << json.out;
    EXPECT_NE(json.out.find(",\"h\":"), std::string::npos);
    EXPECT_NE(json.out.find(",\"v\":"), std::string::npos);
}

// Every kind of bad input: one line on stderr naming file and reason, the
// other files still done, exit status 1.
TEST_F(CommandTest, BadFilesAreReportedOneLineEachAndTheRestIsProcessed) {
    kvtest::WriteFile(dir.Path("empty.tif"), "");
    // The explicit length of 4 keeps the NUL that a plain C string would end at. These four bytes
    // are a valid little-endian TIFF signature, and the following 0x7f bytes form a directory
    // offset far past the 64-byte file, so the file is recognised as TIFF and then found corrupt,
    // not rejected as an unknown type.
    kvtest::WriteFile(dir.Path("garbage.tif"), std::string("II*\0", 4) + std::string(60, '\x7f'));
    const std::string whole = kvtest::ReadFile(dir.Path("a.tif"));
    // The header "P4\n77 41\n" takes 9 bytes, so cutting at 300 leaves 291 bytes of pixels out of
    // the 410 needed, the two numbers in the expected message.
    kvtest::WriteFile(dir.Path("truncated.pbm"), kvtest::ReadFile(dir.Path("b.pbm")).substr(0, 300));
    // Colour type 2 is RGB, so six samples make two pixels. The next file uses type 0, grayscale,
    // whose message must also mention --threshold because that option can rescue it.
    kvtest::WriteFile(dir.Path("photo.png"), kvtest::MakePng(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}));
    kvtest::WriteFile(dir.Path("gray.png"), kvtest::MakePng(2, 1, 8, 0, {{1, 2}}));
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"missing.tif", "cannot open: No such file or directory"},
        {"empty.tif", "empty file"},
        {"garbage.tif", "corrupt TIFF"},
        {"truncated.pbm", "truncated PBM: 291 of 410 bytes of pixels"},
        {"photo.png", "8-bit colour PNG image; kvpre works on bilevel (1-bit) images"},
        {"gray.png",
         "8-bit grayscale PNG image; kvpre works on bilevel (1-bit) images (--threshold N binarises 8-bit "
         "gray)"},
    };
    // A good file comes first and another last, with the bad ones between them, so a run that gave
    // up at the first failure would miss b.pbm.
    std::vector<std::string> args = {"correct", "--out-dir", dir.Path("out"), dir.Path("a.tif")};
    for (const auto &[name, reason] : bad) args.push_back(dir.Path(name));
    args.push_back(dir.Path("b.pbm"));
    ::mkdir(dir.Path("out").c_str(), 0755);
    const auto run = RunKvpre(args);
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines;
    // Splits stderr at each newline. Text after the last newline would not be collected, so a
    // message without its line end shows up as a wrong count below.
    for (std::size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(run.err.substr(start, end - start));
    }
    // This has to be an ASSERT: the loop after it indexes lines by the position in bad, and a
    // shorter vector would be read past its end.
    ASSERT_EQ(lines.size(), bad.size()) << run.err;
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // The messages must come in argument order, since line i is matched with bad[i]. Only the
        // start is compared, which lets a reason such as "corrupt TIFF" carry further detail.
        EXPECT_EQ(lines[i].rfind("kvpre: " + dir.Path(bad[i].first) + ": " + bad[i].second, 0), 0u)
            << lines[i];
    }
    EXPECT_EQ(kvtest::ReadTiffDirect(dir.Path("out/a.tif"))[0].page, kvtest::CorrectDirect(Heavy(1)).page);
    // Only the two good files, and no temporary files, in the output folder.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path("out")) == std::filesystem::directory_iterator(),
              false);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.Path("out")))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before being compared. The
    // exact list also catches a stray output for any bad input.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.tif", "b.pbm"}));
}

TEST_F(CommandTest, ExistingOutputsNeedForceAndInputsAreNeverOverwritten) {
    // The contents are not an image, so any write to the file, even a partial one, would show in
    // the comparison after the refusal.
    kvtest::WriteFile(dir.Path("out.tif"), "precious");
    auto run = RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("out.tif")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kvpre: " + dir.Path("a.tif") + ": " + dir.Path("out.tif") + " exists (--force replaces it)\n");
    EXPECT_EQ(kvtest::ReadFile(dir.Path("out.tif")), "precious");

    run = RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("out.tif"), "--force"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kvtest::ReadTiffDirect(dir.Path("out.tif"))[0].page, kvtest::CorrectDirect(Heavy(1)).page);

    // The input itself, under another name, through a hard link: refused
    // even with --force, and left exactly as it was.
    const std::string input = kvtest::ReadFile(dir.Path("a.tif"));
    ASSERT_EQ(::link(dir.Path("a.tif").c_str(), dir.Path("alias.tif").c_str()), 0);
    // Comparing path strings would catch only the first of these targets. The second spells the
    // same path differently, and the third is another directory entry for the same inode. In all
    // three cases the message names the input as it was given, not the target.
    for (const std::string &target : {dir.Path("a.tif"), dir.path() + "/./a.tif", dir.Path("alias.tif")}) {
        run = RunKvpre({"correct", dir.Path("a.tif"), "-o", target, "--force"});
        EXPECT_EQ(run.status, 1) << target;
        EXPECT_EQ(run.err, "kvpre: " + dir.Path("a.tif") + ": refusing to write over the input file " +
                               dir.Path("a.tif") + "\n");
    }
    // The picture path is guarded like the main output. x.tif would be a legitimate target, but it
    // must not appear either: one forbidden output stops the whole job before anything is left on
    // disk.
    run = RunKvpre(
        {"correct", dir.Path("a.tif"), "-o", dir.Path("x.tif"), "--diff", dir.Path("a.tif"), "--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(kvtest::Exists(dir.Path("x.tif")));
    EXPECT_EQ(kvtest::ReadFile(dir.Path("a.tif")), input);
    // --out-dir onto the input's own folder.
    run = RunKvpre({"correct", dir.Path("a.tif"), "--out-dir", dir.path(), "--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(kvtest::ReadFile(dir.Path("a.tif")), input);
}

TEST_F(CommandTest, AFailedWriteLeavesNoFileBehind) {
    const std::vector<std::string> before = dir.List();
    // The TestHooks build reads KVPRE_TEST_FAIL_WRITE and makes the write fail as if the disk were
    // full. A picture is requested too, so the listing check covers both outputs.
    auto run =
        RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("new.tif"), "--diff", dir.Path("new.png")}, "",
                 {"KVPRE_TEST_FAIL_WRITE=1"}, kvtest::Build::TestHooks);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kvpre: " + dir.Path("a.tif") + ": cannot write " + dir.Path("new.tif") +
                           ": No space left on device\n");
    EXPECT_EQ(dir.List(), before);  // neither the output nor a temporary file

    // Replacing with --force: the old file survives a failed write whole.
    kvtest::WriteFile(dir.Path("old.tif"), "old contents");
    run = RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("old.tif"), "--force"}, "",
                   {"KVPRE_TEST_FAIL_WRITE=1"}, kvtest::Build::TestHooks);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(kvtest::ReadFile(dir.Path("old.tif")), "old contents");
    // The one extra entry is old.tif, written by the test itself: 2 files before, 3 now. A fourth
    // would be a leftover temporary file.
    EXPECT_EQ(dir.List().size(), before.size() + 1);

    // A folder that cannot be written into.
    if (::geteuid() != 0) {
        ::mkdir(dir.Path("locked").c_str(), 0555);
        // The folder has mode 0555, which root may write into regardless, hence the user check
        // around this case.
        run = RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("locked/x.tif")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kvpre: " + dir.Path("a.tif") + ": cannot write " + dir.Path("locked/x.tif") +
                               ": Permission denied\n");
    }
    // With -o a missing parent folder is an error. Only --out-dir creates folders, as
    // OutDirKeepsNamesAndFormatChangesTheExtension checks.
    run = RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("nowhere/x.tif")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kvpre: " + dir.Path("a.tif") + ": cannot write " + dir.Path("nowhere/x.tif") +
                           ": No such file or directory\n");
}

TEST_F(CommandTest, AKillDuringTheWriteLeavesNoFileBehind) {
    const std::vector<std::string> before = dir.List();
    // The "stall" value holds the process in the middle of its write, so the signal arrives while
    // the temporary file exists. StartKvpre returns without waiting, and WaitKvpre must collect
    // the process later.
    const int pid = kvtest::StartKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("new.tif")},
                                       {"KVPRE_TEST_FAIL_WRITE=stall"}, kvtest::Build::TestHooks);
    std::vector<std::string> during;
    // Polls every 10 ms for at most about 10 seconds, and stops once the listing has grown beyond
    // the fixture's two files. during starts empty, so at least one listing is taken.
    for (int i = 0; i < 1000 && during.size() <= before.size(); ++i) {
        ::usleep(10000);
        during = dir.List();
    }
    ::kill(pid, SIGTERM);
    // A process ended by a signal is reported the way a shell does it, 128 plus the signal number:
    // 143 for SIGTERM. SIGTERM can be caught, which is what makes removing the temporary file
    // possible at all.
    EXPECT_EQ(kvtest::WaitKvpre(pid), 128 + SIGTERM);
    // The half-written temporary file was there, hidden, beside the target.
    ASSERT_EQ(during.size(), before.size() + 1);
    // Index 0 relies on List giving names in sorted order with hidden ones included: '.' sorts
    // before the 'a' and 'b' of the fixture files.
    EXPECT_EQ(during[0].rfind(".new.tif.kvpre-", 0), 0u) << during[0];
    EXPECT_EQ(dir.List(), before);
}

TEST_F(CommandTest, NewFilesGetTheUsualPermissions) {
    const auto run = RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("new.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(::stat(dir.Path("new.tif").c_str(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
    // the whole process, so no file should be created between the two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this expects 0644. A file first created under a private mode such as
    // 0600 and then renamed would fail here unless its mode were widened.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(CommandTest, StdinToStdoutGivesWhatFilesGive) {
    const std::string pbm = kvtest::ReadFile(dir.Path("b.pbm"));
    const auto piped = RunKvpre({"correct", "-", "-o", "-"}, pbm);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const auto viaFiles = RunKvpre({"correct", dir.Path("b.pbm"), "-o", dir.Path("c.pbm")});
    ASSERT_EQ(viaFiles.status, 0) << viaFiles.err;
    EXPECT_EQ(piped.out, kvtest::ReadFile(dir.Path("c.pbm")));  // stdout keeps the input's format
    // Seed and size must match those of b.pbm in SetUp, as this is the same page rebuilt without
    // its resolution.
    InkPage bare = Heavy(2, 77, 41);
    bare.xdpi = bare.ydpi = 0;  // PBM carries no resolution: the library's behaviour
    EXPECT_EQ(piped.out, kvtest::MakePbm({kvtest::CorrectDirect(bare).page}));

    const auto asPng = RunKvpre({"correct", "-", "-o", "-", "--format", "png"}, pbm);
    ASSERT_EQ(asPng.status, 0);
    // Byte 0 of a PNG signature is 0x89, and the letters follow at bytes 1 to 3.
    EXPECT_EQ(asPng.out.substr(1, 3), "PNG");
}

TEST_F(CommandTest, MultiPageTiffStaysMultiPageAndEachPageIsCorrectedOnItsOwn) {
    // Three different shapes, so pages that were mixed up or given the size of the first one could
    // not compare equal.
    const std::vector<InkPage> pages = {Heavy(5), Heavy(6, 50, 200), Heavy(7, 300, 40)};
    kvtest::WriteTiffDirect(dir.Path("fax.tif"), pages, COMPRESSION_CCITTFAX3, true);
    auto run =
        RunKvpre({"correct", dir.Path("fax.tif"), "-o", dir.Path("out.tif"), "--diff", dir.Path("diff.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = kvtest::ReadTiffDirect(dir.Path("out.tif"));
    ASSERT_EQ(out.size(), 3u);
    std::set<int> classes;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const kvtest::Corrected expected = kvtest::CorrectDirect(pages[i]);
        classes.insert(expected.strokeClass);
        EXPECT_EQ(out[i].page, expected.page) << "page " << i + 1;
        // The input was Group 3, so this shows that the output is written as Group 4 and does not
        // inherit the compression of the source.
        EXPECT_EQ(out[i].compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(out[i].photometric, PHOTOMETRIC_MINISBLACK);  // as it came in
        EXPECT_EQ(out[i].page.xdpi, 200);
    }
    EXPECT_GT(classes.size(), 1u);  // pages measured on their own, not as one
    const auto diff = kvtest::ReadPngRgb(dir.Path("diff.png"));
    // The pages are stacked in one picture as wide as the widest page, 300, with a 16-pixel gap
    // between neighbours: 90 + 200 + 40 plus two gaps gives 362 rows.
    EXPECT_EQ(diff.width, 300);
    EXPECT_EQ(diff.height, 90 + 200 + 40 + 2 * 16);

    // The page count makes PNG impossible here, and the run must fail as a whole: writing just the
    // first page would lose two pages silently.
    run = RunKvpre({"correct", dir.Path("fax.tif"), "-o", dir.Path("out.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kvpre: " + dir.Path("fax.tif") +
                           ": a PNG file holds one page, this document has 3 (write TIFF or PBM)\n");
    EXPECT_FALSE(kvtest::Exists(dir.Path("out.png")));
}

TEST_F(CommandTest, DiffPictureShowsKeptRemovedAndAddedInk) {
    // Two classes far apart are used so that the picture is checked under different corrections,
    // each of which must change at least one pixel.
    for (const int strokeClass : {0, 4}) {
        const std::string diff = dir.Path("d" + std::to_string(strokeClass) + ".png");
        const auto run = RunKvpre({"correct", dir.Path("a.tif"), "-o",
                                   dir.Path("c" + std::to_string(strokeClass) + ".pbm"), "--class",
                                   std::to_string(strokeClass), "--diff", diff});
        ASSERT_EQ(run.status, 0) << run.err;
        const InkPage was = Heavy(1);
        const InkPage now = kvtest::CorrectDirect(was, strokeClass).page;
        const auto rgb = kvtest::ReadPngRgb(diff);
        int changed = 0;
        for (int y = 0; y < was.height; ++y) {
            for (int x = 0; x < was.width; ++x) {
                const std::uint8_t *p = rgb.At(x, y);
                const bool a = was.At(x, y), b = now.At(x, y);
                // a is ink before and b ink after. Kept ink is black (0,0,0), removed ink red
                // (220,0,0), added ink blue (0,60,255) and untouched paper white (255,255,255).
                // For a removed pixel a is true and b false, so the three choices give 220, 0 and
                // 0.
                const int expected[3] = {a && !b    ? 220
                                         : !a && !b ? 255
                                                    : 0,
                                         !a && !b  ? 255
                                         : !a && b ? 60
                                                   : 0,
                                         !a ? 255 : 0};
                // ASSERT stops at the first wrong pixel, as a shifted picture could otherwise
                // print thousands of failures for the 10,800 pixels of the page.
                ASSERT_EQ(std::vector<int>(p, p + 3), std::vector<int>(expected, expected + 3))
                    << x << "," << y;
                changed += a != b;
            }
        }
        // Without this the test would also pass for a correction that did nothing, having checked
        // only black and white.
        EXPECT_GT(changed, 0);
    }
}

// The picture in the format its name says, the same pixels either way;
// --verbose counts what it shows.
TEST_F(CommandTest, DiffFollowsItsExtensionAndVerboseCountsTheChanges) {
    auto run = RunKvpre({"correct", "--verbose", "--class", "4", dir.Path("a.tif"), "-o", dir.Path("c.pbm"),
                         "--diff", dir.Path("d.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The same job again with a PNG picture, to be compared pixel by pixel with the TIFF one. It
    // has its own output name because an existing file would be refused without --force.
    ASSERT_EQ(RunKvpre({"correct", "--class", "4", dir.Path("a.tif"), "-o", dir.Path("c2.pbm"), "--diff",
                        dir.Path("d.png")})
                  .status,
              0);
    EXPECT_EQ(kvtest::ReadFile(dir.Path("d.tif")).substr(0, 4), std::string("II*\0", 4));
    TIFF *tif = TIFFOpen(dir.Path("d.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // TIFFGetField takes untyped variable arguments and stores these two tags as 16-bit values, so
    // the variables must have exactly that width.
    std::uint16_t samples = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    const InkPage was = Heavy(1);
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(was.width * was.height));
    // The top-left orientation puts row 0 at the top, matching the y * width + x indexing below.
    // The plain TIFFReadRGBAImage would return the rows bottom up. Each pixel comes back packed in
    // one 32-bit word, which TIFFGetR, TIFFGetG and TIFFGetB take apart.
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, static_cast<std::uint32_t>(was.width),
                                        static_cast<std::uint32_t>(was.height), rgba.data(),
                                        ORIENTATION_TOPLEFT, 0),
              1);
    TIFFClose(tif);
    const kvtest::RgbImage png = kvtest::ReadPngRgb(dir.Path("d.png"));
    const InkPage now = kvtest::CorrectDirect(was, 4).page;
    long removed = 0, added = 0;
    for (int y = 0; y < was.height; ++y) {
        for (int x = 0; x < was.width; ++x) {
            const std::uint32_t p = rgba[static_cast<std::size_t>(y * was.width + x)];
            const std::uint8_t *q = png.At(x, y);
            ASSERT_EQ(std::vector<int>({static_cast<int>(TIFFGetR(p)), static_cast<int>(TIFFGetG(p)),
                                        static_cast<int>(TIFFGetB(p))}),
                      std::vector<int>(q, q + 3))
                << x << "," << y;
            // The counts are made from the pages themselves and not from the picture colours, so
            // they check the --verbose figures independently of how the picture is drawn.
            removed += was.At(x, y) && !now.At(x, y);
            added += now.At(x, y) && !was.At(x, y);
        }
    }
    EXPECT_GT(removed, 0);
    EXPECT_NE(run.err.find("class 4 (very thick) as given, " + std::to_string(removed) + " pixels removed, " +
                           std::to_string(added) + " added\n"),
              std::string::npos)
        << run.err;

    // Another image format, an unsupported one and no extension at all. Each is a usage error with
    // status 2, found before any work, so the main output must not exist either.
    for (const char *name : {"d.pbm", "d.jpg", "d"}) {
        run = RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("c3.pbm"), "--diff", dir.Path(name)});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_EQ(run.err.rfind("kvpre: --diff writes PNG or TIFF: name the picture .png or .tif, not '", 0),
                  0u)
            << run.err;
        EXPECT_FALSE(kvtest::Exists(dir.Path("c3.pbm")));
    }
}

// A name with a newline or an escape sequence stays one line, and cannot
// drive the terminal.
TEST_F(CommandTest, ControlCharactersInNamesAreEscaped) {
    // ESC [2J is the terminal sequence that clears the screen. The hex escape in the literal ends
    // at '[' because that is not a hex digit.
    const std::string odd = dir.Path("two\nlines\x1b[2J.tif");
    kvtest::WriteFile(odd, "not an image");
    const auto run = RunKvpre({"classify", odd});
    EXPECT_EQ(run.status, 1);
    // The reason is cut out of the actual message (".tif: " is 6 characters long) and appended to
    // the expected name, so this compares only the part up to the reason: the newline must appear
    // as \n and the escape byte as \x1b.
    EXPECT_EQ(run.err, "kvpre: " + dir.Path("two\\nlines\\x1b[2J.tif") + ": " +
                           run.err.substr(run.err.find(".tif: ") + 6));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Option values are echoed back too, so they need the same escaping as file names. Only the
    // first line is compared, since a usage error adds the hint line.
    const auto usage = RunKvpre({"correct", "--jobs", "x\ty", dir.Path("a.tif"), "-o", dir.Path("o.tif")});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.substr(0, usage.err.find('\n')),
              "kvpre: --jobs wants a whole number from 1 to 256, not 'x\\ty'");
}

// The shipped binary has no test hook: the variable changes nothing.
TEST_F(CommandTest, TheShippedBinaryIgnoresTheWriteHook) {
    // Leaving out the build argument runs the default binary. The variable is the one that makes
    // the TestHooks build fail, yet here the write must succeed.
    const auto run =
        RunKvpre({"correct", dir.Path("a.tif"), "-o", dir.Path("new.tif")}, "", {"KVPRE_TEST_FAIL_WRITE=1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kvtest::ReadTiffDirect(dir.Path("new.tif"))[0].page, kvtest::CorrectDirect(Heavy(1)).page);
}

TEST_F(CommandTest, RegionsLimitTheWorkAndMustFitThePage) {
    // The numbers are left, top, right and bottom, with right and bottom exclusive: 40,50,120,90
    // just reaches the corner of the 120 x 90 page. The two regions overlap in x 40 to 80 and y 50
    // to 60, so ink there must not be corrected twice.
    const std::vector<Region> regions = {Region{16, 8, 80, 60}, Region{40, 50, 120, 90}};
    // -1 stands for no --class option, where the class is measured. 0 and 3 are forced.
    for (const int strokeClass : {-1, 0, 3}) {
        // One region is given as a separate argument and one with '=', so both spellings are
        // covered, as is repeating the option. --force is needed because each round writes r.tif
        // again.
        std::vector<std::string> args = {"correct", dir.Path("a.tif"), "-o",         dir.Path("r.tif"),
                                         "--force", "--region",        "16,8,80,60", "--region=40,50,120,90"};
        if (strokeClass >= 0) args.insert(args.end(), {"--class", std::to_string(strokeClass)});
        const auto run = RunKvpre(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const InkPage expected = kvtest::CorrectDirect(Heavy(1), strokeClass, regions).page;
        EXPECT_EQ(kvtest::ReadTiffDirect(dir.Path("r.tif"))[0].page, expected) << "class " << strokeClass;
        // With a forced class the result must differ both from a whole-page correction and from
        // the untouched page, which proves that the regions limited the work without stopping it.
        if (strokeClass >= 0) {
            EXPECT_NE(expected, kvtest::CorrectDirect(Heavy(1), strokeClass).page);
            EXPECT_NE(expected, Heavy(1));
        }
    }

    // A right edge of 121 is one pixel too far on a page 120 wide. The region is refused, not
    // clipped.
    const auto outside = RunKvpre({"classify", dir.Path("a.tif"), "--region", "0,0,121,10"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.err,
              "kvpre: " + dir.Path("a.tif") + ": region 0,0,121,10 lies outside the 120 x 90 page\n");
}

TEST_F(CommandTest, OutDirKeepsNamesAndFormatChangesTheExtension) {
    ::mkdir(dir.Path("out").c_str(), 0755);
    auto run = RunKvpre(
        {"correct", dir.Path("a.tif"), dir.Path("b.pbm"), "--out-dir", dir.Path("out"), "--format", "png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kvtest::ReadPngHeader(dir.Path("out/a.png")).bitDepth, 1);
    EXPECT_EQ(kvtest::ReadPngHeader(dir.Path("out/b.png")).xppm, 0u);     // PBM has no resolution to keep
    // PNG stores pixels per metre: 200 / 0.0254 = 7874.02, rounded to 7874.
    EXPECT_EQ(kvtest::ReadPngHeader(dir.Path("out/a.png")).xppm, 7874u);  // 200 dpi

    // Both arguments lead to the name x/a.tif, so the second result would land on the first. The
    // clash counts as a usage error, status 2.
    run = RunKvpre({"correct", dir.Path("a.tif"), dir.Path("out/../a.tif"), "--out-dir", dir.Path("x")});
    EXPECT_EQ(run.status, 2);
    // A missing folder is made, with its parents; a file in the way is an error.
    run = RunKvpre({"correct", dir.Path("a.tif"), "--out-dir", dir.Path("new/deeper/")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kvtest::ReadTiffDirect(dir.Path("new/deeper/a.tif"))[0].page,
              kvtest::CorrectDirect(Heavy(1)).page);
    // b.pbm is a regular file, so no folder of that name can be made. The text after the colon is
    // left open.
    run = RunKvpre({"correct", dir.Path("a.tif"), "--out-dir", dir.Path("b.pbm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("kvpre: " + dir.Path("b.pbm") + ": cannot make the folder: ", 0), 0u) << run.err;
}

// --jobs changes how the work is spread, never what comes out: the same
// bytes in every file and the same messages in the same order.
TEST_F(CommandTest, JobsGiveWhatOneThreadGives) {
    kvtest::WriteTiffDirect(dir.Path("fax.tif"),
                            {Heavy(11), Heavy(12, 90, 150), Heavy(13), Heavy(14, 200, 60)},
                            COMPRESSION_CCITTFAX4, false);
    // Three bytes fall short of the four-byte TIFF signature, so this is reported as an unknown
    // type and not as a corrupt TIFF.
    kvtest::WriteFile(dir.Path("bad.tif"), "II*");
    std::vector<std::string> inputs;
    // The bad file sits among good ones, so its message must keep its place between theirs even
    // when several threads finish out of order.
    for (const char *name : {"a.tif", "bad.tif", "fax.tif", "b.pbm"}) inputs.push_back(dir.Path(name));
    // Widths of 60, 73, 86 and 99 give pages of unequal size, so the jobs do not all take the same
    // time.
    for (int i = 0; i < 4; ++i) {
        const std::string name = "p" + std::to_string(i) + ".pbm";
        kvtest::WriteFile(dir.Path(name),
                          kvtest::MakePbm({Heavy(20 + static_cast<unsigned>(i), 60 + 13 * i, 70)}));
        inputs.push_back(dir.Path(name));
    }
    std::string firstErr;
    // "1" has to come first: its messages, the out1 folder and single1.png are the reference for
    // the later rounds. In its own round those comparisons are trivially true.
    for (const char *jobs : {"1", "4", "16"}) {
        const std::string out = dir.Path(std::string("out") + jobs);
        ::mkdir(out.c_str(), 0755);
        std::vector<std::string> args = {"correct", "--verbose", "--jobs", jobs, "--out-dir", out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        auto run = RunKvpre(args);
        EXPECT_EQ(run.status, 1);
        // Each round writes to its own folder, whose name may appear in the messages. It is
        // replaced by a fixed word so that the texts can be compared. The loop ends because "OUT"
        // does not contain the path.
        for (std::size_t at; (at = run.err.find(out)) != std::string::npos;)
            run.err.replace(at, out.size(), "OUT");
        if (firstErr.empty()) firstErr = run.err;
        EXPECT_EQ(run.err, firstErr) << "--jobs " << jobs;
        for (const char *name : {"a.tif", "fax.tif", "b.pbm", "p0.pbm", "p3.pbm"}) {
            EXPECT_EQ(kvtest::ReadFile(out + "/" + name), kvtest::ReadFile(dir.Path("out1/") + name)) << name;
        }
        // One file: its pages share the threads.
        const std::string single = dir.Path(std::string("single") + jobs + ".tif");
        const std::string diff = dir.Path(std::string("single") + jobs + ".png");
        run = RunKvpre({"correct", "--jobs", jobs, dir.Path("fax.tif"), "-o", single, "--diff", diff});
        ASSERT_EQ(run.status, 0) << run.err;
        // This compares more than thread counts: a file written through -o must have the same
        // bytes as one written through --out-dir.
        EXPECT_EQ(kvtest::ReadFile(single), kvtest::ReadFile(dir.Path("out1/fax.tif")));
        EXPECT_EQ(kvtest::ReadFile(diff), kvtest::ReadFile(dir.Path("single1.png")));
    }
    EXPECT_NE(firstErr.find("bad.tif: not a TIFF, PBM or PNG image"), std::string::npos) << firstErr;
    // Together with the line above, this makes sure that the compared text really held an error
    // and page reports, and was not equal merely by being empty.
    EXPECT_NE(firstErr.find("fax.tif page 4/4"), std::string::npos) << firstErr;
}

TEST_F(CommandTest, ThresholdBinarisesGrayInput) {
    // Light paper of value 250 with a dark bar of value 30, 6 pixels wide and 20 high, both far
    // from the threshold of 128, so the test does not depend on how a sample equal to the
    // threshold is treated.
    std::vector<std::uint8_t> samples(40 * 30, 250);
    for (int y = 5; y < 25; ++y) {
        for (int x = 10; x < 16; ++x) samples[static_cast<std::size_t>(y * 40 + x)] = 30;
    }
    kvtest::WriteGrayTiffDirect(dir.Path("gray.tif"), 40, 30, samples);
    // Without --threshold gray input is refused, even with a class given. The next run reuses the
    // name bw.pbm without --force, so it also fails if this one leaves a file behind.
    auto run = RunKvpre({"correct", dir.Path("gray.tif"), "-o", dir.Path("bw.pbm"), "--class", "2"});
    EXPECT_EQ(run.status, 1);
    run = RunKvpre(
        {"correct", dir.Path("gray.tif"), "-o", dir.Path("bw.pbm"), "--class", "2", "--threshold", "128"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The expected page is exactly the dark bar: 30 becomes ink, 250 becomes paper, and class 2
    // must leave the shape as it is. Any thinning or thickening would break the byte comparison.
    InkPage expected = kvtest::BlankPage(40, 30);
    for (int y = 5; y < 25; ++y) {
        for (int x = 10; x < 16; ++x) expected.Set(x, y);
    }
    EXPECT_EQ(kvtest::ReadFile(dir.Path("bw.pbm")), kvtest::MakePbm({expected}));
}

}  // namespace

// The readers and writers of kvpre, checked against files made and read by
// libtiff, zlib and libpng directly: bits, ink polarity and resolution must
// survive every format both ways.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "diff_picture.h"
#include "image_io.h"
#include "pbm_io.h"
#include "png_io.h"
#include "test_support.h"
#include "tiff_io.h"

namespace {

using kvtest::InkPage;

// Both directions copy by range and not through a C string, so zero bytes inside an image survive
// the trip.
std::vector<std::uint8_t> Bytes(const std::string &s) {
    return {s.begin(), s.end()};
}
std::string Text(const std::vector<std::uint8_t> &b) {
    return {b.begin(), b.end()};
}

// Pack replaces the bits that MakePage laid out, so both must agree on the row layout: 45 pixels
// take 6 bytes, the last one part filled. The photometric stays as MakePage left it; a test that
// cares about it sets it afterwards.
kvtool::Page ToolPage(const InkPage &ink) {
    kvtool::Page page = kvtool::MakePage(ink.width, ink.height);
    page.bits = kvtest::Pack(ink);
    page.resolution = {ink.xdpi, ink.ydpi};
    return page;
}

// Unpack gets no resolution, so a page that comes back this way says nothing about dpi. Tests of
// the resolution look at the kvtool::Page or at what libtiff or libpng read.
InkPage FromTool(const kvtool::Page &page) {
    return kvtest::Unpack(page.bits, page.width, page.height);
}

// The default of -1 means that no threshold was given, and gray input is then refused.
kvtool::DecodedFile Decode(const std::string &bytes, int threshold = -1) {
    return kvtool::DecodeImage(Bytes(bytes), kvtool::ReadSettings{threshold});
}

// The reason of the ImageError that decoding throws.
std::string DecodeError(const std::string &bytes, int threshold = -1) {
    // Another exception type passes through and fails the test, so each reader has to report
    // damage as an ImageError.
    try {
        Decode(bytes, threshold);
    } catch (const kvtool::ImageError &error) {
        return error.what();
    }
    // Returned as text so that a decode which wrongly succeeds shows up as a plain string mismatch
    // in the caller.
    return "(no error)";
}

// An odd width, so that rows end inside a byte.
InkPage Sample(unsigned seed, int width = 45, int height = 31) {
    // With the default width a row is 5 whole bytes and 5 bits, which leaves 3 padding bits that
    // must not leak into the page. The two fixed corners guarantee that both colours occur,
    // whatever the pattern draws.
    InkPage page = kvtest::PatternPage(width, height, seed);
    page.Set(0, 0);  // a known black corner
    page.Set(width - 1, height - 1, false);
    return page;
}

TEST(PbmTest, ReadsTextBitmapsWithCommentsAndRunTogetherDigits) {
    // The digits are read as one stream, with or without spaces. The third row is split by a
    // comment in its middle: 00, then 001 on the next line, which puts its ink at x = 4.
    const auto decoded = Decode("P1\n# a comment\n5 3\n10000\n0 1 0 0 0\n00#x\n001\n");
    ASSERT_EQ(decoded.format, kvtool::Format::Pbm);
    ASSERT_EQ(decoded.document.pages.size(), 1u);
    const InkPage page = FromTool(decoded.document.pages[0]);
    InkPage expected = kvtest::BlankPage(5, 3);
    expected.Set(0, 0);  // PBM: 1 is black, which is ink
    expected.Set(1, 1);
    expected.Set(4, 2);
    EXPECT_EQ(page, expected);
}

TEST(PbmTest, RawRoundTripKeepsBitsAndSeveralImagesArePages) {
    const InkPage a = Sample(1);
    const InkPage b = Sample(2, 17, 9);
    // Nothing separates the images but their sizes, so the reader must consume the exact pixel
    // bytes of the first to find the header of the second. Raw rows are padded to bytes: 45 by 31
    // is 6 * 31 = 186 bytes, 17 by 9 is 3 * 9 = 27.
    const std::string file = kvtest::MakePbm({a, b});
    const auto decoded = Decode(file);
    ASSERT_EQ(decoded.document.pages.size(), 2u);
    EXPECT_EQ(FromTool(decoded.document.pages[0]), a);
    EXPECT_EQ(FromTool(decoded.document.pages[1]), b);
    // And out again, byte for byte what netpbm writes.
    EXPECT_EQ(Text(kvtool::WritePbm(decoded.document)), file);
}

TEST(PbmTest, ErrorsNameTheDamage) {
    // A row of 8 pixels is one byte, so 4 rows need 4 bytes and only 2 follow the header.
    EXPECT_EQ(DecodeError("P4\n8 4\n\x01\x02"), "truncated PBM: 2 of 4 bytes of pixels");
    // Rows count from 0: three of the four digits fill row 0, and the data stops inside row 1.
    EXPECT_EQ(DecodeError("P1\n3 2\n1 0 1 0"), "truncated PBM: the pixels end at row 1");
    EXPECT_EQ(DecodeError("P4\n8"), "truncated PBM: the file ends before its height");
    EXPECT_EQ(DecodeError("P1\n2 1\n1 2"), "corrupt PBM: '2' among the pixels of a P1 bitmap");
    // A zero side is an error of its own, not a valid empty page.
    EXPECT_EQ(DecodeError("P4\n0 5\n"), "page has no pixels (0 x 5)");
    EXPECT_EQ(
        DecodeError("P4\n99999999 99999999\n"),
        "page size 99999999 x 99999999 is above the limit of 8589934592 pixels (--max-pixels N raises it)");
    // A size the rest of the file cannot fill is refused before the page
    // is made: raw bitmaps need their bytes, text pixels one byte each.
    EXPECT_EQ(DecodeError("P4\n80000 100000\n" + std::string(1000, '\xff')),
              "truncated PBM: 1000 of 1000000000 bytes of pixels");
    // Both sizes here stay under the limit of 8589934592, so it is the length check that refuses
    // them. The 3 bytes left are counted with the space between the digits. Text digits may run
    // together, so one byte a pixel is the least that could do.
    EXPECT_EQ(DecodeError("P1\n80000 100000\n1 0"), "truncated PBM: 3 bytes left for 8000000000 pixels");
    // The threshold is passed so that the refusal of gray images cannot hide the length check;
    // 60000 * 60000 samples need one byte each.
    EXPECT_EQ(DecodeError("P5\n60000 60000\n255\n" + std::string(10, '\x10'), 128),
              "truncated PGM: 10 bytes left for 3600000000 pixels");
}

TEST(PbmTest, GraymapsNeedAThreshold) {
    // The samples need an explicit length of 4, because the first is a zero byte and would end a C
    // string at once.
    const std::string pgm = std::string("P5\n4 1\n255\n") + std::string("\x00\x7f\x80\xff", 4);
    EXPECT_NE(DecodeError(pgm).find("grayscale PGM image; kvpre works on bilevel (1-bit) images"),
              std::string::npos);
    // Ink is a sample strictly below the threshold: 127 is ink at 128, while 128 itself is paper.
    const InkPage page = FromTool(Decode(pgm, 128).document.pages[0]);
    EXPECT_TRUE(page.At(0, 0));
    EXPECT_TRUE(page.At(1, 0));  // 127 < 128
    EXPECT_FALSE(page.At(2, 0));
    EXPECT_FALSE(page.At(3, 0));
}

// Pairs the writer's own compression value with the tag libtiff should report for it. The name
// ends up in the test's name, where gtest accepts only letters, digits and underscores.
struct TiffCase {
    kvtool::TiffCompression tool;
    int tag;
    const char *name;
};

class TiffRoundTrip : public ::testing::TestWithParam<std::tuple<TiffCase, bool>> {};

// The writer is checked twice: first by libtiff without any kvtool code, then by kvtool's reader.
// A reader and writer that shared the same polarity mistake would agree with each other, and only
// the first check would notice.
TEST_P(TiffRoundTrip, WrittenPagesReadBackByLibtiffWithTheirPolarityAndDpi) {
    const auto [compression, minIsBlack] = GetParam();
    InkPage first = Sample(3);
    first.xdpi = 300;
    first.ydpi = 300;
    // 64 pixels fill whole bytes, unlike the 45 of the first page. The differing size also shows
    // whether each directory of the file carries its own dimensions.
    InkPage second = Sample(4, 64, 20);
    second.xdpi = 204;
    // Unequal on purpose: swapped x and y resolutions would go unnoticed at 300 by 300.
    second.ydpi = 98;  // fax standard resolution
    kvtool::Document document;
    document.pages = {ToolPage(first), ToolPage(second)};
    for (auto &page : document.pages) {
        // Only the stored polarity changes here, not the ink. The expected pages below are the
        // same for both values, so the writer has to match the stored bits to the tag.
        page.photometric =
            minIsBlack ? kvtool::TiffPhotometric::MinIsBlack : kvtool::TiffPhotometric::MinIsWhite;
    }
    kvtest::TempDir dir;
    const std::string path = dir.Path("out.tif");
    const std::vector<std::uint8_t> bytes = kvtool::WriteTiff(document, compression.tool);
    kvtest::WriteFile(path, Text(bytes));

    // ReadTiffDirect takes a path, which is why the bytes go through a temporary file first.
    const auto pages = kvtest::ReadTiffDirect(path);
    ASSERT_EQ(pages.size(), 2u);
    for (const auto &page : pages) {
        EXPECT_EQ(page.compression, compression.tag);
        EXPECT_EQ(page.photometric, minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(page.bitsPerSample, 1);
    }
    EXPECT_EQ(pages[0].page, first);
    EXPECT_EQ(pages[1].page, second);
    EXPECT_DOUBLE_EQ(pages[0].page.xdpi, 300);
    EXPECT_DOUBLE_EQ(pages[1].page.xdpi, 204);
    EXPECT_DOUBLE_EQ(pages[1].page.ydpi, 98);

    // And our reader gives the same ink and keeps the photometric.
    const auto decoded = Decode(Text(bytes));
    ASSERT_EQ(decoded.document.pages.size(), 2u);
    EXPECT_EQ(FromTool(decoded.document.pages[0]), first);
    EXPECT_EQ(FromTool(decoded.document.pages[1]), second);
    EXPECT_EQ(decoded.document.pages[1].resolution.y, 98);
    // Decoding must hand on the photometric of the file, so that a page read and written again can
    // keep its polarity.
    EXPECT_EQ(decoded.document.pages[0].photometric, document.pages[0].photometric);
}

// Four compressions by two polarities give eight tests, with names such as g4_MinIsBlack.
INSTANTIATE_TEST_SUITE_P(
    AllCompressions, TiffRoundTrip,
    ::testing::Combine(::testing::Values(TiffCase{kvtool::TiffCompression::G4, COMPRESSION_CCITTFAX4, "g4"},
                                         TiffCase{kvtool::TiffCompression::G3, COMPRESSION_CCITTFAX3, "g3"},
                                         TiffCase{kvtool::TiffCompression::PackBits, COMPRESSION_PACKBITS,
                                                  "packbits"},
                                         TiffCase{kvtool::TiffCompression::None, COMPRESSION_NONE, "none"}),
                       ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_MinIsBlack" : "_MinIsWhite");
    });

TEST(TiffTest, ReadsFilesWrittenByLibtiffInEitherPolarity) {
    kvtest::TempDir dir;
    const InkPage page = Sample(5);
    for (const bool minIsBlack : {false, true}) {
        // LZW is not among the compressions the round trip writes, but the reader has to take it.
        // Each of the six files replaces the one before under the same name, so it must be read
        // before the next turn.
        for (const int compression : {COMPRESSION_NONE, COMPRESSION_CCITTFAX4, COMPRESSION_LZW}) {
            const std::string path = dir.Path("in.tif");
            kvtest::WriteTiffDirect(path, {page}, compression, minIsBlack);
            const auto decoded = Decode(kvtest::ReadFile(path));
            ASSERT_EQ(decoded.document.pages.size(), 1u);
            EXPECT_EQ(FromTool(decoded.document.pages[0]), page)
                << "compression " << compression << " minIsBlack " << minIsBlack;
        }
    }
}

TEST(TiffTest, GrayNeedsAThresholdAndDamageIsReported) {
    kvtest::TempDir dir;
    // One row of three samples. At a threshold of 101 the 10 and the 100 become ink and the 200
    // stays paper.
    kvtest::WriteGrayTiffDirect(dir.Path("gray.tif"), 3, 1, {10, 200, 100});
    const std::string gray = kvtest::ReadFile(dir.Path("gray.tif"));
    EXPECT_EQ(DecodeError(gray),
              "8-bit grayscale TIFF image; kvpre works on bilevel (1-bit) images (--threshold N binarises "
              "8-bit gray)");
    const InkPage page = FromTool(Decode(gray, 101).document.pages[0]);
    EXPECT_TRUE(page.At(0, 0));
    EXPECT_FALSE(page.At(1, 0));
    EXPECT_TRUE(page.At(2, 0));

    kvtest::WriteTiffDirect(dir.Path("g4.tif"), {Sample(6, 200, 150)}, COMPRESSION_CCITTFAX4, false);
    const std::string whole = kvtest::ReadFile(dir.Path("g4.tif"));
    // A TIFF header is 8 bytes, so 6 bytes end inside the offset of the first directory. Comparing
    // rfind(text, 0) with 0 tests the start of the message only and leaves its tail open.
    EXPECT_EQ(DecodeError(whole.substr(0, 6)).rfind("corrupt TIFF", 0), 0u)
        << DecodeError(whole.substr(0, 6));
    // The strips are at the start of the file and the directory at its end:
    // cut in the middle, the directory is gone; overwrite the strips
    // instead and the pixels are damaged.
    EXPECT_EQ(DecodeError(whole.substr(0, whole.size() / 2)).rfind("corrupt", 0), 0u);
    std::string damaged = whole;
    // Starting at byte 8 keeps the header and its directory offset intact, so the file still opens
    // and the error has to come from decoding the pixels. The size check guards against a file
    // shorter than 200 bytes.
    for (std::size_t i = 8; i < 200 && i < damaged.size(); ++i) damaged[i] = static_cast<char>(i * 37);
    EXPECT_EQ(DecodeError(damaged).rfind("corrupt or truncated TIFF", 0), 0u) << DecodeError(damaged);
}

TEST(PngTest, WrittenPngIsOneBitGrayWithZeroForBlackAndKeepsDpi) {
    InkPage ink = Sample(7);
    // PNG stores whole pixels per metre: 300 / 0.0254 is 11811.02, written as 11811. Going back
    // gives 299.9994, so without snapping the last check of this test would miss 300.
    ink.xdpi = ink.ydpi = 300;
    kvtool::Document document;
    document.pages = {ToolPage(ink)};
    kvtest::TempDir dir;
    kvtest::WriteFile(dir.Path("p.png"), Text(kvtool::WritePng(document)));
    const kvtest::PngHeader header = kvtest::ReadPngHeader(dir.Path("p.png"));
    EXPECT_EQ(header.bitDepth, 1);
    EXPECT_EQ(header.colorType, 0);
    EXPECT_EQ(header.xppm, 11811u);  // 300 dpi
    const kvtest::RgbImage rgb = kvtest::ReadPngRgb(dir.Path("p.png"));
    // The picture is compared as libpng expands it, so inverted samples cannot pass. ASSERT stops
    // at the first wrong pixel instead of reporting up to 45 * 31 = 1395 of them.
    for (int y = 0; y < ink.height; ++y) {
        for (int x = 0; x < ink.width; ++x)
            ASSERT_EQ(rgb.At(x, y)[0], ink.At(x, y) ? 0 : 255) << x << "," << y;
    }
    const auto decoded = Decode(kvtest::ReadFile(dir.Path("p.png")));
    EXPECT_EQ(FromTool(decoded.document.pages[0]), ink);
    EXPECT_EQ(decoded.document.pages[0].resolution.x, 300);  // 11811 ppm snaps back to 300
}

TEST(PngTest, ReadsGrayAndBothPaletteOrders) {
    // Each row of 3 pixels is one byte, filled from the high bit: 0x40 is 010 and 0x80 is 100. The
    // same rows serve the three images below, so only the colour type and the palette change what
    // counts as ink.
    const std::vector<std::vector<std::uint8_t>> rows = {{0x40}, {0x80}};  // pixel (1,0) and (0,1) are 1
    // Gray: 1 is white.
    InkPage page = FromTool(Decode(kvtest::MakePng(3, 2, 1, 0, rows)).document.pages[0]);
    EXPECT_FALSE(page.At(1, 0));
    EXPECT_TRUE(page.At(0, 0));
    EXPECT_TRUE(page.At(2, 1));
    // Palette: whichever entry is darker is ink.
    page = FromTool(Decode(kvtest::MakePng(3, 2, 1, 3, rows, {255, 255, 255, 0, 0, 0})).document.pages[0]);
    // Entry 1 is black here, so the set bits are ink, the reverse of the gray case above.
    EXPECT_TRUE(page.At(1, 0));
    EXPECT_FALSE(page.At(0, 0));
    // The lighter entry is 250 and not 255: the two colours are compared with each other, not with
    // pure white.
    page = FromTool(Decode(kvtest::MakePng(3, 2, 1, 3, rows, {0, 0, 0, 250, 250, 250})).document.pages[0]);
    EXPECT_FALSE(page.At(1, 0));
    EXPECT_TRUE(page.At(0, 0));
}

TEST(PngTest, NonBilevelImagesAreRefusedClearly) {
    const std::string rgb = kvtest::MakePng(1, 1, 8, 2, {{0, 0, 0}});
    EXPECT_EQ(DecodeError(rgb), "8-bit colour PNG image; kvpre works on bilevel (1-bit) images");
    // A threshold does not make colour acceptable, and the message therefore does not suggest one,
    // unlike the gray message below.
    EXPECT_EQ(DecodeError(rgb, 128), "8-bit colour PNG image; kvpre works on bilevel (1-bit) images");
    const std::string gray = kvtest::MakePng(3, 1, 8, 0, {{0, 127, 200}});
    EXPECT_EQ(DecodeError(gray),
              "8-bit grayscale PNG image; kvpre works on bilevel (1-bit) images (--threshold N binarises "
              "8-bit gray)");
    const InkPage page = FromTool(Decode(gray, 128).document.pages[0]);
    EXPECT_TRUE(page.At(0, 0));
    EXPECT_TRUE(page.At(1, 0));
    EXPECT_FALSE(page.At(2, 0));
    // The closing IEND chunk takes 12 bytes, so dropping 20 also cuts into the chunk before it.
    // The threshold is given so that the refusal of gray cannot stand in for the damage.
    EXPECT_EQ(DecodeError(gray.substr(0, gray.size() - 20), 128).rfind("corrupt or truncated PNG", 0), 0u)
        << DecodeError(gray.substr(0, gray.size() - 20), 128);
    // 8 bytes of signature, 4 of length and 4 of chunk type leave 4 bytes, which end the file
    // between the width and the height.
    EXPECT_EQ(DecodeError(gray.substr(0, 20)).rfind("corrupt PNG", 0), 0u);
}

TEST(PngTest, APngHoldsOnePage) {
    kvtool::Document document;
    document.pages = {ToolPage(Sample(8)), ToolPage(Sample(9))};
    // Two pages must raise an error; writing just the first would lose the other without a word.
    EXPECT_THROW(kvtool::WritePng(document), kvtool::ImageError);
}

TEST(FormatTest, ContentDecidesOnInputAndTheNameOnOutput) {
    // Decode receives bytes and no name, so the format can come from the content alone. Known but
    // unsupported formats get a message of their own before the general one.
    EXPECT_EQ(DecodeError(""), "empty file");
    EXPECT_EQ(DecodeError("\xff\xd8\xff\xe0 JFIF"),
              "JPEG image; kvpre works on bilevel (1-bit) TIFF, PBM and PNG images");
    EXPECT_EQ(DecodeError("P6\n1 1\n255\nabc"), "colour PPM image; kvpre works on bilevel (1-bit) images");
    EXPECT_EQ(DecodeError("hello"), "not a TIFF, PBM or PNG image");
    // Case does not matter in the extension.
    EXPECT_EQ(kvtool::FormatFromExtension("a/b.TIFF"), kvtool::Format::Tiff);
    EXPECT_EQ(kvtool::FormatFromExtension("x.tif"), kvtool::Format::Tiff);
    EXPECT_EQ(kvtool::FormatFromExtension("x.pbm"), kvtool::Format::Pbm);
    EXPECT_EQ(kvtool::FormatFromExtension("x.Png"), kvtool::Format::Png);
    EXPECT_EQ(kvtool::FormatFromExtension("x.jpg"), std::nullopt);
    // The dot belongs to a folder, so the file has no extension and no format follows from the
    // name.
    EXPECT_EQ(kvtool::FormatFromExtension("dir.tif/file"), std::nullopt);
}

TEST(DiffPictureTest, KeptRemovedAddedAndStackedPages) {
    InkPage was = kvtest::BlankPage(4, 2);
    InkPage now = kvtest::BlankPage(4, 2);
    was.Set(0, 0);
    now.Set(0, 0);  // kept
    was.Set(1, 0);  // removed
    now.Set(2, 1);  // added
    kvtool::Document before, after;
    before.pages = {ToolPage(was)};
    after.pages = {ToolPage(now)};
    // The order of the arguments carries the meaning: ink only in the first document is removed,
    // ink only in the second is added. Swapping them would swap the two colours.
    kvtool::IndexedPicture picture = kvtool::MakeDiffPicture(before, after);
    ASSERT_EQ(picture.width, 4);
    ASSERT_EQ(picture.height, 2);
    // Pixels run row by row at a width of 4, so the added pixel (2, 1) is entry 1 * 4 + 2 = 6. The
    // zeros are pixels blank in both pages.
    EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{kvtool::DiffKept, kvtool::DiffRemoved, 0, 0, 0, 0,
                                                         kvtool::DiffAdded, 0}));

    kvtest::TempDir dir;
    // Written out and read back, because the indices alone do not show which colours the palette
    // gives them.
    kvtest::WriteFile(dir.Path("d.png"), Text(kvtool::WriteIndexedPng(picture)));
    const kvtest::RgbImage rgb = kvtest::ReadPngRgb(dir.Path("d.png"));
    EXPECT_EQ(rgb.At(0, 0)[0], 0);    // black
    EXPECT_EQ(rgb.At(1, 0)[0], 220);  // red
    EXPECT_EQ(rgb.At(1, 0)[2], 0);
    EXPECT_EQ(rgb.At(2, 1)[2], 255);  // blue
    EXPECT_EQ(rgb.At(3, 1)[1], 255);  // white

    // The second page is narrower and taller than the first. The picture keeps the widest width,
    // 4, and its height adds up both pages and one band between them.
    before.pages.push_back(ToolPage(kvtest::BlankPage(2, 3)));
    after.pages.push_back(ToolPage(kvtest::BlankPage(2, 3)));
    picture = kvtool::MakeDiffPicture(before, after);
    EXPECT_EQ(picture.width, 4);
    EXPECT_EQ(picture.height, 2 + kvtool::kDiffBandHeight + 3);
    // Row 3, column 0. The band begins at row 2, below the first page, so this holds only while
    // kDiffBandHeight is at least 2; with less, row 3 would already be white paper of the second
    // page.
    EXPECT_EQ(picture.pixels[static_cast<std::size_t>(3 * 4)], kvtool::DiffBand);
    EXPECT_EQ(picture.pixels[static_cast<std::size_t>((2 + kvtool::kDiffBandHeight) * 4 + 3)],
              kvtool::DiffBand);  // right of a narrower page
    // The same row of the picture as the check above, the first of the second page, but at x = 1,
    // inside its width of 2.
    EXPECT_EQ(picture.pixels[static_cast<std::size_t>((2 + kvtool::kDiffBandHeight) * 4 + 1)],
              kvtool::DiffWhite);
}

}  // namespace

namespace {

// A palette image in TIFF and PNG: indices of `bits` bits into `palette`
// (RGB, 8 bits a channel), written with libtiff and zlib directly.
struct IndexedImage {
    int width = 0;
    int height = 0;
    // Must be 1, 2, 4 or 8, since PackedRows fits whole pixels into a byte.
    int bits = 8;
    // Row by row without padding, width * height entries. Each has to fit in `bits` bits, or its
    // high bits would spill into the neighbouring pixel when packed.
    std::vector<std::uint8_t> index;  // one a pixel
    std::vector<std::array<std::uint8_t, 3>> palette;
};

// Packs from the high bits down, the order both PNG and TIFF use by default, with each row
// starting on a new byte. At 2 bits, pixel 5 goes to byte 5 / 4 = 1 with a shift of 8 - 2 * (1 +
// 1) = 4.
std::vector<std::vector<std::uint8_t>> PackedRows(const IndexedImage &image) {
    std::vector<std::vector<std::uint8_t>> rows;
    const int perByte = 8 / image.bits;
    for (int y = 0; y < image.height; ++y) {
        // Rounded up, so 37 pixels of 4 bits take 19 bytes. The bytes start at zero, which the |=
        // below relies on and which leaves the padding zero.
        std::vector<std::uint8_t> row(static_cast<std::size_t>((image.width + perByte - 1) / perByte));
        for (int x = 0; x < image.width; ++x) {
            const int shift = 8 - image.bits * (1 + x % perByte);
            row[static_cast<std::size_t>(x / perByte)] |= static_cast<std::uint8_t>(
                image.index[static_cast<std::size_t>(y * image.width + x)] << shift);
        }
        rows.push_back(row);
    }
    return rows;
}

std::string PalettePng(const IndexedImage &image) {
    std::vector<std::uint8_t> palette;
    // PNG wants the palette as one run of red, green, blue bytes, and it may hold fewer than
    // 2^bits entries, so nothing is filled up here as it is for TIFF.
    for (const auto &c : image.palette) palette.insert(palette.end(), c.begin(), c.end());
    return kvtest::MakePng(image.width, image.height, image.bits, 3, PackedRows(image), palette);
}

// Writes the image to `path`, replacing what was there, and returns the bytes of the finished
// file.
std::string PaletteTiff(const IndexedImage &image, const std::string &path) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // libtiff wants all 2^bits entries: the rest repeat the last colour.
    std::vector<std::uint16_t> red, green, blue;
    // For two colours at 8 bits this makes 256 entries, 254 of them repeats. A reader must
    // therefore not take the size of the map for the number of colours. The palette must not be
    // empty, or size() - 1 would wrap round.
    for (std::size_t i = 0; i < (std::size_t{1} << image.bits); ++i) {
        const auto &c = image.palette[std::min(i, image.palette.size() - 1)];
        // TIFF colour maps have 16 bits a channel, and 257 stretches the range exactly: 255 * 257
        // = 65535, and 128 becomes 0x8080.
        red.push_back(static_cast<std::uint16_t>(c[0] * 257));
        green.push_back(static_cast<std::uint16_t>(c[1] * 257));
        blue.push_back(static_cast<std::uint16_t>(c[2] * 257));
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    auto rows = PackedRows(image);
    for (int y = 0; y < image.height; ++y)
        TIFFWriteScanline(tif, rows[static_cast<std::size_t>(y)].data(), static_cast<std::uint32_t>(y), 0);
    // Closing writes the directory, so the file is complete only after this line and must not be
    // read earlier.
    TIFFClose(tif);
    return kvtest::ReadFile(path);
}

// Index = colour number; the page's ink is where the colour is `inkColour`.
IndexedImage Indexed(int bits, std::vector<std::array<std::uint8_t, 3>> palette, const InkPage &ink,
                     std::uint8_t inkIndex, std::uint8_t paperIndex) {
    IndexedImage image;
    image.width = ink.width;
    image.height = ink.height;
    image.bits = bits;
    image.palette = std::move(palette);
    for (int y = 0; y < ink.height; ++y) {
        // Pushed row by row, the order in which PackedRows looks the indices up.
        for (int x = 0; x < ink.width; ++x) image.index.push_back(ink.At(x, y) ? inkIndex : paperIndex);
    }
    return image;
}

struct PaletteCase {
    const char *what;
    int bits;
    std::vector<std::array<std::uint8_t, 3>> palette;
    // Indices into the palette, not colours. The ink entry has to be the darker of the two, since
    // that is how the reader chooses.
    std::uint8_t ink, paper;
};

TEST(PaletteTest, TwoColourPalettesOfAnyDepthReadAsTheirDarkerColour) {
    // The order of the palette varies as well as its depth, so neither index 0 nor index 1 can be
    // taken for ink. In the 2-bit case the pixels use entries 3 and 2, which repeat entries 1 and
    // 0: four entries, yet two colours.
    const std::vector<PaletteCase> cases = {
        {"8-bit, black first", 8, {{0, 0, 0}, {255, 255, 255}}, 0, 1},
        {"8-bit, navy ink on cream", 8, {{250, 240, 220}, {20, 20, 90}}, 1, 0},
        {"4-bit", 4, {{255, 255, 255}, {0, 0, 0}}, 1, 0},
        {"2-bit, the two colours repeated",
         2,
         {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}},
         3,
         2},
        {"1-bit", 1, {{255, 255, 255}, {0, 0, 0}}, 1, 0},
    };
    // 37 is odd, so a row ends inside a byte at 1, 2 and 4 bits a pixel.
    const InkPage page = Sample(31, 37, 11);
    kvtest::TempDir dir;
    for (const PaletteCase &c : cases) {
        SCOPED_TRACE(c.what);
        const IndexedImage image = Indexed(c.bits, c.palette, page, c.ink, c.paper);
        EXPECT_EQ(FromTool(Decode(PalettePng(image)).document.pages[0]), page);
        EXPECT_EQ(FromTool(Decode(PaletteTiff(image, dir.Path("p.tif"))).document.pages[0]), page);
    }
}

TEST(PaletteTest, MoreColoursNeedAThresholdOnTheirGrayValue) {
    // White, mid gray (gray value 128) and dark red (gray value 30).
    IndexedImage image;
    image.width = 3;
    image.height = 1;
    // One pixel of each colour, so the expected ink below reads off directly as white, gray, red.
    image.index = {0, 1, 2};
    image.palette = {{255, 255, 255}, {128, 128, 128}, {100, 0, 0}};
    kvtest::TempDir dir;
    const std::string tiff = PaletteTiff(image, dir.Path("p.tif"));
    const std::string png = PalettePng(image);
    EXPECT_EQ(DecodeError(png),
              "8-bit palette PNG image of 3 colours; kvpre works on bilevel images (two "
              "colours, or --threshold N)");
    // The map in the TIFF has 256 entries, but the message must still count 3 colours.
    EXPECT_EQ(DecodeError(tiff).rfind("8-bit palette TIFF image of 3 colours;", 0), 0u) << DecodeError(tiff);
    for (const std::string *file : {&png, &tiff}) {
        // The gray value 128 is below 129 and becomes ink; at 128 it is not below and stays paper.
        // The dark red, at 30, is ink both times.
        EXPECT_EQ(FromTool(Decode(*file, 129).document.pages[0]).ink, (std::vector<std::uint8_t>{0, 1, 1}));
        EXPECT_EQ(FromTool(Decode(*file, 128).document.pages[0]).ink, (std::vector<std::uint8_t>{0, 0, 1}));
    }
    // Below 8 bits there is no threshold to apply.
    image.bits = 4;
    // The threshold of 128 is passed and still refused, and the message no longer offers one.
    EXPECT_EQ(DecodeError(PalettePng(image), 128),
              "4-bit palette PNG image of 3 colours; kvpre works on bilevel images (two colours)");
}

TEST(PaletteTest, GrayAlphaIsCalledWhatItIs) {
    kvtest::TempDir dir;
    TIFF *tif = TIFFOpen(dir.Path("ga.tif").c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
    // Marks the second sample as alpha. The photometric alone would still describe the image as
    // plain gray.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Two pixels as pairs of gray and alpha, black and white, both opaque. Alpha is refused even
    // where it hides nothing.
    std::uint8_t row[] = {0, 255, 255, 255};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
    EXPECT_EQ(DecodeError(kvtest::ReadFile(dir.Path("ga.tif"))),
              "8-bit gray+alpha TIFF image; kvpre works on bilevel (1-bit) images");
    // Colour type 4 at 16 bits takes 2 samples of 2 bytes, so the single pixel is 4 bytes.
    EXPECT_EQ(DecodeError(kvtest::MakePng(1, 1, 16, 4, {{0, 0, 0, 0}})),
              "16-bit gray+alpha PNG image; kvpre works on bilevel (1-bit) images");
}

}  // namespace

// Writes the reference file that the Windows host compares KVPRE32.dll
// against: random pages of every class, with regions of every kind (every
// in-byte offset, too small to correct, negative, inverted, without rows
// but far to the right, sharing a byte with the one before, overlapping,
// the whole page), some broken records, and the bundled sample page; for
// each, what the Linux shared library answers and writes.
//   kvpre32_wine_reference OUT_FILE PAGES [SAMPLE_TIFF]
#include <tiffio.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kvpre32.h"
#include "reference_format.h"

namespace {

// The page as this program builds it, before any library record exists. regionCount is kept apart
// from regions.size() so that a record can claim zero or a negative number while its regions are
// still written to the file.
struct Page {
    int height = 0;
    int rowBytes = 0;
    std::vector<std::uint8_t> bytes;  // height * rowBytes
    std::vector<Region> regions;
    std::int32_t regionCount = 0;
    std::uint32_t flags = 0;
    std::uint32_t skipAnalysis = 0;
};

// Owns the output file and ends the process on any failed open, write or close, so callers have no
// results to check. It cannot be copied because two owners would close the same FILE.
class Writer {
  public:
    explicit Writer(const char *path) : file_(std::fopen(path, "wb")) {
        if (file_ == nullptr) Fail(std::string("cannot write ") + path);
    }
    ~Writer() {
        // Buffered data may reach the disk only in fclose, so a full disk can first show here.
        if (file_ != nullptr && std::fclose(file_) != 0) Fail("cannot finish the file");
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Takes 64 bits so that signed, unsigned and size values can all be passed, and keeps the low
    // 32. Shifting the bytes out makes the order little-endian on any host: -2 is written as FE FF
    // FF FF.
    void Word(std::int64_t value) {
        const auto v = static_cast<std::uint32_t>(value);
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        Bytes(b, 4);
    }
    void Bytes(const void *data, std::size_t size) {
        if (size != 0 && std::fwrite(data, 1, size, file_) != size) Fail("write failed");
    }

    // Static, so that code without a Writer at hand, such as ReadSample, can also stop the
    // program.
    [[noreturn]] static void Fail(const std::string &what) {
        std::fprintf(stderr, "wine reference: %s\n", what.c_str());
        std::exit(1);
    }

  private:
    std::FILE *file_;
};

// Horizontal and vertical bars of one thickness over light noise: the
// thickness moves the class from 0 (1-pixel strokes) to 4 (fat ones).
void DrawStrokes(Page &page, std::mt19937 &random, int thickness, double noise) {
    // Pixels off the page are dropped, so a bar may start near an edge and run past it.
    auto set = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= 8 * page.rowBytes || y >= page.height) return;
        // The leftmost pixel of a byte is its highest bit: x = 10 goes to byte 1 with mask 0x80 >>
        // 2 = 0x20.
        page.bytes[static_cast<std::size_t>(y) * page.rowBytes + x / 8] |=
            static_cast<std::uint8_t>(0x80 >> (x % 8));
    };
    std::bernoulli_distribution speck(noise);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < 8 * page.rowBytes; ++x)
            if (speck(random)) set(x, y);
    const int width = 8 * page.rowBytes;
    const int strokes = 2 + static_cast<int>(random() % 30);
    for (int s = 0; s < strokes; ++s) {
        // Each bar is thickness or thickness + 1 pixels wide, so nominal 1-pixel strokes are mixed
        // with 2-pixel ones.
        const int t = thickness + static_cast<int>(random() % 2);
        const bool across = random() % 2 == 0;
        const int length = 4 + static_cast<int>(random() % 40);
        const int x0 = static_cast<int>(random() % static_cast<unsigned>(width));
        const int y0 = static_cast<int>(random() % static_cast<unsigned>(page.height));
        for (int a = 0; a < length; ++a)
            for (int b = 0; b < t; ++b) across ? set(x0 + a, y0 + b) : set(x0 + b, y0 + a);
    }
}

// Gives a region inside the page and at least one pixel each way, with right and bottom exclusive.
// left is at most width - 1, so width - left is never zero as a modulus: width 16 and left 15 can
// only give right = 16.
Region RandomRegion(const Page &page, std::mt19937 &random) {
    const int width = 8 * page.rowBytes;
    const int left = static_cast<int>(random() % static_cast<unsigned>(width));
    const int top = static_cast<int>(random() % static_cast<unsigned>(page.height));
    const int right = left + 1 + static_cast<int>(random() % static_cast<unsigned>(width - left));
    const int bottom = top + 1 + static_cast<int>(random() % static_cast<unsigned>(page.height - top));
    return Region{left, top, right, bottom};
}

// The regions of one random page: each of a kind picked at random.
void AddRegions(Page &page, std::mt19937 &random) {
    const int width = 8 * page.rowBytes;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
        Region r = RandomRegion(page, random);
        // Points into page.regions, so it is good only until the push_back at the end of this
        // pass, which may move the elements. It is null for the first region.
        const Region *before = page.regions.empty() ? nullptr : &page.regions.back();
        // Values 7 to 9 reach the default, so about three regions in ten stay as RandomRegion made
        // them. Cases 5 and 6 also leave the region alone when the one before does not suit them.
        switch (random() % 10) {
            case 0:  // the whole page
                r = Region{0, 0, width, page.height};
                break;
            case 1:  // too small to correct: at most 8 wide or 8 high
                if (random() % 2 == 0)
                    r.right = std::min(r.left + 1 + static_cast<int>(random() % 8), width);
                else
                    r.bottom = std::min(r.top + 1 + static_cast<int>(random() % 8), page.height);
                break;
            case 2:  // a negative coordinate, anything in the others
                (&r.left)[random() % 4] = -1 - static_cast<int>(random() % 1000);
                break;
            // RandomRegion gives left < right, so the first swap alone makes the region inverted;
            // about half of them have top and bottom swapped as well.
            case 3:  // inverted
                std::swap(r.left, r.right);
                if (random() % 2 == 0) std::swap(r.top, r.bottom);
                break;
            case 4:  // no rows, columns far to the right
                r.bottom = r.top;
                // Both values lie far outside the page, which is at most 23 bytes or 184 pixels
                // wide.
                r.right = random() % 2 == 0 ? INT32_MAX : r.left + 1000000;
                break;
            case 5:  // beside the one before, on its last byte or just after it
                // The one before must lie within the page's rows and end short of its right edge,
                // which keeps width - r.left above zero below. If it ends at right = 21, its last
                // pixel is 20 in byte 2; the new left is 14 to 21, and 16 to 21 fall in that same
                // byte.
                if (before != nullptr && before->right > 0 && before->right < width && before->top >= 0 &&
                    before->bottom <= page.height && before->top < before->bottom) {
                    r.left = std::max(0, before->right - static_cast<int>(random() % 8));
                    r.right = r.left + 1 + static_cast<int>(random() % static_cast<unsigned>(width - r.left));
                    r.top = before->top;
                    r.bottom = before->bottom;
                }
                break;
            case 6:  // overlapping the one before
                // Only the top left corner moves into the region before; right and bottom stay as
                // drawn. The checks keep both moduli above zero, since the region before may
                // itself be negative, inverted or empty.
                if (before != nullptr && before->left >= 0 && before->top >= 0 &&
                    before->left < before->right && before->top < before->bottom && before->right <= width &&
                    before->bottom <= page.height) {
                    r.left = before->left +
                             static_cast<int>(random() % static_cast<unsigned>(before->right - before->left));
                    r.top = before->top +
                            static_cast<int>(random() % static_cast<unsigned>(before->bottom - before->top));
                }
                break;
            default:  // ordinary: random, any in-byte offset
                break;
        }
        page.regions.push_back(r);
    }
    page.regionCount = static_cast<std::int32_t>(page.regions.size());
}

// The seed settles the whole page, because every draw comes from this one generator. Adding,
// removing or moving a draw therefore changes all that is drawn after it.
Page RandomPage(std::uint32_t seed) {
    std::mt19937 random(seed);
    Page page;
    // Heights run from 9 to 108 rows and widths from 2 to 23 bytes.
    page.height = 9 + static_cast<int>(random() % 100);
    page.rowBytes = 2 + static_cast<int>(random() % 22);
    page.bytes.assign(static_cast<std::size_t>(page.height) * page.rowBytes, 0);
    // Zero stands twice, so about two pages in five have no specks.
    static const double noises[] = {0.0, 0.0, 0.005, 0.02, 0.4};
    static const int thicknesses[] = {1, 2, 3, 4, 5, 7, 9, 12};
    // Taken from the seed in turn, not drawn, so any eight pages in a row use all eight
    // thicknesses: seed 11 gives index 3, thickness 4.
    const int thickness = thicknesses[seed % 8];
    DrawStrokes(page, random, thickness, noises[random() % 5]);
    // Has to come before the switch, because it sets regionCount and two of the cases replace that
    // value.
    AddRegions(page, random);
    // Now and then a record the library must refuse or a count it must not trust.
    switch (random() % 40) {
        case 0:
            page.flags = KVPW_FLAG_NULL_ROWS;
            break;
        case 1:
            page.flags = KVPW_FLAG_NULL_REGIONS;
            break;
        case 2:
            // Gives -1 to -3; the regions themselves stay in the page.
            page.regionCount = -static_cast<std::int32_t>(1 + random() % 3);
            break;
        case 3:
            page.regionCount = 0;
            break;
        default:
            break;
    }
    // About one page in 25 gets a non-zero value, from 1 to 7.
    page.skipAnalysis = random() % 25 == 0 ? 1 + random() % 7 : 0;
    return page;
}

// The page as the library sees it, on a copy of its rows.
struct Record {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t *> rows;
    std::vector<Region> regions;
    PageImage image{};

    // rows points into this object's bytes, and image points into its rows and regions. A Record
    // must therefore stay where it was built and outlive the library call; a copy would still
    // point into the first one.
    explicit Record(const Page &page) : bytes(page.bytes), regions(page.regions) {
        for (int y = 0; y < page.height; ++y)
            rows.push_back(bytes.data() + static_cast<std::size_t>(y) * page.rowBytes);
        // The Windows host puts the same value in this field, so both libraries are handed
        // matching records.
        image.hostField0 = 0xDEADBEEF;
        image.rows = (page.flags & KVPW_FLAG_NULL_ROWS) != 0 || rows.empty() ? nullptr : rows.data();
        image.regions =
            (page.flags & KVPW_FLAG_NULL_REGIONS) != 0 || regions.empty() ? nullptr : regions.data();
        image.regionCount = page.regionCount;
        image.skipAnalysis = page.skipAnalysis;
    }
};

// Writes one page in the order RunPage in the Windows host reads it, so the two must change
// together. Each library call gets a new Record, so a correction starts from the page's own rows
// and not from the result of the one before. The class goes back through answered for the caller's
// count.
void WritePage(Writer &out, const Page &page, const std::vector<std::int32_t> &classes,
               std::int32_t &answered) {
    out.Word(page.height);
    out.Word(page.rowBytes);
    out.Word(page.flags);
    out.Word(page.regionCount);
    // The reader needs the true number of stored regions to find the rows, even when regionCount
    // above is 0 or -2.
    out.Word(static_cast<std::int64_t>(page.regions.size()));
    out.Word(page.skipAnalysis);
    for (const Region &r : page.regions) {
        out.Word(r.left);
        out.Word(r.top);
        out.Word(r.right);
        out.Word(r.bottom);
    }
    out.Bytes(page.bytes.data(), page.bytes.size());
    {
        Record record(page);
        answered = ImageType(&record.image);
        if (record.bytes != page.bytes) Writer::Fail("ImageType changed a page");
    }
    out.Word(answered);
    out.Word(static_cast<std::int64_t>(classes.size()));
    for (const std::int32_t type : classes) {
        Record record(page);
        out.Word(type);
        // PreProcess works on the record's rows in place, so it has to run before the bytes are
        // written on the next line.
        out.Word(PreProcess(&record.image, type));
        out.Bytes(record.bytes.data(), record.bytes.size());
    }
}

// The bundled page, ink as set bits whichever way the file stores it.
Page ReadSample(const char *path) {
    TIFF *tif = TIFFOpen(path, "r");
    if (tif == nullptr) Writer::Fail(std::string("cannot read ") + path);
    std::uint32_t width = 0, height = 0;
    // These values stand when the file lacks the tags: one bit per pixel, with ink already stored
    // as 1.
    std::uint16_t bits = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (bits != 1) Writer::Fail("the sample is not a 1-bit page");
    Page page;
    page.height = static_cast<int>(height);
    page.rowBytes = static_cast<int>((width + 7) / 8);
    page.bytes.assign(static_cast<std::size_t>(page.height) * page.rowBytes, 0);
    const auto scanline = static_cast<std::size_t>(TIFFScanlineSize(tif));
    // Large enough for what libtiff writes and for what the loop below reads, whichever is longer.
    std::vector<std::uint8_t> line(std::max(scanline, static_cast<std::size_t>(page.rowBytes)));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) Writer::Fail("cannot decode the sample");
        for (int b = 0; b < page.rowBytes; ++b)
            page.bytes[y * page.rowBytes + b] =
                photometric == PHOTOMETRIC_MINISBLACK ? static_cast<std::uint8_t>(~line[b]) : line[b];
    }
    TIFFClose(tif);
    // With a width of 1600 the second region starts at x = 163, bit 3 of byte 20, and the third at
    // x = 13, bit 5 of byte 1.
    const int w = static_cast<int>(width), h = page.height;
    // The whole page, then a column of text and a band that starts mid-byte.
    page.regions = {Region{0, 0, w, h}, Region{w / 10 + 3, h / 8, w / 2 + 5, h / 2},
                    Region{13, h / 2 + 1, w - 9, h - 40}};
    page.regionCount = 3;
    return page;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) Writer::Fail("usage: kvpre32_wine_reference OUT_FILE PAGES [SAMPLE_TIFF]");
    // Text that does not start with a number gives 0 and is refused by the next check.
    const long pages = std::strtol(argv[2], nullptr, 10);
    if (pages < 1) Writer::Fail("PAGES is a positive number");
    Writer out(argv[1]);
    out.Bytes(KVPW_MAGIC, 4);
    out.Word(KVPW_VERSION);
    // From here to sizeof(Region) the header holds nine words, which LayoutMatches reads in this
    // order.
    out.Word(sizeof(PageImage));
    for (const std::size_t offset :
         {offsetof(PageImage, hostField0), offsetof(PageImage, hostField1), offsetof(PageImage, rows),
          offsetof(PageImage, regionCount), offsetof(PageImage, regions), offsetof(PageImage, hostField2),
          offsetof(PageImage, skipAnalysis)})
        out.Word(static_cast<std::int64_t>(offset));
    out.Word(sizeof(Region));
    // The count is written ahead of the pages, so the code below must write exactly this many, the
    // sample included.
    out.Word(pages + (argc > 3 ? 1 : 0));

    std::array<long, 5> seen{};
    for (long i = 0; i < pages; ++i) {
        const Page page = RandomPage(static_cast<std::uint32_t>(i));
        // Every class in turn, the unknown ones now and then.
        std::vector<std::int32_t> classes{static_cast<std::int32_t>(i % 5)};
        // Classes outside 0 to 4: page 0 also asks for -1, page 7 for 5 + 7 = 12, page 14 for 5 +
        // 3 = 8.
        if (i % 7 == 0) classes.push_back(static_cast<std::int32_t>(i % 3 == 0 ? -1 : 5 + i % 11));
        if (i % 97 == 0) classes.push_back(INT32_MIN);
        std::int32_t answered = 0;
        WritePage(out, page, classes, answered);
        // Pages with null rows, null regions or a non-zero skipAnalysis do not count towards the
        // classes reached. The range test also keeps the index inside seen.
        if (answered >= 0 && answered <= 4 && page.skipAnalysis == 0 && page.flags == 0) ++seen[answered];
    }
    if (argc > 3) {
        std::int32_t answered = 0;
        WritePage(out, ReadSample(argv[3]), {0, 1, 2, 3, 4}, answered);
        std::printf("wine reference: the sample page is class %d\n", answered);
    }
    // The random pages must reach every class, or the comparison says little.
    for (int c = 0; c < 5; ++c) {
        std::printf("wine reference: %ld random pages of class %d\n", seen[c], c);
        // A short run may miss a class by chance, so only runs of 500 pages or more fail for it.
        if (seen[c] == 0 && pages >= 500) Writer::Fail("no random page of class " + std::to_string(c));
    }
    return 0;
}

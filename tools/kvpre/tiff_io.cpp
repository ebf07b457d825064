// libtiff reads and writes through client procedures on a byte buffer, so
// that stdin, stdout and the temporary output file are all the same case.
// libtiff reports errors through handlers; ours keep the first message of
// the current thread, which becomes the reason in the one-line error of
// the file.
#include "tiff_io.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "palette.h"

namespace kvtool {

namespace {

thread_local std::string tiffError;

void KeepFirstError(const char *format, va_list args) {
    if (!tiffError.empty()) return;
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    tiffError = message;
    // Some messages start with the handle's name, which says nothing here.
    if (tiffError.rfind("TIFF: ", 0) == 0) tiffError.erase(0, 6);
}

#if TIFFLIB_VERSION >= 20221213
// libtiff 4.5 and later: handlers of our own handles only, so that nothing
// is printed and other users of libtiff in the process keep theirs.
int OnTiffError(TIFF *, void *, const char *, const char *format, va_list args) {
    KeepFirstError(format, args);
    return 1;
}
int OnTiffWarning(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}
#else
void OnTiffError(const char *, const char *format, va_list args) {
    KeepFirstError(format, args);
}
void OnTiffWarning(const char *, const char *, va_list) {}
#endif

// The reason for a failure: libtiff's own message when it gave one.
[[noreturn]] void Fail(const std::string &what) {
    std::string message = what;
    if (!tiffError.empty()) message += ": " + tiffError;
    tiffError.clear();
    throw ImageError(message);
}

struct MemoryFile {
    const std::uint8_t *data = nullptr;        // reading
    std::vector<std::uint8_t> *out = nullptr;  // writing
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
};

// Also used while writing: libtiff reads back the previous directory to
// link the next page to it.
tmsize_t ReadProc(thandle_t handle, void *buffer, tmsize_t count) {
    auto *file = static_cast<MemoryFile *>(handle);
    const std::uint8_t *data = file->out != nullptr ? file->out->data() : file->data;
    if (data == nullptr || count < 0 || file->pos >= file->size) return 0;
    const std::uint64_t n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(count), file->size - file->pos);
    std::memcpy(buffer, data + file->pos, n);
    file->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void *buffer, tmsize_t count) {
    auto *file = static_cast<MemoryFile *>(handle);
    if (file->out == nullptr || count < 0) return -1;
    const std::uint64_t end = file->pos + static_cast<std::uint64_t>(count);
    if (end > file->out->size()) file->out->resize(end);
    std::memcpy(file->out->data() + file->pos, buffer, static_cast<std::size_t>(count));
    file->pos = end;
    file->size = std::max(file->size, end);
    return count;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto *file = static_cast<MemoryFile *>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->pos;
    if (whence == SEEK_END) base = file->size;
    file->pos = base + offset;
    if (file->out != nullptr && file->pos > file->out->size()) {
        file->out->resize(file->pos);
        file->size = file->pos;
    }
    return file->pos;
}

int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t handle) {
    return static_cast<MemoryFile *>(handle)->size;
}
int MapProc(thandle_t, tdata_t *, toff_t *) {
    return 0;
}
void UnmapProc(thandle_t, tdata_t, toff_t) {}

struct TiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle Open(MemoryFile &file, const char *mode) {
    tiffError.clear();
#if TIFFLIB_VERSION >= 20221213
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw ImageError("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    TIFF *tif = TIFFClientOpenExt("TIFF", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
#else
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(OnTiffError);
        TIFFSetWarningHandler(OnTiffWarning);
    });
    TIFF *tif = TIFFClientOpen("TIFF", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                               MapProc, UnmapProc);
#endif
    if (tif == nullptr) Fail(mode[0] == 'r' ? "corrupt TIFF" : "cannot start a TIFF");
    return TiffHandle(tif);
}

Resolution ReadResolution(TIFF *tif) {
    float x = 0.0f;
    float y = 0.0f;
    std::uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) return {};
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!(x > 0.0f) || !(y > 0.0f) || !std::isfinite(x) || !std::isfinite(y)) return {};
    if (unit == RESUNIT_CENTIMETER) return {x * 2.54, y * 2.54};
    if (unit == RESUNIT_INCH) return {x, y};
    return {};  // a bare aspect ratio says nothing about size
}

// What the page holds, and how a stored sample maps onto ink.
enum class Samples { InkIsOne, InkIsZero, Gray8, Gray8Inverted, Indexed };

struct PageLayout {
    Samples samples = Samples::InkIsOne;
    int bits = 1;
    std::vector<bool> indexInk;  // Indexed: which palette entries are ink
};

PageLayout InspectPage(TIFF *tif, const ReadSettings &settings) {
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    const std::string depth = std::to_string(bits) + "-bit ";
    if (samples == 2 && gray) {
        throw ImageError(depth + "gray+alpha TIFF image; kvpre works on bilevel (1-bit) images");
    }
    if (samples != 1 || (hasPhotometric && !gray && photometric != PHOTOMETRIC_PALETTE)) {
        throw ImageError("colour TIFF image; kvpre works on bilevel (1-bit) images");
    }
    PageLayout layout;
    layout.bits = bits;
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) ||
            !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            throw ImageError(depth + "palette TIFF image; kvpre works on bilevel images");
        }
        std::vector<Colour> palette(std::size_t{1} << bits);
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i] = {static_cast<std::uint8_t>(red[i] >> 8), static_cast<std::uint8_t>(green[i] >> 8),
                          static_cast<std::uint8_t>(blue[i] >> 8)};
        }
        layout.indexInk = PaletteInk(palette, bits, settings.threshold, "palette TIFF image");
        if (bits == 1) {
            layout.samples =
                layout.indexInk[1] && !layout.indexInk[0] ? Samples::InkIsOne : Samples::InkIsZero;
        } else {
            layout.samples = Samples::Indexed;
        }
        return layout;
    }
    if (bits == 1) {
        layout.samples = photometric == PHOTOMETRIC_MINISBLACK ? Samples::InkIsZero : Samples::InkIsOne;
        return layout;
    }
    if (bits == 8 && settings.threshold >= 0) {
        layout.samples = photometric == PHOTOMETRIC_MINISWHITE ? Samples::Gray8Inverted : Samples::Gray8;
        return layout;
    }
    std::string message = depth + "grayscale TIFF image; kvpre works on bilevel (1-bit) images";
    if (bits == 8) message += " (--threshold N binarises 8-bit gray)";
    throw ImageError(message);
}

// The most bytes of decoded rows that the page's strips can hold, for the
// codecs whose worst case is known; 0 for the others. A lying size is
// refused with this before anything the size asks for is allocated.
std::uint64_t StripCapacity(TIFF *tif, std::uint64_t fileSize, std::uint64_t lineSize) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    std::uint64_t *counts = nullptr;
    std::uint64_t *offsets = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || counts == nullptr || offsets == nullptr) {
        return 0;
    }
    std::uint64_t capacity = 0;
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    for (std::uint32_t s = 0; s < strips; ++s) {
        // What lies past the end of the file is not there to decode.
        const std::uint64_t bytes =
            offsets[s] >= fileSize ? 0 : std::min<std::uint64_t>(counts[s], fileSize - offsets[s]);
        std::uint64_t most = 0;
        switch (compression) {
            case COMPRESSION_NONE:
                most = bytes;
                break;
            case COMPRESSION_PACKBITS:  // two bytes repeat one up to 128 times
                most = 64 * bytes + 128;
                break;
            case COMPRESSION_CCITTRLE:
            case COMPRESSION_CCITTRLEW:
            case COMPRESSION_CCITTFAX3:
            case COMPRESSION_CCITTFAX4:  // every row takes at least one bit
                most = (8 * bytes + 1) * lineSize;
                break;
            case COMPRESSION_LZW:  // a code of 9 bits or more stands for at most 4096 bytes
                most = 4096 * bytes + 4096;
                break;
            case COMPRESSION_ADOBE_DEFLATE:
            case COMPRESSION_DEFLATE:  // deflate's limit is 1032 to 1
                most = 1040 * bytes + 1040;
                break;
            default:
                return 0;
        }
        capacity += most;
        if (capacity > (std::uint64_t{1} << 62)) return 0;  // no limit worth keeping
    }
    return capacity;
}

Page ReadPage(TIFF *tif, const ReadSettings &settings, int index, std::uint64_t fileSize) {
    const PageLayout layout = InspectPage(tif, settings);
    const Samples samples = layout.samples;
    const std::string pageName = "page " + std::to_string(index + 1);
    if (TIFFIsTiled(tif)) throw ImageError("tiled TIFF images are not supported (" + pageName + ")");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        Fail("corrupt TIFF: " + pageName + " has no size");
    }
    Page page = PageOfSize(width, height, settings.maxPixels);
    page.resolution = ReadResolution(tif);
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    const bool bytePerPixel = samples == Samples::Gray8 || samples == Samples::Gray8Inverted ||
                              (samples == Samples::Indexed && layout.bits == 8);
    const std::size_t needed =
        bytePerPixel ? width
                     : (static_cast<std::size_t>(width) * static_cast<std::size_t>(layout.bits) + 7) / 8;
    if (lineSize <= 0 || static_cast<std::size_t>(lineSize) < needed) Fail("corrupt TIFF: bad row size");
    const std::uint64_t stored = static_cast<std::uint64_t>(lineSize) * height;
    const std::uint64_t capacity = StripCapacity(tif, fileSize, static_cast<std::uint64_t>(lineSize));
    if (capacity != 0 && stored > capacity) {
        throw ImageError("corrupt or truncated TIFF (" + pageName + "): its " + std::to_string(width) +
                         " x " + std::to_string(height) + " pixels cannot fit in the data of its strips");
    }
    // Rows are added as they are decoded when the bound is loose (a fax
    // row can take a single bit) or unknown, so that a page grows only as
    // far as its data goes.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
                     compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    const bool grow = capacity == 0 || fax;
    if (!grow) page.bits.assign(static_cast<std::size_t>(BitmapBytes(page)), 0);
    // Room ahead for as much as the data plausibly holds (a G4 page packs
    // its bitmap some 25 times), so that a real page is not copied over
    // and over as it grows; a lying size still gets no more than this.
    if (grow) page.bits.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stored, 64 * fileSize)));
    // A bilevel row the size of the page's is decoded straight into it.
    const bool direct = (samples == Samples::InkIsOne || samples == Samples::InkIsZero) &&
                        static_cast<std::size_t>(lineSize) == page.stride;
    std::vector<std::uint8_t> line(direct ? 0 : static_cast<std::size_t>(lineSize));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (grow) page.bits.resize((static_cast<std::size_t>(y) + 1) * page.stride, 0);
        std::uint8_t *row = page.Row(static_cast<std::int32_t>(y));
        if (TIFFReadScanline(tif, direct ? row : line.data(), y, 0) < 0) {
            Fail("corrupt or truncated TIFF (" + pageName + ", row " + std::to_string(y) + ")");
        }
        const std::uint8_t *from = direct ? row : line.data();
        switch (samples) {
            case Samples::InkIsOne:
                if (!direct) std::copy_n(from, page.stride, row);
                break;
            case Samples::InkIsZero:
                for (std::size_t i = 0; i < page.stride; ++i) row[i] = static_cast<std::uint8_t>(~from[i]);
                break;
            case Samples::Gray8:
            case Samples::Gray8Inverted:
                for (std::uint32_t x = 0; x < width; ++x) {
                    const int value = samples == Samples::Gray8 ? line[x] : 255 - line[x];
                    if (value < settings.threshold)
                        row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
                }
                break;
            case Samples::Indexed: {
                const int perByte = 8 / layout.bits;
                const unsigned mask = (1u << layout.bits) - 1u;
                for (std::uint32_t x = 0; x < width; ++x) {
                    const int shift =
                        8 - layout.bits * (1 + static_cast<int>(x % static_cast<unsigned>(perByte)));
                    const unsigned entry = (line[x / static_cast<unsigned>(perByte)] >> shift) & mask;
                    if (layout.indexInk[entry]) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
                }
                break;
            }
        }
    }
    // libtiff reports some decoding damage only as an error message while
    // still answering rows.
    if (!tiffError.empty()) Fail("corrupt or truncated TIFF (" + pageName + ")");
    page.photometric = samples == Samples::InkIsZero || samples == Samples::Gray8
                           ? TiffPhotometric::MinIsBlack
                           : TiffPhotometric::MinIsWhite;
    ClearPadding(page);
    // Measured, corrected and written upright (Orientation 1): every
    // viewer shows that the same way, and the text lines run along rows.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (orientation != ORIENTATION_TOPLEFT) page = Upright(page, orientation);
    return page;
}

std::uint16_t CompressionTag(TiffCompression compression) {
    switch (compression) {
        case TiffCompression::G4:
            return COMPRESSION_CCITTFAX4;
        case TiffCompression::G3:
            return COMPRESSION_CCITTFAX3;
        case TiffCompression::PackBits:
            return COMPRESSION_PACKBITS;
        case TiffCompression::None:
            return COMPRESSION_NONE;
    }
    return COMPRESSION_NONE;
}

void WritePage(TIFF *tif, const Page &page, int index, int count, TiffCompression compression) {
    const bool minIsBlack = page.photometric == TiffPhotometric::MinIsBlack;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, CompressionTag(compression));
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const bool fax = compression == TiffCompression::G4 || compression == TiffCompression::G3;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 fax ? static_cast<std::uint32_t>(page.height) : TIFFDefaultStripSize(tif, 0));
    if (page.resolution.Known()) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.resolution.x));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.resolution.y));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (count > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<std::uint32_t>(FILETYPE_PAGE));
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(index),
                     static_cast<std::uint16_t>(count));
    }
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "kvpre");
    // The codec may scribble on the row it is given: it gets a copy (the
    // page is still read for the --diff picture).
    std::vector<std::uint8_t> line(page.stride);
    for (std::int32_t y = 0; y < page.height; ++y) {
        const std::uint8_t *row = page.Row(y);
        if (minIsBlack) {
            for (std::size_t i = 0; i < page.stride; ++i) line[i] = static_cast<std::uint8_t>(~row[i]);
        } else {
            std::memcpy(line.data(), row, page.stride);
        }
        if (TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) < 0)
            Fail("cannot encode TIFF");
    }
    if (!TIFFWriteDirectory(tif)) Fail("cannot encode TIFF");
}

}  // namespace

Document ReadTiff(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings) {
    MemoryFile file;
    file.data = bytes.data();
    file.size = bytes.size();
    TiffHandle tif = Open(file, "r");
    Document document;
    int index = 0;
    do {
        document.pages.push_back(ReadPage(tif.get(), settings, index, bytes.size()));
        ++index;
    } while (TIFFReadDirectory(tif.get()));
    // A damaged link to the next page is an error, not the end of the file.
    if (!tiffError.empty()) Fail("corrupt TIFF after page " + std::to_string(index));
    return document;
}

std::vector<std::uint8_t> WriteTiff(const Document &document, TiffCompression compression) {
    std::vector<std::uint8_t> out;
    MemoryFile file;
    file.out = &out;
    {
        TiffHandle tif = Open(file, "w");
        const int count = static_cast<int>(document.pages.size());
        for (int i = 0; i < count; ++i)
            WritePage(tif.get(), document.pages[static_cast<std::size_t>(i)], i, count, compression);
    }
    if (!tiffError.empty()) Fail("cannot encode TIFF");
    out.resize(file.size);
    return out;
}

std::vector<std::uint8_t> WriteRgbTiff(const IndexedPicture &picture) {
    std::vector<std::uint8_t> out;
    MemoryFile file;
    file.out = &out;
    {
        TiffHandle tif = Open(file, "w");
        TIFF *t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        if (picture.resolution.Known()) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(picture.resolution.x));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(picture.resolution.y));
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        TIFFSetField(t, TIFFTAG_SOFTWARE, "kvpre");
        const std::size_t width = static_cast<std::size_t>(picture.width);
        std::vector<std::uint8_t> line(width * 3);
        for (std::int32_t y = 0; y < picture.height; ++y) {
            const std::uint8_t *index = picture.pixels.data() + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x) {
                const auto &colour = picture.palette[index[x]];
                std::copy(colour.begin(), colour.end(), line.begin() + static_cast<std::ptrdiff_t>(3 * x));
            }
            if (TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) < 0)
                Fail("cannot encode TIFF");
        }
        if (!TIFFWriteDirectory(t)) Fail("cannot encode TIFF");
    }
    if (!tiffError.empty()) Fail("cannot encode TIFF");
    out.resize(file.size);
    return out;
}

const char *TiffLibraryVersion() {
    return TIFFGetVersion();
}

}  // namespace kvtool

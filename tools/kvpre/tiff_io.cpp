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
enum class Samples { InkIsOne, InkIsZero, Gray8, Gray8Inverted };

Samples InspectPage(TIFF *tif, const ReadSettings &settings) {
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (samples != 1 || (hasPhotometric && !gray && photometric != PHOTOMETRIC_PALETTE)) {
        throw ImageError("colour TIFF image; kvpre works on bilevel (1-bit) images");
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (bits != 1 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            throw ImageError("palette colour TIFF image; kvpre works on bilevel (1-bit) images");
        }
        // The darker of the two colours is ink.
        const auto luma = [&](int i) { return 299.0 * red[i] + 587.0 * green[i] + 114.0 * blue[i]; };
        return luma(1) < luma(0) ? Samples::InkIsOne : Samples::InkIsZero;
    }
    if (bits == 1) return photometric == PHOTOMETRIC_MINISBLACK ? Samples::InkIsZero : Samples::InkIsOne;
    if (bits == 8 && settings.threshold >= 0) {
        return photometric == PHOTOMETRIC_MINISWHITE ? Samples::Gray8Inverted : Samples::Gray8;
    }
    std::string message =
        std::to_string(bits) + "-bit grayscale TIFF image; kvpre works on bilevel (1-bit) images";
    if (bits == 8) message += " (--threshold N binarises 8-bit gray)";
    throw ImageError(message);
}

Page ReadPage(TIFF *tif, const ReadSettings &settings, int index) {
    const Samples samples = InspectPage(tif, settings);
    if (TIFFIsTiled(tif))
        throw ImageError("tiled TIFF images are not supported (page " + std::to_string(index + 1) + ")");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        Fail("corrupt TIFF: page " + std::to_string(index + 1) + " has no size");
    }
    Page page = MakePage(width, height);
    page.resolution = ReadResolution(tif);
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    const bool gray = samples == Samples::Gray8 || samples == Samples::Gray8Inverted;
    const std::size_t needed = gray ? width : page.stride;
    if (lineSize <= 0 || static_cast<std::size_t>(lineSize) < needed) Fail("corrupt TIFF: bad row size");
    // A bilevel row the size of the page's is decoded straight into it.
    const bool direct = !gray && static_cast<std::size_t>(lineSize) == page.stride;
    std::vector<std::uint8_t> line(direct ? 0 : static_cast<std::size_t>(lineSize));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t *row = page.Row(static_cast<std::int32_t>(y));
        if (TIFFReadScanline(tif, direct ? row : line.data(), y, 0) < 0) {
            Fail("corrupt or truncated TIFF (page " + std::to_string(index + 1) + ", row " +
                 std::to_string(y) + ")");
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
        }
    }
    // libtiff reports some decoding damage only as an error message while
    // still answering rows.
    if (!tiffError.empty()) Fail("corrupt or truncated TIFF (page " + std::to_string(index + 1) + ")");
    page.photometric = samples == Samples::InkIsZero || samples == Samples::Gray8
                           ? TiffPhotometric::MinIsBlack
                           : TiffPhotometric::MinIsWhite;
    ClearPadding(page);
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
        document.pages.push_back(ReadPage(tif.get(), settings, index));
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

const char *TiffLibraryVersion() {
    return TIFFGetVersion();
}

}  // namespace kvtool

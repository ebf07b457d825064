// libpng reports errors by longjmp. Every function here that calls libpng
// sets its jump point first and owns no C++ object that needs destruction:
// the state lives in a PngSession made by the caller, and the jump only
// leaves a flag and a message behind, turned into an ImageError there.
#include "png_io.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>

#include "palette.h"

namespace kvtool {

namespace {

// Owns the libpng structs and frees them on every way out, exceptions included. libpng keeps the
// address of the session for its callbacks, so a session must stay where it was created.
struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing = false;
    // A plain array, so that storing a message just before the jump allocates nothing.
    char error[256] = {};
    // reading
    const std::vector<std::uint8_t> *input = nullptr;
    std::size_t pos = 0;
    // writing
    std::vector<std::uint8_t> *output = nullptr;

    // The two kinds of struct have different destroy calls, which is why writing must be set
    // before a write struct is created.
    ~PngSession() {
        if (writing) {
            png_destroy_write_struct(&png, &info);
        } else {
            png_destroy_read_struct(&png, &info, nullptr);
        }
    }
};

// libpng requires that its error handler does not return. The message is copied first, then the
// jump lands in the setjmp of the function that made the libpng call, which returns false to its
// C++ caller.
void OnPngError(png_structp png, png_const_charp message) {
    auto *session = static_cast<PngSession *>(png_get_error_ptr(png));
    std::snprintf(session->error, sizeof session->error, "%s", message);
    png_longjmp(png, 1);
}

// Installed so that libpng does not print warnings to stderr itself.
void OnPngWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, png_size_t length) {
    auto *session = static_cast<PngSession *>(png_get_io_ptr(png));
    // pos only advances by lengths checked here, so the subtraction cannot wrap. png_error does
    // not return, so the copy below is never reached with too few bytes.
    if (session->input->size() - session->pos < length) png_error(png, "the file ends early");
    std::memcpy(data, session->input->data() + session->pos, length);
    session->pos += length;
}

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto *session = static_cast<PngSession *>(png_get_io_ptr(png));
    session->output->insert(session->output->end(), data, data + length);
}

// Does nothing, as the output is a vector, but it has to exist: given a null flush function,
// libpng falls back to one that treats the session pointer as a FILE.
void FlushData(png_structp) {}

// What the file holds, known after its header.
struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    std::vector<Colour> palette;  // palette images: the PLTE entries
    std::vector<bool> indexInk;   // palette images: which entries are ink
    bool grayToThreshold = false;
    Resolution resolution;
};

// Storing whole pixels per metre shifts a value by at most half a unit, about 0.013 dpi, well
// inside the 0.05 tolerance. 11811 gives 299.9994 and becomes 300, while 11820 gives 300.228 and
// stays as it is.
Resolution PixelsPerMetreToDpi(png_uint_32 x, png_uint_32 y) {
    // 300 dpi is stored as 11811 pixels per metre; snap to whole dpi.
    const auto dpi = [](png_uint_32 ppm) {
        const double value = ppm * 0.0254;
        const double whole = std::round(value);
        return std::fabs(value - whole) < 0.05 ? whole : value;
    };
    return {dpi(x), dpi(y)};
}

// Reads the header and sets the transformations; false on a libpng error.
bool ReadHeader(PngSession &session, PngLayout &layout) {
    // The jump comes back here with a nonzero value. Nothing but the return follows, so no local
    // changed since the setjmp is read.
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_set_read_fn(session.png, &session, ReadData);
    // Makes libpng raise an error for a width or height above 1048576 while it reads the header.
    png_set_user_limits(session.png, 1u << 20, 1u << 20);
    png_read_info(session.png, session.info);
    png_get_IHDR(session.png, session.info, &layout.width, &layout.height, &layout.bitDepth,
                 &layout.colorType, nullptr, nullptr, nullptr);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // Without the metre unit pHYs gives only an aspect ratio; the resolution then keeps its
    // default.
    if (png_get_pHYs(session.png, session.info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 &&
        y > 0) {
        layout.resolution = PixelsPerMetreToDpi(x, y);
    }
    // The entries are copied because the array belongs to libpng. 1-bit indices stay packed, eight
    // to a byte, as ReadPng converts those a byte at a time.
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(session.png, session.info, &palette, &entries);
        layout.palette.resize(static_cast<std::size_t>(entries));
        for (int i = 0; i < entries; ++i)
            layout.palette[static_cast<std::size_t>(i)] = {palette[i].red, palette[i].green, palette[i].blue};
        // Smaller indices one byte each, as 8-bit ones come.
        if (layout.bitDepth < 8 && layout.bitDepth > 1) png_set_packing(session.png);
    }
    // False on the pass made by Probe; CheckBilevel sets it for 8-bit gray, with or without alpha.
    // Dropping alpha leaves one byte per pixel, which the conversion in ReadPng counts on.
    if (layout.grayToThreshold) {
        png_set_strip_16(session.png);
        png_set_strip_alpha(session.png);
        png_set_expand_gray_1_2_4_to_8(session.png);
    }
    png_set_interlace_handling(session.png);
    // Has to follow all the requests above: it settles the row size that ReadPng later asks for
    // and allocates by.
    png_read_update_info(session.png, session.info);
    return true;
}

// Needs one pointer for each image row, each to a full decoded row. Reading on to the end of the
// file also catches damage after the pixels.
bool ReadRows(PngSession &session, std::vector<png_bytep> &rows) {
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_read_image(session.png, rows.data());
    png_read_end(session.png, nullptr);
    return true;
}

// Sets the jump point again for each row, because one set in a function that has since returned
// must not be jumped to.
bool ReadOneRow(PngSession &session, png_bytep row) {
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_read_row(session.png, row, nullptr);
    return true;
}

bool ReadEnd(PngSession &session) {
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_read_end(session.png, nullptr);
    return true;
}

// Lets through 1-bit gray, palette images that PaletteInk accepts, and 8-bit gray when a threshold
// is given; the rest throws. It also records in layout how pixels become ink.
void CheckBilevel(PngLayout &layout, const ReadSettings &settings) {
    const int type = layout.colorType;
    if (type == PNG_COLOR_TYPE_GRAY && layout.bitDepth == 1) return;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        // A 1-bit palette of one entry: the missing one counts as white.
        // Indices past the palette are never ink.
        std::vector<Colour> entries = layout.palette;
        if (layout.bitDepth == 1) entries.resize(2, Colour{255, 255, 255});
        layout.indexInk = PaletteInk(entries, layout.bitDepth, settings.threshold, "palette PNG image");
        // One flag for each value the bit depth can express, so ReadPng can look up a pixel
        // without a range check. A 4-bit image with 5 palette entries gets 16 flags, the last 11
        // false.
        layout.indexInk.resize(std::size_t{1} << layout.bitDepth, false);
        return;
    }
    const bool gray = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    // Other gray depths are refused even with a threshold.
    if (gray && layout.bitDepth == 8 && settings.threshold >= 0) {
        layout.grayToThreshold = true;
        return;
    }
    const std::string depth = std::to_string(layout.bitDepth) + "-bit ";
    if (gray) {
        std::string message = depth + (type == PNG_COLOR_TYPE_GRAY_ALPHA ? "gray+alpha" : "grayscale") +
                              " PNG image; kvpre works on bilevel (1-bit) images";
        if (layout.bitDepth == 8) message += " (--threshold N binarises 8-bit gray)";
        throw ImageError(message);
    }
    throw ImageError(depth + "colour PNG image; kvpre works on bilevel (1-bit) images");
}

// Refuses a size that the file's compressed data cannot fill (deflate
// gives at most 1032 bytes for one), before anything of that size is
// allocated.
void CheckFillable(const PngLayout &layout, std::size_t fileSize) {
    // Colour images never get here, since CheckBilevel has already thrown for them, so one or two
    // channels cover what is left.
    const int channels = layout.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const std::uint64_t rowBytes =
        (static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.bitDepth * channels) +
         7) /
        8;
    // The extra byte is the filter type in front of each row. A 1-bit image of 10000 x 10000 has
    // 1250 bytes a row, 12510000 in all; divided by 1040 that is 12028, so a file of 12026 bytes
    // is refused and one of 12027 passes.
    const std::uint64_t raw = static_cast<std::uint64_t>(layout.height) * (rowBytes + 1);
    if (raw / 1040 > fileSize + 1) {
        throw ImageError("corrupt or truncated PNG: its " + std::to_string(layout.width) + " x " +
                         std::to_string(layout.height) + " pixels cannot fit in the data of the file");
    }
}

[[noreturn]] void Fail(const char *what, const PngSession &session) {
    throw ImageError(std::string(what) +
                     (session.error[0] != '\0' ? std::string(": ") + session.error : std::string()));
}

// Sets a read session up on the file's bytes.
void OpenSession(PngSession &session, const std::vector<std::uint8_t> &bytes) {
    // Only the address is kept, so bytes must outlive the session.
    session.input = &bytes;
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, OnPngWarning);
    if (session.png == nullptr) throw ImageError("out of memory");
    session.info = png_create_info_struct(session.png);
    if (session.info == nullptr) throw ImageError("out of memory");
}

// Runs the header of the file twice: once to learn the layout, once with
// the transformations that the layout asks for.
PngLayout Probe(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings) {
    PngSession session;
    OpenSession(session, bytes);
    PngLayout layout;
    if (!ReadHeader(session, layout)) Fail("corrupt PNG", session);
    // Must precede CheckFillable, which relies on colour images being gone.
    CheckBilevel(layout, settings);
    CheckFillable(layout, bytes.size());
    return layout;
}

}  // namespace

Document ReadPng(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings) {
    PngLayout layout = Probe(bytes, settings);
    PngSession session;
    OpenSession(session, bytes);
    // Takes the layout from Probe, not a fresh one: the header fields are read again, while
    // grayToThreshold and indexInk keep what CheckBilevel put there, so this time the gray
    // transformations are requested.
    if (!ReadHeader(session, layout)) Fail("corrupt PNG", session);

    Page page = PageOfSize(layout.width, layout.height, settings.maxPixels);
    page.resolution = layout.resolution;
    // The size after the transformations: one byte per pixel for thresholded gray and for palettes
    // deeper than 1 bit.
    const std::size_t rowBytes = png_get_rowbytes(session.png, session.info);
    // The first two branches only add ink bits, so out must be zeroed beforehand; the last
    // overwrites whole bytes. Pixel 13 is bit 0x04 of out[1].
    const auto convert = [&](const std::uint8_t *in, std::uint8_t *out) {
        if (layout.grayToThreshold) {
            for (std::int32_t x = 0; x < page.width; ++x) {
                if (in[x] < settings.threshold) out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
            }
        } else if (layout.colorType == PNG_COLOR_TYPE_PALETTE && layout.bitDepth > 1) {
            for (std::int32_t x = 0; x < page.width; ++x) {
                if (layout.indexInk[in[x]]) out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
            }
        } else {
            // Gray: 0 is black. 1-bit palette: the darker index is ink.
            const bool inkIsOne = layout.colorType == PNG_COLOR_TYPE_PALETTE && layout.indexInk[1];
            for (std::size_t i = 0; i < page.stride; ++i)
                out[i] = inkIsOne ? in[i] : static_cast<std::uint8_t>(~in[i]);
        }
    };
    if (png_get_interlace_type(session.png, session.info) == PNG_INTERLACE_NONE) {
        // Row by row, the page growing as rows arrive: a file whose data
        // ends early never gets the rest of its claimed page.
        std::vector<std::uint8_t> line(rowBytes);
        for (std::int32_t y = 0; y < page.height; ++y) {
            if (!ReadOneRow(session, line.data())) Fail("corrupt or truncated PNG", session);
            // Grows only after the row has decoded. The resize may move the bits, so the row
            // pointer is taken afterwards.
            page.bits.resize((static_cast<std::size_t>(y) + 1) * page.stride, 0);
            convert(line.data(), page.Row(y));
        }
        if (!ReadEnd(session)) Fail("corrupt or truncated PNG", session);
    } else {
        // Interlaced rows come in passes over the whole image; its size
        // is bounded by CheckFillable.
        page.bits.assign(static_cast<std::size_t>(BitmapBytes(page)), 0);
        // Every pass touches rows all over the image, so the whole of it is decoded here before
        // any row is converted. The row pointers point into this buffer, which must not be resized
        // after they are set.
        std::vector<std::uint8_t> pixels(rowBytes * layout.height);
        std::vector<png_bytep> rows(layout.height);
        for (png_uint_32 y = 0; y < layout.height; ++y) rows[y] = pixels.data() + y * rowBytes;
        if (!ReadRows(session, rows)) Fail("corrupt or truncated PNG", session);
        for (std::int32_t y = 0; y < page.height; ++y)
            convert(rows[static_cast<std::size_t>(y)], page.Row(y));
    }
    // Inverting whole bytes also turns the unused bits at a row's end into ones: at width 10, six
    // bits of the second byte.
    ClearPadding(page);
    Document document;
    document.pages.push_back(std::move(page));
    return document;
}

namespace {

// Sets no jump point of its own and relies on the one of its caller. It must run before
// png_write_info, which writes the chunk. 300 dpi is 11811.02 pixels per metre, stored as 11811.
void PutResolution(PngSession &session, const Resolution &resolution) {
    if (!resolution.Known()) return;
    const auto ppm = [](double dpi) { return static_cast<png_uint_32>(std::lround(dpi / 0.0254)); };
    png_set_pHYs(session.png, session.info, ppm(resolution.x), ppm(resolution.y), PNG_RESOLUTION_METER);
}

// The row buffer, at least page.stride bytes, belongs to the caller, because a jump out of here
// would skip its destructor.
bool WriteBilevel(PngSession &session, const Page &page, std::vector<std::uint8_t> &line) {
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_set_write_fn(session.png, &session, WriteData, FlushData);
    png_set_IHDR(session.png, session.info, static_cast<png_uint_32>(page.width),
                 static_cast<png_uint_32>(page.height), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    PutResolution(session, page.resolution);
    png_write_info(session.png, session.info);
    for (std::int32_t y = 0; y < page.height; ++y) {
        const std::uint8_t *row = page.Row(y);
        // Ink is 1 in a page but black is 0 in gray PNG. The inverted copy leaves the page
        // untouched.
        for (std::size_t i = 0; i < page.stride; ++i) line[i] = static_cast<std::uint8_t>(~row[i]);
        png_write_row(session.png, line.data());
    }
    png_write_end(session.png, nullptr);
    return true;
}

// The colours are passed in for the same reason as the row buffer of WriteBilevel.
bool WritePalette(PngSession &session, const IndexedPicture &picture, std::vector<png_color> &colours) {
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_set_write_fn(session.png, &session, WriteData, FlushData);
    // The smallest depth that can index the palette: 2 colours take 1 bit, 3 take 2, and 5 to 16
    // take 4.
    const int depth = colours.size() <= 2 ? 1 : colours.size() <= 4 ? 2 : 4;
    png_set_IHDR(session.png, session.info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(session.png, session.info, colours.data(), static_cast<int>(colours.size()));
    PutResolution(session, picture.resolution);
    png_write_info(session.png, session.info);
    // Pixels are handed over one byte each and libpng packs them to the chosen depth. Like other
    // write transformations, this is requested after png_write_info.
    png_set_packing(session.png);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        png_write_row(session.png, picture.pixels.data() +
                                       static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width));
    }
    png_write_end(session.png, nullptr);
    return true;
}

void StartWriting(PngSession &session, std::vector<std::uint8_t> &out) {
    // Comes first, so that the destructor picks the write variant even if a step below throws.
    session.writing = true;
    session.output = &out;
    session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, OnPngWarning);
    if (session.png == nullptr) throw ImageError("out of memory");
    session.info = png_create_info_struct(session.png);
    if (session.info == nullptr) throw ImageError("out of memory");
}

}  // namespace

std::vector<std::uint8_t> WritePng(const Document &document) {
    // An empty document is refused as well.
    if (document.pages.size() != 1) {
        throw ImageError("a PNG file holds one page, this document has " +
                         std::to_string(document.pages.size()) + " (write TIFF or PBM)");
    }
    const Page &page = document.pages.front();
    std::vector<std::uint8_t> out;
    // Declared after out, so it is destroyed first and never outlives the buffer it writes to.
    PngSession session;
    StartWriting(session, out);
    std::vector<std::uint8_t> line(page.stride);
    if (!WriteBilevel(session, page, line)) Fail("cannot encode PNG", session);
    return out;
}

std::vector<std::uint8_t> WriteIndexedPng(const IndexedPicture &picture) {
    std::vector<std::uint8_t> out;
    PngSession session;
    StartWriting(session, out);
    std::vector<png_color> colours;
    // Converted here because libpng wants its own colour type.
    for (const auto &entry : picture.palette) colours.push_back(png_color{entry[0], entry[1], entry[2]});
    if (!WritePalette(session, picture, colours)) Fail("cannot encode PNG", session);
    return out;
}

const char *PngLibraryVersion() {
    // The version of the headers this was compiled with, the same string the create calls pass to
    // libpng for its compatibility check.
    return PNG_LIBPNG_VER_STRING;
}

}  // namespace kvtool

/*
 * Decodes netpbm images from a byte buffer into pages of packed ink bits, and encodes pages as raw
 * bitmaps. A Reader walks the buffer: ReadOne takes a header from it, weighs the claimed size
 * against the bytes left, allocates the page and picks the routine for that pixel format. That
 * routine leaves the position just past its pixels, where ReadPbm looks for another image. Bad
 * input ends in an ImageError, not in a partial document.
 */
#include "pbm_io.h"

#include <cctype>
#include <string>

namespace kvtool {

namespace {

// Holds a reference to the bytes, not a copy, so the buffer must outlive it.
class Reader {
  public:
    explicit Reader(const std::vector<std::uint8_t> &bytes) : bytes_(bytes) {}

    bool AtEnd() const { return pos_ >= bytes_.size(); }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return bytes_.size() - pos_; }
    const std::uint8_t *Here() const { return bytes_.data() + pos_; }
    // Unchecked: the caller compares count with Remaining first, as a position past the end would
    // make Remaining wrap around.
    void Skip(std::size_t count) { pos_ += count; }
    int Peek() const { return AtEnd() ? -1 : bytes_[pos_]; }
    int Next() { return AtEnd() ? -1 : bytes_[pos_++]; }

    // Whitespace and '#' comments, which netpbm allows between header fields.
    void SkipSpace() {
        while (!AtEnd()) {
            const int c = Peek();
            // The line end itself is left for the next round, which skips it as whitespace.
            if (c == '#') {
                while (!AtEnd() && Peek() != '\n' && Peek() != '\r') ++pos_;
            } else if (std::isspace(c)) {
                ++pos_;
            } else {
                return;
            }
        }
    }

    // A decimal header field or sample; what names it goes in the message.
    std::int64_t Number(const char *what) {
        SkipSpace();
        if (AtEnd()) throw ImageError(std::string("truncated PBM: the file ends before its ") + what);
        // A minus sign fails here too, so a result is never negative.
        if (!std::isdigit(Peek()))
            throw ImageError(std::string("corrupt PBM: no number where its ") + what + " should be");
        std::int64_t value = 0;
        // Stops at the first non-digit without taking it, which leaves the whitespace after the
        // header for ReadOne. The limit is tested after each digit, so value cannot overflow.
        while (!AtEnd() && std::isdigit(Peek())) {
            value = value * 10 + (Next() - '0');
            if (value > INT32_MAX)
                throw ImageError(std::string("corrupt PBM: its ") + what + " is too large");
        }
        return value;
    }

  private:
    const std::vector<std::uint8_t> &bytes_;
    std::size_t pos_ = 0;
};

// The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
void SetInk(Page &page, std::int32_t x, std::int32_t y) {
    page.Row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
}

void ReadBitmapText(Reader &in, Page &page) {
    for (std::int32_t y = 0; y < page.height; ++y) {
        for (std::int32_t x = 0; x < page.width; ++x) {
            // Whitespace between pixels is optional, so "101" is three of them.
            in.SkipSpace();
            const int c = in.Next();
            if (c == -1) throw ImageError("truncated PBM: the pixels end at row " + std::to_string(y));
            if (c == '1') {
                SetInk(page, x, y);
            } else if (c != '0') {
                throw ImageError("corrupt PBM: '" + std::string(1, static_cast<char>(c)) +
                                 "' among the pixels of a P1 bitmap");
            }
        }
    }
}

void ReadBitmapRaw(Reader &in, Page &page) {
    const std::size_t size = page.bits.size();
    if (in.Remaining() < size) {
        throw ImageError("truncated PBM: " + std::to_string(in.Remaining()) + " of " + std::to_string(size) +
                         " bytes of pixels");
    }
    std::copy(in.Here(), in.Here() + size, page.bits.begin());
    in.Skip(size);
    // Raw rows are whole bytes, and a file may hold anything in the bits past the width.
    ClearPadding(page);
}

// Gray samples, each compared with the threshold after scaling to 0..255.
void ReadGraymap(Reader &in, Page &page, bool raw, std::int64_t maxval, int threshold) {
    const std::size_t sampleBytes = maxval > 255 ? 2 : 1;
    // Divides instead of multiplying, so a huge size cannot overflow. Once this passes, Next
    // cannot return -1 in the raw branch below.
    if (raw && in.Remaining() / sampleBytes / static_cast<std::size_t>(page.width) <
                   static_cast<std::size_t>(page.height)) {
        throw ImageError("truncated PGM: the file ends before its last row");
    }
    for (std::int32_t y = 0; y < page.height; ++y) {
        for (std::int32_t x = 0; x < page.width; ++x) {
            std::int64_t value;
            if (raw) {
                value = in.Next();
                // Two-byte samples have the high byte first: 1, 2 is 258.
                if (sampleBytes == 2) value = value * 256 + in.Next();
            } else {
                value = in.Number("samples");
            }
            if (value > maxval) throw ImageError("corrupt PGM: sample above its maximum value");
            // Darker than the threshold is ink. With maxval 15 and threshold 128, sample 7 scales
            // to 119 and is ink, sample 8 to 136 and is not.
            if (value * 255 / maxval < threshold) SetInk(page, x, y);
        }
    }
}

Page ReadOne(Reader &in, const ReadSettings &settings) {
    // Expects the reader on the 'P' of the magic number; the byte after it selects the format.
    in.Next();
    const int kind = in.Next();
    const bool gray = kind == '2' || kind == '5';
    const bool raw = kind == '4' || kind == '5';
    const std::int64_t width = in.Number("width");
    const std::int64_t height = in.Number("height");
    std::int64_t maxval = 1;
    if (gray) {
        maxval = in.Number("maximum value");
        if (maxval < 1 || maxval > 65535)
            throw ImageError("corrupt PGM: maximum value " + std::to_string(maxval));
        if (settings.threshold < 0) {
            throw ImageError(
                "grayscale PGM image; kvpre works on bilevel (1-bit) images (--threshold N binarises gray)");
        }
    }
    // Exactly one whitespace character separates the header from raw pixels.
    if (in.AtEnd()) throw ImageError("truncated PBM: the file ends in its header");
    if (!std::isspace(in.Next())) throw ImageError("corrupt PBM: no whitespace after its header");
    Page page = PageOfSize(width, height, settings.maxPixels);
    // Nothing is allocated that the rest of the file cannot fill: a raw
    // bitmap needs its bytes, every text pixel or sample at least a byte.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(page.width) * static_cast<std::uint64_t>(page.height);
    // A 10 x 10 P5 image with maxval 65535 needs 200 bytes. Both sides are at most INT32_MAX, so
    // even the doubled product fits 64 bits.
    const std::uint64_t needed = !raw ? pixels : gray ? pixels * (maxval > 255 ? 2 : 1) : BitmapBytes(page);
    if (in.Remaining() < needed) {
        const char *name = gray ? "PGM" : "PBM";
        if (raw && !gray) {
            throw ImageError("truncated PBM: " + std::to_string(in.Remaining()) + " of " +
                             std::to_string(needed) + " bytes of pixels");
        }
        throw ImageError(std::string("truncated ") + name + ": " + std::to_string(in.Remaining()) +
                         " bytes left for " + std::to_string(pixels) + " pixels");
    }
    // The pixel routines for text and gray only set ink bits, so the page has to start out white.
    page.bits.assign(static_cast<std::size_t>(BitmapBytes(page)), 0);
    if (gray) {
        ReadGraymap(in, page, raw, maxval, settings.threshold);
    } else if (raw) {
        ReadBitmapRaw(in, page);
    } else {
        ReadBitmapText(in, page);
    }
    return page;
}

// Anything but another supported magic number after an image ends the document without an error.
bool NextImageFollows(Reader &in) {
    in.SkipSpace();
    if (in.Remaining() < 2 || in.Peek() != 'P') return false;
    const int kind = in.Here()[1];
    return kind == '1' || kind == '4' || kind == '2' || kind == '5';
}

}  // namespace

Document ReadPbm(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings) {
    Reader in(bytes);
    Document document;
    // The first image is read unconditionally, so empty input is reported as truncated instead of
    // giving a document without pages.
    do {
        document.pages.push_back(ReadOne(in, settings));
    } while (NextImageFollows(in));
    return document;
}

std::vector<std::uint8_t> WritePbm(const Document &document) {
    std::vector<std::uint8_t> out;
    for (const Page &page : document.pages) {
        const std::string header =
            "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
        // Images follow each other with no separator: the header gives the size of the raw pixels,
        // so a reader knows where the next one starts.
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), page.bits.begin(), page.bits.end());
    }
    return out;
}

}  // namespace kvtool

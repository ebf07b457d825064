// The tool's picture of a bilevel page: packed rows, a set bit is ink,
// whatever the file format said about black and white.
#ifndef KVPRE_TOOL_IMAGE_H
#define KVPRE_TOOL_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvtool {

// Resolution in dots per inch; 0 when the file does not say.
struct Resolution {
    double x = 0.0;
    double y = 0.0;
    bool Known() const { return x > 0.0 && y > 0.0; }
};

// How a TIFF stored white, kept so that a TIFF comes back out the way it
// came in.
enum class TiffPhotometric { MinIsWhite, MinIsBlack };

struct Page {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t stride = 0;          // bytes per row: (width + 7) / 8
    std::vector<std::uint8_t> bits;  // height rows of stride bytes; MSB is the leftmost pixel
    Resolution resolution;
    TiffPhotometric photometric = TiffPhotometric::MinIsWhite;

    std::uint8_t *Row(std::int32_t y) { return bits.data() + static_cast<std::size_t>(y) * stride; }
    const std::uint8_t *Row(std::int32_t y) const {
        return bits.data() + static_cast<std::size_t>(y) * stride;
    }
    bool Ink(std::int32_t x, std::int32_t y) const { return (Row(y)[x >> 3] & (0x80u >> (x & 7))) != 0; }
};

// The pages of one file, in order.
struct Document {
    std::vector<Page> pages;
};

// Pictures larger than this many bytes are refused as implausible.
constexpr std::size_t kMaxPageBytes = std::size_t{1} << 30;

// Pages of more pixels than this are refused unless --max-pixels says
// otherwise: 1 GiB of bitmap.
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{kMaxPageBytes} * 8;

// A page of the given size without its bits (bits stays empty, for the
// reader to fill once it knows the data can); throws ImageError for sizes
// that are zero, negative or above maxPixels.
Page PageOfSize(std::int64_t width, std::int64_t height, std::uint64_t maxPixels = kDefaultMaxPixels);

// A blank page of the given size, checked as PageOfSize checks it.
Page MakePage(std::int64_t width, std::int64_t height, std::uint64_t maxPixels = kDefaultMaxPixels);

// The bytes of bitmap a page of the size would hold.
inline std::uint64_t BitmapBytes(const Page &page) {
    return static_cast<std::uint64_t>(page.stride) * static_cast<std::uint64_t>(page.height);
}

// The page as it is meant to be seen, from rows stored in a TIFF
// orientation (1..8: where row 0 and column 0 lie on the displayed page).
// 5 to 8 swap width and height, and the resolutions with them.
Page Upright(const Page &stored, int orientation);

// Clears the bits past the last pixel of every row, which the correction
// may have set and no format should store.
void ClearPadding(Page &page);

// A file that cannot be read or written as an image; the message is one
// line meant for the user, naming the reason (not the file).
class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How non-bilevel input is treated while reading.
struct ReadSettings {
    int threshold = -1;  // 1..256: 8-bit gray values below it become ink; -1: refuse gray
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

}  // namespace kvtool

#endif

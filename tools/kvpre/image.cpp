/*
 * Creates pages, turns stored ones upright and cleans their row ends. MakePage takes its checks
 * from PageOfSize, and Upright takes its blank target from MakePage. All share one layout: rows of
 * whole bytes, leftmost pixel in the highest bit, with spare bits at the end of a row when the
 * width is not a multiple of 8.
 */
#include "image.h"

namespace kvtool {

Page PageOfSize(std::int64_t width, std::int64_t height, std::uint64_t maxPixels) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0) throw ImageError("page has no pixels (" + size + ")");
    if (width > INT32_MAX || height > INT32_MAX) throw ImageError("page size " + size + " is too large");
    // Both below 2^31: the product fits.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // Rounds up to whole bytes: 9 pixels take (9 + 7) / 8 = 2.
    const std::uint64_t stride = static_cast<std::uint64_t>((width + 7) / 8);
    // The second test bounds the bytes by what size_t can address even when maxPixels is no real
    // limit, as in the call from Upright.
    if (pixels > maxPixels || stride * static_cast<std::uint64_t>(height) > SIZE_MAX / 2) {
        throw ImageError("page size " + size + " is above the limit of " + std::to_string(maxPixels) +
                         " pixels (--max-pixels N raises it)");
    }
    Page page;
    page.width = static_cast<std::int32_t>(width);
    page.height = static_cast<std::int32_t>(height);
    page.stride = static_cast<std::size_t>(stride);
    return page;
}

Page MakePage(std::int64_t width, std::int64_t height, std::uint64_t maxPixels) {
    Page page = PageOfSize(width, height, maxPixels);
    page.bits.assign(page.stride * static_cast<std::size_t>(page.height), 0);
    return page;
}

Page Upright(const Page &stored, int orientation) {
    // Orientation 1 is upright already; values outside 1 to 8 are treated like it, and the page is
    // copied unchanged.
    if (orientation < 2 || orientation > 8) return stored;
    const bool turned = orientation >= 5;
    const std::int32_t w = stored.width;
    const std::int32_t h = stored.height;
    // Turning keeps the number of pixels, so the user's limit is not applied a second time.
    Page page = MakePage(turned ? h : w, turned ? w : h, UINT64_MAX);
    page.photometric = stored.photometric;
    page.resolution = turned ? Resolution{stored.resolution.y, stored.resolution.x} : stored.resolution;
    for (std::int32_t sy = 0; sy < h; ++sy) {
        const std::uint8_t *row = stored.Row(sy);
        for (std::int32_t sx = 0; sx < w; ++sx) {
            // The target starts blank, so only ink has to be moved. Stored padding bits lie past w
            // and are not carried over.
            if ((row[sx >> 3] & (0x80u >> (sx & 7))) == 0) continue;
            // Example for orientation 6 with a stored page 3 wide and 2 high: the result is 2 x 3,
            // stored (0, 0) lands at (1, 0), the top right, and (2, 1) at (0, 2), the bottom left.
            std::int32_t x = sx, y = sy;
            switch (orientation) {
                case 2:
                    x = w - 1 - sx;
                    break;  // row 0 top, column 0 right
                case 3:
                    x = w - 1 - sx;
                    y = h - 1 - sy;
                    break;  // bottom, right
                case 4:
                    y = h - 1 - sy;
                    break;  // bottom, left
                case 5:
                    x = sy;
                    y = sx;
                    break;  // left, top
                case 6:
                    x = h - 1 - sy;
                    y = sx;
                    break;  // right, top
                case 7:
                    x = h - 1 - sy;
                    y = w - 1 - sx;
                    break;  // right, bottom
                case 8:
                    x = sy;
                    y = w - 1 - sx;
                    break;  // left, bottom
            }
            page.Row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
    }
    return page;
}

void ClearPadding(Page &page) {
    const int used = page.width & 7;
    // With no spare bits the mask below would come out as 0 and wipe the last eight real pixels of
    // every row.
    if (used == 0) return;
    // For width 10, used is 2 and 0xFF00 >> 2 is 0x3FC0; its low byte 0xC0 keeps the two leftmost
    // bits.
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00u >> used);
    for (std::int32_t y = 0; y < page.height; ++y) page.Row(y)[page.stride - 1] &= mask;
}

}  // namespace kvtool

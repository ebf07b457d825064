#include "image.h"

namespace kvtool {

Page MakePage(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        throw ImageError("page has no pixels (" + std::to_string(width) + " x " + std::to_string(height) +
                         ")");
    if (width > INT32_MAX || height > INT32_MAX)
        throw ImageError("page size " + std::to_string(width) + " x " + std::to_string(height) +
                         " is too large");
    const std::size_t stride = static_cast<std::size_t>((width + 7) / 8);
    if (stride > kMaxPageBytes / static_cast<std::size_t>(height)) {
        throw ImageError("page size " + std::to_string(width) + " x " + std::to_string(height) +
                         " is too large");
    }
    Page page;
    page.width = static_cast<std::int32_t>(width);
    page.height = static_cast<std::int32_t>(height);
    page.stride = stride;
    page.bits.assign(stride * static_cast<std::size_t>(height), 0);
    return page;
}

void ClearPadding(Page &page) {
    const int used = page.width & 7;
    if (used == 0) return;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00u >> used);
    for (std::int32_t y = 0; y < page.height; ++y) page.Row(y)[page.stride - 1] &= mask;
}

}  // namespace kvtool

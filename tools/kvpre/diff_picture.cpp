/*
 * Overlays two versions of a document as one palette picture and counts the pixels that differ. A
 * first pass over the pages finds the canvas size, as wide as the widest page; a second colours it
 * pixel by pixel. Page p is compared with page p at the earlier page's size, so both documents
 * must match in page count and sizes.
 */
#include "diff_picture.h"

#include <algorithm>

namespace kvtool {

IndexedPicture MakeDiffPicture(const Document &before, const Document &after,
                               std::vector<PageChanges> *changes) {
    IndexedPicture picture;
    // Pixels hold DiffColour values as palette indexes, so the order here must follow that enum;
    // the gray of DiffBand comes last and is added just for stacked pages.
    picture.palette = {{255, 255, 255}, {0, 0, 0}, {220, 0, 0}, {0, 60, 255}};
    const bool stacked = before.pages.size() > 1;
    if (stacked) picture.palette.push_back({160, 160, 160});
    std::int64_t height = 0;
    for (const Page &page : before.pages) {
        picture.width = std::max(picture.width, page.width);
        height += page.height;
    }
    // Two pages of 100 and 50 rows give 100 + 50 + 16 = 166 rows, the second starting at row 116.
    height += kDiffBandHeight * static_cast<std::int64_t>(before.pages.size() - 1);
    // One byte per pixel: refuse what the bitmap size limit would refuse.
    if (height > INT32_MAX ||
        static_cast<std::size_t>(height) > kMaxPageBytes / static_cast<std::size_t>(picture.width)) {
        throw ImageError("the difference picture would be too large");
    }
    picture.height = static_cast<std::int32_t>(height);
    picture.resolution = before.pages.front().resolution;
    const std::size_t width = static_cast<std::size_t>(picture.width);
    // The loops below paint page pixels only: the bands and the margin right of a narrower page
    // keep this fill.
    picture.pixels.assign(width * static_cast<std::size_t>(height), stacked ? DiffBand : DiffWhite);

    std::size_t top = 0;
    for (std::size_t p = 0; p < before.pages.size(); ++p) {
        const Page &was = before.pages[p];
        const Page &now = after.pages[p];
        PageChanges counted;
        for (std::int32_t y = 0; y < was.height; ++y) {
            std::uint8_t *out = picture.pixels.data() + (top + static_cast<std::size_t>(y)) * width;
            for (std::int32_t x = 0; x < was.width; ++x) {
                const bool a = was.Ink(x, y);
                const bool b = now.Ink(x, y);
                out[x] = a ? (b ? DiffKept : DiffRemoved) : (b ? DiffAdded : DiffWhite);
                counted.removed += a && !b;
                counted.added += b && !a;
            }
        }
        if (changes != nullptr) changes->push_back(counted);
        top += static_cast<std::size_t>(was.height + kDiffBandHeight);
    }
    return picture;
}

}  // namespace kvtool

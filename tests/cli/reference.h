// What the library answers for a page, called directly through the public
// header: the reference the command's output is compared with.
#ifndef KVPRE_TESTS_CLI_REFERENCE_H
#define KVPRE_TESTS_CLI_REFERENCE_H

#include <vector>

#include "kvpre32.h"
#include "test_support.h"

namespace kvtest {

struct Corrected {
    int strokeClass = -1;
    InkPage page;
};

// Classifies (unless strokeClass is given) and corrects the page over the
// regions (the whole page when there are none).
inline Corrected CorrectDirect(const InkPage &page, int strokeClass = -1, std::vector<Region> regions = {}) {
    if (regions.empty()) regions.push_back(Region{0, 0, page.width, page.height});
    std::vector<std::uint8_t> bits = Pack(page);
    const std::size_t stride = static_cast<std::size_t>((page.width + 7) / 8);
    std::vector<std::uint8_t *> rows;
    for (int y = 0; y < page.height; ++y) rows.push_back(bits.data() + static_cast<std::size_t>(y) * stride);
    PageImage image{};
    image.rows = rows.data();
    image.regionCount = static_cast<int32_t>(regions.size());
    image.regions = regions.data();
    Corrected result;
    result.strokeClass = strokeClass >= 0 ? strokeClass : ImageType(&image);
    PreProcess(&image, result.strokeClass);
    result.page = Unpack(bits, page.width, page.height);
    result.page.xdpi = page.xdpi;
    result.page.ydpi = page.ydpi;
    return result;
}

}  // namespace kvtest

#endif

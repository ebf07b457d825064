#include "page_work.h"

#include <string>

#include "classify/run_stat.h"

namespace kvtool {

namespace {

// The record the library reads: row pointers into the page's own bits.
// The library never writes through it when measuring.
struct PageRecord {
    std::vector<std::uint8_t *> rows;
    std::vector<Region> regions;
    PageImage image{};

    PageRecord(const Page &page, const std::vector<Region> &regionList) : regions(regionList) {
        auto *bits = const_cast<std::uint8_t *>(page.bits.data());
        rows.resize(static_cast<std::size_t>(page.height));
        for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = bits + y * page.stride;
        image.rows = rows.data();
        image.regionCount = static_cast<std::int32_t>(regions.size());
        image.regions = regions.data();
    }
};

std::string RegionText(const Region &r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

}  // namespace

std::vector<Region> RegionsForPage(const Page &page, const std::vector<Region> &requested) {
    if (requested.empty()) return {Region{0, 0, page.width, page.height}};
    for (const Region &r : requested) {
        if (r.right > page.width || r.bottom > page.height) {
            throw ImageError("region " + RegionText(r) + " lies outside the " + std::to_string(page.width) +
                             " x " + std::to_string(page.height) + " page");
        }
    }
    return requested;
}

PageMeasure MeasurePage(const Page &page, const std::vector<Region> &regions) {
    PageRecord record(page, regions);
    PageMeasure measure;
    measure.strokeClass = ImageType(&record.image);
    // The same sums as the classifier: each statistic is added in double
    // precision and the sum rounded to float, region by region.
    float sumH = 0.0f;
    float sumV = 0.0f;
    for (const Region &region : record.regions) {
        sumH = static_cast<float>(static_cast<double>(sumH) + kvpre::HorizontalRunStat(record.image, region));
        sumV = static_cast<float>(static_cast<double>(sumV) + kvpre::VerticalRunStat(record.image, region));
    }
    const double count = static_cast<double>(record.regions.size());
    measure.h = static_cast<float>(sumH / count);
    measure.v = static_cast<float>(sumV / count);
    return measure;
}

void CorrectPage(Page &page, const std::vector<Region> &regions, std::int32_t strokeClass) {
    PageRecord record(page, regions);
    if (PreProcess(&record.image, strokeClass) != 1) throw ImageError("out of memory while correcting");
    ClearPadding(page);
}

const char *StrokeClassName(std::int32_t strokeClass) {
    switch (strokeClass) {
        case StrokeVeryThin:
            return "very thin";
        case StrokeThin:
            return "thin";
        case StrokeNormal:
            return "normal";
        case StrokeThick:
            return "thick";
        case StrokeVeryThick:
            return "very thick";
    }
    return "unknown";
}

}  // namespace kvtool

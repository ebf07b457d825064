#include "page_work.h"

#include <string>

#include "interface/measure.h"
#include "policy_rules.h"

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
    // What ImageType would refuse (no rows, no regions) never reaches the
    // measurement: a page without regions has no averages to show. Neither
    // happens with a decoded page and RegionsForPage.
    if (page.bits.empty()) throw ImageError("page has no pixels");
    if (regions.empty()) throw ImageError("no region to measure");
    PageRecord record(page, regions);
    // The measurement behind ImageType, on the same path: the class and the
    // averages it was decided from, in one pass over the page.
    const kvpre::PageMeasure measure = kvpre::MeasurePage(record.image);
    return PageMeasure{measure.strokeClass, measure.horizontal, measure.vertical};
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

KvprePolicyDecision DecidePolicy(const Page &page, const std::vector<Region> &regions,
                                 const std::string &policy, std::int32_t libraryClass) {
    PageRecord record(page, regions);
    KvprePolicyDecision decision{};
    const Resolution &dpi = page.resolution;
    // The class kvpre has measured already: the policy would measure it again.
    if (kvpolicy::DecideWithClass(record.image, dpi.Known() ? dpi.x : 0.0, dpi.Known() ? dpi.y : 0.0,
                                  policy.c_str(), libraryClass, &decision) != 1) {
        throw ImageError("out of memory while measuring at 300 dpi");
    }
    return decision;
}

bool PolicyUsesClass(const Page &page, const std::string &policy) {
    const Resolution &dpi = page.resolution;
    PageImage record{};
    return kvpolicy::UsesLibraryClass(record, dpi.Known() ? dpi.x : 0.0, dpi.Known() ? dpi.y : 0.0,
                                      policy.c_str());
}

void ApplyPolicy(Page &page, const std::vector<Region> &regions, const KvprePolicyDecision &decision) {
    PageRecord record(page, regions);
    if (KvprePolicyApply(&record.image, &decision) != 1) throw ImageError("out of memory while correcting");
    ClearPadding(page);
}

std::string PolicyActionText(const KvprePolicyDecision &decision) {
    switch (decision.action) {
        case KvpreActionClass:
            return "class " + std::to_string(decision.applyClass) + " (" +
                   StrokeClassName(decision.applyClass) + ")";
        case KvpreActionClassTwice:
            return "class " + std::to_string(decision.applyClass) + " (" +
                   StrokeClassName(decision.applyClass) + ") twice";
        case KvpreActionSpecks:
            return "speck filter, radius " + std::to_string(decision.speckRadius);
        default:
            return "nothing";
    }
}

}  // namespace kvtool

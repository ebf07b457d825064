// The library's work on one page: measuring it as ImageType does (the class
// with the averages behind it) and correcting it with PreProcess. Every
// page is an independent task: it reads and writes only its own bits.
#ifndef KVPRE_TOOL_PAGE_WORK_H
#define KVPRE_TOOL_PAGE_WORK_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "kvpre32.h"
#include "kvpre_policy.h"

namespace kvtool {

struct PageMeasure {
    std::int32_t strokeClass = 0;
    float h = 0.0f;  // the averages ImageType decided from
    float v = 0.0f;
};

// The regions to hand to the library: the requested ones, or the whole
// page. Throws ImageError when a requested region does not fit the page
// (the library trusts the host with bounds).
std::vector<Region> RegionsForPage(const Page &page, const std::vector<Region> &requested);

// The class and the averages of one measurement, on the path of the
// library's ImageType. regions as RegionsForPage answers them; throws
// ImageError for a page without pixels or an empty list.
PageMeasure MeasurePage(const Page &page, const std::vector<Region> &regions);

// Runs PreProcess; throws ImageError when it reports a failure. Clears the
// padding bits past the page's last column afterwards.
void CorrectPage(Page &page, const std::vector<Region> &regions, std::int32_t strokeClass);

// "very thin", "thin", "normal", "thick", "very thick".
const char *StrokeClassName(std::int32_t strokeClass);

// The correction policy's decision for the page at its own resolution
// (tools/policy): policy "auto" or "library". Throws ImageError when it
// fails (out of memory).
KvprePolicyDecision DecidePolicy(const Page &page, const std::vector<Region> &regions,
                                 const std::string &policy, std::int32_t libraryClass);

// Whether DecidePolicy decides by libraryClass on this page: where it does
// not (the auto policy at a known resolution other than 300 dpi measures
// the class on its own copy), -1 may be passed instead of measuring.
bool PolicyUsesClass(const Page &page, const std::string &policy);

// Applies a decision as CorrectPage applies a class.
void ApplyPolicy(Page &page, const std::vector<Region> &regions, const KvprePolicyDecision &decision);

// What a decision does, for people: "class 3 (thick)", "speck filter, radius 2", "nothing".
std::string PolicyActionText(const KvprePolicyDecision &decision);

}  // namespace kvtool

#endif

// The stroke classifier: the page's two run statistics mapped onto a class.
#ifndef KVPRE32_CLASSIFY_CLASSIFIER_H
#define KVPRE32_CLASSIFY_CLASSIFIER_H

#include <cstdint>

#include "classify/run_stat.h"
#include "kvpre32.h"

namespace kvpre {

// The class for the single-precision averages H (horizontal) and V
// (vertical), compared in double precision against the thresholds.
std::int32_t ClassifyAverages(float horizontal, float vertical) noexcept;

// One step of the page's sums: the statistic is added to the widened float
// sum in double precision and the result rounded back to float.
float AddToSum(float sum, double statistic) noexcept;

// The average of a float sum over count regions, divided in double
// precision and rounded to float.
float Average(float sum, std::int32_t count) noexcept;

// One way of building a region's run histogram (the plain one or the fast
// one: both give the same bins).
using HistogramFunction = RunHistogram (*)(const PageImage &, const Region &) noexcept;

// A region's two sums, horizontal and vertical, as the statistic reads them.
struct RegionSums {
    RunSums horizontal;
    RunSums vertical;
};

// One way of measuring both sums of a region at once (the fast path's).
using SumsFunction = RegionSums (*)(const PageImage &, const Region &) noexcept;

// One way of measuring the sums of a run of regions at once (the fast
// path's, for regions that share their rows): the sums of regions first,
// first + 1, ... into sums[0], sums[1], ..., answering how many it
// measured, 1 to kSumsBatch (first is below the region count).
constexpr std::int32_t kSumsBatch = 64;
using BatchSumsFunction = std::int32_t (*)(const PageImage &, std::int32_t first,
                                           RegionSums sums[kSumsBatch]) noexcept;

// A page as the classifier sees it: the averages H and V it compares and
// the class they give.
struct PageMeasure {
    float horizontal;
    float vertical;
    std::int32_t strokeClass;
};

// Averages the statistics of every region, measured with the given
// histograms, and classifies them. A page without regions (or with a
// negative count) has no averages: both are NaN, and its class is 0.
PageMeasure MeasurePageBy(const PageImage &page, HistogramFunction horizontal,
                          HistogramFunction vertical) noexcept;
// The same, the statistics taken from the sums of each region: the same
// averages, rounding and thresholds.
PageMeasure MeasurePageBy(const PageImage &page, SumsFunction sums) noexcept;
PageMeasure MeasurePageBy(const PageImage &page, BatchSumsFunction sums) noexcept;

// The class of MeasurePageBy.
std::int32_t ClassifyPageBy(const PageImage &page, HistogramFunction horizontal,
                            HistogramFunction vertical) noexcept;

// ImageType on a valid record: averages the statistics of every region and
// classifies them.
std::int32_t ClassifyPage(const PageImage &page) noexcept;

}  // namespace kvpre

#endif

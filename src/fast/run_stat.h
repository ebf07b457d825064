// Fast run-length sums and histograms and the classifier on top of them:
// the same sums as SumsOf the plain histograms, the same bins as
// HorizontalRunHistogram and VerticalRunHistogram, from whole 64-bit
// words, and the same averages and class as the plain path.
#ifndef KVPRE32_FAST_RUN_STAT_H
#define KVPRE32_FAST_RUN_STAT_H

#include <cstdint>

#include "classify/classifier.h"
#include "classify/run_stat.h"
#include "kvpre32.h"

namespace kvpre {

RunHistogram HorizontalRunHistogramFast(const PageImage &page, const Region &region) noexcept;
RunHistogram VerticalRunHistogramFast(const PageImage &page, const Region &region) noexcept;

// Both sums of a region, as SumsOf the plain histograms gives them.
RegionSums RunSumsFast(const PageImage &page, const Region &region) noexcept;
// The sums of regions first, first + 1, ... of a valid record, as
// ImageType's fast path measures them: several at once where they share
// their rows (see BatchSumsFunction). Each region's sums are RunSumsFast's.
std::int32_t RunSumsFastBatch(const PageImage &page, std::int32_t first,
                              RegionSums sums[kSumsBatch]) noexcept;

// ImageType on a valid record, with the fast sums.
std::int32_t ClassifyPageFast(const PageImage &page) noexcept;
// The averages and the class of ClassifyPageFast.
PageMeasure MeasurePageFast(const PageImage &page) noexcept;

}  // namespace kvpre

#endif

// Run-length statistics of one region: how long the ink runs are along the
// rows (HorizontalRunStat) and along the columns (VerticalRunStat).
#ifndef KVPRE32_CLASSIFY_RUN_STAT_H
#define KVPRE32_CLASSIFY_RUN_STAT_H

#include <cmath>
#include <cstdint>
#include <limits>

#include "kvpre32.h"

namespace kvpre {

constexpr int kRunBins = 100;

// Bin k counts the runs of length k (k = 0 to 99).
struct RunHistogram {
    std::int32_t bin[kRunBins];
};

// The histograms of the two visiting orders over the region's scan span.
// A region with a negative coordinate gives an empty histogram.
RunHistogram HorizontalRunHistogram(const PageImage &page, const Region &region) noexcept;
RunHistogram VerticalRunHistogram(const PageImage &page, const Region &region) noexcept;

// All that the statistic reads of a histogram: over the bins 1 to 9 (short)
// and 1 to 99 (all) that hold a positive count, the sums of k x bin[k]
// (weighted) and of bin[k] (runs), each kept mod 2^32.
struct RunSums {
    std::uint32_t shortWeighted;
    std::uint32_t shortRuns;
    std::uint32_t weighted;
    std::uint32_t runs;
};

RunSums SumsOf(const RunHistogram &histogram) noexcept;

// The mean of a weighted sum over its runs, or NaN without runs.
inline double RunMean(std::uint32_t weighted, std::uint32_t runs) noexcept {
    if (runs == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(static_cast<std::int32_t>(weighted)) /
           static_cast<double>(static_cast<std::int32_t>(runs));
}

// The statistic of a histogram: the mean length of the runs of 1 to 9
// pixels, or 5.8 (as a float) when the runs of 1 to 99 pixels average
// above 12. Inline: a page of many small regions asks it twice a region.
inline double RunStatistic(const RunSums &sums) noexcept {
    const double shortMean = RunMean(sums.shortWeighted, sums.shortRuns);
    const double overallMean = RunMean(sums.weighted, sums.runs);
    // A NaN overall mean (no runs at all) fails the comparison.
    if (overallMean > 12.0) return static_cast<double>(5.8f);
    return std::isnan(shortMean) ? 0.0 : shortMean;
}
double RunStatistic(const RunHistogram &histogram) noexcept;

double HorizontalRunStat(const PageImage &page, const Region &region) noexcept;
double VerticalRunStat(const PageImage &page, const Region &region) noexcept;

}  // namespace kvpre

#endif

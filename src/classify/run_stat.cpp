// Notes on the run histograms:
//  (1) The run counter is 8 bits wide and wraps: a run of 256 + k pixels is
//      counted as a run of k, and recorded when k is below 100. Runs of 100
//      to 255 pixels are dropped.
//  (2) The counter is set to 0 once per region, not per row or column: ink
//      at the end of one row (or column) and ink at the start of the next
//      form one run. A run still open after the last pixel is not recorded.
//  (3) A background pixel with the counter at 0 adds to bin 0, which no
//      statistic reads.
//  (4) Counters and sums are 32-bit and wrap like the hardware does on
//      regions of more than 2^31 pixels, without undefined behaviour.
#include "classify/run_stat.h"

#include "common/geometry.h"

namespace kvpre {
namespace {

inline void Visit(RunHistogram &histogram, std::uint8_t &counter, bool ink) noexcept {
    if (ink) {
        ++counter;
        return;
    }
    if (counter < kRunBins) {
        std::int32_t &bin = histogram.bin[counter];
        bin = static_cast<std::int32_t>(static_cast<std::uint32_t>(bin) + 1u);
    }
    counter = 0;
}

RunHistogram EmptyHistogram() noexcept {
    RunHistogram histogram;
    for (std::int32_t &bin : histogram.bin) bin = 0;
    return histogram;
}

// A region without a byte to scan or without rows visits no pixel. Such a
// region's span.first may lie far beyond its rows' bytes, so no pointer is
// formed from it, and a wide region without rows is not walked column by
// column for nothing.
bool IsEmpty(const Region &region, const ByteRange &span) noexcept {
    return span.count == 0 || region.bottom <= region.top;
}

}  // namespace

RunHistogram HorizontalRunHistogram(const PageImage &page, const Region &region) noexcept {
    RunHistogram histogram = EmptyHistogram();
    if (!HasNonNegativeCoordinates(region)) return histogram;
    const ByteRange span = ScanSpan(region);
    if (IsEmpty(region, span)) return histogram;
    std::uint8_t counter = 0;
    for (std::int64_t y = region.top; y < region.bottom; ++y) {
        const std::uint8_t *row = page.rows[y] + span.first;
        for (std::size_t i = 0; i < span.count; ++i)
            for (int bit = 0x80; bit != 0; bit >>= 1) Visit(histogram, counter, (row[i] & bit) != 0);
    }
    return histogram;
}

RunHistogram VerticalRunHistogram(const PageImage &page, const Region &region) noexcept {
    RunHistogram histogram = EmptyHistogram();
    if (!HasNonNegativeCoordinates(region)) return histogram;
    const ByteRange span = ScanSpan(region);
    if (IsEmpty(region, span)) return histogram;
    std::uint8_t counter = 0;
    for (std::size_t i = 0; i < span.count; ++i)
        for (int bit = 0x80; bit != 0; bit >>= 1)
            for (std::int64_t y = region.top; y < region.bottom; ++y)
                Visit(histogram, counter, (page.rows[y][span.first + i] & bit) != 0);
    return histogram;
}

RunSums SumsOf(const RunHistogram &histogram) noexcept {
    RunSums sums{0, 0, 0, 0};
    for (int k = 1; k < kRunBins; ++k) {
        if (histogram.bin[k] <= 0) continue;
        const std::uint32_t count = static_cast<std::uint32_t>(histogram.bin[k]);
        const std::uint32_t weight = static_cast<std::uint32_t>(k) * count;
        sums.weighted += weight;
        sums.runs += count;
        if (k <= 9) {
            sums.shortWeighted += weight;
            sums.shortRuns += count;
        }
    }
    return sums;
}

double RunStatistic(const RunHistogram &histogram) noexcept {
    return RunStatistic(SumsOf(histogram));
}

double HorizontalRunStat(const PageImage &page, const Region &region) noexcept {
    return RunStatistic(HorizontalRunHistogram(page, region));
}

double VerticalRunStat(const PageImage &page, const Region &region) noexcept {
    return RunStatistic(VerticalRunHistogram(page, region));
}

}  // namespace kvpre

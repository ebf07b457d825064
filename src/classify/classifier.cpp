// Notes on rounding, which decides the class on pages near a threshold:
//  (1) The sums and the averages are floats. Each statistic (a double) is
//      added to the widened sum in double precision and the sum is rounded
//      back to float; the statistic itself is never rounded first. With
//      statistics 5.2 and 5.8f the sum is exactly 11.0f and the average
//      5.5f, which is class 3, not 4.
//  (2) Every comparison widens the float to double, and the differences
//      H - V, H - 3.0, V - 3.0 stay in double: 0.28273508f and 0.78273511f
//      differ by just over 0.5, while their float difference would be 0.5.
//  (3) The float nearest 2.4 lies above the double 2.4, and those nearest
//      2.85 and 3.15 lie more than 0.15 from 3.0.
//  (4) Every test is strict: a value equal to a threshold takes the lower
//      branch. NaN averages (a page without regions) fail every test.
#include "classify/classifier.h"

#include <cmath>
#include <limits>

#include "classify/run_stat.h"

namespace kvpre {

std::int32_t ClassifyAverages(float horizontal, float vertical) noexcept {
    // volatile keeps a 32-bit x87 build from carrying excess precision.
    const volatile double h = horizontal;
    const volatile double v = vertical;
    if (std::fabs(h - v) > 0.5) {
        if (h > 4.75) return StrokeThick;
        if (h > 3.5) return StrokeNormal;
        return StrokeThin;
    }
    double x = h;
    if (std::fabs(h - 3.0) < 0.15 && std::fabs(v - 3.0) > 0.15) x = v;
    if (x > 5.5) return StrokeVeryThick;
    if (x > 4.5) return StrokeThick;
    if (x > 3.0) return StrokeNormal;
    if (x > 2.4) return StrokeThin;
    return StrokeVeryThin;
}

float AddToSum(float sum, double statistic) noexcept {
    // volatile here and in Average does more than stop x87 excess
    // precision: without it GCC 12 at -O2 on x86-64 keeps the two sums of
    // MeasureRegions in one vector and divides the last sum before its
    // rounding to float.
    const volatile float rounded = static_cast<float>(static_cast<double>(sum) + statistic);
    return rounded;
}

float Average(float sum, std::int32_t count) noexcept {
    const volatile float rounded = static_cast<float>(static_cast<double>(sum) / count);
    return rounded;
}

namespace {

// The one averaging of every kind of measurement: statistics(i) gives
// region i's horizontal and vertical statistics, asked in list order.
template <typename Statistics>
PageMeasure MeasureRegions(const PageImage &page, Statistics statistics) noexcept {
    // No regions (or a negative count): there are no averages, so both are
    // NaN, set rather than divided out; the class is 0, as the sums of 0
    // divided by the count (NaN, or -0 for a negative count) would give.
    if (page.regionCount <= 0) {
        const float none = std::numeric_limits<float>::quiet_NaN();
        return {none, none, StrokeVeryThin};
    }
    float sumH = 0.0f;
    float sumV = 0.0f;
    for (std::int32_t i = 0; i < page.regionCount; ++i) {
        double h = 0.0;
        double v = 0.0;
        statistics(i, h, v);
        sumH = AddToSum(sumH, h);
        sumV = AddToSum(sumV, v);
    }
    const float h = Average(sumH, page.regionCount);
    const float v = Average(sumV, page.regionCount);
    return {h, v, ClassifyAverages(h, v)};
}

}  // namespace

PageMeasure MeasurePageBy(const PageImage &page, HistogramFunction horizontal,
                          HistogramFunction vertical) noexcept {
    return MeasureRegions(page, [&](std::int32_t i, double &h, double &v) noexcept {
        h = RunStatistic(horizontal(page, page.regions[i]));
        v = RunStatistic(vertical(page, page.regions[i]));
    });
}

PageMeasure MeasurePageBy(const PageImage &page, SumsFunction sums) noexcept {
    return MeasureRegions(page, [&](std::int32_t i, double &h, double &v) noexcept {
        const RegionSums both = sums(page, page.regions[i]);
        h = RunStatistic(both.horizontal);
        v = RunStatistic(both.vertical);
    });
}

PageMeasure MeasurePageBy(const PageImage &page, BatchSumsFunction sums) noexcept {
    RegionSums batch[kSumsBatch];
    std::int32_t from = 0;  // region of batch[0]
    std::int32_t end = 0;   // past the last region measured
    return MeasureRegions(page, [&](std::int32_t i, double &h, double &v) noexcept {
        if (i == end) {
            from = i;
            end = i + sums(page, i, batch);
        }
        h = RunStatistic(batch[i - from].horizontal);
        v = RunStatistic(batch[i - from].vertical);
    });
}

std::int32_t ClassifyPageBy(const PageImage &page, HistogramFunction horizontal,
                            HistogramFunction vertical) noexcept {
    return MeasurePageBy(page, horizontal, vertical).strokeClass;
}

std::int32_t ClassifyPage(const PageImage &page) noexcept {
    return ClassifyPageBy(page, HorizontalRunHistogram, VerticalRunHistogram);
}

}  // namespace kvpre

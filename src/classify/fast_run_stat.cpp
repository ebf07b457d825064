// Notes on the fast histograms:
//  (1) Pixels are taken a word at a time; runs of ink and of background are
//      measured with count-leading-zeros, and an all-background word costs
//      one compare. The counter wraps at 256 as in the plain count: only its
//      value when a run ends matters, so it is kept wide and reduced then.
//  (2) Bin 0 is not counted as it goes: it receives every background pixel
//      that does not end a run with a nonzero counter, so it is the count of
//      background pixels less those run ends.
//  (3) Vertically, 64 pixel columns are taken side by side: blocks of 64
//      rows by 64 columns are transposed so that a word holds 64 rows of
//      one column. The counter carries over from the bottom of one column to
//      the top of the next, so each column keeps the ink before its first
//      background pixel apart; the columns are joined in visiting order
//      once a strip of 64 columns has been read to the bottom.
//  (4) Only the scan span is read: bytes left >> 3 .. (right >> 3) - 1; the
//      strip at the right end is loaded byte by byte.
#include "classify/fast_run_stat.h"

#include <cmath>

#include "classify/classifier.h"
#include "interface/row_set.h"
#include "morphology/fast_word_row.h"

namespace kvpre {
namespace {

struct RunCount {
    std::uint32_t bin[kRunBins] = {};
    std::uint64_t background = 0;
    std::uint64_t endsNonZero = 0;

    // A background pixel with the counter at counter.
    void End(std::uint32_t counter) noexcept {
        const std::uint32_t length = counter & 0xFFu;
        if (length == 0) return;
        ++endsNonZero;
        if (length < kRunBins) ++bin[length];
    }

    RunHistogram Histogram() const noexcept {
        RunHistogram histogram;
        for (int k = 0; k < kRunBins; ++k) histogram.bin[k] = static_cast<std::int32_t>(bin[k]);
        histogram.bin[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(background - endsNonZero));
        return histogram;
    }
};

inline std::uint64_t ShiftOut(std::uint64_t word, int count) noexcept {
    return count >= 64 ? 0 : word << count;
}

// Feeds the top n bits of word (1 <= n <= 64) to the counter. The first run
// end goes to first() and later ones to count.End, so that a column can keep
// its leading run apart.
template <typename FirstEnd>
inline void Feed(RunCount &count, std::uint32_t &counter, std::uint64_t word, int n,
                 FirstEnd &&first) noexcept {
    while (n > 0) {
        if (word >> 63) {
            const std::uint64_t inverse = ~word;
            int ones = inverse == 0 ? 64 : __builtin_clzll(inverse);
            if (ones > n) ones = n;
            counter += static_cast<std::uint32_t>(ones);
            word = ShiftOut(word, ones);
            n -= ones;
        } else {
            int zeros = word == 0 ? 64 : __builtin_clzll(word);
            if (zeros > n) zeros = n;
            first(counter);
            counter = 0;
            count.background += static_cast<std::uint64_t>(zeros);
            word = ShiftOut(word, zeros);
            n -= zeros;
        }
    }
}

// 64 x 64 bit transpose: afterwards bit 63 - j of a[i] is what bit 63 - i
// of a[j] was.
void Transpose(std::uint64_t a[64]) noexcept {
    std::uint64_t mask = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const std::uint64_t t = (a[k] ^ (a[k | j] >> j)) & mask;
            a[k] ^= t;
            a[k | j] ^= t << j;
        }
    }
}

struct ColumnState {
    std::uint32_t counter = 0;  // ink since the column's last background pixel
    std::uint32_t lead = 0;     // ink before its first background pixel
    bool ended = false;         // the column has a background pixel
};

}  // namespace

RunHistogram HorizontalRunHistogramFast(const PageImage &page, const Region &region) noexcept {
    RunCount count;
    if (!HasNonNegativeCoordinates(region)) return count.Histogram();
    const ByteRange span = ScanSpan(region);
    if (span.count == 0) return count.Histogram();
    const std::size_t full = span.count / 8;
    const std::size_t tail = span.count % 8;
    std::uint32_t counter = 0;
    auto end = [&](std::uint32_t c) { count.End(c); };
    for (std::int64_t y = region.top; y < region.bottom; ++y) {
        const std::uint8_t *row = page.rows[y] + span.first;
        for (std::size_t i = 0; i < full; ++i) {
            const std::uint64_t word = fast::LoadWord(row + 8 * i);
            if (word == 0) {
                count.End(counter);
                counter = 0;
                count.background += 64;
                continue;
            }
            Feed(count, counter, word, 64, end);
        }
        if (tail != 0)
            Feed(count, counter, fast::LoadPartialWord(row + 8 * full, tail), static_cast<int>(8 * tail),
                 end);
    }
    return count.Histogram();
}

RunHistogram VerticalRunHistogramFast(const PageImage &page, const Region &region) noexcept {
    RunCount count;
    if (!HasNonNegativeCoordinates(region)) return count.Histogram();
    const ByteRange span = ScanSpan(region);
    if (span.count == 0 || region.bottom <= region.top) return count.Histogram();
    std::uint32_t carry = 0;
    std::uint64_t block[64];
    for (std::size_t strip = 0; strip < span.count; strip += 8) {
        const std::size_t bytes = span.count - strip < 8 ? span.count - strip : 8;
        const int columns = static_cast<int>(8 * bytes);
        ColumnState state[64];
        for (std::int64_t top = region.top; top < region.bottom; top += 64) {
            const int rows = region.bottom - top < 64 ? static_cast<int>(region.bottom - top) : 64;
            std::uint64_t any = 0;
            for (int k = 0; k < rows; ++k) {
                block[k] = fast::LoadPartialWord(page.rows[top + k] + span.first + strip, bytes);
                any |= block[k];
            }
            if (any == 0) {
                for (int c = 0; c < columns; ++c) {
                    ColumnState &s = state[c];
                    if (!s.ended) {
                        s.ended = true;
                        s.lead = s.counter;
                    } else {
                        count.End(s.counter);
                    }
                    s.counter = 0;
                    count.background += static_cast<std::uint64_t>(rows);
                }
                continue;
            }
            for (int k = rows; k < 64; ++k) block[k] = 0;
            Transpose(block);
            for (int c = 0; c < columns; ++c) {
                ColumnState &s = state[c];
                Feed(count, s.counter, block[c], rows, [&](std::uint32_t counter) {
                    if (s.ended) {
                        count.End(counter);
                    } else {
                        s.ended = true;
                        s.lead = counter;
                    }
                });
            }
        }
        // Join the columns in visiting order: the counter runs on from the
        // bottom of one column into the top of the next.
        for (int c = 0; c < columns; ++c) {
            const ColumnState &s = state[c];
            if (s.ended) {
                count.End(carry + s.lead);
                carry = s.counter;
            } else {
                carry += s.counter;
            }
        }
    }
    return count.Histogram();
}

std::int32_t ClassifyPageFast(const PageImage &page) noexcept {
    // The same sums and roundings as ClassifyPage (see classifier.cpp).
    if (page.regionCount <= 0) return StrokeVeryThin;
    volatile float sumH = 0.0f;
    volatile float sumV = 0.0f;
    for (std::int32_t i = 0; i < page.regionCount; ++i) {
        const Region &region = page.regions[i];
        sumH = static_cast<float>(static_cast<double>(sumH) +
                                  RunStatistic(HorizontalRunHistogramFast(page, region)));
        sumV = static_cast<float>(static_cast<double>(sumV) +
                                  RunStatistic(VerticalRunHistogramFast(page, region)));
    }
    const double count = page.regionCount;
    const volatile float h = static_cast<float>(sumH / count);
    const volatile float v = static_cast<float>(sumV / count);
    return ClassifyAverages(h, v);
}

}  // namespace kvpre

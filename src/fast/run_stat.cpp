// Notes on the fast histograms:
//  (1) Pixels are taken a word at a time; runs of ink and of background are
//      measured with count-leading-zeros, and an all-background word costs
//      one compare. In a word with three run ends or more, the runs of 1 to
//      4 pixels (8 in a word mostly ink) are counted with a few masks and a
//      bit count per length, whatever their number: on a dense page most
//      runs are that short, and a step per run (with its unpredictable
//      trip count) cost more than the masks. The counter wraps at 256 as in the plain count: only its
//      value when a run ends matters, so it is kept wide and reduced then.
//  (2) Run ends are counted by the counter's value mod 256 and bin 0 is not
//      counted as it goes: it receives every background pixel that does not
//      end a run with a nonzero counter, so it is the count of background
//      pixels less those run ends.
//  (3) Vertically, 64 pixel columns are taken side by side: blocks of 64
//      rows by 64 columns are transposed so that a word holds 64 rows of
//      one column. The counter carries over from the bottom of one column to
//      the top of the next, so each column keeps the ink before its first
//      background pixel apart; the columns are joined in visiting order
//      once a strip of 64 columns has been read to the bottom.
//  (4) Only the scan span is read: bytes left >> 3 .. (right >> 3) - 1; a
//      partial word at its right end is loaded as the 8 bytes that end the
//      span, or byte by byte when the span is shorter than that.
//  (5) The histograms are built for AVX2 (with its bit-count instructions)
//      and for the baseline (see target_clones.h).
#include "fast/run_stat.h"

#include <cmath>

#include "classify/classifier.h"
#include "common/geometry.h"
#include "fast/row_io.h"
#include "fast/target_clones.h"

namespace kvpre {
namespace {

// Run ends by the counter's value at them (mod 256), and the background
// pixels seen.
// The runs of 1 to kShortRun pixels inside a word are counted a length at a
// time (see Feed), in short, and added to ends at the end.
constexpr int kShortRun = 8;

struct RunCount {
    std::uint32_t ends[256] = {};
    std::uint32_t shortRuns[kShortRun + 1] = {};
    std::uint64_t background = 0;

    void End(std::uint32_t counter) noexcept { ++ends[counter & 0xFFu]; }

    RunHistogram Histogram() noexcept {
        for (int k = 1; k <= kShortRun; ++k) ends[k] += shortRuns[k];
        RunHistogram histogram;
        std::uint64_t endsNonZero = 0;
        for (int k = 1; k < 256; ++k) endsNonZero += ends[k];
        for (int k = 1; k < kRunBins; ++k) histogram.bin[k] = static_cast<std::int32_t>(ends[k]);
        histogram.bin[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(background - endsNonZero));
        return histogram;
    }
};

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

// The ink before the first background pixel of a pixel column, kept apart
// until the columns are joined.
struct Lead {
    std::uint32_t value = 0;
    bool ended = false;  // the column has had a background pixel
};

// Feeds the top n bits (1 <= n <= 64) of word, whose other bits are 0, to
// the counter (kept mod 256). A background pixel ends a run when the pixel
// before it is ink, which, as the counter wraps, is the same as a nonzero
// counter: a run of 256 ink pixels ends like no run at all. Run ends are
// paired with run starts from the top down; only the first end of a word
// can belong to a run carried in from before it. With a lead, the first
// background pixel of the column is kept apart instead of counted.
inline void Feed(RunCount &count, std::uint32_t &counter, std::uint64_t word, int n, Lead *lead) noexcept {
    if (word == 0) {
        count.background += static_cast<std::uint64_t>(n);
        if (lead && !lead->ended) {
            lead->ended = true;
            lead->value = counter;
        } else if (counter != 0) {
            count.End(counter);
        }
        counter = 0;
        return;
    }
    const std::uint64_t valid = n >= 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> n);
    const std::uint64_t background = ~word & valid;
    if (background == 0) {
        counter = (counter + static_cast<std::uint32_t>(n)) & 0xFFu;
        return;
    }
    count.background += static_cast<std::uint64_t>(__builtin_popcountll(background));
    const std::uint64_t before = (word >> 1) | (counter != 0 ? kTop : 0);
    std::uint64_t ends = background & before;
    std::uint64_t starts = word & ~before;
    if (lead && !lead->ended) {
        const int first = __builtin_clzll(background);
        lead->ended = true;
        lead->value = (counter + static_cast<std::uint32_t>(first)) & 0xFFu;
        ends &= ~(kTop >> first);
        if (starts != 0 && __builtin_clzll(starts) < first) starts ^= kTop >> __builtin_clzll(starts);
    } else if (counter != 0) {
        const int p = __builtin_clzll(ends);
        ends ^= kTop >> p;
        count.End(counter + static_cast<std::uint32_t>(p));
    }
    // On a dense word the short runs are counted with a few masks per
    // length instead of one step per run: a run of exactly L pixels starts
    // at c when pixels c .. c + L - 1 are ink after a start at c and c + L
    // ends a run. Those runs' starts and ends are taken out; the rest pair
    // up as before.
    if (__builtin_popcountll(ends) > 2) {
        std::uint64_t run = starts;  // starts of runs of L pixels or more
        std::uint64_t shortStarts = 0;
        std::uint64_t shortEnds = 0;
        const auto lengths = [&](int from, int to) {
            for (int length = from; length <= to; ++length) {
                const std::uint64_t exact = run & (ends << length);
                count.shortRuns[length] += static_cast<std::uint32_t>(__builtin_popcountll(exact));
                shortStarts |= exact;
                shortEnds |= exact >> length;
                run &= word << length;
            }
        };
        lengths(1, kShortRun / 2);
        // Longer runs are rare unless the word is mostly ink.
        if (__builtin_popcountll(word) > 27) lengths(kShortRun / 2 + 1, kShortRun);
        starts &= ~shortStarts;
        ends &= ~shortEnds;
    }
    while (ends != 0) {
        const int p = __builtin_clzll(ends);
        const int s = __builtin_clzll(starts);
        ends ^= kTop >> p;
        starts ^= kTop >> s;
        ++count.ends[p - s];
    }
    // Ink after the word's last background pixel.
    const int last = 63 - __builtin_ctzll(background);
    counter = static_cast<std::uint32_t>(n - 1 - last);
}

template <int j>
inline void TransposeStage(std::uint64_t a[64], std::uint64_t mask) noexcept {
    for (int base = 0; base < 64; base += 2 * j)
        for (int k = base; k < base + j; ++k) {
            const std::uint64_t t = (a[k] ^ (a[k + j] >> j)) & mask;
            a[k] ^= t;
            a[k + j] ^= t << j;
        }
}

// 64 x 64 bit transpose: afterwards bit 63 - j of a[i] is what bit 63 - i
// of a[j] was.
inline void Transpose(std::uint64_t a[64]) noexcept {
    TransposeStage<32>(a, 0x00000000FFFFFFFFull);
    TransposeStage<16>(a, 0x0000FFFF0000FFFFull);
    TransposeStage<8>(a, 0x00FF00FF00FF00FFull);
    TransposeStage<4>(a, 0x0F0F0F0F0F0F0F0Full);
    TransposeStage<2>(a, 0x3333333333333333ull);
    TransposeStage<1>(a, 0x5555555555555555ull);
}

struct ColumnState {
    std::uint32_t counter = 0;  // ink since the column's last background pixel, mod 256
    Lead lead;
};

KVPRE32_CLONES RunHistogram HorizontalHistogram(const PageImage &page, const Region &region) noexcept {
    RunCount count;
    if (!HasNonNegativeCoordinates(region)) return count.Histogram();
    const ByteRange span = ScanSpan(region);
    if (span.count == 0) return count.Histogram();
    const std::size_t full = span.count / 8;
    const std::size_t tail = span.count % 8;
    std::uint32_t counter = 0;
    for (std::int64_t y = region.top; y < region.bottom; ++y) {
        const std::uint8_t *row = page.rows[y] + span.first;
        for (std::size_t i = 0; i < full; ++i) {
            const std::uint64_t word = fast::LoadWord(row + 8 * i);
            if (word == 0) {
                if (counter != 0) count.End(counter);
                counter = 0;
                count.background += 64;
                continue;
            }
            Feed(count, counter, word, 64, nullptr);
        }
        if (tail != 0)
            Feed(count, counter, fast::LoadTailWord(row, span.count, tail), static_cast<int>(8 * tail),
                 nullptr);
    }
    return count.Histogram();
}

KVPRE32_CLONES RunHistogram VerticalHistogram(const PageImage &page, const Region &region) noexcept {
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
                block[k] = bytes == 8
                               ? fast::LoadWord(page.rows[top + k] + span.first + strip)
                               : fast::LoadTailWord(page.rows[top + k] + span.first, span.count, bytes);
                any |= block[k];
            }
            if (any == 0) {
                for (int c = 0; c < columns; ++c) {
                    ColumnState &s = state[c];
                    if (!s.lead.ended) {
                        s.lead.ended = true;
                        s.lead.value = s.counter;
                    } else if (s.counter != 0) {
                        count.End(s.counter);
                    }
                    s.counter = 0;
                }
                count.background += static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns);
                continue;
            }
            for (int k = rows; k < 64; ++k) block[k] = 0;
            Transpose(block);
            for (int c = 0; c < columns; ++c) Feed(count, state[c].counter, block[c], rows, &state[c].lead);
        }
        // Join the columns in visiting order: the counter runs on from the
        // bottom of one column into the top of the next.
        for (int c = 0; c < columns; ++c) {
            const ColumnState &s = state[c];
            if (s.lead.ended) {
                count.End(carry + s.lead.value);
                carry = s.counter;
            } else {
                carry = (carry + s.counter) & 0xFFu;
            }
        }
    }
    return count.Histogram();
}

}  // namespace

RunHistogram HorizontalRunHistogramFast(const PageImage &page, const Region &region) noexcept {
    return HorizontalHistogram(page, region);
}

RunHistogram VerticalRunHistogramFast(const PageImage &page, const Region &region) noexcept {
    return VerticalHistogram(page, region);
}

std::int32_t ClassifyPageFast(const PageImage &page) noexcept {
    return ClassifyPageBy(page, HorizontalRunHistogramFast, VerticalRunHistogramFast);
}

PageMeasure MeasurePageFast(const PageImage &page) noexcept {
    return MeasurePageBy(page, HorizontalRunHistogramFast, VerticalRunHistogramFast);
}

}  // namespace kvpre

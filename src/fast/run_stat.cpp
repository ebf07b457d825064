// Notes on the fast sums and histograms:
//  (1) ImageType reads only the sums of the statistic (RunSums). On a region
//      of fewer than 2^32 pixels (so fewer than 2^31 run ends: no bin can
//      reach 2^31 and wrap) they are counted as the runs end, without bins
//      (Sums, RunSumsFast). The bins themselves (HorizontalRunHistogramFast,
//      VerticalRunHistogramFast) are built only for a larger region, and for
//      the tests and benchmarks: notes (6) to (8).
//  (2) Only the scan span is read: bytes left >> 3 .. (right >> 3) - 1; a
//      partial word at its right end is loaded as the 8 bytes that end the
//      span, or byte by byte when the span is shorter than that.
//  (3) A word step (Feed) takes up to 64 pixels at once: the run before
//      the word's first background pixel ends there, from the counter
//      carried in; the ink after its last is the new counter; the runs
//      between, wholly inside the word and 62 pixels at most, are summed
//      with popcounts of shifted ANDs (Sums::Inside), without a loop over
//      them. With the counter at 0 the first run is one of those too.
//  (4) Vertically, a span of 3 bytes or more is read in strips of up to 64
//      columns, a row at a time, each column's counter bit-sliced across
//      eight words (VerticalSums): a row updates all of them with a few word
//      operations, and a blank row below blank rows costs a compare. The
//      counter runs on from the bottom of one column into the top of the
//      next, so each column's first run end (its lead) is kept apart and
//      joined, still bit-sliced, once the strip is read. Up to 64 strips
//      are read side by side in bands of 128 rows, so that a tall page's
//      rows are fetched once, not once for every strip.
//  (5) A span of one or two bytes is read once for both directions, in
//      blocks of up to 64 rows packed into words in visiting order (8 or 4
//      rows a word); transposed 8 x 8 or 16 x 16 and regrouped, the same
//      words give its columns (NarrowSums). The last one or two bytes of a
//      wider span are read that way for the vertical sums. Horizontally, a
//      span of 3 to 7 bytes packs its rows one after another into words, and
//      so does one of a few words and up to half of one (FeedRowStream).
//  (5a) Regions of one or two bytes with the same rows that follow one
//      another in the list, each span after the one before (a page cut
//      into columns or small tiles), are measured as one batch
//      (RunSumsFastBatch, NarrowBandSums, ShortBandSums): their spans are
//      read together in windows of up to 8 bytes without a gap, a word per
//      row, and transposed into the words of (5), so each region gets the
//      same blocks, counters and sums as on its own. A tall run's window is
//      transposed on into its 64 columns once for all of its regions.
//  (6) Histograms: pixels are taken a word at a time; runs of ink and of
//      background are measured with count-leading-zeros, and an
//      all-background word costs one compare. In a word with three run ends
//      or more, the runs of 1 to 4 pixels (8 in a word mostly ink) are
//      counted with a few masks and a bit count per length, whatever their
//      number. The counter wraps at 256 as in the plain count: only its
//      value when a run ends matters, so it is kept wide and reduced then.
//  (7) Run ends are counted by the counter's value mod 256 and bin 0 is not
//      counted as it goes: it receives every background pixel that does not
//      end a run with a nonzero counter, so it is the count of background
//      pixels less those run ends.
//  (8) Vertically, blocks of 64 rows by 64 columns are transposed so that a
//      word holds 64 rows of one column; each column keeps its lead apart as
//      in (4), and the columns are joined in visiting order once a strip of
//      64 columns has been read to the bottom.
//  (9) Both are built for AVX2 (with its bit-count instructions) and for the
//      baseline (see target_clones.h). Every helper is forced inline, so
//      that each build has its own copy: one left out of line would be the
//      baseline's, where a popcount is a call.
#include "fast/run_stat.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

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

    KVPRE32_KERNEL void End(std::uint32_t counter) noexcept { ++ends[counter & 0xFFu]; }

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
KVPRE32_KERNEL void Feed(RunCount &count, std::uint32_t &counter, std::uint64_t word, int n,
                         Lead *lead) noexcept {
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
KVPRE32_KERNEL void TransposeStage(std::uint64_t a[64], std::uint64_t mask) noexcept {
    for (int base = 0; base < 64; base += 2 * j)
        for (int k = base; k < base + j; ++k) {
            const std::uint64_t t = (a[k] ^ (a[k + j] >> j)) & mask;
            a[k] ^= t;
            a[k + j] ^= t << j;
        }
}

// 64 x 64 bit transpose: afterwards bit 63 - j of a[i] is what bit 63 - i
// of a[j] was.
KVPRE32_KERNEL void Transpose(std::uint64_t a[64]) noexcept {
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

// A column's pixels in a block of rows are all background.
template <class Count>
KVPRE32_KERNEL void BlankColumn(Count &count, ColumnState &s) noexcept {
    if (!s.lead.ended) {
        s.lead.ended = true;
        s.lead.value = s.counter;
    } else if (s.counter != 0) {
        count.End(s.counter);
    }
    s.counter = 0;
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
                for (int c = 0; c < columns; ++c) BlankColumn(count, state[c]);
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

// The sums of the statistic, counted as the run ends come. On a region of
// fewer than 2^32 pixels there are fewer than 2^31 run ends (each is a
// background pixel after an ink one), so no bin reaches 2^31: a bin is
// positive exactly when it is not 0, and the sums over the positive bins
// are the sums over every run end, mod 2^32.
struct Sums {
    std::uint32_t shortWeighted = 0;
    std::uint32_t shortRuns = 0;
    std::uint32_t weighted = 0;
    std::uint32_t runs = 0;

    // A run end with the counter at value (0 to 255): bin 0 and bins from
    // 100 up are not summed.
    KVPRE32_KERNEL void End(std::uint32_t value) noexcept {
        const std::uint32_t all = value - 1u < 99u ? ~0u : 0u;
        const std::uint32_t isShort = value - 1u < 9u ? ~0u : 0u;
        runs -= all;
        weighted += value & all;
        shortRuns -= isShort;
        shortWeighted += value & isShort;
    }

    // The runs of ink whose pixels are the bits of inside, each with
    // background on both sides within one word: 62 pixels long at most, so
    // each is summed as it is. Runs of 10 or more are those whose first
    // pixel has 9 more after it (ten); of their pixels, those past the 9th
    // are the ten bits.
    KVPRE32_KERNEL void Inside(std::uint64_t inside) noexcept {
        const std::uint64_t starts = inside & ~(inside >> 1);
        const std::uint64_t two = inside & (inside << 1);
        const std::uint64_t four = two & (two << 2);
        const std::uint64_t eight = four & (four << 4);
        const std::uint64_t ten = eight & (two << 8);
        const auto count = static_cast<std::uint32_t>(__builtin_popcountll(starts));
        const auto pixels = static_cast<std::uint32_t>(__builtin_popcountll(inside));
        const auto longRuns = static_cast<std::uint32_t>(__builtin_popcountll(starts & ten));
        const auto pastNinth = static_cast<std::uint32_t>(__builtin_popcountll(ten));
        runs += count;
        weighted += pixels;
        shortRuns += count - longRuns;
        shortWeighted += pixels - pastNinth - 9u * longRuns;
    }

    KVPRE32_KERNEL RunSums Result() const noexcept { return {shortWeighted, shortRuns, weighted, runs}; }
};

// Feeds the top n bits (1 <= n <= 64) of word, whose other bits are 0, to
// the counter (0 to 255, the ink since the last background pixel, mod
// 256). The run before the word's first background pixel ends there with
// the counter plus the ink before it; the ink after its last background
// pixel is the new counter; the runs between are wholly inside the word.
// With the counter at 0 the first run is one of those too. With a lead not
// yet ended, the first run end of the column is kept apart instead of
// summed.
KVPRE32_KERNEL void Feed(Sums &sums, std::uint32_t &counter, std::uint64_t word, int n, Lead *lead) noexcept {
    const std::uint64_t background = ~word & (~std::uint64_t{0} << (64 - n));
    if (background == 0) {
        counter = (counter + static_cast<std::uint32_t>(n)) & 0xFFu;
        return;
    }
    const int last = __builtin_ctzll(background);
    std::uint64_t inside = word & (~std::uint64_t{0} << last);
    if (counter != 0 || (lead && !lead->ended)) {
        const int first = __builtin_clzll(background);
        const std::uint32_t head = (counter + static_cast<std::uint32_t>(first)) & 0xFFu;
        if (lead && !lead->ended) {
            lead->ended = true;
            lead->value = head;
        } else {
            sums.End(head);
        }
        inside &= ~std::uint64_t{0} >> first;
    }
    counter = static_cast<std::uint32_t>(last - (64 - n));
    if (inside != 0) sums.Inside(inside);
}

// A word of background: the run before it ends, if there is one.
KVPRE32_KERNEL void FeedBlank(RunCount &count, std::uint32_t &counter, int n) noexcept {
    if (counter != 0) count.End(counter);
    counter = 0;
    count.background += static_cast<std::uint64_t>(n);
}

KVPRE32_KERNEL void FeedBlank(Sums &sums, std::uint32_t &counter, int) noexcept {
    if (counter != 0) sums.End(counter);
    counter = 0;
}

// The span's rows fed to one counter in visiting order, a word at a time,
// to the bins (RunCount) or to the sums (Sums).
template <class Count>
KVPRE32_KERNEL void FeedRows(const PageImage &page, const Region &region, ByteRange span,
                             Count &count) noexcept {
    const std::size_t full = span.count / 8;
    const std::size_t tail = span.count % 8;
    std::uint32_t counter = 0;
    for (std::int64_t y = region.top; y < region.bottom; ++y) {
        const std::uint8_t *row = page.rows[y] + span.first;
        for (std::size_t i = 0; i < full; ++i) {
            const std::uint64_t word = fast::LoadWord(row + 8 * i);
            if (word == 0) {
                FeedBlank(count, counter, 64);
                continue;
            }
            Feed(count, counter, word, 64, nullptr);
        }
        if (tail != 0)
            Feed(count, counter, fast::LoadTailWord(row, span.count, tail), static_cast<int>(8 * tail),
                 nullptr);
    }
}

KVPRE32_CLONES RunHistogram HorizontalHistogram(const PageImage &page, const Region &region) noexcept {
    RunCount count;
    if (!HasNonNegativeCoordinates(region)) return count.Histogram();
    const ByteRange span = ScanSpan(region);
    if (span.count != 0) FeedRows(page, region, span, count);
    return count.Histogram();
}

// A span of 3 to 7 bytes: its rows as one stream of pixels, fed 64 at a
// time whatever the row boundaries, a row filling up the word of the rows
// before it. The counter runs on from row to row, so the sums do not
// depend on where the words are cut; a row of 3 bytes then takes 3/8 of a
// step instead of a whole one.
KVPRE32_KERNEL void FeedShortRows(const PageImage &page, const Region &region, ByteRange span,
                                  Sums &sums) noexcept {
    const int bits = static_cast<int>(8 * span.count);
    std::uint32_t counter = 0;
    std::uint64_t pending = 0;  // the first have pixels of the next word, at the top
    int have = 0;               // 0 to 63
    for (std::int64_t y = region.top; y < region.bottom; ++y) {
        const std::uint64_t row = fast::LoadPartialWord(page.rows[y] + span.first, span.count);
        pending |= row >> have;
        have += bits;
        if (have < 64) continue;
        if (pending == 0) {
            FeedBlank(sums, counter, 64);
        } else {
            Feed(sums, counter, pending, 64, nullptr);
        }
        have -= 64;
        // The row's pixels that did not fit (none when have is 0).
        pending = have == 0 ? 0 : row << (bits - have);
    }
    if (have != 0) Feed(sums, counter, pending, have, nullptr);
}

// A word of the stream to the counter.
KVPRE32_KERNEL void FeedStreamWord(Sums &sums, std::uint32_t &counter, std::uint64_t word) noexcept {
    if (word == 0) {
        FeedBlank(sums, counter, 64);
    } else {
        Feed(sums, counter, word, 64, nullptr);
    }
}

// A span of a few whole words and up to half of one: its rows as one
// stream, as in FeedShortRows, the whole words of a row shifted in behind
// the pixels before them. A row of 10 bytes takes 1.25 steps instead of 2;
// on a wider span, or with more of a word left over, the shifts cost more
// than the steps saved.
constexpr std::size_t kStreamBytes = 32;

bool IsStreamed(ByteRange span) noexcept {
    return span.count > 8 && span.count < kStreamBytes && span.count % 8 != 0 && span.count % 8 <= 4;
}

// One row of the stream, with have pixels of it pending (0 to 63); answers
// how many are pending after it. Inlined with have and tailBits known
// (StreamRows), the shifts are constants and the tests on have go.
KVPRE32_KERNEL int StreamRow(const std::uint8_t *row, std::size_t full, std::size_t count, int tailBits,
                             int have, std::uint64_t &pending, Sums &sums, std::uint32_t &counter) noexcept {
    if (have == 0) {
        for (std::size_t i = 0; i < full; ++i) FeedStreamWord(sums, counter, fast::LoadWord(row + 8 * i));
    } else {
        for (std::size_t i = 0; i < full; ++i) {
            const std::uint64_t word = fast::LoadWord(row + 8 * i);
            FeedStreamWord(sums, counter, pending | (word >> have));
            pending = word << (64 - have);
        }
    }
    // The part word, its pixels at the top.
    const std::uint64_t last = fast::LoadWord(row + count - 8) << (64 - tailBits);
    pending |= last >> have;
    have += tailBits;
    if (have < 64) return have;
    FeedStreamWord(sums, counter, pending);
    have -= 64;
    pending = last << (tailBits - have);  // none when have is 0
    return have;
}

// Rows y, y + 1, ... of a stream whose part words hold kTailBits pixels,
// one for each p, which starts with (p kTailBits) mod 64 pixels pending.
template <int kTailBits, int... p>
KVPRE32_KERNEL void StreamRows(const PageImage &page, std::int64_t y, ByteRange span, std::uint64_t &pending,
                               Sums &sums, std::uint32_t &counter,
                               std::integer_sequence<int, p...>) noexcept {
    const std::size_t full = span.count / 8;
    ((void)StreamRow(page.rows[y + p] + span.first, full, span.count, kTailBits, (p * kTailBits) % 64,
                     pending, sums, counter),
     ...);
}

// The stream of rows whose part word holds kTailBytes bytes: the rows come
// back to a word boundary every kPeriod rows, and each such period is one
// straight run with every shift known.
template <int kTailBytes>
KVPRE32_KERNEL void FeedRowStreamOf(const PageImage &page, const Region &region, ByteRange span,
                                    Sums &sums) noexcept {
    constexpr int kTailBits = 8 * kTailBytes;
    constexpr int kPeriod = kTailBytes == 4 ? 2 : kTailBytes == 2 ? 4 : 8;
    std::uint32_t counter = 0;
    std::uint64_t pending = 0;  // the first have pixels of the next word, at the top
    std::int64_t y = region.top;
    for (; region.bottom - y >= kPeriod; y += kPeriod)
        StreamRows<kTailBits>(page, y, span, pending, sums, counter,
                              std::make_integer_sequence<int, kPeriod>{});
    int have = 0;  // 0 to 63
    for (; y < region.bottom; ++y)
        have = StreamRow(page.rows[y] + span.first, span.count / 8, span.count, kTailBits, have, pending,
                         sums, counter);
    if (have != 0) Feed(sums, counter, pending, have, nullptr);
}

KVPRE32_KERNEL void FeedRowStream(const PageImage &page, const Region &region, ByteRange span,
                                  Sums &sums) noexcept {
    switch (span.count % 8) {
        case 1:
            FeedRowStreamOf<1>(page, region, span, sums);
            break;
        case 2:
            FeedRowStreamOf<2>(page, region, span, sums);
            break;
        case 3:
            FeedRowStreamOf<3>(page, region, span, sums);
            break;
        default:  // 4: IsStreamed takes no other
            FeedRowStreamOf<4>(page, region, span, sums);
    }
}

KVPRE32_CLONES RunSums HorizontalSums(const PageImage &page, const Region &region, ByteRange span) noexcept {
    Sums sums;
    if (span.count < 8) {
        FeedShortRows(page, region, span, sums);
    } else if (IsStreamed(span)) {
        FeedRowStream(page, region, span, sums);
    } else {
        FeedRows(page, region, span, sums);
    }
    return sums.Result();
}

// Run ends at the columns of ends (bits 63 - c), each with its counter, 1
// to 255, held bit-sliced in counter: bit 63 - c of counter[b] is bit b of
// column c's counter.
KVPRE32_KERNEL void SlicedEnds(Sums &sums, std::uint64_t ends, const std::uint64_t counter[8]) noexcept {
    const std::uint64_t *c = counter;
    // 9 or less: below 8, or 8 and 9.
    const std::uint64_t shortEnds = ends & ~(c[4] | c[5] | c[6] | c[7]) & ~(c[3] & (c[2] | c[1]));
    const auto n = static_cast<std::uint32_t>(__builtin_popcountll(shortEnds));
    const auto w = static_cast<std::uint32_t>(
        __builtin_popcountll(shortEnds & c[0]) + 2 * __builtin_popcountll(shortEnds & c[1]) +
        4 * __builtin_popcountll(shortEnds & c[2]) + 8 * __builtin_popcountll(shortEnds & c[3]));
    sums.shortRuns += n;
    sums.shortWeighted += w;
    sums.runs += n;
    sums.weighted += w;
    // 10 to 99 (99 is 0110 0011).
    const std::uint64_t longer = ends & ~shortEnds & ~c[7] & ~(c[6] & c[5] & (c[4] | c[3] | c[2]));
    if (longer == 0) return;
    std::uint32_t weight = 0;
    for (int b = 0; b < 7; ++b)
        weight += static_cast<std::uint32_t>(__builtin_popcountll(longer & c[b])) << b;
    sums.runs += static_cast<std::uint32_t>(__builtin_popcountll(longer));
    sums.weighted += weight;
}

// Column c's value (bits 63 - c) of a bit-sliced counter.
KVPRE32_KERNEL std::uint32_t SlicedValue(const std::uint64_t counter[8], int c) noexcept {
    std::uint32_t value = 0;
    for (int b = 0; b < 8; ++b) value |= static_cast<std::uint32_t>((counter[b] >> (63 - c)) & 1u) << b;
    return value;
}

// Swaps the bits of a under mask with the bits of b under mask << s.
KVPRE32_KERNEL void SwapBits(std::uint64_t &a, std::uint64_t &b, int s, std::uint64_t mask) noexcept {
    const std::uint64_t t = (a ^ (b >> s)) & mask;
    a ^= t;
    b ^= t << s;
}

// Swaps the bits of x under mask with those s places above them.
KVPRE32_KERNEL std::uint64_t SwapWithin(std::uint64_t x, int s, std::uint64_t mask) noexcept {
    const std::uint64_t t = (x ^ (x >> s)) & mask;
    return x ^ t ^ (t << s);
}

// 8 x 8 bit transpose of a word whose bytes are the rows, the first in the
// top byte: afterwards byte c holds column c, its first row in the top bit.
KVPRE32_KERNEL std::uint64_t Transpose8(std::uint64_t x) noexcept {
    x = SwapWithin(x, 7, 0x00AA00AA00AA00AAull);
    x = SwapWithin(x, 14, 0x0000CCCC0000CCCCull);
    return SwapWithin(x, 28, 0x00000000F0F0F0F0ull);
}

// 16 x 16 bit transpose of four words of four 16-bit rows each, the first
// row at the top of w[0]: afterwards w[j] holds columns 4j to 4j + 3 the
// same way.
KVPRE32_KERNEL void Transpose16(std::uint64_t w[4]) noexcept {
    SwapBits(w[0], w[2], 8, 0x00FF00FF00FF00FFull);
    SwapBits(w[1], w[3], 8, 0x00FF00FF00FF00FFull);
    SwapBits(w[0], w[1], 4, 0x0F0F0F0F0F0F0F0Full);
    SwapBits(w[2], w[3], 4, 0x0F0F0F0F0F0F0F0Full);
    for (int i = 0; i < 4; ++i)
        w[i] = SwapWithin(SwapWithin(w[i], 30, 0x00000000CCCCCCCCull), 15, 0x0000AAAA0000AAAAull);
}

// The byte stage j of transposing eight words as an 8 x 8 matrix of bytes:
// word k's bytes under mask swap with word k + j's bytes 8 j places higher.
template <int j>
KVPRE32_KERNEL void SwapWords(std::uint64_t w[8], std::uint64_t mask) noexcept {
    for (int base = 0; base < 8; base += 2 * j)
        for (int k = base; k < base + j; ++k) SwapBits(w[k], w[k + j], 8 * j, mask);
}

template <int kBytes>
KVPRE32_KERNEL std::uint64_t LoadNarrow(const std::uint8_t *bytes) noexcept {
    if constexpr (kBytes == 1) {
        return bytes[0];
    } else {
        std::uint16_t two;
        std::memcpy(&two, bytes, 2);
        if constexpr (std::endian::native == std::endian::little) two = __builtin_bswap16(two);
        return two;
    }
}

// The rows of a block of packed words (1 to 64 rows, as PackRows below packs
// them) fed one after another to the horizontal counter; answers whether
// any holds ink.
template <int kBytes>
KVPRE32_KERNEL std::uint64_t FeedPackedRows(Sums &horizontal, std::uint32_t &counter,
                                            const std::uint64_t word[], int rows) noexcept {
    constexpr int kColumns = 8 * kBytes;
    constexpr int kRowsPerWord = 64 / kColumns;
    std::uint64_t any = 0;
    const int words = (rows + kRowsPerWord - 1) / kRowsPerWord;
    for (int i = 0; i < words; ++i) {
        const int count = rows - i * kRowsPerWord < kRowsPerWord ? rows - i * kRowsPerWord : kRowsPerWord;
        const std::uint64_t w = word[i];
        any |= w;
        if (w == 0) {
            FeedBlank(horizontal, counter, kColumns * count);
        } else {
            Feed(horizontal, counter, w, kColumns * count, nullptr);
        }
    }
    return any;
}

// Packs rows top .. top + rows - 1 (1 to 64) of a span of one or two bytes
// into words, 8 or 4 rows a word in visiting order, the first row at the
// top, and with kHorizontal feeds them to the horizontal counter. Answers
// the OR of the words.
template <int kBytes, bool kHorizontal>
KVPRE32_KERNEL std::uint64_t PackRows(const PageImage &page, std::int64_t top, int rows, std::size_t first,
                                      std::uint64_t word[], Sums &sums, std::uint32_t &counter) noexcept {
    constexpr int kColumns = 8 * kBytes;
    constexpr int kRowsPerWord = 64 / kColumns;
    std::uint64_t any = 0;
    const int words = (rows + kRowsPerWord - 1) / kRowsPerWord;
    for (int i = 0; i < words; ++i) {
        const int count = rows - i * kRowsPerWord < kRowsPerWord ? rows - i * kRowsPerWord : kRowsPerWord;
        const std::int64_t y = top + i * kRowsPerWord;
        std::uint64_t w = 0;
        for (int k = 0; k < count; ++k) w = (w << kColumns) | LoadNarrow<kBytes>(page.rows[y + k] + first);
        if (count < kRowsPerWord) w <<= kColumns * (kRowsPerWord - count);
        word[i] = w;
        any |= w;
    }
    if constexpr (kHorizontal) FeedPackedRows<kBytes>(sums, counter, word, rows);
    return any;
}

// The columns of packed words, each a word with its first row at the top:
// column c in word[c] (one byte) or in word[4 (c % 4) + c / 4] (two bytes).
// The words past rows (1 to 64) are cleared first.
template <int kBytes>
KVPRE32_KERNEL void PackedColumns(std::uint64_t word[], int rows) noexcept {
    constexpr int kRowsPerWord = 8 / kBytes;
    for (int i = (rows + kRowsPerWord - 1) / kRowsPerWord; i < 8 * kBytes; ++i) word[i] = 0;
    if constexpr (kBytes == 1) {
        for (int i = 0; i < 8; ++i)
            if (word[i] != 0) word[i] = Transpose8(word[i]);
        SwapWords<4>(word, 0x00000000FFFFFFFFull);
        SwapWords<2>(word, 0x0000FFFF0000FFFFull);
        SwapWords<1>(word, 0x00FF00FF00FF00FFull);
    } else {
        for (int g = 0; g < 4; ++g) Transpose16(word + 4 * g);
        for (int j = 0; j < 4; ++j) {
            SwapBits(word[j], word[8 + j], 32, 0x00000000FFFFFFFFull);
            SwapBits(word[4 + j], word[12 + j], 32, 0x00000000FFFFFFFFull);
            SwapBits(word[j], word[4 + j], 16, 0x0000FFFF0000FFFFull);
            SwapBits(word[8 + j], word[12 + j], 16, 0x0000FFFF0000FFFFull);
        }
    }
}

template <int kBytes>
KVPRE32_KERNEL std::uint64_t PackedColumn(const std::uint64_t word[], int c) noexcept {
    return kBytes == 1 ? word[c] : word[4 * (c % 4) + c / 4];
}

// The columns of a block of packed words (1 to 64 rows) fed one after
// another, top to bottom, to one vertical counter: a square block's
// transpose is that order already.
template <int kBytes>
KVPRE32_KERNEL void FeedPackedColumns(Sums &vertical, std::uint32_t &counter, std::uint64_t word[],
                                      int rows) noexcept {
    constexpr int kColumns = 8 * kBytes;
    if (rows == kColumns) {
        if constexpr (kBytes == 1) {
            Feed(vertical, counter, Transpose8(word[0]), 64, nullptr);
        } else {
            Transpose16(word);
            for (int j = 0; j < 4; ++j) Feed(vertical, counter, word[j], 64, nullptr);
        }
    } else {
        PackedColumns<kBytes>(word, rows);
        for (int c = 0; c < kColumns; ++c)
            Feed(vertical, counter, PackedColumn<kBytes>(word, c), rows, nullptr);
    }
}

// One block of rows (1 to 64) of a tall region of one or two bytes: the
// rows packed (and fed horizontally), then each column fed to its counter.
template <int kBytes, bool kHorizontal>
KVPRE32_KERNEL void NarrowBlock(const PageImage &page, std::int64_t top, int rows, std::size_t first,
                                std::uint64_t word[], ColumnState state[], Sums &horizontal,
                                std::uint32_t &hCounter, Sums &vertical) noexcept {
    constexpr int kColumns = 8 * kBytes;
    if (PackRows<kBytes, kHorizontal>(page, top, rows, first, word, horizontal, hCounter) == 0) {
        for (int c = 0; c < kColumns; ++c) BlankColumn(vertical, state[c]);
        return;
    }
    PackedColumns<kBytes>(word, rows);
    for (int c = 0; c < kColumns; ++c) {
        const std::uint64_t column = PackedColumn<kBytes>(word, c);
        if (column == 0) {
            BlankColumn(vertical, state[c]);
        } else {
            Feed(vertical, state[c].counter, column, rows, &state[c].lead);
        }
    }
}

// The sums of the region's rows over one or two bytes from byte first (8
// or 16 columns), read in blocks of up to 64 rows: with kHorizontal, both
// directions from one read (the whole span of a narrow region), otherwise
// the vertical ones alone (the last bytes of a wider span). The rows of a
// block are packed into words one after another, which is the horizontal
// visiting order; transposed, the same words give the columns. Up to 64
// rows, whole columns are in words and are fed one after another to the
// vertical counter; taller, each column keeps its counter and lead, as in
// VerticalSums, and they are joined at the end. counter is the vertical
// counter coming in (from the column before) and going out.
template <int kBytes, bool kHorizontal>
KVPRE32_KERNEL void NarrowSums(const PageImage &page, const Region &region, std::size_t first,
                               Sums &horizontal, Sums &vertical, std::uint32_t &counter) noexcept {
    constexpr int kColumns = 8 * kBytes;
    std::uint32_t hCounter = 0;
    std::uint64_t word[kColumns];
    const std::int64_t height = region.bottom - region.top;
    if (height <= 64) {
        const int rows = static_cast<int>(height);
        const std::uint64_t any =
            rows == kColumns
                ? PackRows<kBytes, kHorizontal>(page, region.top, kColumns, first, word, horizontal, hCounter)
                : PackRows<kBytes, kHorizontal>(page, region.top, rows, first, word, horizontal, hCounter);
        if (any == 0) {
            vertical.End(counter);
            counter = 0;
        } else {
            FeedPackedColumns<kBytes>(vertical, counter, word, rows);
        }
        return;
    }
    ColumnState state[kColumns];
    std::int64_t top = region.top;
    for (; region.bottom - top >= 64; top += 64)
        NarrowBlock<kBytes, kHorizontal>(page, top, 64, first, word, state, horizontal, hCounter, vertical);
    if (top < region.bottom)
        NarrowBlock<kBytes, kHorizontal>(page, top, static_cast<int>(region.bottom - top), first, word, state,
                                         horizontal, hCounter, vertical);
    for (const ColumnState &s : state) {
        if (s.lead.ended) {
            vertical.End((counter + s.lead.value) & 0xFFu);
            counter = s.counter;
        } else {
            counter = (counter + s.counter) & 0xFFu;
        }
    }
}

// The vertical sums of one or two bytes (bytes) alone, out of line: the
// last bytes of a wider span.
KVPRE32_CLONES void NarrowVerticalSums(const PageImage &page, const Region &region, std::size_t first,
                                       std::size_t bytes, Sums &sums, std::uint32_t &counter) noexcept {
    Sums unused;
    if (bytes == 1) {
        NarrowSums<1, false>(page, region, first, unused, sums, counter);
    } else {
        NarrowSums<2, false>(page, region, first, unused, sums, counter);
    }
}

// Vertically, a strip of up to 64 pixel columns is read a row at a time,
// each column with its own counter, bit-sliced; a blank row below blank
// rows costs a compare. A column's counter starts at 0 at the top of the
// strip, and its value at the column's first background pixel (its lead)
// is kept apart: the counter of the column before runs on into it. Once
// the strip is read to the bottom, the leads are joined to those counters
// in visiting order.
//
// The strips are read side by side in bands of rows, so that a band's
// bytes are fetched once for all of its strips: read one strip at a time
// from top to bottom, a tall page's rows fall out of the cache before the
// next strip comes back to them.
//
// A band's states are left uninitialised and only those of its strips are
// cleared: clearing all 64 of them cost more than reading a small region.
struct StripState {
    std::uint64_t c[8];     // the counters, bit-sliced
    std::uint64_t lead[8];  // the leads, bit-sliced
    std::uint64_t seen;     // columns past their first background pixel
    bool quiet;             // every counter 0 and every column seen

    KVPRE32_KERNEL void Clear() noexcept {
        for (int b = 0; b < 8; ++b) c[b] = lead[b] = 0;
        seen = 0;
        quiet = false;
    }
};

constexpr std::size_t kBandStrips = 64;
constexpr std::int64_t kBandRows = 128;

// Rows top .. bottom - 1 of the strip of bytes bytes (3 to 8) from byte
// strip of the span.
KVPRE32_KERNEL void StripRows(const PageImage &page, ByteRange span, std::size_t strip, std::size_t bytes,
                              std::int64_t top, std::int64_t bottom, StripState &state, Sums &sums) noexcept {
    const int columns = static_cast<int>(8 * bytes);
    const std::uint64_t inStrip = ~std::uint64_t{0} << (64 - columns);
    std::uint64_t *c = state.c;
    for (std::int64_t y = top; y < bottom; ++y) {
        const std::uint8_t *row = page.rows[y] + span.first;
        const std::uint64_t ink =
            bytes == 8 ? fast::LoadWord(row + strip) : fast::LoadTailWord(row, span.count, bytes);
        if (ink == 0 && state.quiet) continue;
        const std::uint64_t background = ~ink & inStrip;
        const std::uint64_t first = background & ~state.seen;
        if (first != 0) {
            for (int b = 0; b < 8; ++b) state.lead[b] |= c[b] & first;
            state.seen |= first;
        }
        const std::uint64_t ends =
            background & ~first & (c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]);
        if (ends != 0) SlicedEnds(sums, ends, c);
        if (ink == 0) {
            for (int b = 0; b < 8; ++b) c[b] = 0;
            state.quiet = true;  // every column has a background pixel now
            continue;
        }
        state.quiet = false;
        // Ink columns count on, the others start again at 0.
        std::uint64_t up = ink;
        for (int b = 0; b < 4; ++b) {
            const std::uint64_t next = c[b] & up;
            c[b] = (c[b] ^ up) & ink;
            up = next;
        }
        if ((up | c[4] | c[5] | c[6] | c[7]) != 0)
            for (int b = 4; b < 8; ++b) {
                const std::uint64_t next = c[b] & up;
                c[b] = (c[b] ^ up) & ink;
                up = next;
            }
    }
}

// Joins a strip read to the bottom to the counter carried from the column
// before it, and answers the counter at the bottom of its last column.
KVPRE32_KERNEL std::uint32_t JoinStrip(const StripState &state, int columns, std::uint32_t carry,
                                       Sums &sums) noexcept {
    const std::uint64_t inStrip = ~std::uint64_t{0} << (64 - columns);
    const std::uint64_t *c = state.c;
    if (state.seen == inStrip) {
        // Column c's lead plus the counter at the bottom of column c - 1
        // (of the column before the strip for c = 0), added bit-sliced.
        std::uint64_t joined[8];
        std::uint64_t up = 0;
        for (int b = 0; b < 8; ++b) {
            const std::uint64_t before = (c[b] >> 1) | (static_cast<std::uint64_t>((carry >> b) & 1u) << 63);
            joined[b] = before ^ state.lead[b] ^ up;
            up = (before & state.lead[b]) | (up & (before ^ state.lead[b]));
        }
        const std::uint64_t ends = inStrip & (joined[0] | joined[1] | joined[2] | joined[3] | joined[4] |
                                              joined[5] | joined[6] | joined[7]);
        if (ends != 0) SlicedEnds(sums, ends, joined);
        return SlicedValue(c, columns - 1);
    }
    for (int col = 0; col < columns; ++col) {
        const std::uint32_t bottom = SlicedValue(c, col);
        if ((state.seen >> (63 - col)) & 1u) {
            sums.End((carry + SlicedValue(state.lead, col)) & 0xFFu);
            carry = bottom;
        } else {
            carry = (carry + bottom) & 0xFFu;
        }
    }
    return carry;
}

KVPRE32_CLONES RunSums VerticalSums(const PageImage &page, const Region &region, ByteRange span) noexcept {
    Sums sums;
    std::uint32_t carry = 0;  // the counter at the bottom of the last column read
    // Strips of 3 bytes or more; a last strip of one or two bytes costs
    // less transposed.
    const std::size_t rest = span.count % 8;
    const std::size_t strips = span.count / 8 + (rest >= 3 ? 1 : 0);
    for (std::size_t from = 0; from < strips; from += kBandStrips) {
        const std::size_t count = strips - from < kBandStrips ? strips - from : kBandStrips;
        StripState state[kBandStrips];
        for (std::size_t k = 0; k < count; ++k) state[k].Clear();
        for (std::int64_t top = region.top; top < region.bottom; top += kBandRows) {
            const std::int64_t bottom = region.bottom - top < kBandRows ? region.bottom : top + kBandRows;
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t strip = 8 * (from + k);
                const std::size_t bytes = span.count - strip < 8 ? span.count - strip : 8;
                StripRows(page, span, strip, bytes, top, bottom, state[k], sums);
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t strip = 8 * (from + k);
            const std::size_t bytes = span.count - strip < 8 ? span.count - strip : 8;
            carry = JoinStrip(state[k], static_cast<int>(8 * bytes), carry, sums);
        }
    }
    if (rest == 1 || rest == 2) {
        NarrowVerticalSums(page, region, span.first + span.count - rest, rest, sums, carry);
    }
    return sums.Result();
}

// Both sums of a span of one or two bytes (bytes), from one read.
KVPRE32_CLONES RegionSums NarrowRegionSums(const PageImage &page, const Region &region, std::size_t first,
                                           std::size_t bytes) noexcept {
    Sums horizontal;
    Sums vertical;
    std::uint32_t counter = 0;
    if (bytes == 1) {
        NarrowSums<1, true>(page, region, first, horizontal, vertical, counter);
    } else {
        NarrowSums<2, true>(page, region, first, horizontal, vertical, counter);
    }
    return {horizontal.Result(), vertical.Result()};
}

// Whether a region may be measured with its neighbours of the same rows
// (NarrowBandSums, ShortBandSums): a span of one or two bytes, and fewer
// than 2^32 pixels (note (1)).
bool IsNarrow(const Region &region) noexcept {
    if ((region.left | region.top | region.right | region.bottom) < 0) return false;
    const std::int64_t bytes = (region.right >> 3) - (region.left >> 3);
    const std::int64_t height = std::int64_t{region.bottom} - region.top;
    return (bytes == 1 || bytes == 2) && height > 0 && height < (std::int64_t{1} << 28);
}

// NarrowSums' state between the blocks of a tall region.
struct NarrowState {
    ColumnState state[16];
    Sums horizontal;
    Sums vertical;
    std::uint32_t hCounter = 0;
};

// Bytes in the top 32 bits of x spread to the low byte of each 16 bits.
KVPRE32_KERNEL std::uint64_t SpreadBytes(std::uint64_t x) noexcept {
    x >>= 32;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

// A window of a run: bytes first .. first + bytes - 1 of its rows (1 to
// 8), holding whole the spans of the run's regions from .. from + count - 1.
struct Window {
    std::size_t first;
    std::int32_t from;
    std::int32_t count;
    std::uint8_t bytes;
    bool pairs;  // every region two bytes from an even byte of the window
};

// A run's windows, and where each region lies in its window: at[k] is
// region k's first byte in it, wide[k] whether it has two.
struct Run {
    std::int32_t windowCount;
    int at[kSumsBatch];
    bool wide[kSumsBatch];
    Window windows[kSumsBatch];
};

// Whether region k (of one or two bytes, first byte left, past the last
// right) continues a run whose last region ends before byte end, with the
// rows of region 0.
KVPRE32_KERNEL bool Continues(const Region regions[], std::int32_t k, std::int32_t left, std::int32_t right,
                              std::int32_t end) noexcept {
    return regions[k].top == regions[0].top && regions[k].bottom == regions[0].bottom && left >= end &&
           (right - left == 1 || right - left == 2);
}

// The run of regions 0, 1, ... (at most most of them; region 0 narrow,
// see IsNarrow): those of one or two bytes with region 0's rows, each span
// starting at or after the end of the one before. Answers its length and
// makes its windows, each as many whole spans as fit in 8 bytes with no gap
// between them (only bytes of the spans are read).
std::int32_t MakeRun(const Region regions[], std::int32_t most, Run &run) noexcept {
    std::int32_t windowCount = 0;
    Window *window = nullptr;
    std::int32_t end = 0;    // past the last byte of the run so far
    std::int32_t left0 = 0;  // the window's first byte
    std::int32_t k = 0;
    for (; k < most; ++k) {
        const std::int32_t left = regions[k].left >> 3;
        const std::int32_t right = regions[k].right >> 3;
        if (k > 0 && !Continues(regions, k, left, right, end)) break;
        const bool wide = right - left == 2;
        if (window != nullptr && left == end && static_cast<std::size_t>(right) <= window->first + 8) {
            ++window->count;
        } else {
            // A window ends at a gap, or where the next span would not fit:
            // its bytes are then 8, the next span's first bytes read too.
            if (window != nullptr) window->bytes = static_cast<std::uint8_t>(left == end ? 8 : end - left0);
            window = &run.windows[windowCount++];
            left0 = left;
            window->first = static_cast<std::size_t>(left);
            window->from = k;
            window->count = 1;
            window->pairs = true;
        }
        const int at = static_cast<int>(static_cast<std::size_t>(left) - window->first);
        run.at[k] = at;
        run.wide[k] = wide;
        window->pairs = window->pairs && wide && at % 2 == 0;
        end = right;
    }
    window->bytes = static_cast<std::uint8_t>(end - left0);
    run.windowCount = windowCount;
    return k;
}

// Rows top .. top + count - 1 (1 to 64) of a window, a word each, then
// transposed 8 at a time as matrices of bytes: rows[8 g + j] holds byte j
// of rows 8 g to 8 g + 7, the first at the top (rows past count as 0).
KVPRE32_KERNEL void LoadWindow(const PageImage &page, const Window &window, std::int64_t top, int count,
                               std::uint64_t rows[64]) noexcept {
    const int groups = (count + 7) / 8;
    for (int k = 0; k < count; ++k) {
        const std::uint8_t *row = page.rows[top + k] + window.first;
        rows[k] = window.bytes == 8 ? fast::LoadWord(row) : fast::LoadPartialWord(row, window.bytes);
    }
    for (int k = count; k < 8 * groups; ++k) rows[k] = 0;
    for (int g = 0; g < groups; ++g) {
        std::uint64_t *b = rows + 8 * g;
        SwapWords<4>(b, 0x00000000FFFFFFFFull);
        SwapWords<2>(b, 0x0000FFFF0000FFFFull);
        SwapWords<1>(b, 0x00FF00FF00FF00FFull);
    }
}

// The words PackRows packs a region's rows into, from a loaded window:
// byte j's (one byte) or bytes j and j + 1 interleaved (two).
KVPRE32_KERNEL void WindowWords(const std::uint64_t rows[64], int count, int j, bool wide,
                                std::uint64_t word[16]) noexcept {
    const int groups = (count + 7) / 8;
    if (!wide) {
        for (int g = 0; g < groups; ++g) word[g] = rows[8 * g + j];
        return;
    }
    for (int g = 0; g < groups; ++g) {
        const std::uint64_t high = rows[8 * g + j];
        const std::uint64_t low = rows[8 * g + j + 1];
        word[2 * g] = (SpreadBytes(high) << 8) | SpreadBytes(low);
        word[2 * g + 1] = (SpreadBytes(high << 32) << 8) | SpreadBytes(low << 32);
    }
}

// Four words side by side, for the steps that do the same to every word of
// a block: the AVX2 build takes them four at a time, the baseline two.
typedef std::uint64_t Words4 __attribute__((vector_size(32)));

KVPRE32_KERNEL void Load4(Words4 &v, const std::uint64_t *words) noexcept {
    std::memcpy(&v, words, sizeof v);
}

KVPRE32_KERNEL void Store4(std::uint64_t *words, const Words4 &v) noexcept {
    std::memcpy(words, &v, sizeof v);
}

// SwapBits on words a .. a + 3 and b .. b + 3.
KVPRE32_KERNEL void SwapBits4(std::uint64_t *a, std::uint64_t *b, int s, std::uint64_t mask) noexcept {
    Words4 x;
    Words4 y;
    Load4(x, a);
    Load4(y, b);
    const Words4 t = (x ^ (y >> s)) & mask;
    x ^= t;
    y ^= t << s;
    Store4(a, x);
    Store4(b, y);
}

// SwapWithin on four words.
KVPRE32_KERNEL void SwapWithin4(Words4 &x, int s, std::uint64_t mask) noexcept {
    const Words4 t = (x ^ (x >> s)) & mask;
    x ^= t ^ (t << s);
}

// The words of a loaded window (LoadWindow: rows[8 g + j] is byte j of
// rows 8 g to 8 g + 7) made its columns: afterwards column c of the window
// (bit 63 - c of its rows) is rows[8 (c % 8) + c / 8], its first row at the
// top. Row group g and bit b of a byte change places (word 8 g + j, bit
// 8 r + b from the top, goes to word 8 b + j, bit 8 r + g), then each
// word's 8 x 8 bits are transposed (bit 8 r + g to 8 g + r), as
// Transpose8 does. Each step does the same to every word, four at a time,
// and all of the window's regions share it.
KVPRE32_KERNEL void WindowColumns(std::uint64_t rows[64]) noexcept {
    for (int k = 0; k < 64; k += 16)
        for (int m = k; m < k + 8; m += 4) SwapBits4(rows + m, rows + m + 8, 1, 0x5555555555555555ull);
    for (int k = 0; k < 64; k += 32)
        for (int m = k; m < k + 16; m += 4) SwapBits4(rows + m, rows + m + 16, 2, 0x3333333333333333ull);
    for (int m = 0; m < 32; m += 4) SwapBits4(rows + m, rows + m + 32, 4, 0x0F0F0F0F0F0F0F0Full);
    for (int k = 0; k < 64; k += 4) {
        Words4 x;
        Load4(x, rows + k);
        SwapWithin4(x, 7, 0x00AA00AA00AA00AAull);
        SwapWithin4(x, 14, 0x0000CCCC0000CCCCull);
        SwapWithin4(x, 28, 0x00000000F0F0F0F0ull);
        Store4(rows + k, x);
    }
}

// The kColumns columns of a region from byte j of its window, of a block
// of count rows made by WindowColumns, fed to their counters: column c of
// the region is column 8 j + c of the window, at rows[8 (c % 8) + j + c / 8].
template <int kColumns>
KVPRE32_KERNEL void BandColumns(const std::uint64_t rows[64], int count, int j, NarrowState &state) noexcept {
    Sums vertical = state.vertical;
    ColumnState *columns = state.state;
    const std::uint64_t *from = rows + j;
#pragma GCC unroll 16
    for (int c = 0; c < kColumns; ++c) {
        const std::uint64_t column = from[8 * (c & 7) + (c >> 3)];
        if (column == 0) {
            BlankColumn(vertical, columns[c]);
        } else {
            Feed(vertical, columns[c].counter, column, count, &columns[c].lead);
        }
    }
    state.vertical = vertical;
}

// One block of count rows (1 to 64) of a tall run's window: its rows
// fed horizontally to its regions' counters, then its columns to theirs.
KVPRE32_KERNEL void BandWindow(const PageImage &page, const Window &window, std::int64_t top, int count,
                               const Run &run, std::uint64_t rows[64], NarrowState state[]) noexcept {
    const int *at = run.at;
    const bool *wide = run.wide;
    const int groups = (count + 7) / 8;
    std::uint64_t word[16];
    const std::int32_t end = window.from + window.count;
    LoadWindow(page, window, top, count, rows);
    std::uint64_t any = 0;
    for (std::int32_t k = window.from; k < end; ++k) {
        NarrowState &s = state[k];
        Sums horizontal = s.horizontal;
        std::uint32_t counter = s.hCounter;
        if (!wide[k]) {
            for (int g = 0; g < groups; ++g) {
                const std::uint64_t w = rows[8 * g + at[k]];
                const int inWord = count - 8 * g < 8 ? count - 8 * g : 8;
                any |= w;
                if (w == 0) {
                    FeedBlank(horizontal, counter, 8 * inWord);
                } else {
                    Feed(horizontal, counter, w, 8 * inWord, nullptr);
                }
            }
        } else {
            WindowWords(rows, count, at[k], true, word);
            any |= FeedPackedRows<2>(horizontal, counter, word, count);
        }
        s.horizontal = horizontal;
        s.hCounter = counter;
    }
    if (any == 0) {
        for (std::int32_t k = window.from; k < end; ++k) {
            NarrowState &s = state[k];
            for (int c = 0; c < (wide[k] ? 16 : 8); ++c) BlankColumn(s.vertical, s.state[c]);
        }
        return;
    }
    for (int k = 8 * groups; k < 64; ++k) rows[k] = 0;
    WindowColumns(rows);
    for (std::int32_t k = window.from; k < end; ++k) {
        if (!wide[k]) {
            BandColumns<8>(rows, count, at[k], state[k]);
        } else {
            BandColumns<16>(rows, count, at[k], state[k]);
        }
    }
}

// The sums of n tall regions of one or two bytes (2 to kSumsBatch) with
// the same rows, more than 64 of them, each span starting at or after the
// end of the one before, as NarrowSums gives them. Read one region after
// another from top to bottom, each of a page's rows would be fetched from
// beyond the first-level cache again for every region in its cache line,
// and read a byte at a time. Instead the spans are read together in
// windows (MakeRun), a block of 64 rows at a time, a word per row: 8
// row words transposed as a matrix of bytes give each byte's 8 rows in
// visiting order, as PackRows packs a region of one byte, or interleaved
// with the next byte's, of two; transposed on (WindowColumns), the same
// words give the columns of all of the window's regions at once.
KVPRE32_KERNEL void NarrowBandSums(const PageImage &page, const Region regions[], std::int32_t n,
                                   const Run &run, RegionSums sums[]) noexcept {
    NarrowState state[kSumsBatch];
    const bool *wide = run.wide;
    const Window *windows = run.windows;
    const std::int32_t windowCount = run.windowCount;
    std::uint64_t rows[64];
    const std::int64_t bottom = regions[0].bottom;
    for (std::int64_t top = regions[0].top; top < bottom; top += 64) {
        const int count = bottom - top < 64 ? static_cast<int>(bottom - top) : 64;
        for (std::int32_t i = 0; i < windowCount; ++i) {
            // Full blocks have their own copy, with the row count known.
            if (count == 64) {
                BandWindow(page, windows[i], top, 64, run, rows, state);
            } else {
                BandWindow(page, windows[i], top, count, run, rows, state);
            }
        }
    }
    for (std::int32_t k = 0; k < n; ++k) {
        NarrowState &s = state[k];
        std::uint32_t counter = 0;
        for (int c = 0; c < (wide[k] ? 16 : 8); ++c) {
            const ColumnState &column = s.state[c];
            if (column.lead.ended) {
                s.vertical.End((counter + column.lead.value) & 0xFFu);
                counter = column.counter;
            } else {
                counter = (counter + column.counter) & 0xFFu;
            }
        }
        sums[k] = {s.horizontal.Result(), s.vertical.Result()};
    }
}

// NarrowSums on a region of 1 to 64 rows whose words are packed already:
// fed horizontally as PackRows feeds them, then the columns one after
// another, whole in a word each.
template <int kBytes>
KVPRE32_KERNEL RegionSums ShortSums(std::uint64_t word[], int rows) noexcept {
    Sums horizontal;
    Sums vertical;
    std::uint32_t hCounter = 0;
    std::uint32_t counter = 0;
    if (FeedPackedRows<kBytes>(horizontal, hCounter, word, rows) == 0)
        return {horizontal.Result(), vertical.Result()};
    FeedPackedColumns<kBytes>(vertical, counter, word, rows);
    return {horizontal.Result(), vertical.Result()};
}

// The sums of a run of regions of one or two bytes and 1 to 64 rows (2 to
// kSumsBatch, see MakeRun), as NarrowSums gives them: read in windows as
// NarrowBandSums reads them, one block for all of a window's regions.
KVPRE32_KERNEL void ShortBandSums(const PageImage &page, const Region regions[], const Run &run,
                                  RegionSums sums[]) noexcept {
    const int *at = run.at;
    const bool *wide = run.wide;
    const Window *windows = run.windows;
    const std::int32_t windowCount = run.windowCount;
    std::uint64_t rows[64];
    std::uint64_t word[16];
    const int count = static_cast<int>(regions[0].bottom - regions[0].top);
    for (std::int32_t i = 0; i < windowCount; ++i) {
        const Window &window = windows[i];
        if (window.pairs) {
            // Transposed 4 rows at a time as matrices of 16-bit pieces:
            // rows[4 g + m] holds piece m of rows 4 g to 4 g + 3, as
            // PackRows packs a region of two bytes.
            const int groups = (count + 3) / 4;
            for (int k = 0; k < count; ++k) {
                const std::uint8_t *row = page.rows[regions[0].top + k] + window.first;
                rows[k] = window.bytes == 8 ? fast::LoadWord(row) : fast::LoadPartialWord(row, window.bytes);
            }
            for (int k = count; k < 4 * groups; ++k) rows[k] = 0;
            for (int g = 0; g < groups; ++g) {
                std::uint64_t *b = rows + 4 * g;
                SwapBits(b[0], b[2], 32, 0x00000000FFFFFFFFull);
                SwapBits(b[1], b[3], 32, 0x00000000FFFFFFFFull);
                SwapBits(b[0], b[1], 16, 0x0000FFFF0000FFFFull);
                SwapBits(b[2], b[3], 16, 0x0000FFFF0000FFFFull);
            }
            for (std::int32_t k = window.from; k < window.from + window.count; ++k) {
                const int m = at[k] / 2;
                for (int g = 0; g < groups; ++g) word[g] = rows[4 * g + m];
                ::new (static_cast<void *>(sums + k))
                    RegionSums(count == 16 ? ShortSums<2>(word, 16) : ShortSums<2>(word, count));
            }
            continue;
        }
        LoadWindow(page, window, regions[0].top, count, rows);
        for (std::int32_t k = window.from; k < window.from + window.count; ++k) {
            WindowWords(rows, count, at[k], wide[k], word);
            ::new (static_cast<void *>(sums + k))
                RegionSums(wide[k] ? ShortSums<2>(word, count) : ShortSums<1>(word, count));
        }
    }
}

// The run from region 0 (narrow, see MakeRun) and, when it holds more
// than one region, their sums. Out of line, so that the windows take room
// on the stack only while they are used; the band functions are inline in
// it, where the windows are known not to change under their stores (read
// through a reference, they were loaded again and the columns took 3 %
// longer).
KVPRE32_CLONES std::int32_t RunBandSums(const PageImage &page, const Region regions[], std::int32_t most,
                                        RegionSums sums[]) noexcept {
    Run run;
    const std::int32_t end = MakeRun(regions, most, run);
    if (end < 2) return end;
    if (regions[0].bottom - regions[0].top > 64) {
        NarrowBandSums(page, regions, end, run, sums);
    } else {
        ShortBandSums(page, regions, run, sums);
    }
    return end;
}

}  // namespace

RunHistogram HorizontalRunHistogramFast(const PageImage &page, const Region &region) noexcept {
    return HorizontalHistogram(page, region);
}

RunHistogram VerticalRunHistogramFast(const PageImage &page, const Region &region) noexcept {
    return VerticalHistogram(page, region);
}

RegionSums RunSumsFast(const PageImage &page, const Region &region) noexcept {
    const RunSums none{0, 0, 0, 0};
    // HasNonNegativeCoordinates, in one test: a region is measured often.
    if ((region.left | region.top | region.right | region.bottom) < 0) return {none, none};
    const ByteRange span = ScanSpan(region);
    if (span.count == 0 || region.bottom <= region.top) return {none, none};
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(region.bottom - region.top) * span.count * std::uint64_t{8};
    // Bins could reach 2^31 and wrap: only the bins themselves tell.
    if (pixels >= (std::uint64_t{1} << 32))
        return {SumsOf(HorizontalHistogram(page, region)), SumsOf(VerticalHistogram(page, region))};
    if (span.count <= 2) return NarrowRegionSums(page, region, span.first, span.count);
    return {HorizontalSums(page, region, span), VerticalSums(page, region, span)};
}

std::int32_t RunSumsFastBatch(const PageImage &page, std::int32_t first,
                              RegionSums sums[kSumsBatch]) noexcept {
    const Region *regions = page.regions + first;
    const std::int32_t most = page.regionCount - first < kSumsBatch ? page.regionCount - first : kSumsBatch;
    std::int32_t n = 0;
    for (; n < most; ++n) {
        if (IsNarrow(regions[n])) {
            // A run of them side by side, spans one after another: it gets
            // a batch of its own, the regions before it answered first.
            if (n > 0) {
                if (n + 1 < most && Continues(regions + n, 1, regions[n + 1].left >> 3,
                                              regions[n + 1].right >> 3, regions[n].right >> 3))
                    return n;
            } else {
                const std::int32_t end = RunBandSums(page, regions, most, sums);
                if (end > 1) return end;
            }
        }
        // Made in place: a copy of the answer would load it back whole
        // from the smaller stores that wrote it, which the processor
        // cannot forward.
        ::new (static_cast<void *>(sums + n)) RegionSums(RunSumsFast(page, regions[n]));
    }
    return n;
}

std::int32_t ClassifyPageFast(const PageImage &page) noexcept {
    return MeasurePageFast(page).strokeClass;
}

PageMeasure MeasurePageFast(const PageImage &page) noexcept {
    return MeasurePageBy(page, RunSumsFastBatch);
}

}  // namespace kvpre

// The row kernels of the fast sweep: whole rows of 64-bit words combined and
// shifted by a few pixels. Each row has one background guard word before
// and after it (row[-1] and row[n] read as 0), so that every word's
// neighbours can be read without a branch.
//
// Each kernel is written once, here, inline: the sweep is built once per
// instruction set (fast/sweep.cpp picks the build for the processor once
// per pass), and every build gets its own copy of every kernel.
#ifndef KVPRE32_FAST_KERNELS_H
#define KVPRE32_FAST_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "fast/row_io.h"

namespace kvpre::fast {

// The words a row kernel takes at once: the rows of the sweep are whole
// vectors of them.
constexpr std::size_t kVectorWords = 4;

}  // namespace kvpre::fast

namespace kvpre::fast::kernel {

// Pixel c of the result is pixel c - s (s > 0 moves towards the end) or
// c + s; the neighbour word supplies the pixels shifted in. The word before
// word 0 is the guard, reached through x - 1 (an unsigned i - 1 would wrap).
template <int s>
KVPRE32_KERNEL std::uint64_t Later(const std::uint64_t *x, std::size_t i) noexcept {
    return (x[i] >> s) | ((x - 1)[i] << (64 - s));
}

template <int s>
KVPRE32_KERNEL std::uint64_t Earlier(const std::uint64_t *x, std::size_t i) noexcept {
    return (x[i] << s) | (x[i + 1] >> (64 - s));
}

template <int r>
KVPRE32_KERNEL std::uint64_t OrAround(const std::uint64_t *x, std::size_t i) noexcept {
    std::uint64_t y = x[i];
    if constexpr (r >= 1) y |= Later<1>(x, i) | Earlier<1>(x, i);
    if constexpr (r >= 2) y |= Later<2>(x, i) | Earlier<2>(x, i);
    if constexpr (r >= 3) y |= Later<3>(x, i) | Earlier<3>(x, i);
    return y;
}

template <int r>
KVPRE32_KERNEL std::uint64_t AndAround(const std::uint64_t *x, std::size_t i) noexcept {
    std::uint64_t y = x[i] & Later<1>(x, i) & Earlier<1>(x, i);
    if constexpr (r >= 2) y &= Later<2>(x, i) & Earlier<2>(x, i);
    if constexpr (r >= 3) y &= Later<3>(x, i) & Earlier<3>(x, i);
    return y;
}

template <int r, bool masked, bool sides, bool both>
KVPRE32_KERNEL void FrameOf(const std::uint64_t *__restrict v, const std::uint64_t *__restrict top,
                            const std::uint64_t *__restrict bottom, const std::uint64_t *__restrict keep,
                            std::size_t n, std::uint64_t *__restrict out) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t word = top[i];
        if constexpr (sides) word |= Later<r>(v, i) | Earlier<r>(v, i);
        if constexpr (both) word |= bottom[i];
        out[i] = masked ? word & keep[i] : word;
    }
}

template <int r, bool masked>
KVPRE32_KERNEL void FrameMasked(const std::uint64_t *v, const std::uint64_t *top, const std::uint64_t *bottom,
                                const std::uint64_t *keep, std::size_t n, std::uint64_t *out) noexcept {
    if (v && bottom)
        FrameOf<r, masked, true, true>(v, top, bottom, keep, n, out);
    else if (v)
        FrameOf<r, masked, true, false>(v, top, bottom, keep, n, out);
    else if (bottom)
        FrameOf<r, masked, false, true>(v, top, bottom, keep, n, out);
    else
        FrameOf<r, masked, false, false>(v, top, bottom, keep, n, out);
}

template <int r>
KVPRE32_KERNEL void Frame(const std::uint64_t *v, const std::uint64_t *top, const std::uint64_t *bottom,
                          const std::uint64_t *keep, std::size_t n, std::uint64_t *out) noexcept {
    if (keep)
        FrameMasked<r, true>(v, top, bottom, keep, n, out);
    else
        FrameMasked<r, false>(v, top, bottom, keep, n, out);
}

template <int r>
KVPRE32_KERNEL bool Speck(const std::uint64_t *__restrict y, const std::uint64_t *__restrict a, std::size_t n,
                          std::uint64_t *__restrict out) noexcept {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t word = a[i] & AndAround<r>(y, i);
        out[i] = word;
        any |= word;
    }
    return any != 0;
}

// One pass over the words for count rows (1 to 7), the rows in registers;
// the rows past count are not read.
template <int count, bool both>
KVPRE32_KERNEL void CombineRowsOf(const std::uint64_t *__restrict r0, const std::uint64_t *__restrict r1,
                                  const std::uint64_t *__restrict r2, const std::uint64_t *__restrict r3,
                                  const std::uint64_t *__restrict r4, const std::uint64_t *__restrict r5,
                                  const std::uint64_t *__restrict r6, std::size_t begin, std::size_t end,
                                  std::uint64_t *__restrict out) noexcept {
    const auto with = [](std::uint64_t y, std::uint64_t z) { return both ? y & z : y | z; };
    for (std::size_t i = begin; i < end; ++i) {
        std::uint64_t y = r0[i];
        if constexpr (count >= 2) y = with(y, r1[i]);
        if constexpr (count >= 3) y = with(y, r2[i]);
        if constexpr (count >= 4) y = with(y, r3[i]);
        if constexpr (count >= 5) y = with(y, r4[i]);
        if constexpr (count >= 6) y = with(y, r5[i]);
        if constexpr (count >= 7) y = with(y, r6[i]);
        out[i] = y;
    }
}

template <bool both>
KVPRE32_KERNEL void CombineRowsBy(const std::uint64_t *const *rows, int count, std::size_t begin,
                                  std::size_t end, std::uint64_t *out) noexcept {
    // rows holds 7 entries; those past count are not read.
    const auto r = rows;
    switch (count) {
        case 1:
            return CombineRowsOf<1, both>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], begin, end, out);
        case 2:
            return CombineRowsOf<2, both>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], begin, end, out);
        case 3:
            return CombineRowsOf<3, both>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], begin, end, out);
        case 4:
            return CombineRowsOf<4, both>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], begin, end, out);
        case 5:
            return CombineRowsOf<5, both>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], begin, end, out);
        case 6:
            return CombineRowsOf<6, both>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], begin, end, out);
        default:
            return CombineRowsOf<7, both>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], begin, end, out);
    }
}

template <int count, bool both>
KVPRE32_KERNEL void CombinePairOf(const std::uint64_t *const *rows, std::size_t n,
                                  std::uint64_t *__restrict first,
                                  std::uint64_t *__restrict second) noexcept {
    const auto with = [](std::uint64_t y, std::uint64_t z) { return both ? y & z : y | z; };
    const std::uint64_t *__restrict r0 = rows[0];
    const std::uint64_t *__restrict r1 = rows[1];
    const std::uint64_t *__restrict r2 = rows[2];
    const std::uint64_t *__restrict r3 = rows[3];
    const std::uint64_t *__restrict r4 = rows[4];
    const std::uint64_t *__restrict r5 = rows[5];
    const std::uint64_t *__restrict r6 = rows[6];
    const std::uint64_t *__restrict last = rows[count];
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t shared = with(r1[i], r2[i]);
        if constexpr (count >= 5) shared = with(shared, with(r3[i], r4[i]));
        if constexpr (count >= 7) shared = with(shared, with(r5[i], r6[i]));
        first[i] = with(shared, r0[i]);
        second[i] = with(shared, last[i]);
    }
}

template <bool both>
KVPRE32_KERNEL void CombinePairBy(const std::uint64_t *const *rows, int count, std::size_t n,
                                  std::uint64_t *first, std::uint64_t *second) noexcept {
    if (count == 3)
        CombinePairOf<3, both>(rows, n, first, second);
    else if (count == 5)
        CombinePairOf<5, both>(rows, n, first, second);
    else
        CombinePairOf<7, both>(rows, n, first, second);
}

// The OR of rows[0 .. count - 1] into first and of rows[1 .. count] into
// second, or their ANDs when both, over words 0 .. n - 1; count is 3, 5 or
// 7 (a full window), rows holds 8 entries. first and second are none of
// the rows.
KVPRE32_KERNEL void CombinePairRow(const std::uint64_t *const *rows, int count, std::size_t n, bool both,
                                   std::uint64_t *first, std::uint64_t *second) noexcept {
    if (both)
        CombinePairBy<true>(rows, count, n, first, second);
    else
        CombinePairBy<false>(rows, count, n, first, second);
}

// out(i) for words begin .. begin + n - 1: the OR of rows[0 .. count - 1]
// at word i, or their AND when both; count is 1 to 7 (2r + 1 rows at most),
// rows holds 7 entries. out is none of the rows.
KVPRE32_KERNEL void CombineRowsRow(const std::uint64_t *const *rows, int count, std::size_t begin,
                                   std::size_t n, bool both, std::uint64_t *out) noexcept {
    if (both)
        CombineRowsBy<true>(rows, count, begin, begin + n, out);
    else
        CombineRowsBy<false>(rows, count, begin, begin + n, out);
}

template <int count>
KVPRE32_KERNEL void FramePairOf(const std::uint64_t *const *shared, const std::uint64_t *const *a,
                                const std::uint64_t *const *b, std::size_t n, std::uint64_t *__restrict first,
                                std::uint64_t *__restrict second) noexcept {
    const std::uint64_t *__restrict s0 = shared[0];
    const std::uint64_t *__restrict s1 = shared[1];
    const std::uint64_t *__restrict s2 = shared[count > 2 ? 2 : 0];
    const std::uint64_t *__restrict s3 = shared[count > 2 ? 3 : 0];
    const std::uint64_t *__restrict a0 = a[0];
    const std::uint64_t *__restrict a1 = a[1];
    const std::uint64_t *__restrict a2 = a[2];
    const std::uint64_t *__restrict b0 = b[0];
    const std::uint64_t *__restrict b1 = b[1];
    const std::uint64_t *__restrict b2 = b[2];
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t both = s0[i] | s1[i];
        if constexpr (count > 2) both |= s2[i] | s3[i];
        first[i] = both | a0[i] | a1[i] | a2[i];
        second[i] = both | b0[i] | b1[i] | b2[i];
    }
}

// Two frame rows next to each other in one pass: first = OR of
// shared[0 .. count - 1] and a[0 .. 2], second = OR of the same shared rows
// and b[0 .. 2], over words 0 .. n - 1; count is 2 or 4 (the side rows of
// radius 2 or 3 that both frames hold). Neither output is an input.
KVPRE32_KERNEL void FramePairRow(const std::uint64_t *const *shared, int count, const std::uint64_t *const *a,
                                 const std::uint64_t *const *b, std::size_t n, std::uint64_t *first,
                                 std::uint64_t *second) noexcept {
    if (count == 2)
        FramePairOf<2>(shared, a, b, n, first, second);
    else
        FramePairOf<4>(shared, a, b, n, first, second);
}

// The frame dilation row: out(c) = v(c + r) | v(c - r) | top(c) | bottom(c),
// without the side terms when v is null; bottom may be null. Then out &=
// keep, unless keep is null. out is none of the others.
KVPRE32_KERNEL void FrameRow(const std::uint64_t *v, const std::uint64_t *top, const std::uint64_t *bottom,
                             const std::uint64_t *keep, int r, std::size_t n, std::uint64_t *out) noexcept {
    if (r == 1)
        Frame<1>(v, top, bottom, keep, n, out);
    else if (r == 2)
        Frame<2>(v, top, bottom, keep, n, out);
    else
        Frame<3>(v, top, bottom, keep, n, out);
}

template <int r>
KVPRE32_KERNEL bool SpeckSpanOf(std::uint8_t *__restrict bytes, std::size_t byteCount,
                                const std::uint64_t *__restrict y,
                                const std::uint64_t *__restrict a) noexcept {
    const auto word = [&](std::size_t i) { return a[i] & AndAround<r>(y, i); };
    const std::size_t full = byteCount / 8;
    const std::size_t words = (byteCount + 7) / 8;
    // Whole vectors of full words first, then the words left (the rows are
    // whole vectors, so they make one more) stored one by one.
    const std::size_t bulk = full / kVectorWords * kVectorWords;
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < bulk; ++i) {
        const std::uint64_t w = word(i);
        StoreWord(bytes + 8 * i, w);
        any |= w;
    }
    if (bulk == words) return any != 0;
    std::uint64_t last[kVectorWords];
    for (std::size_t k = 0; k < kVectorWords; ++k) last[k] = word(bulk + k);
    for (std::size_t k = 0; bulk + k < full; ++k) {
        StoreWord(bytes + 8 * (bulk + k), last[k]);
        any |= last[k];
    }
    if (full < words) {
        const std::uint64_t before = full == 0 ? 0 : full > bulk ? last[full - 1 - bulk] : word(full - 1);
        StoreTailWord(bytes, byteCount, byteCount % 8, before, last[full - bulk]);
        any |= last[full - bulk];
    }
    return any != 0;
}

// SpeckRow stored straight into the span's bytes (the bits past the span
// are not stored). Answers whether the row holds ink.
KVPRE32_KERNEL bool SpeckSpan(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *y,
                              const std::uint64_t *a, int r) noexcept {
    if (r == 1) return SpeckSpanOf<1>(bytes, byteCount, y, a);
    if (r == 2) return SpeckSpanOf<2>(bytes, byteCount, y, a);
    return SpeckSpanOf<3>(bytes, byteCount, y, a);
}

// The speck row: out(c) = a(c) & AND of y(c - r .. c + r). Answers whether
// out holds ink. out is neither y nor a.
KVPRE32_KERNEL bool SpeckRow(const std::uint64_t *y, const std::uint64_t *a, int r, std::size_t n,
                             std::uint64_t *out) noexcept {
    if (r == 1) return Speck<1>(y, a, n, out);
    if (r == 2) return Speck<2>(y, a, n, out);
    return Speck<3>(y, a, n, out);
}

template <int width, bool both>
KVPRE32_KERNEL std::uint64_t DilatedWord(const std::uint64_t *__restrict a, const std::uint64_t *__restrict b,
                                         std::size_t i) noexcept {
    // x(i - 1) is read through the guard words before word 0.
    const std::uint64_t x = both ? a[i] | b[i] : a[i];
    const std::uint64_t before = both ? (a - 1)[i] | (b - 1)[i] : (a - 1)[i];
    std::uint64_t out = x | (x >> 1) | (before << 63);
    if constexpr (width == 3) out |= (x >> 2) | (before << 62);
    return out;
}

template <int width, bool both>
KVPRE32_KERNEL void DilateBlockRowOf(const std::uint64_t *__restrict a, const std::uint64_t *__restrict b,
                                     std::size_t n, std::uint64_t *__restrict out) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = DilatedWord<width, both>(a, b, i);
}

// out(c) = OR of x(c - width + 1 .. c), x = a | b (b may be null); width 2
// or 3. out is neither a nor b.
KVPRE32_KERNEL void DilateBlockRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                                   std::uint64_t *out) noexcept {
    if (width == 3) {
        if (b)
            DilateBlockRowOf<3, true>(a, b, n, out);
        else
            DilateBlockRowOf<3, false>(a, b, n, out);
    } else {
        if (b)
            DilateBlockRowOf<2, true>(a, b, n, out);
        else
            DilateBlockRowOf<2, false>(a, b, n, out);
    }
}

template <int width, bool both>
KVPRE32_KERNEL void DilateSpanOf(std::uint8_t *__restrict bytes, std::size_t byteCount,
                                 const std::uint64_t *__restrict a,
                                 const std::uint64_t *__restrict b) noexcept {
    const std::size_t full = byteCount / 8;
    for (std::size_t i = 0; i < full; ++i) StoreWord(bytes + 8 * i, DilatedWord<width, both>(a, b, i));
    if (byteCount % 8 != 0)
        StoreTailWord(bytes, byteCount, byteCount % 8,
                      full > 0 ? DilatedWord<width, both>(a, b, full - 1) : 0,
                      DilatedWord<width, both>(a, b, full));
}

// DilateBlockRow of rows a and b (b may be null) stored straight into the
// span's bytes, in one pass over the words; what spreads past the span's
// last byte is not stored. Neither row is changed.
KVPRE32_KERNEL void DilateSpan(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *a,
                               const std::uint64_t *b, int width) noexcept {
    if (width == 3) {
        if (b)
            DilateSpanOf<3, true>(bytes, byteCount, a, b);
        else
            DilateSpanOf<3, false>(bytes, byteCount, a, b);
    } else {
        if (b)
            DilateSpanOf<2, true>(bytes, byteCount, a, b);
        else
            DilateSpanOf<2, false>(bytes, byteCount, a, b);
    }
}

template <int width>
KVPRE32_KERNEL void ErodeBlockRowOf(const std::uint64_t *__restrict a, const std::uint64_t *__restrict b,
                                    std::size_t n, std::uint64_t *__restrict out) noexcept {
    // x(i + 1) is read through the guard words after the last word.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = a[i] & b[i];
        const std::uint64_t after = a[i + 1] & b[i + 1];
        std::uint64_t word = x & ((x << 1) | (after >> 63));
        if constexpr (width == 3) word &= (x << 2) | (after >> 62);
        out[i] = word;
    }
}

// out(c) = AND of x(c .. c + width - 1), x = a & b, in one pass. out is
// neither a nor b.
KVPRE32_KERNEL void ErodeBlockRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                                  std::uint64_t *out) noexcept {
    if (width == 3)
        ErodeBlockRowOf<3>(a, b, n, out);
    else
        ErodeBlockRowOf<2>(a, b, n, out);
}

template <int r>
KVPRE32_KERNEL void CentredOrRowOf(const std::uint64_t *__restrict x, std::size_t n,
                                   std::uint64_t *__restrict out) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = OrAround<r>(x, i);
}

template <int r>
KVPRE32_KERNEL void CentredOrSidesRowOf(const std::uint64_t *__restrict x, std::size_t n,
                                        std::uint64_t *__restrict out,
                                        std::uint64_t *__restrict sides) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t side = Later<r>(x, i) | Earlier<r>(x, i);
        out[i] = OrAround<r - 1>(x, i) | side;
        sides[i] = side;
    }
}

// CentredOrRow, and in the same pass sides(c) = x(c - r) | x(c + r): the
// frame's left and right sides of one row. Neither out nor sides is x.
KVPRE32_KERNEL void CentredOrSidesRow(const std::uint64_t *x, int r, std::size_t n, std::uint64_t *out,
                                      std::uint64_t *sides) noexcept {
    if (r == 1)
        CentredOrSidesRowOf<1>(x, n, out, sides);
    else if (r == 2)
        CentredOrSidesRowOf<2>(x, n, out, sides);
    else
        CentredOrSidesRowOf<3>(x, n, out, sides);
}

// out(c) = OR of x(c - r .. c + r); r 1 to 3. out is not x.
KVPRE32_KERNEL void CentredOrRow(const std::uint64_t *x, int r, std::size_t n, std::uint64_t *out) noexcept {
    if (r == 1)
        CentredOrRowOf<1>(x, n, out);
    else if (r == 2)
        CentredOrRowOf<2>(x, n, out);
    else
        CentredOrRowOf<3>(x, n, out);
}

// The kernels of DilateAcross: a row of regions that follow one another
// dilated straight into the page row, and a shared byte settled there once
// the row below is stored too.

template <int width, bool both>
KVPRE32_KERNEL std::uint64_t DilatedAcrossWord(const std::uint64_t *__restrict a,
                                               const std::uint64_t *__restrict b,
                                               const std::uint64_t *__restrict after1,
                                               const std::uint64_t *__restrict after2,
                                               std::size_t i) noexcept {
    const std::uint64_t x = both ? a[i] | b[i] : a[i];
    const std::uint64_t before = both ? (a - 1)[i] | (b - 1)[i] : (a - 1)[i];
    std::uint64_t out = x | (((x >> 1) | (before << 63)) & after1[i]);
    if constexpr (width == 3) out |= ((x >> 2) | (before << 62)) & after2[i];
    return out;
}

template <int width, bool both>
KVPRE32_KERNEL void DilateAcrossSpanOf(std::uint8_t *__restrict bytes, std::size_t byteCount,
                                       const std::uint64_t *__restrict a, const std::uint64_t *__restrict b,
                                       const std::uint64_t *__restrict after1,
                                       const std::uint64_t *__restrict after2) noexcept {
    const auto word = [&](std::size_t i) { return DilatedAcrossWord<width, both>(a, b, after1, after2, i); };
    const std::size_t full = byteCount / 8;
    for (std::size_t i = 0; i < full; ++i) StoreWord(bytes + 8 * i, word(i));
    if (byteCount % 8 != 0)
        StoreTailWord(bytes, byteCount, byteCount % 8, full > 0 ? word(full - 1) : 0, word(full));
}

// DilateSpan of a row of regions that follow one another: x(c - d) counts
// only where afterD has column c set (d = 1, 2), so that a region's first
// columns see nothing of the region before.
KVPRE32_KERNEL void DilateAcrossSpan(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *a,
                                     const std::uint64_t *b, int width, const std::uint64_t *after1,
                                     const std::uint64_t *after2) noexcept {
    if (width == 3) {
        if (b)
            DilateAcrossSpanOf<3, true>(bytes, byteCount, a, b, after1, after2);
        else
            DilateAcrossSpanOf<3, false>(bytes, byteCount, a, b, after1, after2);
    } else {
        if (b)
            DilateAcrossSpanOf<2, true>(bytes, byteCount, a, b, after1, after2);
        else
            DilateAcrossSpanOf<2, false>(bytes, byteCount, a, b, after1, after2);
    }
}

// A shared byte z settled (see SettleSharedBytes): its new value in the low
// byte, what spreads past it into the byte after in the high byte.
template <int width>
constexpr std::array<std::uint16_t, 256> kSettled = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned z = 0; z < 256; ++z) {
        unsigned spread = z | (z >> 1);
        unsigned after = (z << 7) & 0xff;
        if (width == 3) {
            spread |= z >> 2;
            after |= (z << 6) & 0xff;
        }
        table[z] = static_cast<std::uint16_t>(spread | after << 8);
    }
    return table;
}();

// The bytes B where a region starts on the last byte of the one before
// (offsets shared[0 .. count - 1]), and the byte after each, in a row
// stored by DilateAcrossSpan: with z the OR of that row and the next one's
// (below, null after the last row) at B, B becomes z spread over
// z(c - width + 1 .. c), and the spread past B is OR'ed into the byte
// after. No byte next to B is such a byte, so the bytes settle in any
// order. Looked up and stored without a test: on a page with ink at most
// shared bytes a test costs more than the stores it saves, and a
// background z stores what is there.
template <int width, bool withBelow>
KVPRE32_KERNEL void SettleSharedBytesOf(std::uint8_t *__restrict row, const std::uint8_t *__restrict below,
                                        const std::uint32_t *__restrict shared, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t b = shared[k];
        unsigned z = row[b];
        if constexpr (withBelow) z |= below[b];
        const unsigned settled = kSettled<width>[z];
        row[b] = static_cast<std::uint8_t>(settled);
        row[b + 1] = static_cast<std::uint8_t>(row[b + 1] | settled >> 8);
    }
}

KVPRE32_KERNEL void SettleSharedBytes(std::uint8_t *row, const std::uint8_t *below,
                                      const std::uint32_t *shared, std::size_t count, int width) noexcept {
    if (width == 3) {
        if (below)
            SettleSharedBytesOf<3, true>(row, below, shared, count);
        else
            SettleSharedBytesOf<3, false>(row, below, shared, count);
    } else {
        if (below)
            SettleSharedBytesOf<2, true>(row, below, shared, count);
        else
            SettleSharedBytesOf<2, false>(row, below, shared, count);
    }
}

// The kernels of DilateAlong: a raw row of regions that follow one another
// made as a row of words, what a region of 2 bytes reads in a shared byte
// spilled into its last byte, and the row stored with the shared bytes
// settled.

// DilateBlockRow of a row of regions that follow one another: x(c - d)
// counts only where afterD has column c set (d = 1, 2), so that a region's
// first columns see nothing of the region before. Linked, the dilation of
// x | c in the columns that link marks is spread one column on (and, width
// 3, that in the columns of link2 two on): what a region reads in the last
// columns of its shared first byte spills into its next byte so (see
// DilateAlong). b and c are rows (the background row for none); every word
// is made from words i and i - 1 alone (through the guard words), so the
// loop has nothing carried from one word to the next: a spill crossing
// into word i comes from the lowest columns of word i - 1's dilation,
// which its own word gives.
template <int width, bool linked>
KVPRE32_KERNEL void DilateAlongRowOf(const std::uint64_t *__restrict a, const std::uint64_t *__restrict b,
                                     const std::uint64_t *__restrict c, std::size_t n,
                                     const std::uint64_t *__restrict after1,
                                     const std::uint64_t *__restrict after2,
                                     const std::uint64_t *__restrict link,
                                     const std::uint64_t *__restrict link2,
                                     std::uint64_t *__restrict out) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = a[i] | b[i];
        const std::uint64_t before = (a - 1)[i] | (b - 1)[i];
        std::uint64_t o = x | (((x >> 1) | (before << 63)) & after1[i]);
        if constexpr (width == 3) o |= ((x >> 2) | (before << 62)) & after2[i];
        if constexpr (linked) {
            const std::uint64_t z = x | c[i];
            const std::uint64_t zb = before | (c - 1)[i];
            std::uint64_t y = z | (z >> 1) | (zb << 63);
            std::uint64_t yb = zb | (zb >> 1);  // word i - 1's, in its lowest columns
            if constexpr (width == 3) {
                y |= (z >> 2) | (zb << 62);
                yb |= zb >> 2;
            }
            o |= ((y & link[i]) >> 1) | ((yb & (link - 1)[i]) << 63);
            if constexpr (width == 3) o |= ((y & link2[i]) >> 2) | ((yb & (link2 - 1)[i]) << 62);
        }
        out[i] = o;
    }
}

KVPRE32_KERNEL void DilateAlongRow(const std::uint64_t *a, const std::uint64_t *b, const std::uint64_t *c,
                                   int width, bool linked, std::size_t n, const std::uint64_t *after1,
                                   const std::uint64_t *after2, const std::uint64_t *link,
                                   const std::uint64_t *link2, std::uint64_t *out) noexcept {
    if (width == 3) {
        if (linked)
            DilateAlongRowOf<3, true>(a, b, c, n, after1, after2, link, link2, out);
        else
            DilateAlongRowOf<3, false>(a, b, c, n, after1, after2, link, link2, out);
    } else {
        if (linked)
            DilateAlongRowOf<2, true>(a, b, c, n, after1, after2, link, link2, out);
        else
            DilateAlongRowOf<2, false>(a, b, c, n, after1, after2, link, link2, out);
    }
}

template <int width>
KVPRE32_KERNEL std::uint64_t SharedBytesWord(const std::uint64_t *yc, const std::uint64_t *yn,
                                             const std::uint64_t *shared, std::size_t i) noexcept {
    const std::uint64_t z = (yc[i] | yn[i]) & shared[i];
    const std::uint64_t before = ((yc - 1)[i] | (yn - 1)[i]) & (shared - 1)[i];
    std::uint64_t spread = z | (z >> 1) | (before << 63);
    if constexpr (width == 3) spread |= (z >> 2) | (before << 62);
    return (yc[i] & ~shared[i]) | spread;
}

template <int width>
KVPRE32_KERNEL void StoreSharedSpanOf(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *yc,
                                      const std::uint64_t *yn, const std::uint64_t *shared) noexcept {
    const std::size_t full = byteCount / 8;
    for (std::size_t i = 0; i < full; ++i)
        StoreWord(bytes + 8 * i, SharedBytesWord<width>(yc, yn, shared, i));
    if (byteCount % 8 != 0)
        StoreTailWord(bytes, byteCount, byteCount % 8,
                      full > 0 ? SharedBytesWord<width>(yc, yn, shared, full - 1) : 0,
                      SharedBytesWord<width>(yc, yn, shared, full));
}

// StoreSpan of a row where regions start on the last byte of the one
// before: with z = (yc | yn) masked to those bytes (shared), the row stored
// is yc outside them, OR'ed with z spread over z(c - width + 1 .. c).
// yn may not be null (pass a background row).
KVPRE32_KERNEL void StoreSharedSpan(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *yc,
                                    const std::uint64_t *yn, const std::uint64_t *shared,
                                    int width) noexcept {
    if (width == 3)
        StoreSharedSpanOf<3>(bytes, byteCount, yc, yn, shared);
    else
        StoreSharedSpanOf<2>(bytes, byteCount, yc, yn, shared);
}

}  // namespace kvpre::fast::kernel

#endif

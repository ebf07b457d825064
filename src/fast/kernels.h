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

#include <cstddef>
#include <cstdint>

#include "fast/row_io.h"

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
    std::uint64_t y = x[i] | Later<1>(x, i) | Earlier<1>(x, i);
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

template <int r, bool masked>
KVPRE32_KERNEL void FrameOf(const std::uint64_t *v, const std::uint64_t *top, const std::uint64_t *bottom,
                            const std::uint64_t *keep, std::size_t n, std::uint64_t *out) noexcept {
    const auto put = [&](std::size_t i, std::uint64_t word) { out[i] = masked ? word & keep[i] : word; };
    if (v && bottom)
        for (std::size_t i = 0; i < n; ++i) put(i, Later<r>(v, i) | Earlier<r>(v, i) | top[i] | bottom[i]);
    else if (v)
        for (std::size_t i = 0; i < n; ++i) put(i, Later<r>(v, i) | Earlier<r>(v, i) | top[i]);
    else if (bottom)
        for (std::size_t i = 0; i < n; ++i) put(i, top[i] | bottom[i]);
    else
        for (std::size_t i = 0; i < n; ++i) put(i, top[i]);
}

template <int r>
KVPRE32_KERNEL void Frame(const std::uint64_t *v, const std::uint64_t *top, const std::uint64_t *bottom,
                          const std::uint64_t *keep, std::size_t n, std::uint64_t *out) noexcept {
    if (keep)
        FrameOf<r, true>(v, top, bottom, keep, n, out);
    else
        FrameOf<r, false>(v, top, bottom, keep, n, out);
}

template <int r>
KVPRE32_KERNEL bool Speck(const std::uint64_t *y, const std::uint64_t *a, std::size_t n,
                          std::uint64_t *out) noexcept {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = a[i] & AndAround<r>(y, i);
        any |= out[i];
    }
    return any != 0;
}

// One pass over the words for count rows (1 to 7), the rows in registers.
template <int count, bool both>
KVPRE32_KERNEL void CombineRowsOf(const std::uint64_t *const *rows, std::size_t begin, std::size_t end,
                                  std::uint64_t *out) noexcept {
    const std::uint64_t *r[7] = {};
    for (int k = 0; k < count; ++k) r[k] = rows[k];
    for (std::size_t i = begin; i < end; ++i) {
        std::uint64_t y = r[0][i];
        for (int k = 1; k < count; ++k) y = both ? y & r[k][i] : y | r[k][i];
        out[i] = y;
    }
}

template <bool both>
KVPRE32_KERNEL void CombineRowsBy(const std::uint64_t *const *rows, int count, std::size_t begin,
                                  std::size_t end, std::uint64_t *out) noexcept {
    switch (count) {
        case 1:
            return CombineRowsOf<1, both>(rows, begin, end, out);
        case 2:
            return CombineRowsOf<2, both>(rows, begin, end, out);
        case 3:
            return CombineRowsOf<3, both>(rows, begin, end, out);
        case 4:
            return CombineRowsOf<4, both>(rows, begin, end, out);
        case 5:
            return CombineRowsOf<5, both>(rows, begin, end, out);
        case 6:
            return CombineRowsOf<6, both>(rows, begin, end, out);
        default:
            return CombineRowsOf<7, both>(rows, begin, end, out);
    }
}

// out(i) for words begin .. begin + n - 1: the OR of rows[0 .. count - 1]
// at word i, or their AND when both; count is 1 to 7 (2r + 1 rows at most).
KVPRE32_KERNEL void CombineRowsRow(const std::uint64_t *const *rows, int count, std::size_t begin,
                                   std::size_t n, bool both, std::uint64_t *out) noexcept {
    if (both)
        CombineRowsBy<true>(rows, count, begin, begin + n, out);
    else
        CombineRowsBy<false>(rows, count, begin, begin + n, out);
}

// The frame dilation row: out(c) = v(c + r) | v(c - r) | top(c) | bottom(c),
// without the side terms when v is null; bottom may be null. Then out &=
// keep, unless keep is null.
KVPRE32_KERNEL void FrameRow(const std::uint64_t *v, const std::uint64_t *top, const std::uint64_t *bottom,
                             const std::uint64_t *keep, int r, std::size_t n, std::uint64_t *out) noexcept {
    if (r == 1)
        Frame<1>(v, top, bottom, keep, n, out);
    else if (r == 2)
        Frame<2>(v, top, bottom, keep, n, out);
    else
        Frame<3>(v, top, bottom, keep, n, out);
}

// The speck row: out(c) = a(c) & AND of y(c - r .. c + r). Answers whether
// out holds ink.
KVPRE32_KERNEL bool SpeckRow(const std::uint64_t *y, const std::uint64_t *a, int r, std::size_t n,
                             std::uint64_t *out) noexcept {
    if (r == 1) return Speck<1>(y, a, n, out);
    if (r == 2) return Speck<2>(y, a, n, out);
    return Speck<3>(y, a, n, out);
}

// out(c) = OR of x(c - width + 1 .. c), x = a | b (b may be null); width 2
// or 3. out may be a.
KVPRE32_KERNEL void DilateBlockRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                                   std::uint64_t *out) noexcept {
    // The combined row goes into out first, guard words included.
    std::uint64_t *x = out;
    if (b)
        for (std::size_t i = 0; i < n; ++i) x[i] = a[i] | b[i];
    else
        for (std::size_t i = 0; i < n; ++i) x[i] = a[i];
    // From the end down, so that x[i - 1] is still the input when word i is made.
    if (width == 3)
        for (std::size_t i = n; i-- > 0;) out[i] = x[i] | Later<1>(x, i) | Later<2>(x, i);
    else
        for (std::size_t i = n; i-- > 0;) out[i] = x[i] | Later<1>(x, i);
}

// DilateBlockRow of a row of regions that follow one another: x(c - d)
// counts only where afterD has column c set (d = 1, 2), so that a region's
// first columns see nothing of the region before. out is not a or b.
KVPRE32_KERNEL void DilateAcrossRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                                    const std::uint64_t *after1, const std::uint64_t *after2,
                                    std::uint64_t *out) noexcept {
    // x(i - 1) is read through the guard word before word 0.
    const std::uint64_t *const am = a - 1;
    const std::uint64_t *const bm = b ? b - 1 : nullptr;
    if (width == 3) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t x = b ? a[i] | b[i] : a[i];
            const std::uint64_t before = b ? am[i] | bm[i] : am[i];
            out[i] =
                x | (((x >> 1) | (before << 63)) & after1[i]) | (((x >> 2) | (before << 62)) & after2[i]);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t x = b ? a[i] | b[i] : a[i];
            const std::uint64_t before = b ? am[i] | bm[i] : am[i];
            out[i] = x | (((x >> 1) | (before << 63)) & after1[i]);
        }
    }
}

// out |= the dilation of x = a | b | c (b, c may be null) in the columns
// that link marks, spread one column on (and, width 3, the columns of link2
// two on): what a region reads in the last columns of its shared first byte
// spills into its next byte so (see DilateAlong).
template <int width>
KVPRE32_KERNEL void AddLinkSpillOf(const std::uint64_t *a, const std::uint64_t *b, const std::uint64_t *c,
                                   std::size_t n, const std::uint64_t *link, const std::uint64_t *link2,
                                   std::uint64_t *out) noexcept {
    std::uint64_t before = 0;  // x of the word before, and its masked dilations
    std::uint64_t before1 = 0;
    std::uint64_t before2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t x = a[i];
        if (b) x |= b[i];
        if (c) x |= c[i];
        std::uint64_t y = x | (x >> 1) | (before << 63);
        if constexpr (width == 3) y |= (x >> 2) | (before << 62);
        const std::uint64_t y1 = y & link[i];
        std::uint64_t spill = (y1 >> 1) | (before1 << 63);
        if constexpr (width == 3) {
            const std::uint64_t y2 = y & link2[i];
            spill |= (y2 >> 2) | (before2 << 62);
            before2 = y2;
        }
        out[i] |= spill;
        before = x;
        before1 = y1;
    }
}

KVPRE32_KERNEL void AddLinkSpill(const std::uint64_t *a, const std::uint64_t *b, const std::uint64_t *c,
                                 int width, std::size_t n, const std::uint64_t *link,
                                 const std::uint64_t *link2, std::uint64_t *out) noexcept {
    if (width == 3)
        AddLinkSpillOf<3>(a, b, c, n, link, link2, out);
    else
        AddLinkSpillOf<2>(a, b, c, n, link, link2, out);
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

// out(c) = AND of x(c .. c + width - 1), x = a & b. out may be a or b.
KVPRE32_KERNEL void ErodeBlockRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                                  std::uint64_t *out) noexcept {
    std::uint64_t *x = out;
    for (std::size_t i = 0; i < n; ++i) x[i] = a[i] & b[i];
    // From the start up, so that x[i + 1] is still the input.
    if (width == 3)
        for (std::size_t i = 0; i < n; ++i) out[i] = x[i] & Earlier<1>(x, i) & Earlier<2>(x, i);
    else
        for (std::size_t i = 0; i < n; ++i) out[i] = x[i] & Earlier<1>(x, i);
}

// out(c) = OR of x(c - r .. c + r); r 1 to 3.
KVPRE32_KERNEL void CentredOrRow(const std::uint64_t *x, int r, std::size_t n, std::uint64_t *out) noexcept {
    if (r == 1)
        for (std::size_t i = 0; i < n; ++i) out[i] = OrAround<1>(x, i);
    else if (r == 2)
        for (std::size_t i = 0; i < n; ++i) out[i] = OrAround<2>(x, i);
    else
        for (std::size_t i = 0; i < n; ++i) out[i] = OrAround<3>(x, i);
}

}  // namespace kvpre::fast::kernel

#endif

// The row kernels of the fast sweep: whole rows of 64-bit words combined and
// shifted by a few pixels. Each row has one background guard word before
// and after it (row[-1] and row[n] read as 0), so that every word's
// neighbours can be read without a branch.
//
// On x86-64 each kernel is compiled twice, for AVX2 and for the baseline
// instruction set, and the loader picks the one the processor runs; the
// results are the same bits.
#ifndef KVPRE32_MORPHOLOGY_FAST_ROW_KERNELS_H
#define KVPRE32_MORPHOLOGY_FAST_ROW_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace kvpre::fast {

// Span bytes into words (bits past the span are background); answers
// whether the row holds ink. And back, writing exactly byteCount bytes.
bool LoadSpan(const std::uint8_t *bytes, std::size_t byteCount, std::uint64_t *words) noexcept;
void StoreSpan(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *words) noexcept;

// out(c) = OR of x(c - width + 1 .. c), x = a | b (b may be null); width 2 or 3.
void DilateBlockRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                    std::uint64_t *out) noexcept;
// DilateBlockRow of a row of regions that follow one another: x(c - d)
// counts only where afterD has column c set (d = 1, 2), so that a region's
// first columns see nothing of the region before. out is not a or b.
void DilateAcrossRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                     const std::uint64_t *after1, const std::uint64_t *after2, std::uint64_t *out) noexcept;

// StoreSpan of a row where regions start on the last byte of the one
// before: with z = (yc | yn) masked to those bytes (shared), the row stored
// is yc outside them, OR'ed with z spread over z(c - width + 1 .. c).
// yn may not be null (pass a background row).
void StoreSharedSpan(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *yc,
                     const std::uint64_t *yn, const std::uint64_t *shared, int width) noexcept;

// out(c) = AND of x(c .. c + width - 1), x = a & b.
void ErodeBlockRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                   std::uint64_t *out) noexcept;

// out(c) = OR of x(c - r .. c + r); r 1 to 3.
void CentredOrRow(const std::uint64_t *x, int r, std::size_t n, std::uint64_t *out) noexcept;

// out(i) for words begin .. begin + n - 1: the OR of rows[0 .. count - 1]
// at word i, or their AND when both; count is 1 to 7.
void CombineRowsRow(const std::uint64_t *const *rows, int count, std::size_t begin, std::size_t n, bool both,
                    std::uint64_t *out) noexcept;

// The frame dilation row: out(c) = v(c + r) | v(c - r) | top(c) | bottom(c),
// without the side terms when v is null; bottom may be null. Then out &=
// keep, unless keep is null.
void FrameRow(const std::uint64_t *v, const std::uint64_t *top, const std::uint64_t *bottom,
              const std::uint64_t *keep, int r, std::size_t n, std::uint64_t *out) noexcept;

// The speck row: out(c) = a(c) & AND of y(c - r .. c + r). Answers whether
// out holds ink.
bool SpeckRow(const std::uint64_t *y, const std::uint64_t *a, int r, std::size_t n,
              std::uint64_t *out) noexcept;

}  // namespace kvpre::fast

#endif

/*
 * Gives the row kernels their callable form: each function hands its arguments unchanged to its
 * namesake in the kernel namespace. Nothing is checked or kept between calls, so widths, radii and
 * guard words are the caller's duty. The AVX2 build gains only where the kernel body is inlined
 * here, as a separate call would run code built for the baseline.
 */
#include "morphology/fast_row_kernels.h"

#include "interface/target_clones.h"
#include "morphology/fast_row_kernels_inline.h"

// Each kernel is built for AVX2 and for the baseline (see target_clones.h).

namespace kvpre::fast {

KVPRE32_CLONES bool LoadSpan(const std::uint8_t *bytes, std::size_t byteCount,
                             std::uint64_t *words) noexcept {
    return kernel::LoadSpan(bytes, byteCount, words);
}

KVPRE32_CLONES void StoreSpan(std::uint8_t *bytes, std::size_t byteCount,
                              const std::uint64_t *words) noexcept {
    kernel::StoreSpan(bytes, byteCount, words);
}

KVPRE32_CLONES void DilateBlockRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                                   std::uint64_t *out) noexcept {
    kernel::DilateBlockRow(a, b, width, n, out);
}

// For a region starting at column 16, after1 must be clear at 16 and after2 at 16 and 17.
KVPRE32_CLONES void DilateAcrossRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                                    const std::uint64_t *after1, const std::uint64_t *after2,
                                    std::uint64_t *out) noexcept {
    kernel::DilateAcrossRow(a, b, width, n, after1, after2, out);
}

// With width 3, a pixel in the last column of a shared byte also sets the next two columns, beyond
// that byte.
KVPRE32_CLONES void StoreSharedSpan(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *yc,
                                    const std::uint64_t *yn, const std::uint64_t *shared,
                                    int width) noexcept {
    kernel::StoreSharedSpan(bytes, byteCount, yc, yn, shared, width);
}

// With width 3, a run over columns 5 to 7 leaves only column 5.
KVPRE32_CLONES void ErodeBlockRow(const std::uint64_t *a, const std::uint64_t *b, int width, std::size_t n,
                                  std::uint64_t *out) noexcept {
    kernel::ErodeBlockRow(a, b, width, n, out);
}

KVPRE32_CLONES void CentredOrRow(const std::uint64_t *x, int r, std::size_t n, std::uint64_t *out) noexcept {
    kernel::CentredOrRow(x, r, n, out);
}

// Rows and out share one word index: begin 2 with n 3 writes out[2] to out[4].
KVPRE32_CLONES void CombineRowsRow(const std::uint64_t *const *rows, int count, std::size_t begin,
                                   std::size_t n, bool both, std::uint64_t *out) noexcept {
    kernel::CombineRowsRow(rows, count, begin, n, both, out);
}

// With r 2, a pixel of v at column 5 marks columns 3 and 7, not 5.
KVPRE32_CLONES void FrameRow(const std::uint64_t *v, const std::uint64_t *top, const std::uint64_t *bottom,
                             const std::uint64_t *keep, int r, std::size_t n, std::uint64_t *out) noexcept {
    kernel::FrameRow(v, top, bottom, keep, r, n, out);
}

// The guard words read as background, so the first r columns come out clear.
KVPRE32_CLONES bool SpeckRow(const std::uint64_t *y, const std::uint64_t *a, int r, std::size_t n,
                             std::uint64_t *out) noexcept {
    return kernel::SpeckRow(y, a, r, n, out);
}

}  // namespace kvpre::fast

// Bit shifts of one byte row, and shifted copies of a whole region.
#ifndef KVPRE32_MORPHOLOGY_SHIFT_H
#define KVPRE32_MORPHOLOGY_SHIFT_H

#include <cstddef>
#include <cstdint>

#include "morphology/row_set.h"

namespace kvpre {

// Moves every pixel of the len-byte row n positions towards its start
// (pixel x takes pixel x + n; the last n pixels become background), in
// place. Answers 1, or 0 without change when n is negative or longer than
// the row (n = 8 * len is accepted and clears the row).
std::int32_t ShiftBitsLeft(std::uint8_t *buf, std::size_t len, std::int64_t n) noexcept;

// The mirror image: pixel x takes pixel x - n; the first n pixels become
// background.
std::int32_t ShiftBitsRight(std::uint8_t *buf, std::size_t len, std::int64_t n) noexcept;

// Fill out with the region's byte-span rows shifted sideways by n pixels;
// background comes in at the ends, and a shift longer than the span leaves
// every row background. A negative n leaves out as it was. Answers false
// when the scratch row could not be obtained (out then holds no new rows).
bool ShiftRegionLeft(const PageImage &page, RowSet &out, const Region &region, std::int64_t n) noexcept;
bool ShiftRegionRight(const PageImage &page, RowSet &out, const Region &region, std::int64_t n) noexcept;

// Fill out with the region's rows moved up (or down) by n rows. The n rows
// vacated at the bottom (top) receive the region's own unshifted rows, so
// combining the copy with the region by AND or OR leaves them as they were.
// n beyond the row count acts as the row count (out is a plain copy); a
// negative n leaves out as it was. Nothing is allocated.
void ShiftRegionUp(const PageImage &page, RowSet &out, const Region &region, std::int64_t n) noexcept;
void ShiftRegionDown(const PageImage &page, RowSet &out, const Region &region, std::int64_t n) noexcept;

}  // namespace kvpre

#endif

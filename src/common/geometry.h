// How a region maps onto the bytes of the page rows, for both paths: the
// byte span the morphology reads and writes, the scan span the run
// statistics read, the row count, and which regions are corrected at all.
#ifndef KVPRE32_COMMON_GEOMETRY_H
#define KVPRE32_COMMON_GEOMETRY_H

#include <cstddef>
#include <cstdint>

#include "kvpre32.h"

namespace kvpre {

// A run of whole bytes of a row: bytes first .. first + count - 1.
struct ByteRange {
    std::size_t first;
    std::size_t count;
};

// True when every coordinate of the region is 0 or more.
inline bool HasNonNegativeCoordinates(const Region &region) noexcept {
    return region.left >= 0 && region.top >= 0 && region.right >= 0 && region.bottom >= 0;
}

// The bytes the morphology works on: left / 8 up to (right + 7) / 8 - 1, so
// the partial bytes at both edges are read and written whole. Empty when
// right <= left. Coordinates must be non-negative.
inline ByteRange ByteSpan(const Region &region) noexcept {
    const std::int64_t first = region.left / 8;
    const std::int64_t end = (static_cast<std::int64_t>(region.right) + 7) / 8;
    if (region.right <= region.left) return {static_cast<std::size_t>(first), 0};
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)};
}

// The bytes the run statistics read: left >> 3 up to right >> 3, the partial
// last byte left out. Empty when left >> 3 >= right >> 3. Coordinates must
// be non-negative.
inline ByteRange ScanSpan(const Region &region) noexcept {
    const std::int64_t first = region.left >> 3;
    const std::int64_t end = region.right >> 3;
    if (end <= first) return {static_cast<std::size_t>(first), 0};
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)};
}

// The region's row count, bottom - top, or 0 when bottom <= top (or when
// the difference does not fit 32 bits, which needs a negative top).
inline std::int32_t RowCount(const Region &region) noexcept {
    const std::int64_t rows = static_cast<std::int64_t>(region.bottom) - region.top;
    return rows > 0 && rows <= INT32_MAX ? static_cast<std::int32_t>(rows) : 0;
}

// Whether PreProcess works on the region at all: non-negative coordinates,
// more than 8 pixels wide and more than 8 rows high.
inline bool IsCorrectable(const Region &region) noexcept {
    // No sign bit in any coordinate; then the differences fit 32 bits. The
    // planner asks this of every region a few times, so it is branch-light.
    if ((region.left | region.top | region.right | region.bottom) < 0) return false;
    return region.right - region.left > 8 && region.bottom - region.top > 8;
}

}  // namespace kvpre

#endif

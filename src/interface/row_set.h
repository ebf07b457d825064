// How a region maps onto bytes, and RowSet, the scratch copy of a region's
// rows in which pixels travel between the morphology operations.
#ifndef KVPRE32_INTERFACE_ROW_SET_H
#define KVPRE32_INTERFACE_ROW_SET_H

#include <cstddef>
#include <cstdint>

#include "interface/scratch.h"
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
ByteRange ScanSpan(const Region &region) noexcept;

// The region's row count, bottom - top, or 0 when bottom <= top (or when
// the difference does not fit 32 bits, which needs a negative top).
inline std::int32_t RowCount(const Region &region) noexcept {
    const std::int64_t rows = static_cast<std::int64_t>(region.bottom) - region.top;
    return rows > 0 && rows <= INT32_MAX ? static_cast<std::int32_t>(rows) : 0;
}

// Scratch rows of one region: rows[k] holds byteCount bytes standing for the
// byte span of page row top + k. One table of row pointers into one buffer.
struct RowSet {
    std::int32_t rowCount = 0;
    std::size_t byteCount = 0;
    std::uint8_t **rows = nullptr;
    ScratchPtr<std::uint8_t *> table;
    ScratchPtr<std::uint8_t> buffer;
};

// Obtains the table, then the buffer, of a RowSet for the region. Answers
// false, holding nothing, when either allocation fails. The bytes are not
// initialised.
bool CreateRowSet(RowSet &set, const Region &region) noexcept;

// Saving: set.rows[k] = the byte span of page row top + k, for every k.
void SaveRegion(const PageImage &page, const Region &region, RowSet &set) noexcept;

// Copy-back: the byte span of page row top + k = set.rows[k], for every k.
void CopyBack(const RowSet &set, const PageImage &page, const Region &region) noexcept;

// The first byte of the region's byte span in page row top + k.
inline std::uint8_t *SpanStart(const PageImage &page, const Region &region, std::int32_t k) noexcept {
    return page.rows[static_cast<std::int64_t>(region.top) + k] + region.left / 8;
}

}  // namespace kvpre

#endif

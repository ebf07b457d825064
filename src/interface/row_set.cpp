/*
 * Turns a region's pixel columns into byte spans and copies those spans between the page and a
 * packed buffer. CreateRowSet fixes the row and byte counts that SaveRegion and CopyBack loop by,
 * so it has to succeed first, for the same region. Edge bytes are copied whole, neighbouring
 * pixels included.
 */
#include "interface/row_set.h"

#include <cstring>

namespace kvpre {

bool HasNonNegativeCoordinates(const Region &region) noexcept {
    return region.left >= 0 && region.top >= 0 && region.right >= 0 && region.bottom >= 0;
}

ByteRange ByteSpan(const Region &region) noexcept {
    const std::int64_t first = region.left / 8;
    const std::int64_t end = (static_cast<std::int64_t>(region.right) + 7) / 8;
    // Without this, left = right = 5 would give end 1 and so a count of 1.
    if (region.right <= region.left) return {static_cast<std::size_t>(first), 0};
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)};
}

ByteRange ScanSpan(const Region &region) noexcept {
    const std::int64_t first = region.left >> 3;
    // Rounded down, unlike ByteSpan: left 5 and right 17 give bytes 0 and 1 here, 0 to 2 there.
    const std::int64_t end = region.right >> 3;
    if (end <= first) return {static_cast<std::size_t>(first), 0};
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)};
}

std::int32_t RowCount(const Region &region) noexcept {
    // In 64 bits, top -1 and bottom INT32_MAX give 2^31, answered as 0 instead of overflowing.
    const std::int64_t rows = static_cast<std::int64_t>(region.bottom) - region.top;
    return rows > 0 && rows <= INT32_MAX ? static_cast<std::int32_t>(rows) : 0;
}

bool CreateRowSet(RowSet &set, const Region &region) noexcept {
    set = RowSet();
    const std::int32_t rowCount = RowCount(region);
    const std::size_t byteCount = ByteSpan(region).count;
    auto table = AllocateArray<std::uint8_t *>(static_cast<std::size_t>(rowCount));
    if (!table) return false;
    const std::size_t rows = static_cast<std::size_t>(rowCount);
    // Tested by division, as a wrapped product would allocate too little for the row pointers set
    // below.
    if (byteCount != 0 && rows > static_cast<std::size_t>(-1) / byteCount) return false;
    auto buffer = AllocateArray<std::uint8_t>(rows * byteCount);
    if (!buffer) return false;
    for (std::size_t k = 0; k < rows; ++k) table.get()[k] = buffer.get() + k * byteCount;
    set.rowCount = rowCount;
    set.byteCount = byteCount;
    set.rows = table.get();
    set.table = std::move(table);
    set.buffer = std::move(buffer);
    return true;
}

void SaveRegion(const PageImage &page, const Region &region, RowSet &set) noexcept {
    for (std::int32_t k = 0; k < set.rowCount; ++k)
        std::memcpy(set.rows[k], SpanStart(page, region, k), set.byteCount);
}

void CopyBack(const RowSet &set, const PageImage &page, const Region &region) noexcept {
    for (std::int32_t k = 0; k < set.rowCount; ++k)
        std::memcpy(SpanStart(page, region, k), set.rows[k], set.byteCount);
}

}  // namespace kvpre

/*
 * Allocates a table of row pointers and one buffer behind it, then moves byte-span rows between
 * page and buffer. Both transfers take row count and width from the set, so it must first be
 * created for the same region.
 */
#include "morphology/row_set.h"

#include <cstring>

namespace kvpre {

bool CreateRowSet(RowSet &set, const Region &region) noexcept {
    set = RowSet();
    const std::int32_t rowCount = RowCount(region);
    const std::size_t byteCount = ByteSpan(region).count;
    auto table = AllocateArray<std::uint8_t *>(static_cast<std::size_t>(rowCount));
    if (!table) return false;
    const std::size_t rows = static_cast<std::size_t>(rowCount);
    // The zero test guards the division, which in turn keeps rows * byteCount from wrapping.
    if (byteCount != 0 && rows > static_cast<std::size_t>(-1) / byteCount) return false;
    auto buffer = AllocateArray<std::uint8_t>(rows * byteCount);
    if (!buffer) return false;
    for (std::size_t k = 0; k < rows; ++k) table.get()[k] = buffer.get() + k * byteCount;
    set.rowCount = rowCount;
    set.byteCount = byteCount;
    // The raw pointer is read while table still owns the array, before ownership moves into the
    // set.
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

/*
 * Shifts pixels within byte rows and builds shifted copies of a region in a RowSet, reading the
 * page without changing it. Sideways shifts pass each page row through one scratch row, where the
 * in-place bit shifts work, and then copy it to out. Vertical shifts need no scratch, because they
 * only choose which page row goes to which row of out. The first pixel of a byte is its highest
 * bit, so moving pixels left is << with a carry from the next byte.
 */
#include "morphology/shift.h"

#include <cstring>

namespace kvpre {
namespace {

enum class Side { Left, Right };

bool ShiftRegionSideways(const PageImage &page, RowSet &out, const Region &region, std::int64_t n,
                         Side side) noexcept {
    const std::size_t len = ByteSpan(region).count;
    auto scratch = AllocateArray<std::uint8_t>(len);
    if (!scratch) return false;
    // The allocation comes first, so even a negative n answers false when memory runs out.
    if (n < 0) return true;
    // Everything is shifted out of the span: the bit shifts would refuse and
    // pass the row on unshifted, which would move no pixel at all.
    const bool clears = static_cast<std::uint64_t>(n) > 8 * static_cast<std::uint64_t>(len);
    // Rows are counted by out but are len bytes wide, so out must have been created for this
    // region.
    for (std::int32_t k = 0; k < out.rowCount; ++k) {
        std::uint8_t *row = scratch.get();
        if (clears) {
            std::memset(row, 0, len);
        } else {
            std::memcpy(row, SpanStart(page, region, k), len);
            if (side == Side::Left)
                ShiftBitsLeft(row, len, n);
            else
                ShiftBitsRight(row, len, n);
        }
        std::memcpy(out.rows[k], row, len);
    }
    return true;
}

}  // namespace

std::int32_t ShiftBitsLeft(std::uint8_t *buf, std::size_t len, std::int64_t n) noexcept {
    if (n == 0) return 1;
    if (n < 0 || static_cast<std::uint64_t>(n) > 8 * static_cast<std::uint64_t>(len)) return 0;
    // Whole bytes move first, then the remaining 0 to 7 bits: n = 10 gives one byte and two bits.
    // With n = 8 * len, bits is 0 and every byte is cleared.
    const std::size_t bytes = static_cast<std::size_t>(n / 8);
    const unsigned bits = static_cast<unsigned>(n % 8);
    // Ascending order reads each source byte before it is overwritten.
    for (std::size_t i = 0; i + bytes < len; ++i) buf[i] = buf[i + bytes];
    for (std::size_t i = len - bytes; i < len; ++i) buf[i] = 0;
    if (bits > 0) {
        // buf[i + 1] must still be unshifted when its top bits are carried into buf[i], hence the
        // ascending order.
        for (std::size_t i = 0; i + 1 < len; ++i)
            buf[i] = static_cast<std::uint8_t>((buf[i] << bits) | (buf[i + 1] >> (8 - bits)));
        buf[len - 1] = static_cast<std::uint8_t>(buf[len - 1] << bits);
    }
    return 1;
}

std::int32_t ShiftBitsRight(std::uint8_t *buf, std::size_t len, std::int64_t n) noexcept {
    if (n == 0) return 1;
    if (n < 0 || static_cast<std::uint64_t>(n) > 8 * static_cast<std::uint64_t>(len)) return 0;
    const std::size_t bytes = static_cast<std::size_t>(n / 8);
    const unsigned bits = static_cast<unsigned>(n % 8);
    // Runs from the end, because here the source lies before the target and would otherwise be
    // overwritten first.
    for (std::size_t i = len; i > bytes; --i) buf[i - 1] = buf[i - 1 - bytes];
    for (std::size_t i = 0; i < bytes; ++i) buf[i] = 0;
    if (bits > 0) {
        // Descending, so that buf[i - 1] still holds its unshifted low bits when they are carried
        // over.
        for (std::size_t i = len - 1; i > 0; --i)
            buf[i] = static_cast<std::uint8_t>((buf[i] >> bits) | (buf[i - 1] << (8 - bits)));
        buf[0] = static_cast<std::uint8_t>(buf[0] >> bits);
    }
    return 1;
}

bool ShiftRegionLeft(const PageImage &page, RowSet &out, const Region &region, std::int64_t n) noexcept {
    return ShiftRegionSideways(page, out, region, n, Side::Left);
}

bool ShiftRegionRight(const PageImage &page, RowSet &out, const Region &region, std::int64_t n) noexcept {
    return ShiftRegionSideways(page, out, region, n, Side::Right);
}

void ShiftRegionUp(const PageImage &page, RowSet &out, const Region &region, std::int64_t n) noexcept {
    if (n < 0) return;
    const std::int32_t rows = out.rowCount;
    const std::int32_t moved = n < rows ? static_cast<std::int32_t>(n) : rows;
    // With 5 rows and n = 2, out rows 0 to 2 take page rows 2 to 4, and the loop below gives out
    // rows 4 and 3 their own page rows.
    for (std::int32_t k = moved; k < rows; ++k)
        std::memcpy(out.rows[k - moved], SpanStart(page, region, k), out.byteCount);
    for (std::int32_t i = 0; i < moved; ++i)
        std::memcpy(out.rows[rows - 1 - i], SpanStart(page, region, rows - 1 - i), out.byteCount);
}

void ShiftRegionDown(const PageImage &page, RowSet &out, const Region &region, std::int64_t n) noexcept {
    if (n < 0) return;
    const std::int32_t rows = out.rowCount;
    const std::int32_t moved = n < rows ? static_cast<std::int32_t>(n) : rows;
    // With 5 rows and n = 2, out rows 2 to 4 take page rows 0 to 2, and out rows 0 and 1 keep
    // their own.
    for (std::int32_t i = 0; i < rows - moved; ++i)
        std::memcpy(out.rows[moved + i], SpanStart(page, region, i), out.byteCount);
    for (std::int32_t i = 0; i < moved; ++i)
        std::memcpy(out.rows[i], SpanStart(page, region, i), out.byteCount);
}

}  // namespace kvpre

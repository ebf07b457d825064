#include "morphology/mask_ops.h"

#include <cstring>

#include "morphology/shift.h"

namespace kvpre {
namespace {

enum class Combine { And, Or };

// Shift the row by dx pixels towards its start (dx > 0) or its end
// (dx < 0). A shift past the row's end leaves only background.
void ShiftRow(std::uint8_t *row, std::size_t len, std::int64_t dx) noexcept {
    const std::int32_t done = dx > 0 ? ShiftBitsLeft(row, len, dx) : ShiftBitsRight(row, len, -dx);
    if (!done) std::memset(row, 0, len);
}

// The mask's rows and columns that exist: header values outside 0 to 64
// are cut to the mask.
std::int32_t Clamp(std::int32_t value) noexcept {
    return value < 0 ? 0 : (value > kMaskRows ? kMaskRows : value);
}

bool ApplyMask(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem,
               Combine combine) noexcept {
    const std::size_t len = out.byteCount;
    auto scratch = AllocateArray<std::uint8_t>(len);
    if (!scratch) return false;
    std::uint8_t *row = scratch.get();
    const std::uint8_t fill = combine == Combine::And ? 0xFF : 0x00;
    for (std::int32_t y = 0; y < out.rowCount; ++y) std::memset(out.rows[y], fill, len);

    const std::int32_t height = Clamp(elem.height);
    const std::int32_t width = Clamp(elem.width);
    for (std::int32_t i = 0; i < height; ++i) {
        for (std::int32_t j = 0; j < width; ++j) {
            if (!MaskPixel(elem, i, j)) continue;
            const std::int64_t dx = static_cast<std::int64_t>(j) - elem.originX;
            const std::int64_t dy = static_cast<std::int64_t>(i) - elem.originY;
            for (std::int32_t y = 0; y < out.rowCount; ++y) {
                // Erosion reads row y - dy and moves pixels left by dx;
                // dilation reads row y + dy and moves them right by dx.
                const std::int64_t source = combine == Combine::And ? y - dy : y + dy;
                if (source < 0 || source >= out.rowCount) {
                    if (combine == Combine::And) std::memset(out.rows[y], 0, len);
                    continue;
                }
                std::memcpy(row, SpanStart(page, region, static_cast<std::int32_t>(source)), len);
                if (dx != 0) ShiftRow(row, len, combine == Combine::And ? dx : -dx);
                std::uint8_t *target = out.rows[y];
                if (combine == Combine::And)
                    for (std::size_t b = 0; b < len; ++b) target[b] &= row[b];
                else
                    for (std::size_t b = 0; b < len; ++b) target[b] |= row[b];
            }
        }
    }
    return true;
}

}  // namespace

bool ErodeByMask(const PageImage &page, RowSet &out, const Region &region,
                 const StructElement &elem) noexcept {
    return ApplyMask(page, out, region, elem, Combine::And);
}

bool DilateByMask(const PageImage &page, RowSet &out, const Region &region,
                  const StructElement &elem) noexcept {
    return ApplyMask(page, out, region, elem, Combine::Or);
}

}  // namespace kvpre

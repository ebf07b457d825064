// RowSet, the scratch copy of a region's rows in which pixels travel
// between the operations of the plain morphology, and its two transfers.
#ifndef KVPRE32_MORPHOLOGY_ROW_SET_H
#define KVPRE32_MORPHOLOGY_ROW_SET_H

#include <cstddef>
#include <cstdint>

#include "common/geometry.h"
#include "common/scratch.h"
#include "kvpre32.h"

namespace kvpre {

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

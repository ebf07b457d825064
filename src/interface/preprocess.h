// The correction driver: walks the regions of a page and corrects each one
// for the stroke class.
#ifndef KVPRE32_INTERFACE_PREPROCESS_H
#define KVPRE32_INTERFACE_PREPROCESS_H

#include <cstdint>

#include "interface/row_set.h"
#include "kvpre32.h"

namespace kvpre {

// PreProcess on a record that has passed validation. Answers 1, or 0 when
// scratch memory ran out: the regions before the failing one are corrected,
// the failing one and all later ones are as they were.
std::int32_t PreProcessPage(const PageImage &page, std::int32_t type) noexcept;

// Whether PreProcess works on the region at all: non-negative coordinates,
// more than 8 pixels wide and more than 8 rows high.
inline bool IsCorrectable(const Region &region) noexcept {
    if (!HasNonNegativeCoordinates(region)) return false;
    const std::int64_t width = static_cast<std::int64_t>(region.right) - region.left;
    const std::int64_t rows = static_cast<std::int64_t>(region.bottom) - region.top;
    return width > 8 && rows > 8;
}

}  // namespace kvpre

#endif

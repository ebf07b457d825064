// The correction driver: walks the regions of a page and corrects each one
// for the stroke class.
#ifndef KVPRE32_INTERFACE_PREPROCESS_H
#define KVPRE32_INTERFACE_PREPROCESS_H

#include <cstdint>

#include "common/corrections.h"
#include "kvpre32.h"

namespace kvpre {

// PreProcess on a record that has passed validation. Answers 1, or 0 when
// scratch memory ran out: the regions before the failing one are corrected,
// the failing one and all later ones are as they were.
std::int32_t PreProcessPage(const PageImage &page, std::int32_t type) noexcept;

// The same with the steps given: every correctable region through the
// chain (a valid one, or none).
std::int32_t PreProcessPage(const PageImage &page, const Correction &correction) noexcept;

}  // namespace kvpre

#endif

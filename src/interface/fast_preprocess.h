// The fast correction driver: the same corrections as PreProcessPage, bit
// for bit, each region in one sweep of the fast morphology engine.
#ifndef KVPRE32_INTERFACE_FAST_PREPROCESS_H
#define KVPRE32_INTERFACE_FAST_PREPROCESS_H

#include <cstdint>

#include "kvpre32.h"

namespace kvpre {

// PreProcess on a validated record, fast path. Same answers and pixels as
// PreProcessPage, also when scratch runs out: the call obtains one scratch
// block, sized for its widest region, before it writes anything, and
// answers 0 with the page untouched when that fails.
std::int32_t PreProcessPageFast(const PageImage &page, std::int32_t type) noexcept;

}  // namespace kvpre

#endif

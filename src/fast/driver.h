// The fast correction driver: the same corrections as the plain driver, bit
// for bit, swept pass by pass as the plan lays them out.
#ifndef KVPRE32_FAST_DRIVER_H
#define KVPRE32_FAST_DRIVER_H

#include <cstdint>

#include "common/corrections.h"
#include "kvpre32.h"

namespace kvpre {

// PreProcess on a validated record, fast path. Same answers and pixels as
// PreProcessPage, also when scratch runs out: the call obtains one scratch
// block before it writes anything, and answers 0 with the page untouched
// when that fails.
std::int32_t PreProcessPageFast(const PageImage &page, std::int32_t type) noexcept;

// The same with the steps given (a valid chain, or none).
std::int32_t PreProcessPageFast(const PageImage &page, const Correction &correction) noexcept;

}  // namespace kvpre

#endif

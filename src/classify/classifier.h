// The stroke classifier: the page's two run statistics mapped onto a class.
#ifndef KVPRE32_CLASSIFY_CLASSIFIER_H
#define KVPRE32_CLASSIFY_CLASSIFIER_H

#include <cstdint>

#include "kvpre32.h"

namespace kvpre {

// The class for the single-precision averages H (horizontal) and V
// (vertical), compared in double precision against the thresholds.
std::int32_t ClassifyAverages(float horizontal, float vertical) noexcept;

// ImageType on a valid record: averages the statistics of every region and
// classifies them.
std::int32_t ClassifyPage(const PageImage &page) noexcept;

}  // namespace kvpre

#endif

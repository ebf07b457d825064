// The measurement ImageType answers from, on the path the library is built
// to export: the fast histograms, or the plain ones under
// KVPRE32_PLAIN_PATH. kvpre prints the averages of the same call, so the
// class it uses and the averages it shows come from one measurement.
#ifndef KVPRE32_INTERFACE_MEASURE_H
#define KVPRE32_INTERFACE_MEASURE_H

#include "classify/classifier.h"
#include "kvpre32.h"

namespace kvpre {

// On a valid record (ImageType's checks passed, skipAnalysis not set).
PageMeasure MeasurePage(const PageImage &page) noexcept;

}  // namespace kvpre

#endif

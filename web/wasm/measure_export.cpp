// The WebAssembly modules' third export: the measurement ImageType answers
// from, with the row and column run averages it was decided from, so that a
// JavaScript host can show them. The shared library keeps its two exports;
// this file is built into the modules only.
#include <cstdint>

#include "interface/measure.h"
#include "kvpre32.h"

// Writes the row and the column average into averages[0] and averages[1]
// and answers the class ImageType answers for the same record. The
// JavaScript side hands over only records it has checked: rows and regions
// set, skipAnalysis clear, at least one region inside the page.
extern "C" KVPRE32_API std::int32_t KvpreMeasure(PageImage *page, float *averages) {
    const kvpre::PageMeasure measure = kvpre::MeasurePage(*page);
    averages[0] = measure.horizontal;
    averages[1] = measure.vertical;
    return measure.strokeClass;
}

// Leptonica's closest equivalents of the library's work, as baselines
// measured in the same run. Built only when Leptonica is found.
#ifndef KVPRE32_BENCH_LEPTONICA_BASELINE_H
#define KVPRE32_BENCH_LEPTONICA_BASELINE_H

#include <cstdint>

#include "bench_pages.h"

namespace kvpre::bench {

struct LeptonicaPage;  // the page as a Leptonica image, and the elements

LeptonicaPage *MakeLeptonicaPage(const BenchPage &page);
void FreeLeptonicaPage(LeptonicaPage *page);

// Each returns a value that depends on the result, so nothing is optimised away.
std::uint32_t LeptDilate(LeptonicaPage *page, int width, bool dwa);  // width x 2 block
std::uint32_t LeptErode(LeptonicaPage *page, int width, bool dwa);
std::uint32_t LeptSpeck(LeptonicaPage *page, int radius);  // frame dilation, box erosion (DWA), AND
std::uint32_t LeptClass(LeptonicaPage *page, int type, bool dwa);
// pixFindHorizontalRuns over every row / pixFindVerticalRuns over every
// column, with a histogram of the run lengths.
std::uint32_t LeptHorizontalRuns(LeptonicaPage *page);
std::uint32_t LeptVerticalRuns(LeptonicaPage *page);

}  // namespace kvpre::bench

#endif

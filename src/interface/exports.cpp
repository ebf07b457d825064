// The two functions the shared library exports, with the checks of the
// record that they make before any pixel is read, and the choice of the
// path (fast, or plain under KVPRE32_PLAIN_PATH) that they take.
#include <cstddef>

#include "classify/classifier.h"
#include "fast/driver.h"
#include "fast/run_stat.h"
#include "interface/measure.h"
#include "interface/preprocess.h"
#include "kvpre32.h"

static_assert(sizeof(Region) == 16, "Region is four 32-bit integers");
static_assert(sizeof(void *) != 8 || sizeof(PageImage) == 40, "PageImage is 40 bytes on a 64-bit target");
static_assert(sizeof(void *) != 4 || sizeof(PageImage) == 28, "PageImage is seven 32-bit words");
static_assert(offsetof(PageImage, rows) == 8 && offsetof(PageImage, skipAnalysis) == sizeof(PageImage) - 4);

namespace {

// Null pointers that the record would need to be read at all.
bool IsUsable(const PageImage *page) noexcept {
    if (page == nullptr) return false;
    if (page->regionCount > 0 && (page->rows == nullptr || page->regions == nullptr)) return false;
    return true;
}

}  // namespace

kvpre::PageMeasure kvpre::MeasurePage(const PageImage &page) noexcept {
#if defined(KVPRE32_PLAIN_PATH)
    return MeasurePageBy(page, HorizontalRunHistogram, VerticalRunHistogram);
#else
    return MeasurePageFast(page);
#endif
}

extern "C" KVPRE32_API int32_t KVPRE32_CALL ImageType(PageImage *page) {
    if (!IsUsable(page) || page->skipAnalysis != 0) return StrokeNormal;
    return kvpre::MeasurePage(*page).strokeClass;
}

extern "C" KVPRE32_API int32_t KVPRE32_CALL PreProcess(PageImage *page, int32_t type) {
    if (!IsUsable(page)) return 0;
#if defined(KVPRE32_PLAIN_PATH)
    return kvpre::PreProcessPage(*page, type);
#else
    return kvpre::PreProcessPageFast(*page, type);
#endif
}

// Notes on the driver:
//  (1) One element serves the whole call and is rebuilt before each step;
//      each region gets its own out rows, and every step's result is copied
//      back into the region before the next step reads it.
//  (2) Regions are corrected one after another, so a region that overlaps
//      an earlier one sees that region's corrected pixels.
//  (3) A region is either fully corrected or untouched. A single step
//      writes the page only after it has succeeded; a chain of several
//      keeps a copy of the region and puts it back when any step runs out
//      of memory.
//  (4) The out rows are obtained before the correction is looked at, so a
//      failure ends the call for every class, 2 and unknown ones included.
#include "interface/preprocess.h"

#include "common/geometry.h"
#include "morphology/element.h"
#include "morphology/mask_ops.h"
#include "morphology/row_set.h"
#include "morphology/speck.h"

namespace kvpre {
namespace {

// BuildElement's preset for a block of the given width.
constexpr std::int32_t BlockPreset(std::int32_t width) noexcept {
    return width == 3 ? 1 : 2;
}

// One step into out, then copied back into the region.
bool RunStep(const PageImage &page, RowSet &out, const Region &region, StructElement &elem,
             const Step &step) noexcept {
    bool done = false;
    switch (step.kind) {
        case StepKind::Dilate:
            BuildElement(elem, BlockPreset(step.size), ShapeGeneral);
            done = DilateByMask(page, out, region, elem);
            break;
        case StepKind::Erode:
            BuildElement(elem, BlockPreset(step.size), ShapeGeneral);
            done = ErodeByMask(page, out, region, elem);
            break;
        case StepKind::Speck:
            done = SpeckFilter(page, out, region, elem, step.size);
            break;
    }
    if (done) CopyBack(out, page, region);
    return done;
}

bool RunSteps(const PageImage &page, RowSet &out, const Region &region, StructElement &elem,
              const Correction &correction) noexcept {
    for (int i = 0; i < correction.count; ++i)
        if (!RunStep(page, out, region, elem, correction.steps[i])) return false;
    return true;
}

bool CorrectRegion(const PageImage &page, const Region &region, StructElement &elem,
                   const Correction &correction) noexcept {
    RowSet out;
    if (!CreateRowSet(out, region)) return false;
    if (correction.count <= 1) return RunSteps(page, out, region, elem, correction);
    RowSet original;
    if (!CreateRowSet(original, region)) return false;
    SaveRegion(page, region, original);
    if (RunSteps(page, out, region, elem, correction)) return true;
    CopyBack(original, page, region);
    return false;
}

}  // namespace

std::int32_t PreProcessPage(const PageImage &page, const Correction &correction) noexcept {
    auto elem = AllocateArray<StructElement>(1);
    if (!elem) return 0;
    *elem = StructElement{};
    for (std::int32_t i = 0; i < page.regionCount; ++i) {
        const Region &region = page.regions[i];
        if (!IsCorrectable(region)) continue;
        if (!CorrectRegion(page, region, *elem, correction)) return 0;
    }
    return 1;
}

std::int32_t PreProcessPage(const PageImage &page, std::int32_t type) noexcept {
    return PreProcessPage(page, CorrectionFor(type));
}

}  // namespace kvpre

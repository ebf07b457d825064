// Notes on the driver:
//  (1) One element serves the whole call and is rebuilt before each step;
//      each region gets its own out rows, and every step's result is copied
//      back into the region before the next step reads it.
//  (2) Regions are corrected one after another, so a region that overlaps
//      an earlier one sees that region's corrected pixels.
//  (3) A region is either fully corrected or untouched. The thickening
//      classes write the page only after their single step has succeeded;
//      the thinning classes keep a copy of the region and put it back when
//      any step runs out of memory.
//  (4) The out rows are obtained before the class is looked at, so a
//      failure ends the call for every class, 2 and unknown ones included.
#include "interface/preprocess.h"

#include "interface/row_set.h"
#include "morphology/element.h"
#include "morphology/mask_ops.h"
#include "morphology/speck.h"

namespace kvpre {
namespace {

// Preset parameters of BuildElement for the two blocks.
constexpr std::int32_t kBlock3x2 = 1;
constexpr std::int32_t kBlock2x2 = 2;

bool Thicken(const PageImage &page, RowSet &out, const Region &region, StructElement &elem,
             std::int32_t block) noexcept {
    BuildElement(elem, block, ShapeGeneral);
    if (!DilateByMask(page, out, region, elem)) return false;
    CopyBack(out, page, region);
    return true;
}

bool ThinSteps(const PageImage &page, RowSet &out, const Region &region, StructElement &elem,
               std::int32_t firstRadius, std::int32_t block) noexcept {
    if (!SpeckFilter(page, out, region, elem, firstRadius)) return false;
    CopyBack(out, page, region);
    BuildElement(elem, block, ShapeGeneral);
    if (!ErodeByMask(page, out, region, elem)) return false;
    CopyBack(out, page, region);
    if (!SpeckFilter(page, out, region, elem, 2)) return false;
    CopyBack(out, page, region);
    return true;
}

bool Thin(const PageImage &page, RowSet &out, const Region &region, StructElement &elem,
          std::int32_t firstRadius, std::int32_t block) noexcept {
    RowSet original;
    if (!CreateRowSet(original, region)) return false;
    SaveRegion(page, region, original);
    if (ThinSteps(page, out, region, elem, firstRadius, block)) return true;
    CopyBack(original, page, region);
    return false;
}

bool CorrectRegion(const PageImage &page, const Region &region, StructElement &elem,
                   std::int32_t type) noexcept {
    RowSet out;
    if (!CreateRowSet(out, region)) return false;
    switch (type) {
        case StrokeVeryThin:
            return Thicken(page, out, region, elem, kBlock3x2);
        case StrokeThin:
            return Thicken(page, out, region, elem, kBlock2x2);
        case StrokeThick:
            return Thin(page, out, region, elem, 2, kBlock2x2);
        case StrokeVeryThick:
            return Thin(page, out, region, elem, 3, kBlock3x2);
        default:
            return true;
    }
}

}  // namespace

std::int32_t PreProcessPage(const PageImage &page, std::int32_t type) noexcept {
    auto elem = AllocateArray<StructElement>(1);
    if (!elem) return 0;
    *elem = StructElement{};
    for (std::int32_t i = 0; i < page.regionCount; ++i) {
        const Region &region = page.regions[i];
        if (!IsCorrectable(region)) continue;
        if (!CorrectRegion(page, region, *elem, type)) return 0;
    }
    return 1;
}

}  // namespace kvpre

/*
 * Runs the filter through the page itself: the original rows are saved, the page is overwritten
 * with an intermediate result, and the saved rows finally mask the output.
 */
#include "morphology/speck.h"

#include "morphology/box_frame.h"

namespace kvpre {
namespace {

bool FilterInto(const PageImage &page, RowSet &out, const Region &region, StructElement &elem, std::int32_t r,
                const RowSet &saved) noexcept {
    BuildElement(elem, r, ShapeFrame);
    if (!Dilate(page, out, region, elem)) return false;
    // Erode takes its input from the page, so the dilated rows must be there first.
    CopyBack(out, page, region);
    BuildElement(elem, r, ShapeBox);
    if (!Erode(page, out, region, elem)) return false;
    for (std::int32_t k = 0; k < out.rowCount; ++k)
        for (std::size_t b = 0; b < out.byteCount; ++b) out.rows[k][b] &= saved.rows[k][b];
    return true;
}

}  // namespace

bool SpeckFilter(const PageImage &page, RowSet &out, const Region &region, StructElement &elem,
                 std::int32_t r) noexcept {
    RowSet saved;
    if (!CreateRowSet(saved, region)) return false;
    SaveRegion(page, region, saved);
    const bool done = FilterInto(page, out, region, elem, r, saved);
    // Runs on failure too, since FilterInto may already have overwritten the region.
    CopyBack(saved, page, region);
    return done;
}

}  // namespace kvpre

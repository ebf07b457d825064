// Erosion and dilation of a region by an element of any shape, one set mask
// pixel at a time.
#ifndef KVPRE32_MORPHOLOGY_MASK_OPS_H
#define KVPRE32_MORPHOLOGY_MASK_OPS_H

#include "morphology/row_set.h"
#include "morphology/element.h"

namespace kvpre {

// A set mask pixel at row i, column j stands for the page offset
// (dx, -dy) with dx = j - originX, dy = i - originY: the element's vertical
// axis runs opposite to the page's.
//
// out(x, y) = AND over the set pixels of in(x + dx, y - dy); everything
// outside the region's byte span and rows reads as background, so an output
// row whose source row lies outside the region is cleared. No set pixel:
// out is all ink. Answers false when the scratch row could not be obtained,
// before out is touched. The page is not changed.
bool ErodeByMask(const PageImage &page, RowSet &out, const Region &region,
                 const StructElement &elem) noexcept;

// out(x, y) = OR over the set pixels of in(x - dx, y + dy); an output row
// whose source row lies outside the region receives nothing from that
// pixel. Answers false, before out is touched, when the scratch row could
// not be obtained. The page is not changed.
bool DilateByMask(const PageImage &page, RowSet &out, const Region &region,
                  const StructElement &elem) noexcept;

}  // namespace kvpre

#endif

// Erosion and dilation by squares and square outlines, decomposed into
// doubling shifts; other elements go to the mask routines.
#ifndef KVPRE32_MORPHOLOGY_BOX_FRAME_H
#define KVPRE32_MORPHOLOGY_BOX_FRAME_H

#include "morphology/row_set.h"
#include "morphology/element.h"

namespace kvpre {

// Notes:
//  (1) For ShapeBox and ShapeFrame only width, height and shape are read;
//      the origin is taken to be the centre.
//  (2) The region's own rows are the working area: on return out holds the
//      result and the region rows the result before its vertical
//      re-centring. Callers that need the page unchanged save it first.
//  (3) ShapeGeneral goes to ErodeByMask / DilateByMask and leaves the page
//      unchanged; any other shape leaves out untouched.
//  (4) Answers false when scratch memory could not be obtained; out and the
//      region rows are then unspecified, and the caller restores the page.
bool Erode(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem) noexcept;
bool Dilate(const PageImage &page, RowSet &out, const Region &region, const StructElement &elem) noexcept;

}  // namespace kvpre

#endif

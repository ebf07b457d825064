// The speck filter: removes small isolated groups of ink from a region.
#ifndef KVPRE32_MORPHOLOGY_SPECK_H
#define KVPRE32_MORPHOLOGY_SPECK_H

#include "morphology/row_set.h"
#include "morphology/element.h"

namespace kvpre {

// out = A AND ((A dilated by the frame of radius r) eroded by the box of
// radius r), A being the region's ink. Away from the borders an isolated
// group is removed whole when its bounding box is at most (2r - 1) pixels
// on each side and kept whole when a side is 2r or more. The first r and
// the last 2r columns of the byte span always come out background.
//
// elem is scratch and holds the box of radius r on return. The page is
// unchanged on return, also when scratch memory could not be obtained
// (answer false; out is then unspecified).
bool SpeckFilter(const PageImage &page, RowSet &out, const Region &region, StructElement &elem,
                 std::int32_t r) noexcept;

}  // namespace kvpre

#endif

// The picture of what a correction changed: ink kept in black, ink removed
// in red, ink added in blue, on white. The pages of a multi-page document
// are stacked top to bottom, with a gray band between them.
#ifndef KVPRE_TOOL_DIFF_PICTURE_H
#define KVPRE_TOOL_DIFF_PICTURE_H

#include <vector>

#include "image.h"
#include "png_io.h"

namespace kvtool {

enum DiffColour : std::uint8_t { DiffWhite = 0, DiffKept = 1, DiffRemoved = 2, DiffAdded = 3, DiffBand = 4 };

constexpr std::int32_t kDiffBandHeight = 16;

// The ink one page lost and gained.
struct PageChanges {
    std::uint64_t removed = 0;
    std::uint64_t added = 0;
};

// before and after hold the same number of pages of the same sizes; the
// changes of every page go to changes when given.
IndexedPicture MakeDiffPicture(const Document &before, const Document &after,
                               std::vector<PageChanges> *changes = nullptr);

}  // namespace kvtool

#endif

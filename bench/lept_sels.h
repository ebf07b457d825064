// The structuring elements of the library's classes as Leptonica Sels, by
// name: the same Sela drives the rasterop variants of the baseline and the
// generator of the DWA code in lept_dwa/ (see lept_dwa/regenerate).
#ifndef KVPRE32_BENCH_LEPT_SELS_H
#define KVPRE32_BENCH_LEPT_SELS_H

#include <leptonica/allheaders.h>

namespace kvpre::bench {

// The file index of the generated DWA code: its functions are
// pixFMorphopGen_17 and fmorphopgen_low_17. Leptonica itself uses 1 and 2,
// and its own brick DWA calls those, so ours must not take them.
constexpr int kDwaIndex = 17;

// Names of the elements, with their origins (dx, dy to the right and down):
//   block3x2  pixel, 2 right, and the same 3 one row up (class 0 dilation,
//             class 4 erosion)
//   block2x2  pixel, 1 right, 1 up, 1 up-right (class 1, class 3)
//   hline3r, hline2r, vline2u  the blocks as lines (3 or 2 to the right; 2 up)
//   box5, box7, hline5, vline5, hline7, vline7  the centred squares of the
//             speck filters and their lines
//   frame2, frame3  the centred one-pixel outlines of the 5x5 and 7x7 squares
//   frame2rows, frame2sides, frame3rows, frame3sides  an outline in two
//             parts: its top and bottom rows, and its two sides without the
//             corners (the outline's dilation is the OR of theirs: GCC
//             vectorises the generated loops of the parts, not of the 7x7
//             outline's 24 hits)
// Returns a new Sela; the caller destroys it.
SELA *MakeClassSela();

}  // namespace kvpre::bench

#endif

#include "lept_sels.h"

namespace kvpre::bench {
namespace {

void AddBrick(SELA *sela, const char *name, int h, int w, int cy, int cx) {
    selaAddSel(sela, selCreateBrick(h, w, cy, cx, SEL_HIT), name, L_INSERT);
}

// The outline of the (2r + 1) square, origin in the middle, or a part of
// it: its top and bottom rows, or the rest (the two sides without corners).
enum class Outline { All, Rows, Sides };

void AddFrame(SELA *sela, const char *name, int r, Outline part) {
    const int side = 2 * r + 1;
    SEL *sel = selCreate(side, side, name);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const bool row = i == 0 || i == side - 1, column = j == 0 || j == side - 1;
            if (part == Outline::All ? row || column : part == Outline::Rows ? row : column && !row)
                selSetElement(sel, i, j, SEL_HIT);
        }
    selSetOrigin(sel, r, r);
    selaAddSel(sela, sel, name, L_INSERT);
}

}  // namespace

SELA *MakeClassSela() {
    SELA *sela = selaCreate(16);
    // Origin in the bottom row, left column: the block reaches right and up.
    AddBrick(sela, "block3x2", 2, 3, 1, 0);
    AddBrick(sela, "block2x2", 2, 2, 1, 0);
    AddBrick(sela, "hline3r", 1, 3, 0, 0);
    AddBrick(sela, "hline2r", 1, 2, 0, 0);
    AddBrick(sela, "vline2u", 2, 1, 1, 0);
    AddBrick(sela, "box5", 5, 5, 2, 2);
    AddBrick(sela, "box7", 7, 7, 3, 3);
    AddBrick(sela, "hline5", 1, 5, 0, 2);
    AddBrick(sela, "vline5", 5, 1, 2, 0);
    AddBrick(sela, "hline7", 1, 7, 0, 3);
    AddBrick(sela, "vline7", 7, 1, 3, 0);
    AddFrame(sela, "frame2", 2, Outline::All);
    AddFrame(sela, "frame3", 3, Outline::All);
    AddFrame(sela, "frame2rows", 2, Outline::Rows);
    AddFrame(sela, "frame2sides", 2, Outline::Sides);
    AddFrame(sela, "frame3rows", 3, Outline::Rows);
    AddFrame(sela, "frame3sides", 3, Outline::Sides);
    return sela;
}

}  // namespace kvpre::bench

#include "leptonica_baseline.h"

#include <leptonica/allheaders.h>

#include <vector>

namespace kvpre::bench {

struct LeptonicaPage {
    PIX *pix = nullptr;
    SEL *block3 = nullptr;  // 3 x 2 and 2 x 2 blocks
    SEL *block2 = nullptr;
    SEL *frame[4] = {};  // outlines of radius 1 to 3
    std::vector<l_int32> starts, ends;
};

namespace {

SEL *Frame(int r) {
    const int side = 2 * r + 1;
    SEL *sel = selCreate(side, side, nullptr);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            if (i == 0 || j == 0 || i == side - 1 || j == side - 1) selSetElement(sel, i, j, SEL_HIT);
    selSetOrigin(sel, r, r);
    return sel;
}

std::uint32_t Sample(PIX *pix) {
    const l_uint32 *data = pixGetData(pix);
    const std::uint32_t value = data[pixGetWpl(pix) * (pixGetHeight(pix) / 2) + 3];
    pixDestroy(&pix);
    return value;
}

PIX *Dilate(LeptonicaPage *page, PIX *source, int width, bool dwa) {
    if (dwa) return pixDilateBrickDwa(nullptr, source, width, 2);
    return pixDilate(nullptr, source, width == 3 ? page->block3 : page->block2);
}

PIX *Erode(LeptonicaPage *page, PIX *source, int width, bool dwa) {
    if (dwa) return pixErodeBrickDwa(nullptr, source, width, 2);
    return pixErode(nullptr, source, width == 3 ? page->block3 : page->block2);
}

PIX *Speck(LeptonicaPage *page, PIX *source, int r) {
    PIX *dilated = pixDilate(nullptr, source, page->frame[r]);
    PIX *eroded = pixErodeBrickDwa(nullptr, dilated, 2 * r + 1, 2 * r + 1);
    pixDestroy(&dilated);
    pixAnd(eroded, eroded, source);
    return eroded;
}

}  // namespace

LeptonicaPage *MakeLeptonicaPage(const BenchPage &page) {
    auto *lept = new LeptonicaPage;
    lept->pix = pixCreate(page.width, page.height, 1);
    l_uint32 *data = pixGetData(lept->pix);
    const int wpl = pixGetWpl(lept->pix);
    for (int y = 0; y < page.height; ++y)
        for (int b = 0; b < page.rowBytes; ++b) {
            const l_uint32 byte = page.pristine[static_cast<std::size_t>(y) * page.rowBytes + b];
            data[y * wpl + b / 4] |= byte << (24 - 8 * (b % 4));
        }
    lept->block3 = selCreateBrick(2, 3, 1, 0, SEL_HIT);
    lept->block2 = selCreateBrick(2, 2, 1, 0, SEL_HIT);
    for (int r = 1; r <= 3; ++r) lept->frame[r] = Frame(r);
    const int longest = page.width > page.height ? page.width : page.height;
    lept->starts.resize(static_cast<std::size_t>(longest) / 2 + 2);
    lept->ends.resize(static_cast<std::size_t>(longest) / 2 + 2);
    return lept;
}

void FreeLeptonicaPage(LeptonicaPage *page) {
    pixDestroy(&page->pix);
    selDestroy(&page->block3);
    selDestroy(&page->block2);
    for (int r = 1; r <= 3; ++r) selDestroy(&page->frame[r]);
    delete page;
}

std::uint32_t LeptDilate(LeptonicaPage *page, int width, bool dwa) {
    return Sample(Dilate(page, page->pix, width, dwa));
}

std::uint32_t LeptErode(LeptonicaPage *page, int width, bool dwa) {
    return Sample(Erode(page, page->pix, width, dwa));
}

std::uint32_t LeptSpeck(LeptonicaPage *page, int radius) {
    return Sample(Speck(page, page->pix, radius));
}

std::uint32_t LeptClass(LeptonicaPage *page, int type, bool dwa) {
    if (type == 0 || type == 1) return Sample(Dilate(page, page->pix, type == 0 ? 3 : 2, dwa));
    PIX *first = Speck(page, page->pix, type == 4 ? 3 : 2);
    PIX *thinned = Erode(page, first, type == 4 ? 3 : 2, dwa);
    pixDestroy(&first);
    PIX *last = Speck(page, thinned, 2);
    pixDestroy(&thinned);
    return Sample(last);
}

std::uint32_t LeptHorizontalRuns(LeptonicaPage *page) {
    std::uint32_t histogram[100] = {};
    const int height = pixGetHeight(page->pix);
    for (int y = 0; y < height; ++y) {
        l_int32 n = 0;
        pixFindHorizontalRuns(page->pix, y, page->starts.data(), page->ends.data(), &n);
        for (int i = 0; i < n; ++i) {
            const int length = page->ends[i] - page->starts[i] + 1;
            if (length < 100) ++histogram[length];
        }
    }
    return histogram[3];
}

std::uint32_t LeptVerticalRuns(LeptonicaPage *page) {
    std::uint32_t histogram[100] = {};
    const int width = pixGetWidth(page->pix);
    for (int x = 0; x < width; ++x) {
        l_int32 n = 0;
        pixFindVerticalRuns(page->pix, x, page->starts.data(), page->ends.data(), &n);
        for (int i = 0; i < n; ++i) {
            const int length = page->ends[i] - page->starts[i] + 1;
            if (length < 100) ++histogram[length];
        }
    }
    return histogram[3];
}

}  // namespace kvpre::bench

/*
 * Runs Leptonica's morphology and run finders on a benchmark page, in several variants per stroke
 * class, and answers a sampled word, a histogram bin or the cropped pixels. MakeLeptonicaPage has
 * to come first: it packs the page into a Pix, adds the bordered copy and allocates the scratch
 * images and run buffers that later calls share. RunClass sends a class through BlockDilate, or
 * through Speck, BlockErode and Speck, writing into that scratch, so a result lasts only until the
 * next class run and calls on one page must not overlap. The single-operation functions allocate
 * their own images and free them before returning.
 */
#include "leptonica_baseline.h"

#include <leptonica/allheaders.h>

#include <string>

#include "lept_sels.h"

// The generated DWA code of lept_dwa/ (C, index kDwaIndex), and the same
// code built for AVX2 where CMake could.
extern "C" PIX *pixFMorphopGen_17(PIX *pixd, PIX *pixs, l_int32 operation, char *selname);
#if defined(KVPRE32_LEPT_DWA_AVX2)
extern "C" PIX *pixFMorphopGen_17_avx2(PIX *pixd, PIX *pixs, l_int32 operation, char *selname);
#endif
static_assert(kvpre::bench::kDwaIndex == 17, "the generated function's name carries the index");

namespace kvpre::bench {

namespace {

// Scratch images of one size: the results and intermediates of a pipeline.
struct Scratch {
    PIX *a = nullptr, *b = nullptr, *c = nullptr, *x = nullptr, *y = nullptr;
    void Make(PIX *like) {
        for (PIX **p : {&a, &b, &c, &x, &y}) *p = pixCreateTemplate(like);
    }
    void Free() {
        for (PIX **p : {&a, &b, &c, &x, &y}) pixDestroy(p);
    }
};

}  // namespace

struct LeptonicaPage {
    int rowBytes = 0;
    PIX *pix = nullptr;       // the page
    PIX *bordered = nullptr;  // the page inside a 32-pixel border, for the generated DWA code
    Scratch plain, wide;      // scratch of the page's size and of the bordered size
    SELA *sela = nullptr;
    // Indexed directly by width or radius, so entries 0 and 1 stay null in all four arrays. The
    // pointers are borrowed from sela and die with it.
    SEL *block[4] = {};   // block[3]: 3 x 2, block[2]: 2 x 2
    SEL *frame[4] = {};   // frame[r]: the outlines of radius 2 and 3
    SEL *boxRow[4] = {};  // boxRow[r], boxColumn[r]: the (2r + 1) square as lines
    SEL *boxColumn[4] = {};
    std::vector<l_int32> starts, ends;
};

namespace {

// One whole 32-bit word, so a bordered row holds the page's words unchanged, one place further on;
// LeptClassPixels relies on this when it skips border / 32 words.
constexpr int kBorder = 32;

// The Sel remains the property of sela. An unknown name leaves the result null.
SEL *Find(SELA *sela, const char *name) {
    SEL *sel = nullptr;
    l_int32 index = 0;
    selaFindSelByName(sela, name, &index, &sel);
    return sel;
}

using GeneratedFunction = PIX *(*)(PIX *, PIX *, l_int32, char *);

// Decided at run time, because the AVX2 code would hit an illegal instruction on a processor
// without it.
GeneratedFunction PickGenerated() {
#if defined(KVPRE32_LEPT_DWA_AVX2)
    if (__builtin_cpu_supports("avx2")) return pixFMorphopGen_17_avx2;
#endif
    return pixFMorphopGen_17;
}

const GeneratedFunction generated = PickGenerated();

PIX *Generated(PIX *d, PIX *s, l_int32 operation, const char *sel) {
    return generated(d, s, operation, const_cast<char *>(sel));
}

const char *BlockName(int width) {
    return width == 3 ? "block3x2" : "block2x2";
}
const char *BlockRowName(int width) {
    return width == 3 ? "hline3r" : "hline2r";
}
const char *FrameName(int r) {
    return r == 3 ? "frame3" : "frame2";
}
const char *BoxName(int r) {
    return r == 3 ? "box7" : "box5";
}
const char *BoxRowName(int r) {
    return r == 3 ? "hline7" : "hline5";
}
const char *BoxColumnName(int r) {
    return r == 3 ? "vline7" : "vline5";
}

// The order matters: IsGenerated takes everything from kGen on as generated code, kVariantNames
// follows the same order, and kVariants is the count.
enum Variant { kRop, kBrick, kComp, kGen, kGenSep, kGenParts, kVariants };
const char *const kVariantNames[kVariants] = {"lept_rop", "lept_brick",  "lept_comp",
                                              "lept_gen", "lept_gensep", "lept_genparts"};

// The variants of generated code work on images with a border.
bool IsGenerated(int v) {
    return v >= kGen;
}

// The three steps of the classes in one variant: d = s dilated or eroded by
// the width x 2 block, or the speck filter of radius r (d = s AND ((s
// dilated by the outline) eroded by the square)). d, s and the scratch
// images x, y are distinct and of one size.
void BlockDilate(LeptonicaPage *p, int v, PIX *d, PIX *s, PIX *x, int width) {
    switch (v) {
        case kRop:
            pixDilate(d, s, p->block[width]);
            break;
        case kBrick:
        case kComp:
            // Leptonica's bricks have their origin in the middle column (3
            // wide) or the right one (2 wide); the block's is the left one.
            if (v == kBrick)
                pixDilateBrickDwa(d, s, width, 2);
            else
                pixDilateCompBrickDwa(d, s, width, 2);
            // Ink at column 10 with width 3 leaves the brick as columns 9 to 11 but must cover 10
            // to 12, so the image moves one column right. Width 2 gives 9 to 10 against 10 to 11,
            // the same shift.
            pixRasteropHip(d, 0, pixGetHeight(d), 1, L_BRING_IN_WHITE);
            break;
        case kGen:
        case kGenParts:
            Generated(d, s, L_MORPH_DILATE, BlockName(width));
            break;
        default:
            // Dilating by the block's row into x and then by its column into d equals dilating by
            // the whole block.
            Generated(x, s, L_MORPH_DILATE, BlockRowName(width));
            Generated(d, x, L_MORPH_DILATE, "vline2u");
    }
}

void BlockErode(LeptonicaPage *p, int v, PIX *d, PIX *s, PIX *x, int width) {
    switch (v) {
        case kRop:
            pixErode(d, s, p->block[width]);
            break;
        case kBrick:
        case kComp:
            if (v == kBrick)
                pixErodeBrickDwa(d, s, width, 2);
            else
                pixErodeCompBrickDwa(d, s, width, 2);
            // Erosion is off in the other direction: a run at columns 10 to 14 eroded 3 wide
            // leaves 11 to 13 from the brick but 10 to 12 from the block, hence the shift to the
            // left.
            pixRasteropHip(d, 0, pixGetHeight(d), -1, L_BRING_IN_WHITE);
            break;
        case kGen:
        case kGenParts:
            Generated(d, s, L_MORPH_ERODE, BlockName(width));
            break;
        default:
            Generated(x, s, L_MORPH_ERODE, BlockRowName(width));
            Generated(d, x, L_MORPH_ERODE, "vline2u");
    }
}

// Ink survives only where the whole square around it was reached by the outline's dilation. A lone
// pixel with r = 2 dilates to a ring of 16 pixels with an empty centre, so the erosion fails at
// that centre and the final AND removes the pixel.
void Speck(LeptonicaPage *p, int v, PIX *d, PIX *s, PIX *x, PIX *y, int r) {
    const int side = 2 * r + 1;
    switch (v) {
        case kRop:
            pixDilate(x, s, p->frame[r]);
            // Eroding by the row and then the column equals eroding by the square, with 7 + 7 hits
            // instead of 49 for r = 3.
            pixErode(y, x, p->boxRow[r]);
            pixErode(d, y, p->boxColumn[r]);
            break;
        case kBrick:
            // Brick calls take only full rectangles, so the outline's dilation stays a rasterop
            // here and in kComp.
            pixDilate(x, s, p->frame[r]);
            pixErodeBrickDwa(d, x, side, side);
            break;
        case kComp:
            pixDilate(x, s, p->frame[r]);
            pixErodeCompBrickDwa(d, x, side, side);
            break;
        case kGen:
            Generated(x, s, L_MORPH_DILATE, FrameName(r));
            Generated(d, x, L_MORPH_ERODE, BoxName(r));
            break;
        case kGenSep:
            Generated(x, s, L_MORPH_DILATE, FrameName(r));
            Generated(y, x, L_MORPH_ERODE, BoxRowName(r));
            Generated(d, y, L_MORPH_ERODE, BoxColumnName(r));
            break;
        default:
            // The 7 x 7 outline as the OR of its rows and its sides, which
            // are cheaper apart (see lept_sels.h); the 5 x 5 one is not.
            if (r == 3) {
                Generated(x, s, L_MORPH_DILATE, "frame3rows");
                Generated(y, s, L_MORPH_DILATE, "frame3sides");
                // Once merged into x, the sides are no longer needed, and y is free to hold the
                // row erosion below.
                pixOr(x, x, y);
            } else {
                Generated(x, s, L_MORPH_DILATE, FrameName(r));
            }
            Generated(y, x, L_MORPH_ERODE, BoxRowName(r));
            Generated(d, y, L_MORPH_ERODE, BoxColumnName(r));
    }
    // Reads s again after d has been written, which is why d must not be s.
    pixAnd(d, d, s);
}

// Runs class type in variant v; answers the result (one of the scratch images).
PIX *RunClass(LeptonicaPage *p, int type, int v) {
    // This local flag hides the function pointer of the same name within RunClass.
    const bool generated = IsGenerated(v);
    Scratch &t = generated ? p->wide : p->plain;
    PIX *source = generated ? p->bordered : p->pix;
    if (type == 0 || type == 1) {
        BlockDilate(p, v, t.a, source, t.x, type == 0 ? 3 : 2);
        return t.a;
    }
    // The stages read a, then b, and end in c, while x and y are reused by all three. Only the
    // first filter and the erosion depend on the type; the last filter has radius 2 for type 4 as
    // well.
    Speck(p, v, t.a, source, t.x, t.y, type == 4 ? 3 : 2);
    BlockErode(p, v, t.b, t.a, t.x, type == 4 ? 3 : 2);
    Speck(p, v, t.c, t.b, t.x, t.y, 2);
    return t.c;
}

// Reads the fourth word of the middle row, so the image needs at least four words per row. In a
// bordered image that word is the page's third, so values from plain and generated variants are
// not comparable; LeptClassPixels is the way to compare them.
std::uint32_t Word(PIX *pix) {
    return pixGetData(pix)[pixGetWpl(pix) * (pixGetHeight(pix) / 2) + 3];
}

// Histogram of the runs along every row of pix, into bins 0 to 99.
void RowRuns(LeptonicaPage *p, PIX *pix, std::uint32_t (&histogram)[100]) {
    const int height = pixGetHeight(pix);
    for (int y = 0; y < height; ++y) {
        l_int32 n = 0;
        pixFindHorizontalRuns(pix, y, p->starts.data(), p->ends.data(), &n);
        for (int i = 0; i < n; ++i) {
            // Both ends are inclusive: a run from 5 to 7 has length 3. Longer runs than the last
            // bin are dropped, not clamped, and counts add to what the histogram already holds.
            const int length = p->ends[i] - p->starts[i] + 1;
            if (length < 100) ++histogram[length];
        }
    }
}

// Same counting as RowRuns, and the same two buffers, which therefore have to suit the longer side
// of the page.
void ColumnRuns(LeptonicaPage *p, PIX *pix, std::uint32_t (&histogram)[100]) {
    const int width = pixGetWidth(pix);
    for (int x = 0; x < width; ++x) {
        l_int32 n = 0;
        pixFindVerticalRuns(pix, x, p->starts.data(), p->ends.data(), &n);
        for (int i = 0; i < n; ++i) {
            const int length = p->ends[i] - p->starts[i] + 1;
            if (length < 100) ++histogram[length];
        }
    }
}

// The old single calls, for the operation families: each allocates its result.
PIX *FamilyDilate(LeptonicaPage *page, PIX *source, int width, bool dwa) {
    // No shift follows, unlike in BlockDilate, so the brick's result lies one column left of the
    // rasterop's.
    if (dwa) return pixDilateBrickDwa(nullptr, source, width, 2);
    return pixDilate(nullptr, source, page->block[width]);
}

PIX *FamilyErode(LeptonicaPage *page, PIX *source, int width, bool dwa) {
    if (dwa) return pixErodeBrickDwa(nullptr, source, width, 2);
    return pixErode(nullptr, source, page->block[width]);
}

// Takes ownership of pix: the word is read before the image is destroyed, and the caller's pointer
// is invalid afterwards.
std::uint32_t Sample(PIX *pix) {
    const std::uint32_t value = Word(pix);
    pixDestroy(&pix);
    return value;
}

}  // namespace

LeptonicaPage *MakeLeptonicaPage(const BenchPage &page) {
    auto *lept = new LeptonicaPage;
    lept->rowBytes = page.rowBytes;
    lept->pix = pixCreate(page.width, page.height, 1);
    l_uint32 *data = pixGetData(lept->pix);
    const int wpl = pixGetWpl(lept->pix);
    for (int y = 0; y < page.height; ++y)
        for (int b = 0; b < page.rowBytes; ++b) {
            const l_uint32 byte = page.pristine[static_cast<std::size_t>(y) * page.rowBytes + b];
            // Leptonica keeps the leftmost pixels in the high bits of a word, whatever the
            // machine's byte order: byte 5 of a row goes into word 1, shifted by 16. The OR relies
            // on pixCreate having cleared the image.
            data[y * wpl + b / 4] |= byte << (24 - 8 * (b % 4));
        }
    // Copies the pixels, so it has to come after the page has been filled in.
    lept->bordered = pixAddBorder(lept->pix, kBorder, 0);
    lept->plain.Make(lept->pix);
    lept->wide.Make(lept->bordered);
    lept->sela = MakeClassSela();
    lept->block[3] = Find(lept->sela, "block3x2");
    lept->block[2] = Find(lept->sela, "block2x2");
    for (int r = 2; r <= 3; ++r) {
        lept->frame[r] = Find(lept->sela, FrameName(r));
        lept->boxRow[r] = Find(lept->sela, BoxRowName(r));
        lept->boxColumn[r] = Find(lept->sela, BoxColumnName(r));
    }
    const int longest = page.width > page.height ? page.width : page.height;
    // Runs alternate with gaps, so n pixels hold at most (n + 1) / 2 of them: 4 for n = 7, where
    // the buffers get 5 entries.
    lept->starts.resize(static_cast<std::size_t>(longest) / 2 + 2);
    lept->ends.resize(static_cast<std::size_t>(longest) / 2 + 2);
    return lept;
}

void FreeLeptonicaPage(LeptonicaPage *page) {
    pixDestroy(&page->pix);
    pixDestroy(&page->bordered);
    page->plain.Free();
    page->wide.Free();
    selaDestroy(&page->sela);  // owns the Sels
    delete page;
}

const char *LeptVersion() {
    // Initialised once; the static copy keeps the returned pointer valid after Leptonica's own
    // string is freed.
    static const std::string version = [] {
        char *text = getLeptonicaVersion();
        std::string copy = text;
        lept_free(text);
        return copy;
    }();
    return version.c_str();
}

const char *LeptDwaBuild() {
#if defined(KVPRE32_LEPT_DWA_AVX2)
    if (generated == pixFMorphopGen_17_avx2) return "AVX2";
#endif
    return "baseline";
}

int LeptClassVariants() {
    return kVariants;
}

// For the dilating types 0 and 1, kGenParts makes the same calls as kGen and would only be timed
// twice.
bool LeptClassVariantApplies(int type, int variant) {
    return variant != kGenParts || type >= 3;
}

const char *LeptClassVariantName(int variant) {
    return kVariantNames[variant];
}

std::uint32_t LeptClass(LeptonicaPage *page, int type, int variant) {
    return Word(RunClass(page, type, variant));
}

std::vector<std::uint8_t> LeptClassPixels(LeptonicaPage *page, int type, int variant) {
    PIX *result = RunClass(page, type, variant);
    const int border = IsGenerated(variant) ? kBorder : 0;
    const int height = pixGetHeight(page->pix);
    const int wpl = pixGetWpl(result);
    const l_uint32 *data = pixGetData(result);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(page->rowBytes) * height);
    for (int y = 0; y < height; ++y) {
        // Skips the border's rows above and its one word at the left; the loop below then undoes
        // the packing of MakeLeptonicaPage, giving rows of rowBytes without padding.
        const l_uint32 *row = data + (y + border) * wpl + border / 32;
        for (int b = 0; b < page->rowBytes; ++b)
            bytes[static_cast<std::size_t>(y) * page->rowBytes + b] =
                static_cast<std::uint8_t>(row[b / 4] >> (24 - 8 * (b % 4)));
    }
    return bytes;
}

int LeptRunVariants() {
    return 2;
}

const char *LeptRunVariantName(int variant) {
    return variant == 0 ? "lept_runs" : "lept_rot";
}

void LeptRunHistograms(LeptonicaPage *page, int variant, std::uint32_t (&horizontal)[100],
                       std::uint32_t (&vertical)[100]) {
    // RowRuns and ColumnRuns only add, so the caller's arrays are cleared first.
    for (int i = 0; i < 100; ++i) horizontal[i] = vertical[i] = 0;
    RowRuns(page, page->pix, horizontal);
    if (variant == 0) {
        ColumnRuns(page, page->pix, vertical);
        return;
    }
    // A quarter turn makes columns into rows with their run lengths unchanged, so the row finder
    // can count the vertical runs. The rotation is part of this variant's cost.
    PIX *turned = pixRotate90(page->pix, 1);
    RowRuns(page, turned, vertical);
    pixDestroy(&turned);
}

std::uint32_t LeptRuns(LeptonicaPage *page, int variant) {
    std::uint32_t horizontal[100], vertical[100];
    LeptRunHistograms(page, variant, horizontal, vertical);
    return horizontal[3] + vertical[3];
}

std::uint32_t LeptDilate(LeptonicaPage *page, int width, bool dwa) {
    return Sample(FamilyDilate(page, page->pix, width, dwa));
}

std::uint32_t LeptErode(LeptonicaPage *page, int width, bool dwa) {
    return Sample(FamilyErode(page, page->pix, width, dwa));
}

// The radius must be 2 or 3, the only ones with an element in frame.
std::uint32_t LeptSpeck(LeptonicaPage *page, int radius) {
    PIX *dilated = pixDilate(nullptr, page->pix, page->frame[radius]);
    PIX *eroded = pixErodeBrickDwa(nullptr, dilated, 2 * radius + 1, 2 * radius + 1);
    pixDestroy(&dilated);
    pixAnd(eroded, eroded, page->pix);
    return Sample(eroded);
}

std::uint32_t LeptHorizontalRuns(LeptonicaPage *page) {
    std::uint32_t histogram[100] = {};
    RowRuns(page, page->pix, histogram);
    return histogram[3];
}

std::uint32_t LeptVerticalRuns(LeptonicaPage *page) {
    std::uint32_t histogram[100] = {};
    ColumnRuns(page, page->pix, histogram);
    return histogram[3];
}

}  // namespace kvpre::bench

/*
 * Builds one-bit benchmark pages in memory and cuts them into lists of regions. Each page function
 * allocates a blank bitmap, puts ink into its pristine bytes through the clipping pixel setter,
 * and then finishes the page, which makes the working copy, the row pointers and the first two
 * layouts. Finishing has to come last, since ink added to the pristine bytes afterwards would be
 * absent from the working copy. Random choices come from generators seeded per call, so repeated
 * runs of one build get the same pages.
 */
#include "bench_pages.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kvpre::bench {
namespace {

void Allocate(BenchPage &page, int width, int height) {
    page.width = width;
    page.height = height;
    // Rounds up to whole bytes: 2477 pixels take 310 bytes, leaving 3 padding bits at the end of
    // each row.
    page.rowBytes = (width + 7) / 8;
    page.pristine.assign(static_cast<std::size_t>(page.rowBytes) * height, 0);
}

void Set(BenchPage &page, int x, int y) {
    // Clipping here lets the shapes run past the page edge and keeps the padding bits zero, which
    // Ink relies on.
    if (x < 0 || y < 0 || x >= page.width || y >= page.height) return;
    // The leftmost pixel is the high bit: x = 10 lands in byte 1 with mask 0x20.
    page.pristine[static_cast<std::size_t>(y) * page.rowBytes + x / 8] |=
        static_cast<std::uint8_t>(0x80 >> (x % 8));
}

void Box(BenchPage &page, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) Set(page, x, y);
}

// An elliptic ring of the given stroke inside the box.
void Ring(BenchPage &page, int x0, int y0, int x1, int y1, int stroke) {
    const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
    const double a = (x1 - x0) / 2.0, b = (y1 - y0) / 2.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double dx = (x + 0.5 - cx), dy = (y + 0.5 - cy);
            const double outer = dx * dx / (a * a) + dy * dy / (b * b);
            // The inner ellipse shrinks less vertically, so the ring is thinner at top and bottom.
            // The floor of 1.0 keeps the divisors positive when the stroke exceeds a half axis.
            const double ia = std::max(1.0, a - stroke), ib = std::max(1.0, b - stroke * 0.8);
            const double inner = dx * dx / (ia * ia) + dy * dy / (ib * ib);
            if (outer <= 1.0 && inner >= 1.0) Set(page, x, y);
        }
}

// A slanted stroke from (x0, y0) to (x1, y1).
void Slant(BenchPage &page, int x0, int y0, int x1, int y1, int stroke) {
    // Stepping along the longer axis leaves no gaps in the stroke. The divisor below is at least
    // 1, so coinciding ends draw a single box.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
        const int x = x0 + (x1 - x0) * i / std::max(1, steps);
        const int y = y0 + (y1 - y0) * i / std::max(1, steps);
        Box(page, x, y, x + stroke, y + 1);
    }
}

// One glyph-like shape on the baseline; answers its advance.
int Glyph(BenchPage &page, std::mt19937 &random, int x, int base, int scale) {
    const int stroke = 3 * scale;
    const int xh = 19 * scale, asc = 29 * scale, desc = 9 * scale;
    // Exactly two numbers are drawn per glyph, even for the narrow shapes that ignore w. Another
    // draw would change everything after it on the page. At scale 1, w is 12 to 19.
    const int w = (12 + static_cast<int>(random() % 8)) * scale;
    switch (random() % 8) {
        case 0:  // o
            Ring(page, x, base - xh, x + w, base, stroke);
            break;
        case 1:  // l
            Box(page, x, base - asc, x + stroke, base);
            // Narrow shapes advance by their stroke, not by w: 8 pixels at scale 1, against 15 to
            // 22 for the others.
            return stroke + 5 * scale;
        case 2:  // n
            Box(page, x, base - xh, x + stroke, base);
            Box(page, x + w - stroke, base - xh + 3 * scale, x + w, base);
            Box(page, x, base - xh, x + w - stroke, base - xh + stroke - scale);
            break;
        case 3:  // e
            Ring(page, x, base - xh, x + w, base, stroke);
            Box(page, x, base - xh / 2, x + w, base - xh / 2 + stroke - scale);
            break;
        case 4:  // p
            Box(page, x, base - xh, x + stroke, base + desc);
            Ring(page, x, base - xh, x + w, base, stroke);
            break;
        case 5:  // i
            Box(page, x, base - xh, x + stroke, base);
            Box(page, x, base - asc + 2 * scale, x + stroke, base - asc + 2 * scale + stroke);
            return stroke + 5 * scale;
        case 6:  // v
            Slant(page, x, base - xh, x + w / 2, base, stroke);
            Slant(page, x + w, base - xh, x + w / 2, base, stroke - scale);
            break;
        default:  // t
            Box(page, x + w / 3, base - asc + 5 * scale, x + w / 3 + stroke, base);
            Box(page, x, base - xh, x + w - 2 * scale, base - xh + stroke - scale);
            break;
    }
    return w + 3 * scale;
}

void DrawText(BenchPage &page, int dpi, std::uint32_t seed) {
    std::mt19937 random(seed);
    // Integer division: 300 gives 1, 600 gives 2, and 450 still gives 1, while the margin follows
    // dpi itself.
    const int scale = dpi / 300;
    const int margin = dpi * 9 / 10;
    const int leading = 50 * scale;
    for (int base = margin + 30 * scale; base < page.height - margin; base += leading) {
        int x = margin;
        // A word starts only if 60 scaled pixels remain before the right margin. Its 2 to 9
        // letters stop once x reaches the margin, so the last one may stick out a little.
        while (x < page.width - margin - 60 * scale) {
            const int letters = 2 + static_cast<int>(random() % 8);
            for (int i = 0; i < letters && x < page.width - margin; ++i)
                x += Glyph(page, random, x, base, scale);
            x += 11 * scale;
        }
        // A short last line of a paragraph now and then.
        if (random() % 7 == 0) base += leading / 2;
    }
}

void Finish(BenchPage &page) {
    page.pixels = page.pristine;
    page.rows.clear();
    // These pointers refer to the buffer of pixels, so it must not be reallocated later. Moving
    // the page keeps them valid; a copied page would still point into the source's buffer.
    for (int y = 0; y < page.height; ++y)
        page.rows.push_back(page.pixels.data() + static_cast<std::size_t>(y) * page.rowBytes);
    page.whole = {Region{0, 0, page.width, page.height}};
    page.layouts = {Layout{"whole", page.whole}, Layout{"grid600", GridLayout(page, 20, 30)}};
}

bool Overlap(const Region &a, const Region &b) {
    // Edges are half open, so a region ending at column 20 does not overlap one starting there.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

double Layout::Coverage(int width, int height) const {
    double pixels = 0;
    for (const Region &r : regions) pixels += static_cast<double>(r.right - r.left) * (r.bottom - r.top);
    return pixels / (static_cast<double>(width) * height);
}

std::vector<Region> GridLayout(const BenchPage &page, int columns, int rows) {
    std::vector<Region> regions;
    // Neighbours compute their common edge with the same expression, so rounding leaves neither
    // gap nor overlap. With 2480 pixels in 21 columns, column 0 is 118 wide and column 10, from
    // 1180 to 1299, is 119.
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            regions.push_back(Region{page.width * i / columns, page.height * j / rows,
                                     page.width * (i + 1) / columns, page.height * (j + 1) / rows});
    return regions;
}

std::vector<Region> TileLayout(const BenchPage &page, int width, int height) {
    std::vector<Region> regions;
    // Both sizes must be positive for the loops to advance. Width 9 on 2480 pixels gives 276
    // columns, the last 5 wide.
    for (int y = 0; y < page.height; y += height)
        for (int x = 0; x < page.width; x += width)
            regions.push_back(
                Region{x, y, std::min(x + width, page.width), std::min(y + height, page.height)});
    return regions;
}

std::vector<Region> DisjointLayout(const BenchPage &page, int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> width(10, 120), height(10, 90);
    std::vector<Region> regions;
    // Bounded, so that a page too small for count of them still ends.
    for (int attempt = 0; attempt < 1000000 && static_cast<int>(regions.size()) < count; ++attempt) {
        const int w = width(random), h = height(random);
        // The upper bound is inclusive, so a rectangle may touch the page edge. The page must be
        // at least 120 x 90, or the range could be empty.
        const int x = std::uniform_int_distribution<int>(0, page.width - w)(random);
        const int y = std::uniform_int_distribution<int>(0, page.height - h)(random);
        const Region r{x, y, x + w, y + h};
        // A colliding rectangle is dropped and drawn anew, so the result can hold fewer than count
        // when the attempts run out.
        if (std::none_of(regions.begin(), regions.end(), [&](const Region &o) { return Overlap(r, o); }))
            regions.push_back(r);
    }
    return regions;
}

std::vector<Region> OverlappingLayout(const BenchPage &page, int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> side(50, 600);
    std::vector<Region> regions;
    for (int i = 0; i < count; ++i) {
        // Cutting the sides to the page keeps the position ranges below from being empty on small
        // pages.
        const int w = std::min(side(random), page.width), h = std::min(side(random), page.height);
        const int x = std::uniform_int_distribution<int>(0, page.width - w)(random);
        const int y = std::uniform_int_distribution<int>(0, page.height - h)(random);
        regions.push_back(Region{x, y, x + w, y + h});
    }
    return regions;
}

void AddLayouts(BenchPage &page) {
    // Call this after Finish, which replaces the list, and before RegisterPage, which keeps
    // pointers into the layouts that growing the vector could invalidate.
    page.layouts.push_back({"grid21x30", GridLayout(page, 21, 30)});
    page.layouts.push_back({"grid19x31", GridLayout(page, 19, 31)});
    page.layouts.push_back({"tiles80x120", TileLayout(page, 80, 120)});
    page.layouts.push_back({"tiles16x16", TileLayout(page, 16, 16)});
    page.layouts.push_back({"columns9", TileLayout(page, 9, page.height)});
    page.layouts.push_back({"columns12", TileLayout(page, 12, page.height)});
    page.layouts.push_back({"disjoint1000", DisjointLayout(page, 1000, 1000)});
    page.layouts.push_back({"overlap100", OverlappingLayout(page, 100, 100)});
}

double BenchPage::Ink() const {
    std::size_t ink = 0;
    // Counts the pristine bytes, so the result stays the same while the cases change the working
    // pixels.
    for (std::uint8_t byte : pristine) ink += static_cast<std::size_t>(__builtin_popcount(byte));
    return static_cast<double>(ink) / (static_cast<double>(width) * height);
}

BenchPage TextPage(int dpi) {
    BenchPage page;
    page.name = "text" + std::to_string(dpi);
    Allocate(page, 2480 * dpi / 300, 3508 * dpi / 300);
    DrawText(page, dpi, 2024);
    Finish(page);
    return page;
}

BenchPage TextPageOfSize(int width, int height, int dpi) {
    BenchPage page;
    // The name leaves out dpi, which sets only the text's scale and margins here. Results are
    // looked up by page name, so two pages of one size in a run would collide.
    page.name = "text" + std::to_string(width) + "x" + std::to_string(height);
    Allocate(page, width, height);
    DrawText(page, dpi, 2024);
    Finish(page);
    return page;
}

BenchPage RandomPage(double ink, std::uint32_t seed) {
    BenchPage page;
    // Rounding matters because 0.29 * 100 falls just below 29 in floating point and a plain cast
    // would name the page random28.
    page.name = "random" + std::to_string(static_cast<int>(std::lround(ink * 100)));
    Allocate(page, 2480, 3508);
    std::mt19937_64 random(seed);
    std::bernoulli_distribution pixel(ink);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (pixel(random)) Set(page, x, y);
    Finish(page);
    return page;
}

}  // namespace kvpre::bench

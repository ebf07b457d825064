// Pages for the benchmarks, generated once per run: a synthetic text page
// (lines of glyph-like strokes) at 300 and 600 dpi, and A4 pages of random
// ink at a given density; each as one region, as a grid of 600 regions, and
// on some pages as the other layouts of regions below.
#ifndef KVPRE32_BENCH_BENCH_PAGES_H
#define KVPRE32_BENCH_BENCH_PAGES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kvpre32.h"

namespace kvpre::bench {

// A list of regions over a page, named for the table.
struct Layout {
    std::string name;
    std::vector<Region> regions;
    // Pixels of all regions over pixels of the page (above 1 where they overlap).
    double Coverage(int width, int height) const;
};

struct BenchPage {
    std::string name;
    int width = 0;  // pixels
    int height = 0;
    int rowBytes = 0;
    std::vector<std::uint8_t> pristine;  // the page as generated
    std::vector<std::uint8_t> pixels;    // the page the cases work on
    std::vector<std::uint8_t *> rows;
    std::vector<Region> whole;
    std::vector<Layout> layouts;  // "whole" and "grid600" first
    PageImage image{};

    // Points the record at the working pixels with one of the region lists.
    PageImage *Use(std::vector<Region> &regions) {
        image = PageImage{0, 0, rows.data(), static_cast<std::int32_t>(regions.size()), regions.data(), 0, 0};
        return &image;
    }
    void Restore() { std::memcpy(pixels.data(), pristine.data(), pristine.size()); }
    double Ink() const;
};

// columns x rows regions tiling the page, region i spanning columns
// width * i / columns to width * (i + 1) / columns: unequal widths where
// columns does not divide the width, and neighbours share their edge byte
// wherever a boundary is not a multiple of 8.
std::vector<Region> GridLayout(const BenchPage &page, int columns, int rows);
// Tiles of width x height from the top left, the last ones cut by the page.
std::vector<Region> TileLayout(const BenchPage &page, int width, int height);
// count rectangles of 10 to 120 x 10 to 90 pixels at random places, none
// overlapping another, in the order drawn (so no two neighbours side by side).
std::vector<Region> DisjointLayout(const BenchPage &page, int count, std::uint32_t seed);
// count rectangles of 50 to 600 pixels a side at random places, overlapping.
std::vector<Region> OverlappingLayout(const BenchPage &page, int count, std::uint32_t seed);
// Adds the layouts beyond whole and grid600: grids 21 x 30 and 19 x 31,
// tiles of 80 x 120 and 16 x 16, full-height columns 9 and 12 pixels wide,
// 1000 disjoint and 100 overlapping random rectangles.
void AddLayouts(BenchPage &page);

// A4 at dpi (2480 x 3508 at 300 dpi) of synthetic text.
BenchPage TextPage(int dpi);
// A4 at 300 dpi, every pixel ink with probability ink.
BenchPage RandomPage(double ink, std::uint32_t seed);
// A blank page of the given size with text at 300 dpi, for the size sweep.
BenchPage TextPageOfSize(int width, int height, int dpi);

}  // namespace kvpre::bench

#endif

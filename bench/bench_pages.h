// Pages for the benchmarks, generated once per run: a synthetic text page
// (lines of glyph-like strokes) at 300 and 600 dpi, and A4 pages of random
// ink at a given density; each as one region or as a grid of 600 regions.
#ifndef KVPRE32_BENCH_BENCH_PAGES_H
#define KVPRE32_BENCH_BENCH_PAGES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kvpre32.h"

namespace kvpre::bench {

struct BenchPage {
    std::string name;
    int width = 0;  // pixels
    int height = 0;
    int rowBytes = 0;
    std::vector<std::uint8_t> pristine;  // the page as generated
    std::vector<std::uint8_t> pixels;    // the page the cases work on
    std::vector<std::uint8_t *> rows;
    std::vector<Region> whole;
    std::vector<Region> grid;
    PageImage image{};

    // Points the record at the working pixels with one of the region lists.
    PageImage *Use(std::vector<Region> &regions) {
        image = PageImage{0, 0, rows.data(), static_cast<std::int32_t>(regions.size()), regions.data(), 0, 0};
        return &image;
    }
    void Restore() { std::memcpy(pixels.data(), pristine.data(), pristine.size()); }
    double Ink() const;
};

// A4 at dpi (2480 x 3508 at 300 dpi) of synthetic text.
BenchPage TextPage(int dpi);
// A4 at 300 dpi, every pixel ink with probability ink.
BenchPage RandomPage(double ink, std::uint32_t seed);
// A blank page of the given size with text at 300 dpi, for the size sweep.
BenchPage TextPageOfSize(int width, int height, int dpi);

}  // namespace kvpre::bench

#endif

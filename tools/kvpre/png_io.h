// PNG through libpng: 1-bit gray (0 is black, so ink is a clear bit) or
// 1-bit palette in, 1-bit gray out, resolution in the pHYs chunk. A PNG
// holds one page. Also writes the small palette pictures of the diff.
#ifndef KVPRE_TOOL_PNG_IO_H
#define KVPRE_TOOL_PNG_IO_H

#include <array>
#include <cstdint>
#include <vector>

#include "image.h"

namespace kvtool {

Document ReadPng(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings);
std::vector<std::uint8_t> WritePng(const Document &document);

// An image of palette indices, one byte per pixel.
struct IndexedPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;                  // row-major
    std::vector<std::array<std::uint8_t, 3>> palette;  // at most 16 entries
    Resolution resolution;
};

std::vector<std::uint8_t> WriteIndexedPng(const IndexedPicture &picture);

// libpng's version, for --version.
const char *PngLibraryVersion();

}  // namespace kvtool

#endif

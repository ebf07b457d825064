// TIFF through libtiff: every page (directory) of a 1-bit file in, with
// its photometric and resolution; multi-page files out, CCITT G4 unless
// asked otherwise. MinIsWhite stores ink as 1, MinIsBlack as 0.
#ifndef KVPRE_TOOL_TIFF_IO_H
#define KVPRE_TOOL_TIFF_IO_H

#include <cstdint>
#include <vector>

#include "image.h"
#include "png_io.h"

namespace kvtool {

enum class TiffCompression { G4, G3, PackBits, None };

Document ReadTiff(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings);
std::vector<std::uint8_t> WriteTiff(const Document &document, TiffCompression compression);

// libtiff's version line, for --version.
// An 8-bit RGB TIFF of the picture (the --diff picture named .tif).
std::vector<std::uint8_t> WriteRgbTiff(const IndexedPicture &picture);

const char *TiffLibraryVersion();

}  // namespace kvtool

#endif

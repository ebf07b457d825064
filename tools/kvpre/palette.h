// Palette images: which entries are ink. Editors save many bilevel pages
// as "indexed", with 8-bit indices into a palette of black and white.
#ifndef KVPRE_TOOL_PALETTE_H
#define KVPRE_TOOL_PALETTE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtool {

using Colour = std::array<std::uint8_t, 3>;

// The gray value of a colour, 0 black .. 255 white (Rec. 601 weights).
int GrayOf(const Colour &colour);

// ink[i] tells whether index i is ink. A palette of exactly two distinct
// colours needs no threshold: the darker is ink. Any other palette needs
// one (threshold >= 0, 8-bit indices only): entries whose gray value is
// below it are ink. Throws ImageError naming the image ("palette TIFF
// image") otherwise.
std::vector<bool> PaletteInk(const std::vector<Colour> &palette, int bitDepth, int threshold,
                             const std::string &what);

}  // namespace kvtool

#endif

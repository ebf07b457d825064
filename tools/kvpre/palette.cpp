/*
 * Decides which palette indices count as ink, by colour alone when there are two colours and by
 * gray value against a threshold otherwise.
 */
#include "palette.h"

#include <algorithm>

#include "image.h"

namespace kvtool {

int GrayOf(const Colour &colour) {
    // The weights add up to 1000 and the 500 rounds to nearest: pure red gives (76245 + 500) /
    // 1000 = 76.
    return (299 * colour[0] + 587 * colour[1] + 114 * colour[2] + 500) / 1000;
}

std::vector<bool> PaletteInk(const std::vector<Colour> &palette, int bitDepth, int threshold,
                             const std::string &what) {
    // Palettes may repeat a colour, so colours are counted, not entries.
    std::vector<Colour> distinct;
    for (const Colour &colour : palette) {
        if (std::find(distinct.begin(), distinct.end(), colour) == distinct.end()) distinct.push_back(colour);
    }
    std::vector<bool> ink(palette.size());
    // Two colours of equal gray have no darker one and fall through to the threshold.
    if (distinct.size() == 2 && GrayOf(distinct[0]) != GrayOf(distinct[1])) {
        const Colour &dark = GrayOf(distinct[0]) < GrayOf(distinct[1]) ? distinct[0] : distinct[1];
        // Marks every index that holds the dark colour, duplicates included.
        for (std::size_t i = 0; i < palette.size(); ++i) ink[i] = palette[i] == dark;
        return ink;
    }
    if (bitDepth == 8 && threshold >= 0) {
        for (std::size_t i = 0; i < palette.size(); ++i) ink[i] = GrayOf(palette[i]) < threshold;
        return ink;
    }
    std::string message = std::to_string(bitDepth) + "-bit " + what + " of " +
                          std::to_string(distinct.size()) + (distinct.size() == 1 ? " colour" : " colours");
    if (distinct.size() == 2) message += " equally dark";
    message += "; kvpre works on bilevel images (two colours";
    message += bitDepth == 8 ? ", or --threshold N)" : ")";
    throw ImageError(message);
}

}  // namespace kvtool

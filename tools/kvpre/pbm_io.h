// Netpbm bitmaps: P1 (text) and P4 (raw) in, P4 out. Several images in one
// file are several pages. PBM stores 1 for black, which is our ink bit, and
// has no resolution field. P2 and P5 graymaps are read only with a
// threshold.
#ifndef KVPRE_TOOL_PBM_IO_H
#define KVPRE_TOOL_PBM_IO_H

#include <cstdint>
#include <vector>

#include "image.h"

namespace kvtool {

Document ReadPbm(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings);
std::vector<std::uint8_t> WritePbm(const Document &document);

}  // namespace kvtool

#endif

// Which image format a file holds (by its first bytes) and which one an
// output should get (by its name).
#ifndef KVPRE_TOOL_FORMAT_H
#define KVPRE_TOOL_FORMAT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvtool {

enum class Format { Tiff, Pbm, Png };

const char *FormatName(Format format);

// The format of the file contents; throws ImageError naming what the file
// is instead when it is none of the three (JPEG, GIF, a colour netpbm...).
Format DetectFormat(const std::vector<std::uint8_t> &bytes);

// The format named by a path's extension (.tif, .tiff, .pbm, .png, any
// case), or nothing.
std::optional<Format> FormatFromExtension(std::string_view path);

// The format named by a --format value (tiff, tif, pbm, png), or nothing.
std::optional<Format> FormatFromName(std::string_view name);

// The usual extension of the format, with its dot.
const char *FormatExtension(Format format);

}  // namespace kvtool

#endif

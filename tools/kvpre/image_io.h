// From a file name to pages and back: reading whole files (or stdin),
// choosing the decoder by the first bytes and the encoder by the format.
#ifndef KVPRE_TOOL_IMAGE_IO_H
#define KVPRE_TOOL_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "image.h"
#include "tiff_io.h"

namespace kvtool {

// The whole contents of a file, or of stdin for "-". Throws ImageError
// with the system's reason ("No such file or directory").
std::vector<std::uint8_t> ReadWholeFile(const std::string &path);

struct DecodedFile {
    Format format;
    Document document;
};

DecodedFile DecodeImage(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings);
std::vector<std::uint8_t> EncodeImage(const Document &document, Format format, TiffCompression compression);

}  // namespace kvtool

#endif

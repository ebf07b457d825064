/*
 * Maps image formats to and from leading bytes, path extensions and option words. DetectFormat
 * judges input by content alone and either answers a format or throws. The two name lookups ignore
 * case and answer nullopt for a name they do not know, which leaves the choice to the caller.
 */
#include "format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "image.h"

namespace kvtool {

namespace {

// The length is passed in because some signatures contain zero bytes, where a string function
// would stop. Data shorter than the signature does not match, and testing the size first keeps
// memcmp inside the buffer.
bool StartsWith(const std::vector<std::uint8_t> &bytes, const char *magic, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // tolower is defined only for unsigned char values and EOF, and a plain char from a non-ASCII
    // name may be negative.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

const char *FormatName(Format format) {
    switch (format) {
        case Format::Tiff:
            return "TIFF";
        case Format::Pbm:
            return "PBM";
        case Format::Png:
            return "PNG";
    }
    return "?";
}

// Keep each of these among the extensions FormatFromExtension knows, so that a name given one
// reads back as the same format.
const char *FormatExtension(Format format) {
    switch (format) {
        case Format::Tiff:
            return ".tif";
        case Format::Pbm:
            return ".pbm";
        case Format::Png:
            return ".png";
    }
    return "";
}

Format DetectFormat(const std::vector<std::uint8_t> &bytes) {
    if (bytes.empty()) throw ImageError("empty file");
    // Classic and big TIFF, both byte orders.
    if (StartsWith(bytes, "II*\0", 4) || StartsWith(bytes, "MM\0*", 4) || StartsWith(bytes, "II+\0", 4) ||
        StartsWith(bytes, "MM\0+", 4)) {
        return Format::Tiff;
    }
    if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) return Format::Png;
    if (StartsWith(bytes, "P1", 2) || StartsWith(bytes, "P4", 2)) return Format::Pbm;
    // P2/P5 are gray and read as PBM's kin only with a threshold; the PBM
    // reader gives the precise message.
    if (StartsWith(bytes, "P2", 2) || StartsWith(bytes, "P5", 2)) return Format::Pbm;
    // From here on a signature is recognised only to refuse the file with a precise reason; data
    // that matches none of them gets the general message at the end.
    if (StartsWith(bytes, "P3", 2) || StartsWith(bytes, "P6", 2)) {
        throw ImageError("colour PPM image; kvpre works on bilevel (1-bit) images");
    }
    if (StartsWith(bytes, "\xff\xd8\xff", 3))
        throw ImageError("JPEG image; kvpre works on bilevel (1-bit) TIFF, PBM and PNG images");
    if (StartsWith(bytes, "GIF8", 4))
        throw ImageError("GIF image; kvpre reads bilevel TIFF, PBM and PNG images");
    if (StartsWith(bytes, "BM", 2))
        throw ImageError("BMP image; kvpre reads bilevel TIFF, PBM and PNG images");
    if (StartsWith(bytes, "%PDF", 4))
        throw ImageError("PDF document; kvpre reads bilevel TIFF, PBM and PNG images");
    throw ImageError("not a TIFF, PBM or PNG image");
}

std::optional<Format> FormatFromExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The dot is sought in the last path component only: "v1.png/page" has no extension, while
    // "a.tar.PNG" gives png.
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string extension = Lower(name.substr(dot + 1));
    if (extension == "tif" || extension == "tiff") return Format::Tiff;
    if (extension == "pbm") return Format::Pbm;
    if (extension == "png") return Format::Png;
    return std::nullopt;
}

std::optional<Format> FormatFromName(std::string_view name) {
    // The whole word is compared, so ".tif" with its dot gives nothing here.
    const std::string lower = Lower(name);
    if (lower == "tiff" || lower == "tif") return Format::Tiff;
    if (lower == "pbm") return Format::Pbm;
    if (lower == "png") return Format::Png;
    return std::nullopt;
}

}  // namespace kvtool

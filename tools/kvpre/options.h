// The command line of kvpre: what to do, on which files, how.
#ifndef KVPRE_TOOL_OPTIONS_H
#define KVPRE_TOOL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "format.h"
#include "image.h"
#include "kvpre32.h"
#include "tiff_io.h"

namespace kvtool {

enum class Command { Classify, Correct, Help, Version };

struct Options {
    Command command = Command::Help;
    std::vector<std::string> inputs;  // "-" is stdin
    bool json = false;                // classify: one JSON object per page
    std::optional<int> strokeClass;   // correct: use this class instead of measuring
    std::string policy = "auto";      // --policy: auto (by the resolution) or library
    std::vector<Region> regions;      // empty: the whole page
    std::string diffPath;             // correct: the difference picture, or empty
    std::string outPath;              // correct: -o, "-" is stdout
    std::string outDir;               // correct: --out-dir
    std::optional<Format> format;     // correct: output format over the extension
    TiffCompression compression = TiffCompression::G4;
    bool force = false;
    bool quiet = false;
    bool verbose = false;
    int threshold = -1;                           // 1..255, -1: gray input is refused
    int jobs = 1;                                 // correct: threads
    std::uint64_t maxPixels = kDefaultMaxPixels;  // larger pages are refused
};

// A command line that makes no sense; exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

Options ParseOptions(const std::vector<std::string> &args);

// The text of --help.
const char *HelpText();

}  // namespace kvtool

#endif

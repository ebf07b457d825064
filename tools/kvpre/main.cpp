// kvpre: measures and corrects the stroke thickness of bilevel page images
// in TIFF, PBM and PNG files, with the KVPRE32 library.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "output_file.h"
#include "png_io.h"
#include "report.h"
#include "tiff_io.h"

// After the standard headers, which say whether this is glibc.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifndef KVPRE_VERSION
#define KVPRE_VERSION "unknown"
#endif
#ifndef KVPRE_ABI_VERSION
#define KVPRE_ABI_VERSION "unknown"
#endif

namespace {

void PrintVersion() {
    std::string tiff = kvtool::TiffLibraryVersion();
    tiff = tiff.substr(0, tiff.find('\n'));
    std::printf("kvpre %s\nKVPRE32 library ABI %s\n%s\nlibpng %s\n", KVPRE_VERSION, KVPRE_ABI_VERSION,
                tiff.c_str(), kvtool::PngLibraryVersion());
}

// Pages come one after another, mostly of one size: their bitmaps, the
// 300 dpi copies and the library's scratch are kept by the allocator for
// the next page instead of being handed back to the system and faulted in
// afresh (the kernel's share of a 200 dpi page was a sixth). Pages larger
// than the threshold still get memory of their own.
void KeepFreedMemoryForTheNextPage() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int main(int argc, char **argv) {
    KeepFreedMemoryForTheNextPage();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const kvtool::Options options = kvtool::ParseOptions(args);
        switch (options.command) {
            case kvtool::Command::Help:
                std::fputs(kvtool::HelpText(), stdout);
                return 0;
            case kvtool::Command::Version:
                PrintVersion();
                return 0;
            case kvtool::Command::Classify: {
                kvtool::Reporter reporter(options.quiet, options.verbose);
                return kvtool::RunClassify(options, reporter);
            }
            case kvtool::Command::Correct: {
                kvtool::RemoveTemporaryFilesOnSignals();
                kvtool::Reporter reporter(options.quiet, options.verbose);
                return kvtool::RunCorrect(options, reporter);
            }
        }
    } catch (const kvtool::UsageError &error) {
        std::fprintf(stderr, "kvpre: %s\nTry 'kvpre --help' for more information.\n",
                     kvtool::Escaped(error.what()).c_str());
        return 2;
    }
    return 2;
}

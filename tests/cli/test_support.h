// Helpers of the kvpre tests that share no code with the tool: running the
// binary, temporary folders, and TIFF / PNG / PBM files made and read with
// libtiff, zlib and libpng directly, so that a polarity or layout fault in
// the tool cannot hide behind the same fault in the test.
#ifndef KVPRE_TESTS_CLI_TEST_SUPPORT_H
#define KVPRE_TESTS_CLI_TEST_SUPPORT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

// A page as the tests see it: one byte per pixel, 1 is ink (black).
struct InkPage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> ink;
    double xdpi = 0.0;  // 0: no resolution
    double ydpi = 0.0;

    bool At(int x, int y) const {
        return ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] != 0;
    }
    void Set(int x, int y, bool value = true) {
        ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
            value ? 1 : 0;
    }
    bool operator==(const InkPage &other) const {
        return width == other.width && height == other.height && ink == other.ink;
    }
};

// gtest shows a differing page by size and ink count, not as raw bytes.
void PrintTo(const InkPage &page, std::ostream *out);

InkPage BlankPage(int width, int height);
// Text-like strokes and scattered specks, reproducible from the seed.
InkPage PatternPage(int width, int height, unsigned seed);
// Packed rows: MSB first, a set bit is ink; stride (width + 7) / 8.
std::vector<std::uint8_t> Pack(const InkPage &page);
InkPage Unpack(const std::vector<std::uint8_t> &bits, int width, int height);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Which binary to run: the shipped kvpre, or its test build, which alone
// obeys KVPRE_TEST_FAIL_WRITE.
enum class Build { Shipped, TestHooks };

// Limits of the child process, applied just before it starts.
struct Limits {
    std::uint64_t addressSpace = 0;  // bytes of RLIMIT_AS; 0: none
};

// Runs the kvpre binary with the arguments; stdin from the given bytes.
// env entries ("NAME=value") are added to the environment.
RunResult RunKvpre(const std::vector<std::string> &args, const std::string &input = "",
                   const std::vector<std::string> &env = {}, Build build = Build::Shipped,
                   const Limits &limits = {});

// Starts kvpre without waiting (stdin, stdout and stderr on /dev/null);
// WaitKvpre answers its status as RunResult::status does.
int StartKvpre(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
               Build build = Build::Shipped);
int WaitKvpre(int pid);

// A fresh folder, removed with its contents at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string Path(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    // The names in the folder, sorted (hidden ones included).
    std::vector<std::string> List() const;

  private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);

// TIFF with libtiff. compression is a libtiff COMPRESSION_* value;
// minIsBlack chooses the photometric.
struct TiffPageInfo {
    InkPage page;
    int compression = 0;
    int photometric = 0;
    int bitsPerSample = 0;
    int orientation = 0;  // the tag as stored (1 when absent)
};
// orientation: the Orientation tag to store; the pages are stored as given.
void WriteTiffDirect(const std::string &path, const std::vector<InkPage> &pages, int compression,
                     bool minIsBlack, int orientation = 1);
std::vector<TiffPageInfo> ReadTiffDirect(const std::string &path);
// An 8-bit grayscale TIFF (MinIsBlack) of the given samples.
void WriteGrayTiffDirect(const std::string &path, int width, int height,
                         const std::vector<std::uint8_t> &samples);

// PNG built chunk by chunk with zlib. colorType 0 gray, 2 RGB, 3 palette.
std::string MakePng(int width, int height, int bitDepth, int colorType,
                    const std::vector<std::vector<std::uint8_t>> &rows,
                    const std::vector<std::uint8_t> &palette = {}, std::uint32_t pixelsPerMetre = 0);
// A PNG read with libpng's simplified API as 8-bit RGB, whatever its type.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t *At(int x, int y) const {
        return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) *
                    3];
    }
};
RgbImage ReadPngRgb(const std::string &path);
// The PNG's header fields: bit depth and colour type; pHYs pixels per metre (0 if none).
struct PngHeader {
    int bitDepth = 0;
    int colorType = 0;
    std::uint32_t xppm = 0;
    std::uint32_t yppm = 0;
};
PngHeader ReadPngHeader(const std::string &path);

// P4 bytes of the pages, as netpbm writes them.
std::string MakePbm(const std::vector<InkPage> &pages);

}  // namespace kvtest

#endif

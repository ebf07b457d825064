/*
 * Runs the kvpre binary as a child process, and makes and reads the TIFF, PNG and PBM data that
 * the tests feed it or compare with. Pages travel as InkPage, and Pack turns one into the bit rows
 * that both the TIFF writer and MakePbm store. A run goes through Spawn, which puts the child's
 * standard streams on files, then WaitKvpre, and only then are the output files read. A file that
 * cannot be opened or a fork that fails throws std::runtime_error, so a broken set-up does not
 * pass for a result.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. The array ends with a null pointer, which stops
// the copy loop in Spawn.
extern char **environ;

namespace kvtest {

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of InkPage. It
// counts bytes equal to 1, the value Set stores for ink.
void PrintTo(const InkPage &page, std::ostream *out) {
    *out << page.width << " x " << page.height << " page with "
         << std::count(page.ink.begin(), page.ink.end(), 1) << " ink pixels";
}

InkPage BlankPage(int width, int height) {
    InkPage page;
    page.width = width;
    page.height = height;
    // Both factors are widened before the product, so a large page does not overflow int. Neither
    // may be negative, as the cast would make it huge.
    page.ink.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return page;
}

InkPage PatternPage(int width, int height, unsigned seed) {
    InkPage page = BlankPage(width, height);
    // The strokes take raw engine values with % because the standard fixes those, but not the
    // algorithms of its distributions. Adding, dropping or reordering a draw changes the pages of
    // existing seeds. Width and height must be at least 1 for the % below.
    std::mt19937 random(seed);
    // Strokes of 1 to 6 pixels in both directions, like letters of varied weight.
    for (int i = 0; i < width * height / 300 + 4; ++i) {
        const int x = static_cast<int>(random() % static_cast<unsigned>(width));
        const int y = static_cast<int>(random() % static_cast<unsigned>(height));
        const int thick = 1 + static_cast<int>(random() % 6);
        const int length = 3 + static_cast<int>(random() % 20);
        const bool across = random() % 2 == 0;
        for (int a = 0; a < length; ++a) {
            for (int b = 0; b < thick; ++b) {
                const int px = across ? x + a : x + b;
                const int py = across ? y + b : y + a;
                // A stroke starts inside the page and grows only right and down, so only the far
                // edges need a check; what passes them is cut off.
                if (px < width && py < height) page.Set(px, py);
            }
        }
    }
    // A 100 x 90 page gets 9000 / 500 + 2 = 20 specks, and the 2 keeps some on tiny pages. Specks
    // may fall on ink, so this is an upper bound.
    for (int i = 0; i < width * height / 500 + 2; ++i) {
        page.Set(static_cast<int>(random() % static_cast<unsigned>(width)),
                 static_cast<int>(random() % static_cast<unsigned>(height)));
    }
    return page;
}

std::vector<std::uint8_t> Pack(const InkPage &page) {
    // Rounds up to whole bytes: width 10 gives 17 / 8 = 2. The 6 bits left over in the second byte
    // stay 0.
    const std::size_t stride = static_cast<std::size_t>((page.width + 7) / 8);
    std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(page.height), 0);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            // Pixel 10 lands in byte 1 under the mask 0x80 >> 2 = 0x20.
            if (page.At(x, y))
                bits[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return bits;
}

// Inverse of Pack for the pixels; the resolution is not in the bits and stays 0. The buffer must
// hold stride * height bytes, since its size is not checked, and padding bits are ignored.
InkPage Unpack(const std::vector<std::uint8_t> &bits, int width, int height) {
    InkPage page = BlankPage(width, height);
    const std::size_t stride = static_cast<std::size_t>((width + 7) / 8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            page.Set(x, y,
                     (bits[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] &
                      (0x80 >> (x % 8))) != 0);
        }
    }
    return page;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kvpre-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    // A test may have taken write permission from the folder, and without it the entries could not
    // be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order, so tests could not compare the list without
    // sorting.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    // For an empty file this sets failbit on the string stream, as nothing was inserted. That
    // stream is not checked, so the result is simply an empty string.
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string &path) {
    struct stat info {};
    // lstat looks at the link itself, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

namespace {

// Starts the binary with the files as its standard streams. fork and
// exec rather than posix_spawn, for the limits; the child calls only what
// is safe after a fork of a threaded process.
pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &in,
            const std::string &out, const std::string &err, Build build, const Limits &limits) {
    // Everything that allocates happens before the fork: in the child, another thread's heap lock
    // could stay held for ever.
    const char *binary = build == Build::TestHooks ? KVPRE_HOOKED_BINARY : KVPRE_BINARY;
    std::vector<std::string> arguments = {binary};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers refer into the strings of arguments, which must not change or grow from here
    // until execve. The same holds for environment and envp.
    for (std::string &a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; ++e) {
        // Inherited test hooks are dropped (11 is the length of the prefix), so only the env
        // argument can switch one on.
        if (std::strncmp(*e, "KVPRE_TEST_", 11) != 0) environment.emplace_back(*e);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot run ") + binary);
    if (pid == 0) {
        const int fds[3] = {::open(in.c_str(), O_RDONLY),
                            ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                            ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        for (int i = 0; i < 3; ++i) {
            // _exit skips the exit handlers and stdio buffers copied from the parent. Status 126
            // marks a failed set-up and 127 a failed execve, as in shells.
            if (fds[i] < 0 || ::dup2(fds[i], i) < 0) ::_exit(126);
            // When open already returned the wanted number, dup2 changes nothing and closing would
            // lose the stream itself.
            if (fds[i] != i) ::close(fds[i]);
        }
        // The limit survives execve and is set in the child alone, so the test process keeps its
        // own.
        if (limits.addressSpace != 0) {
            const rlimit limit{limits.addressSpace, limits.addressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::execve(binary, argv.data(), envp.data());
        ::_exit(127);
    }
    // The caller owns the child and must pass the pid to WaitKvpre once, or it stays a zombie
    // after it ends.
    return pid;
}

}  // namespace

int WaitKvpre(int pid) {
    int status = 0;
    // waitpid fails with -1 when a signal interrupts it, hence the repeat. The pid must be a child
    // not yet waited for.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // Without further options waitpid reports only ended children, so one that did not exit was
    // killed: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int StartKvpre(const std::vector<std::string> &args, const std::vector<std::string> &env, Build build) {
    return Spawn(args, env, "/dev/null", "/dev/null", "/dev/null", build, {});
}

RunResult RunKvpre(const std::vector<std::string> &args, const std::string &input,
                   const std::vector<std::string> &env, Build build, const Limits &limits) {
    // Files rather than pipes let the child write any amount without blocking on a reader. The
    // folder lives until the results are copied out.
    TempDir io;
    WriteFile(io.Path("in"), input);
    const pid_t pid = Spawn(args, env, io.Path("in"), io.Path("out"), io.Path("err"), build, limits);
    RunResult result;
    // The wait comes before the reads, or the output could still be incomplete.
    result.status = WaitKvpre(pid);
    result.out = ReadFile(io.Path("out"));
    result.err = ReadFile(io.Path("err"));
    return result;
}

// libtiff prints its complaints; the tests look at results instead.
static void QuietTiff() {
    // The handlers are global to the process, so this also silences later libtiff calls made
    // elsewhere in the tests.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

void WriteTiffDirect(const std::string &path, const std::vector<InkPage> &pages, int compression,
                     bool minIsBlack, int orientation) {
    QuietTiff();
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("TIFFOpen " + path);
    for (const InkPage &page : pages) {
        // TIFFSetField is variadic and converts nothing, so each value must be passed in the type
        // libtiff reads for that tag; hence the casts.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(7));  // several strips
        // 1 is the TIFF default, so the tag is left out and files without it get covered too.
        if (orientation != 1) TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));
        if (page.xdpi > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xdpi);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.ydpi);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        std::vector<std::uint8_t> bits = Pack(page);
        const std::size_t stride = static_cast<std::size_t>((page.width + 7) / 8);
        for (int y = 0; y < page.height; ++y) {
            std::vector<std::uint8_t> row(
                bits.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride),
                bits.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y + 1) * stride));
            // Pack sets bits for ink, but under MinIsBlack 0 is black, so the row is inverted,
            // padding bits included: 0xE0 becomes 0x1F.
            if (minIsBlack) {
                for (std::uint8_t &b : row) b = static_cast<std::uint8_t>(~b);
            }
            TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
        }
        // Ends this page and starts an empty directory, which is why the loop sets each tag anew.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

void WriteGrayTiffDirect(const std::string &path, int width, int height,
                         const std::vector<std::uint8_t> &samples) {
    QuietTiff();
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("TIFFOpen " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    for (int y = 0; y < height; ++y) {
        // With width 5, row 2 takes samples 10 to 14; samples must hold width * height bytes.
        std::vector<std::uint8_t> row(samples.begin() + y * width, samples.begin() + (y + 1) * width);
        TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Closing writes the pending directory, so a single page needs no TIFFWriteDirectory.
    TIFFClose(tif);
}

std::vector<TiffPageInfo> ReadTiffDirect(const std::string &path) {
    QuietTiff();
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) throw std::runtime_error("TIFFOpen " + path);
    std::vector<TiffPageInfo> pages;
    // TIFFOpen has already loaded the first directory, so the loop moves on only after reading a
    // page.
    do {
        TiffPageInfo info;
        // libtiff writes through untyped pointers, so these widths must match the tags. A missing
        // tag leaves the 0.
        std::uint32_t width = 0, height = 0;
        std::uint16_t compression = 0, photometric = 0, bits = 0, unit = 0;
        float x = 0, y = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        info.compression = compression;
        info.photometric = photometric;
        info.bitsPerSample = bits;
        std::uint16_t orientation = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        info.orientation = orientation;
        info.page = BlankPage(static_cast<int>(width), static_cast<int>(height));
        // Only a resolution in inches is taken over; with another unit or a missing tag the page
        // keeps 0.
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) &&
            TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == RESUNIT_INCH) {
            info.page.xdpi = x;
            info.page.ydpi = y;
        }
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        for (std::uint32_t row = 0; row < height; ++row) {
            if (TIFFReadScanline(tif, line.data(), row, 0) < 0)
                throw std::runtime_error("TIFFReadScanline " + path);
            for (std::uint32_t col = 0; col < width; ++col) {
                // One bit per pixel is read whatever bitsPerSample says, so the page has meaning
                // only where that is 1.
                const bool one = (line[col / 8] & (0x80 >> (col % 8))) != 0;
                // MinIsWhite: 1 is black. MinIsBlack: 0 is black.
                info.page.Set(static_cast<int>(col), static_cast<int>(row),
                              photometric == PHOTOMETRIC_MINISBLACK ? !one : one);
            }
        }
        pages.push_back(std::move(info));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

namespace {

void PutU32(std::string &out, std::uint32_t value) {
    // Big-endian, as PNG wants it: 300 is written as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void PutChunk(std::string &out, const char *type, const std::string &data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    // The length above counts the data alone, while the CRC covers type and data, so those two are
    // joined first.
    const std::string body = std::string(type, 4) + data;
    out += body;
    PutU32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
}

std::uint32_t GetU32(const std::string &bytes, std::size_t at) {
    std::uint32_t value = 0;
    // The cast stops a char of 0x80 or more from being sign-extended over the higher bytes.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

}  // namespace

std::string MakePng(int width, int height, int bitDepth, int colorType,
                    const std::vector<std::vector<std::uint8_t>> &rows,
                    const std::vector<std::uint8_t> &palette, std::uint32_t pixelsPerMetre) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutU32(header, static_cast<std::uint32_t>(width));
    PutU32(header, static_cast<std::uint32_t>(height));
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colorType);
    // Compression method, filter method and interlace: deflate, the standard filters, no
    // interlacing.
    header += std::string(3, '\0');
    PutChunk(out, "IHDR", header);
    // The palette must come before IDAT, as must pHYs below.
    if (!palette.empty()) PutChunk(out, "PLTE", std::string(palette.begin(), palette.end()));
    if (pixelsPerMetre != 0) {
        std::string phys;
        PutU32(phys, pixelsPerMetre);
        PutU32(phys, pixelsPerMetre);
        // Unit 1 means the metre.
        phys += '\1';
        PutChunk(out, "pHYs", phys);
    }
    std::string raw;
    for (const auto &row : rows) {
        raw += '\0';  // filter: none
        raw.append(row.begin(), row.end());
    }
    // size is first the worst-case capacity, then compress sets it to the real length, and the
    // resize cuts off the unused tail.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", "");
    return out;
}

RgbImage ReadPngRgb(const std::string &path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("png_image " + path);
    // The format must be set between the two calls, since PNG_IMAGE_SIZE depends on it: 2 x 3
    // pixels need 18 bytes.
    image.format = PNG_FORMAT_RGB;
    RgbImage result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr))
        throw std::runtime_error("png_image " + path);
    return result;
}

PngHeader ReadPngHeader(const std::string &path) {
    const std::string bytes = ReadFile(path);
    PngHeader header;
    // Signature 8, chunk length 4, type 4, width 4 and height 4 put the bit depth at byte 24. at()
    // throws on a shorter file.
    header.bitDepth = static_cast<std::uint8_t>(bytes.at(24));
    header.colorType = static_cast<std::uint8_t>(bytes.at(25));
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint32_t length = GetU32(bytes, at);
        if (bytes.compare(at + 4, 4, "pHYs") == 0) {
            header.xppm = GetU32(bytes, at + 8);
            header.yppm = GetU32(bytes, at + 12);
        }
        // Length, type and CRC take 12 bytes beside the data: IHDR with 13 moves from 8 to 33.
        at += 12 + length;
    }
    return header;
}

std::string MakePbm(const std::vector<InkPage> &pages) {
    std::string out;
    for (const InkPage &page : pages) {
        out += "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
        // P4 also stores 1 as black, MSB first in padded rows, so Pack's bytes go in unchanged.
        const std::vector<std::uint8_t> bits = Pack(page);
        out.append(bits.begin(), bits.end());
    }
    return out;
}

}  // namespace kvtest

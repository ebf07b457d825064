// The helper of bench/kvpre_g4:
//   kvpre_g4_helper pages DIR COUNT [DPI]   writes COUNT one-page G4 TIFF
//       files of each kind of page into DIR/KIND/ (A4 at DPI, default 300:
//       the synthetic text page as generated, and made darker and lighter
//       with the library)
//   kvpre_g4_helper floor OUTDIR FILE...   the floor kvpre correct is
//       measured against: each file read, decoded and encoded again as G4
//       and written to OUTDIR, with the libtiff calls kvpre makes (a client
//       handle on the bytes in memory, a scanline at a time, the same tags)
//       and nothing else: rows are decoded straight into the page and
//       encoded straight from it, and each output flushed to disk before
//       it is renamed into place, as kvpre does.
//   kvpre_g4_helper time COMMAND ARG...   runs the command and prints its
//       wall time and its processor time (user + system), in microseconds
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "kvpre32.h"

// After the standard headers, which say whether this is glibc.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

[[noreturn]] void Die(const std::string &message) {
    std::fprintf(stderr, "kvpre_g4_helper: %s\n", message.c_str());
    std::exit(1);
}

struct MemoryFile {
    const std::uint8_t *data = nullptr;        // reading
    std::vector<std::uint8_t> *out = nullptr;  // writing
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
};

tmsize_t ReadProc(thandle_t handle, void *buffer, tmsize_t count) {
    auto *file = static_cast<MemoryFile *>(handle);
    const std::uint8_t *data = file->out != nullptr ? file->out->data() : file->data;
    if (data == nullptr || count < 0 || file->pos >= file->size) return 0;
    const std::uint64_t n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(count), file->size - file->pos);
    std::memcpy(buffer, data + file->pos, n);
    file->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void *buffer, tmsize_t count) {
    auto *file = static_cast<MemoryFile *>(handle);
    if (file->out == nullptr || count < 0) return -1;
    const std::uint64_t end = file->pos + static_cast<std::uint64_t>(count);
    if (end > file->out->size()) file->out->resize(end);
    std::memcpy(file->out->data() + file->pos, buffer, static_cast<std::size_t>(count));
    file->pos = end;
    file->size = std::max(file->size, end);
    return count;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto *file = static_cast<MemoryFile *>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->pos;
    if (whence == SEEK_END) base = file->size;
    file->pos = base + offset;
    if (file->out != nullptr && file->pos > file->out->size()) {
        file->out->resize(file->pos);
        file->size = file->pos;
    }
    return file->pos;
}

int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t handle) {
    return static_cast<MemoryFile *>(handle)->size;
}
int MapProc(thandle_t, tdata_t *, toff_t *) {
    return 0;
}
void UnmapProc(thandle_t, tdata_t, toff_t) {}

TIFF *Open(MemoryFile &file, const char *mode) {
    TIFF *tif = TIFFClientOpen("TIFF", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                               MapProc, UnmapProc);
    if (tif == nullptr) Die("cannot open a TIFF handle");
    return tif;
}

std::vector<std::uint8_t> ReadFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) Die("cannot open " + path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Die("cannot read " + path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

void WriteAll(int fd, const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Die("cannot write " + path);
        done += static_cast<std::size_t>(n);
    }
}

void WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot write " + path);
    WriteAll(fd, path, bytes);
    if (::close(fd) != 0) Die("cannot write " + path);
}

// The floor's output as kvpre puts its own: a file beside the target,
// flushed to disk before it is renamed into place, so that the target is
// only ever absent or whole. The least that keeps that promise; kvpre's
// checks (no file replaced without --force, the temporary's name kept for
// signals) are its own work.
void WriteFileDurably(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    const std::size_t slash = path.find_last_of('/');
    const std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".floor";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot write " + temporary);
    WriteAll(fd, temporary, bytes);
    if (::fsync(fd) != 0 || ::close(fd) != 0) Die("cannot write " + temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) Die("cannot write " + path);
}

// A 1-bit page encoded as one G4 strip with the tags kvpre writes. It is
// MinIsWhite (a set bit is ink, as in the library): the pages of this
// helper are stored so, and the floor keeps no other photometric.
std::vector<std::uint8_t> EncodeG4(const std::uint8_t *bits, std::uint32_t width, std::uint32_t height,
                                   std::size_t stride, float xdpi, float ydpi) {
    std::vector<std::uint8_t> out;
    MemoryFile file;
    file.out = &out;
    TIFF *tif = Open(file, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    if (xdpi > 0.0f && ydpi > 0.0f) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, xdpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, ydpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "kvpre");
    for (std::uint32_t y = 0; y < height; ++y) {
        // The G4 coder keeps its own copy of the reference row: the page's
        // row is handed over as it is.
        if (TIFFWriteScanline(tif, const_cast<std::uint8_t *>(bits + y * stride), y, 0) < 0)
            Die("cannot encode");
    }
    if (!TIFFWriteDirectory(tif)) Die("cannot encode");
    TIFFClose(tif);
    out.resize(file.size);
    return out;
}

void Floor(const std::string &outDir, const std::string &path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    MemoryFile in;
    in.data = bytes.data();
    in.size = bytes.size();
    TIFF *tif = Open(in, "r");
    std::uint32_t width = 0, height = 0;
    float xdpi = 0.0f, ydpi = 0.0f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xdpi);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &ydpi);
    const std::size_t stride = (width + 7) / 8;
    if (static_cast<std::size_t>(TIFFScanlineSize(tif)) != stride) Die(path + ": not a 1-bit page");
    // Every byte is decoded into: no need to clear the page first.
    std::unique_ptr<std::uint8_t[]> bits(new std::uint8_t[stride * height]);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, bits.get() + y * stride, y, 0) < 0) Die(path + ": cannot decode");
    }
    TIFFClose(tif);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    WriteFileDurably(outDir + "/" + name, EncodeG4(bits.get(), width, height, stride, xdpi, ydpi));
}

// The synthetic text page at dpi. Its glyphs are drawn at multiples of 300
// dpi only: other resolutions get the 600 dpi page resampled by area (a
// pixel is ink when ink covers at least half of it), the same strokes on
// paper.
kvpre::bench::BenchPage TextPageAt(int dpi) {
    using kvpre::bench::BenchPage;
    if (dpi % 300 == 0) return kvpre::bench::TextPage(dpi);
    const BenchPage fine = kvpre::bench::TextPage(600);
    BenchPage page;
    page.name = "text" + std::to_string(dpi);
    page.width = static_cast<int>(static_cast<long long>(fine.width) * dpi / 600);
    page.height = static_cast<int>(static_cast<long long>(fine.height) * dpi / 600);
    page.rowBytes = (page.width + 7) / 8;
    page.pristine.assign(static_cast<std::size_t>(page.rowBytes) * page.height, 0);
    // In units of 1 / (600 * dpi) inch: a fine pixel is dpi long, a pixel
    // of the page 600.
    const auto overlap = [dpi](int t, int s) {
        const long long lo = std::max<long long>(600LL * t, static_cast<long long>(dpi) * s);
        const long long hi = std::min<long long>(600LL * (t + 1), static_cast<long long>(dpi) * (s + 1));
        return hi > lo ? hi - lo : 0;
    };
    for (int y = 0; y < page.height; ++y) {
        const int y0 = static_cast<int>(600LL * y / dpi);
        for (int x = 0; x < page.width; ++x) {
            const int x0 = static_cast<int>(600LL * x / dpi);
            long long covered = 0;
            for (int sy = y0; sy < fine.height && overlap(y, sy) > 0; ++sy)
                for (int sx = x0; sx < fine.width && overlap(x, sx) > 0; ++sx)
                    if ((fine.pristine[static_cast<std::size_t>(sy) * fine.rowBytes + sx / 8] >>
                         (7 - sx % 8)) &
                        1)
                        covered += overlap(y, sy) * overlap(x, sx);
            if (2 * covered >= 600LL * 600)
                page.pristine[static_cast<std::size_t>(y) * page.rowBytes + x / 8] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    page.pixels = page.pristine;
    for (int y = 0; y < page.height; ++y)
        page.rows.push_back(page.pixels.data() + static_cast<std::size_t>(y) * page.rowBytes);
    page.whole = {Region{0, 0, page.width, page.height}};
    return page;
}

void MakePages(const std::string &dir, int count, int dpi) {
    using kvpre::bench::BenchPage;
    BenchPage text = TextPageAt(dpi);
    // As generated the page is class 2 at 300 dpi (measured, left as it
    // is). Darker: thickened with the 3 x 2 block of class 0, so that kvpre
    // finds it thick and thins it; lighter: thinned as class 3, so that
    // kvpre finds it very thin and thickens it. At other resolutions the
    // same corrections, whatever kvpre then finds.
    struct Kind {
        const char *name;
        std::int32_t correction;  // -1: as generated
    } kinds[] = {{"text", -1}, {"dark", StrokeVeryThin}, {"light", StrokeThick}};
    for (const Kind &kind : kinds) {
        text.Restore();
        if (kind.correction >= 0) PreProcess(text.Use(text.whole), kind.correction);
        const std::string folder = dir + "/" + kind.name;
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) Die("cannot make " + folder);
        const std::vector<std::uint8_t> file =
            EncodeG4(text.pixels.data(), static_cast<std::uint32_t>(text.width),
                     static_cast<std::uint32_t>(text.height), static_cast<std::size_t>(text.rowBytes),
                     static_cast<float>(dpi), static_cast<float>(dpi));
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/page%03d.tif", i + 1);
            WriteFile(folder + name, file);
        }
    }
}

long long Microseconds(const timeval &t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

int Time(char **command) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Die("cannot start a process");
    if (pid == 0) {
        ::execv(command[0], command);
        std::fprintf(stderr, "kvpre_g4_helper: cannot run %s\n", command[0]);
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) Die("lost the process");
    const auto wall =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(std::string(command[0]) + " failed");
    std::printf("%lld %lld\n", static_cast<long long>(wall),
                Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
    // The allocator settings kvpre makes for itself (tools/kvpre/main.cpp):
    // freed pages kept for the next file, in the floor too.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "pages") {
        const int dpi = args.size() == 4 ? std::atoi(args[3].c_str()) : 300;
        if (dpi < 50 || dpi > 1200) Die("a resolution from 50 to 1200 dpi");
        MakePages(args[1], std::atoi(args[2].c_str()), dpi);
        return 0;
    }
    if (args.size() >= 3 && args[0] == "floor") {
        for (std::size_t i = 2; i < args.size(); ++i) Floor(args[1], args[i]);
        return 0;
    }
    if (args.size() >= 2 && args[0] == "time") return Time(argv + 2);
    std::fputs("usage: kvpre_g4_helper pages DIR COUNT [DPI] | floor OUTDIR FILE... | time COMMAND ARG...\n",
               stderr);
    return 2;
}

// Files whose headers claim pages far larger than their data: each must
// be refused with its own reason by a kvpre whose address space is capped
// far below what the claimed page would take, alone and four at a time.
// A refusal that came from running out of memory would say so instead.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVPRE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KVPRE_TEST_SANITIZED 1
#endif
#endif

namespace {

// The claimed page: 80000 x 100000 pixels, 1 GB of bitmap.
constexpr std::uint32_t kWidth = 80000;
constexpr std::uint32_t kHeight = 100000;

// Room for the binary, its libraries, four threads' stacks and four A4
// pages at once (kvpre needs under 48 MB for that): a sixteenth of the
// claimed bitmap.
constexpr std::uint64_t kAddressSpace = std::uint64_t{64} << 20;

void PutLittle(std::string &out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A one-strip bilevel TIFF written by hand: its strip byte count claims
// the whole page, the data that follows is `data`.
std::string LyingTiff(int compression, const std::string &data) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::uint32_t dataOffset = 8;
    const std::vector<Entry> entries = {
        {TIFFTAG_IMAGEWIDTH, TIFF_LONG, kWidth},
        {TIFFTAG_IMAGELENGTH, TIFF_LONG, kHeight},
        {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1},
        {TIFFTAG_COMPRESSION, TIFF_SHORT, static_cast<std::uint32_t>(compression)},
        {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE},
        {TIFFTAG_STRIPOFFSETS, TIFF_LONG, dataOffset},
        {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
        {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, kHeight},
        {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, kWidth / 8 * kHeight},
    };
    std::string out = "II*";
    out += '\0';
    PutLittle(out, dataOffset + data.size(), 4);  // the directory follows the data
    out += data;
    PutLittle(out, entries.size(), 2);
    for (const Entry &e : entries) {
        PutLittle(out, e.tag, 2);
        PutLittle(out, e.type, 2);
        PutLittle(out, 1, 4);
        PutLittle(out, e.value, 4);
    }
    PutLittle(out, 0, 4);
    return out;
}

std::string Noise(std::size_t size) {
    std::mt19937 random(5);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

struct LyingFile {
    const char *name;
    std::string bytes;
    const char *reason;  // the start of the one-line message
};

std::vector<LyingFile> LyingFiles() {
    const std::string size = std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    std::vector<std::vector<std::uint8_t>> rows(3, std::vector<std::uint8_t>(kWidth / 8, 0xF0));
    return {
        {"p4.pbm", "P4\n" + size + std::string(1000, '\x55'), "truncated PBM: 1000 of 1000000000 bytes"},
        {"p1.pbm", "P1\n" + size + "1 0 1", "truncated PBM: 5 bytes left for 8000000000 pixels"},
        {"png.png", kvtest::MakePng(static_cast<int>(kWidth), static_cast<int>(kHeight), 1, 0, rows),
         "corrupt or truncated PNG: its 80000 x 100000 pixels cannot fit"},
        // Enough bytes (after its end) for deflate to fill 80000 x 10000
        // pixels, but three rows of data: the rows it has, and no more.
        {"png-short.png",
         kvtest::MakePng(static_cast<int>(kWidth), static_cast<int>(kHeight / 10), 1, 0, rows) +
             std::string(100000, '\0'),
         "corrupt or truncated PNG"},
        {"none.tif", LyingTiff(COMPRESSION_NONE, Noise(18000)),
         "corrupt or truncated TIFF (page 1): its 80000 x 100000 pixels cannot fit"},
        {"packbits.tif", LyingTiff(COMPRESSION_PACKBITS, Noise(18000)),
         "corrupt or truncated TIFF (page 1): its 80000 x 100000 pixels cannot fit"},
        {"g4.tif", LyingTiff(COMPRESSION_CCITTFAX4, Noise(18000)), "corrupt or truncated TIFF (page 1"},
        {"deflate.tif", LyingTiff(COMPRESSION_ADOBE_DEFLATE, Noise(18000)),
         "corrupt or truncated TIFF (page 1): its 80000 x 100000 pixels cannot fit"},
    };
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class LyingHeaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const LyingFile &file : LyingFiles()) kvtest::WriteFile(dir.Path(file.name), file.bytes);
        const std::string a4 = kvtest::MakePbm({kvtest::PatternPage(2480, 3508, 3)});  // 300 dpi
        for (const char *name : {"real.pbm", "real2.pbm", "real3.pbm", "real4.pbm"})
            kvtest::WriteFile(dir.Path(name), a4);
    }
    // glibc gives every thread an arena of 64 MB of address space that it
    // mostly never touches; with one arena the limit measures what is used.
    kvtest::RunResult Run(const std::vector<std::string> &args) {
#ifdef KVPRE_TEST_SANITIZED
        // A sanitizer's shadow memory does not fit under the limit: the
        // readers still meet the lying files, only the limit is not set.
        return kvtest::RunKvpre(args);
#else
        return kvtest::RunKvpre(args, "", {"MALLOC_ARENA_MAX=1"}, kvtest::Build::Shipped, {kAddressSpace});
#endif
    }
    kvtest::TempDir dir;
};

TEST_F(LyingHeaderTest, EachIsRefusedForItsDataUnderTheLimit) {
    // The limit leaves room for real work: four A4 pages on four threads.
    const auto real = Run({"correct", "--jobs", "4", "--out-dir", dir.Path("ok"), dir.Path("real.pbm"),
                           dir.Path("real2.pbm"), dir.Path("real3.pbm"), dir.Path("real4.pbm")});
    ASSERT_EQ(real.status, 0) << real.err;

    for (const LyingFile &file : LyingFiles()) {
        SCOPED_TRACE(file.name);
        for (const char *command : {"classify", "correct"}) {
            std::vector<std::string> args = {command, dir.Path(file.name)};
            if (std::string(command) == "correct") args.insert(args.end(), {"-o", dir.Path("x.pbm")});
            const auto run = Run(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.rfind("kvpre: " + dir.Path(file.name) + ": " + file.reason, 0), 0u) << run.err;
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        }
    }
    EXPECT_FALSE(kvtest::Exists(dir.Path("x.pbm")));
}

TEST_F(LyingHeaderTest, FourAtOnceWithJobsFour) {
    const std::vector<LyingFile> files = LyingFiles();
    std::vector<std::string> args = {"correct", "--jobs", "4", "--out-dir", dir.Path("out")};
    for (const LyingFile &file : files) args.push_back(dir.Path(file.name));
    args.push_back(dir.Path("real.pbm"));
    const auto run = Run(args);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), files.size()) << run.err;
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(lines[i].rfind("kvpre: " + dir.Path(files[i].name) + ": " + files[i].reason, 0), 0u)
            << lines[i];
    EXPECT_EQ(dir.List().size(), files.size() + 5);  // the inputs and out/
    EXPECT_TRUE(kvtest::Exists(dir.Path("out/real.pbm")));
}

// The limit on pixels is a setting: the same real page is refused below it.
TEST_F(LyingHeaderTest, MaxPixelsIsASetting) {
    auto run = Run({"classify", "--max-pixels", "8699839", dir.Path("real.pbm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err,
        "kvpre: " + dir.Path("real.pbm") +
            ": page size 2480 x 3508 is above the limit of 8699839 pixels (--max-pixels N raises it)\n");
    run = Run({"classify", "--max-pixels", "8699840", dir.Path("real.pbm")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kvtest::RunKvpre({"classify", "--max-pixels", "0", dir.Path("real.pbm")}).status, 2);
}

}  // namespace

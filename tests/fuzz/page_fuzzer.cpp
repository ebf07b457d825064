// libFuzzer target: ImageType and PreProcess on pages built from the input.
//
// Every row is its own allocation, exactly as long as the bytes the regions
// of that row touch, so AddressSanitizer sees any byte read or written past
// either end. Bytes inside a row that a call has no business with (gaps
// between regions, spans of regions too small to correct, bytes outside the
// scan spans while measuring) are poisoned for the duration of the call; the
// poisoning is as exact as the sanitizer's 8-byte shadow allows, and the
// unchanged-bytes checks below cover what it cannot.
//
// Input, read front to back (missing bytes read as 0):
//   flags       bit 0 skipAnalysis; bit 1 correct with the class ImageType
//               answered; bits 2-3 == 3: a broken record (see BrokenRecord)
//   height      1 + byte % 64 rows
//   width       1 + byte % 40 bytes per row (the pages' widest extent)
//   class       byte < 0xF0: byte % 8 - 1 (-1 to 6); else the next 4 bytes
//   failAt      odd byte: the allocation 1 + byte / 2 of one more call fails
//   regions     byte % 9, each a kind byte and its coordinates (MakeRegion)
//   pixels      the rest, repeated over the rows' bytes (0 when empty)
//
// Invariants checked: neither function writes the record or the region
// list; ImageType answers 0 to 4 (2 with skipAnalysis) and changes
// nothing; PreProcess answers 1 and changes no byte outside the byte spans
// of the regions it corrects (none for classes other than 0, 1, 3, 4); two
// calls on copies give the same bytes; with one allocation made to fail,
// the call answers 0 and leaves the page as correcting some prefix of the
// regions does, or answers 1 and leaves the full result.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/scratch.h"
#include "kvpre32.h"

namespace {

constexpr int kMaxRows = 64;
constexpr int kMaxRowBytes = 40;
constexpr int kMaxRegions = 8;

// Stops the run with a report libFuzzer records as a crash.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

class Input {
  public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::int32_t I32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return static_cast<std::int32_t>(value);
    }
    // Whatever is left, for the pixels.
    const std::uint8_t *Rest() const { return data_ + pos_; }
    std::size_t RestSize() const { return size_ - pos_; }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

bool NonNegative(const Region &r) {
    return r.left >= 0 && r.top >= 0 && r.right >= 0 && r.bottom >= 0;
}

bool Correctable(const Region &r) {
    return NonNegative(r) && static_cast<std::int64_t>(r.right) - r.left > 8 &&
           static_cast<std::int64_t>(r.bottom) - r.top > 8;
}

// Bytes [first, end) of a row.
struct Span {
    std::int64_t first;
    std::int64_t end;
};

Span ByteSpanOf(const Region &r) {
    if (r.right <= r.left) return {0, 0};
    return {r.left / 8, (static_cast<std::int64_t>(r.right) + 7) / 8};
}

Span ScanSpanOf(const Region &r) {
    if ((r.right >> 3) <= (r.left >> 3)) return {0, 0};
    return {r.left >> 3, r.right >> 3};
}

// A region of one of eight kinds, within a page of the given size wherever
// its coordinates are non-negative and it names any row and byte at all.
Region MakeRegion(Input &in, int height, int rowBytes) {
    const int pixels = 8 * rowBytes;
    const std::uint8_t kind = in.Byte() % 8;
    Region r{};
    switch (kind) {
        case 0:
        case 1:
        case 2: {  // anywhere in the page, any size
            r.left = in.U16() % pixels;
            r.right = r.left + in.U16() % (pixels - r.left + 1);
            r.top = in.Byte() % height;
            r.bottom = r.top + in.Byte() % (height - r.top + 1);
            break;
        }
        case 3: {  // tiny: up to 9 by 9, around the size limit
            r.left = in.U16() % pixels;
            r.right = std::min(pixels, r.left + in.Byte() % 10);
            r.top = in.Byte() % height;
            r.bottom = std::min(height, r.top + in.Byte() % 10);
            break;
        }
        case 4: {  // nearly the whole page
            const std::uint8_t margins = in.Byte();
            r.left = margins % 8;
            r.right = std::max(r.left, pixels - (margins >> 3) % 8);
            r.top = (margins >> 6) % height;
            r.bottom = height;
            break;
        }
        case 5: {  // right before left, on existing rows; left may be huge
            const std::uint8_t choice = in.Byte();
            r.left = choice & 1 ? std::max(1, in.I32() & INT_MAX) : 1 + in.U16() % pixels;
            r.right = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.I32()) %
                                                static_cast<std::uint32_t>(r.left));
            r.top = in.Byte() % height;
            r.bottom = r.top + in.Byte() % (height - r.top + 1);
            break;
        }
        case 6: {  // bottom at or above top: no rows; columns anywhere, up to
                   // 64 Ki wide (the measurement walks the columns of a region
                   // even when it has no rows, which takes seconds at 2^31)
            r.top = in.I32() & INT_MAX;
            r.bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.I32()) %
                                                 (static_cast<std::uint32_t>(r.top) + 1));
            r.left = in.I32() & INT_MAX;
            r.right = static_cast<std::int32_t>(
                std::min<std::int64_t>(INT_MAX, static_cast<std::int64_t>(r.left) + in.U16()));
            if (in.Byte() & 1) std::swap(r.left, r.right);
            break;
        }
        default: {  // at least one negative coordinate, the others anything
            r.left = in.I32();
            r.top = in.I32();
            r.right = in.I32();
            r.bottom = in.I32();
            std::int32_t *coordinate[] = {&r.left, &r.top, &r.right, &r.bottom};
            *coordinate[in.Byte() % 4] |= INT_MIN;
            break;
        }
    }
    return r;
}

// Rows allocated one by one: row y holds bytes first[y] .. end[y] - 1 of
// pixel row y, and table[y] points where byte 0 of the row would be.
struct Page {
    std::vector<std::int64_t> first;
    std::vector<std::int64_t> end;
    std::vector<std::unique_ptr<std::uint8_t[]>> bytes;
    std::unique_ptr<std::uint8_t *[]> table;
    std::unique_ptr<Region[]> regions;
    PageImage image{};

    int Height() const { return static_cast<int>(bytes.size()); }
    std::int64_t Length(int y) const { return end[y] - first[y]; }
};

void Link(Page &page, std::int32_t regionCount, std::uint32_t skipAnalysis) {
    page.table.reset(new std::uint8_t *[page.bytes.size()]);
    for (int y = 0; y < page.Height(); ++y) {
        // The row's first allocated byte is byte first[y] of the row.
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(page.bytes[y].get());
        page.table[y] = reinterpret_cast<std::uint8_t *>(start - static_cast<std::uintptr_t>(page.first[y]));
    }
    page.image = PageImage{0xDEADBEEFu,        0xFEEDFACEu, page.table.get(), regionCount,
                           page.regions.get(), 0xCAFEF00Du, skipAnalysis};
}

Page Copy(const Page &source) {
    Page page;
    page.first = source.first;
    page.end = source.end;
    for (int y = 0; y < source.Height(); ++y) {
        page.bytes.emplace_back(new std::uint8_t[source.Length(y)]);
        std::memcpy(page.bytes[y].get(), source.bytes[y].get(), source.Length(y));
    }
    const std::int32_t count = std::max(source.image.regionCount, 0);
    if (source.regions) {
        page.regions.reset(new Region[count]);
        std::copy(source.regions.get(), source.regions.get() + count, page.regions.get());
    }
    Link(page, source.image.regionCount, source.image.skipAnalysis);
    return page;
}

// The record and the region list as Link left them: the library writes
// only into pixel rows.
bool RecordIntact(const Page &page, const std::vector<Region> &regions, std::int32_t regionCount) {
    const PageImage &image = page.image;
    if (image.hostField0 != 0xDEADBEEFu || image.hostField1 != 0xFEEDFACEu || image.hostField2 != 0xCAFEF00Du)
        return false;
    if (image.rows != page.table.get() || image.regions != page.regions.get() ||
        image.regionCount != regionCount)
        return false;
    for (int y = 0; y < page.Height(); ++y) {
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(page.bytes[y].get());
        if (reinterpret_cast<std::uintptr_t>(page.table[y]) !=
            start - static_cast<std::uintptr_t>(page.first[y]))
            return false;
    }
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region &r = page.regions[i];
        if (r.left != regions[i].left || r.top != regions[i].top || r.right != regions[i].right ||
            r.bottom != regions[i].bottom)
            return false;
    }
    return true;
}

bool SameBytes(const Page &a, const Page &b) {
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.bytes[y].get(), b.bytes[y].get(), a.Length(y)) != 0) return false;
    return true;
}

// Per row, which allocated bytes a call may touch.
using Coverage = std::vector<std::vector<bool>>;

template <typename Which>
Coverage Cover(const Page &page, const std::vector<Region> &regions, Which spanOf) {
    Coverage covered(page.Height());
    for (int y = 0; y < page.Height(); ++y) covered[y].assign(page.Length(y), false);
    for (const Region &r : regions) {
        const Span span = spanOf(r);
        if (span.end <= span.first) continue;
        for (std::int64_t y = r.top; y < r.bottom; ++y)
            for (std::int64_t b = span.first; b < span.end; ++b) covered[y][b - page.first[y]] = true;
    }
    return covered;
}

void PoisonUncovered(const Page &page, const Coverage &covered) {
    // One call per stretch of uncovered bytes: the sanitizer poisons the
    // part of a stretch it can represent and leaves the rest accessible.
    for (int y = 0; y < page.Height(); ++y) {
        const std::int64_t length = page.Length(y);
        for (std::int64_t b = 0; b < length;) {
            if (covered[y][b]) {
                ++b;
                continue;
            }
            std::int64_t end = b;
            while (end < length && !covered[y][end]) ++end;
            ASAN_POISON_MEMORY_REGION(page.bytes[y].get() + b, end - b);
            b = end;
        }
    }
}

void Unpoison(const Page &page) {
    for (int y = 0; y < page.Height(); ++y) ASAN_UNPOISON_MEMORY_REGION(page.bytes[y].get(), page.Length(y));
}

bool UncoveredUnchanged(const Page &before, const Page &after, const Coverage &covered) {
    for (int y = 0; y < before.Height(); ++y)
        for (std::int64_t b = 0; b < before.Length(y); ++b)
            if (!covered[y][b] && before.bytes[y][b] != after.bytes[y][b]) return false;
    return true;
}

std::int32_t MeasureGuarded(Page &page, const Coverage &scanned) {
    PoisonUncovered(page, scanned);
    const std::int32_t type = ImageType(&page.image);
    Unpoison(page);
    return type;
}

std::int32_t CorrectGuarded(Page &page, const Coverage &corrected, std::int32_t type) {
    PoisonUncovered(page, corrected);
    const std::int32_t result = PreProcess(&page.image, type);
    Unpoison(page);
    return result;
}

// Null pointers and negative counts: answered from the record alone.
void BrokenRecord(Input &in, Page &page, std::int32_t type) {
    const Page before = Copy(page);
    const std::uint8_t mode = in.Byte() % 4;
    if (mode == 0) {
        FUZZ_CHECK(ImageType(nullptr) == StrokeNormal);
        FUZZ_CHECK(PreProcess(nullptr, type) == 0);
        return;
    }
    if (mode == 3) {
        page.image.regionCount = in.I32() | INT_MIN;
        FUZZ_CHECK(ImageType(&page.image) == (page.image.skipAnalysis ? StrokeNormal : StrokeVeryThin));
        FUZZ_CHECK(PreProcess(&page.image, type) == 1);
    } else {
        page.image.regionCount = 1 + (in.Byte() & 0x7F);
        if (mode == 1)
            page.image.rows = nullptr;
        else
            page.image.regions = nullptr;
        FUZZ_CHECK(ImageType(&page.image) == StrokeNormal);
        FUZZ_CHECK(PreProcess(&page.image, type) == 0);
    }
    FUZZ_CHECK(SameBytes(before, page));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t flags = in.Byte();
    const int height = 1 + in.Byte() % kMaxRows;
    const int rowBytes = 1 + in.Byte() % kMaxRowBytes;
    const std::uint8_t classByte = in.Byte();
    std::int32_t type = classByte < 0xF0 ? classByte % 8 - 1 : in.I32();
    const std::uint8_t failByte = in.Byte();
    const long failAt = failByte & 1 ? 1 + failByte / 2 : 0;
    const int regionCount = in.Byte() % (kMaxRegions + 1);
    std::vector<Region> regions;
    for (int i = 0; i < regionCount; ++i) regions.push_back(MakeRegion(in, height, rowBytes));

    // Each row spans the bytes that the regions naming it touch.
    Page original;
    original.first.assign(height, 0);
    original.end.assign(height, 0);
    std::vector<bool> used(height, false);
    for (const Region &r : regions) {
        if (!NonNegative(r)) continue;
        const Span span = ByteSpanOf(r);
        if (span.end <= span.first) continue;
        for (std::int64_t y = r.top; y < r.bottom; ++y) {
            original.first[y] = used[y] ? std::min(original.first[y], span.first) : span.first;
            original.end[y] = used[y] ? std::max(original.end[y], span.end) : span.end;
            used[y] = true;
        }
    }
    const std::uint8_t *pixels = in.Rest();
    const std::size_t pixelCount = in.RestSize();
    std::size_t next = 0;
    for (int y = 0; y < height; ++y) {
        original.bytes.emplace_back(new std::uint8_t[original.Length(y)]);
        for (std::int64_t b = 0; b < original.Length(y); ++b)
            original.bytes[y][b] = pixelCount ? pixels[next++ % pixelCount] : 0;
    }
    if (!regions.empty()) {
        original.regions.reset(new Region[regions.size()]);
        std::copy(regions.begin(), regions.end(), original.regions.get());
    }
    Link(original, regionCount, flags & 1);

    if ((flags >> 2 & 3) == 3) {
        BrokenRecord(in, original, type);
        return 0;
    }

    const Coverage scanned = Cover(original, regions, [](const Region &r) {
        return NonNegative(r) ? ScanSpanOf(r) : Span{0, 0};
    });

    Page measured = Copy(original);
    const std::int32_t answer = MeasureGuarded(measured, scanned);
    FUZZ_CHECK(answer >= StrokeVeryThin && answer <= StrokeVeryThick);
    if (flags & 1) FUZZ_CHECK(answer == StrokeNormal);
    FUZZ_CHECK(SameBytes(original, measured));
    FUZZ_CHECK(RecordIntact(measured, regions, regionCount));
    FUZZ_CHECK(MeasureGuarded(measured, scanned) == answer);
    if (flags & 2) type = answer;

    std::vector<Region> correctable;
    const bool corrects = type == 0 || type == 1 || type == 3 || type == 4;
    for (const Region &r : regions)
        if (corrects && Correctable(r)) correctable.push_back(r);
    const Coverage corrected = Cover(original, correctable, [](const Region &r) { return ByteSpanOf(r); });

    Page first = Copy(original);
    FUZZ_CHECK(CorrectGuarded(first, corrected, type) == 1);
    FUZZ_CHECK(UncoveredUnchanged(original, first, corrected));
    Page second = Copy(original);
    FUZZ_CHECK(CorrectGuarded(second, corrected, type) == 1);
    FUZZ_CHECK(SameBytes(first, second));
    FUZZ_CHECK(RecordIntact(first, regions, regionCount));

    if (failAt != 0) {
        Page failing = Copy(original);
        kvpre::testing::SetAllocationFailure(failAt);
        const std::int32_t result = CorrectGuarded(failing, corrected, type);
        kvpre::testing::SetAllocationFailure(0);
        FUZZ_CHECK(result == 0 || result == 1);
        if (result == 1) {
            FUZZ_CHECK(SameBytes(first, failing));
        } else {
            // Some first regions corrected, the others untouched (none
            // corrected when the call's element could not be obtained);
            // the unit tests pin down which prefix each allocation leaves.
            bool prefix = false;
            for (int count = 0; count < std::max(regionCount, 1) && !prefix; ++count) {
                Page partial = Copy(original);
                partial.image.regionCount = count;
                FUZZ_CHECK(PreProcess(&partial.image, type) == 1);
                prefix = SameBytes(partial, failing);
            }
            FUZZ_CHECK(prefix);
        }
    }
    return 0;
}

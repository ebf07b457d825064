// libFuzzer target: ImageType and PreProcess on pages built from the input,
// and the fast path against the plain one on the same pages.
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
//               answered; bits 2-3 == 3: a broken record (see BrokenRecord);
//               bit 4: a page of many regions (the sizes in brackets)
//   height      1 + byte % 64 rows [1 + u16 % 1024]
//   width       1 + byte % 40 bytes per row [1 + u16 % 256], the pages'
//               widest extent
//   class       byte < 0xF0: byte % 8 - 1 (-1 to 6); else the next 4 bytes
//   failAt      odd byte: the allocation 1 + byte / 2 of one more call fails
//   regions     byte % 9 regions, each a kind byte and its coordinates
//               (MakeRegion) [byte % 65 entries, each a kind byte and its
//               coordinates (AddRegions): the kinds above, and regions
//               beside or below the ones before, grids, overlaps and
//               repeats; up to 160 regions and 24 KiB of spans in all]
//   pixels      the rest, repeated over the rows' bytes (0 when empty)
//
// Invariants checked: neither function writes the record or the region
// list; ImageType answers 0 to 4 (2 with skipAnalysis) and changes
// nothing; PreProcess answers 1 and changes no byte outside the byte spans
// of the regions it corrects (none for classes other than 0, 1, 3, 4); two
// calls on copies give the same bytes; the fast and the plain path answer
// the same class from the same averages and write the same bytes; with one
// allocation made to fail, the call answers 0 and leaves the page as
// correcting some prefix of the regions does (the fast path: none of
// them), or answers 1 and leaves the full result.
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

#include "classify/classifier.h"
#include "common/scratch.h"
#include "fast/driver.h"
#include "fast/run_stat.h"
#include "interface/preprocess.h"
#include "kvpre32.h"

namespace {

constexpr int kMaxRows = 64;
constexpr int kMaxRowBytes = 40;
constexpr int kMaxRegions = 8;
// Pages of many regions: rows for more than 64 rows of regions of 9 rows
// stacked, bytes for stacked rows of regions past 2048 bytes of spans,
// regions for two such stacks one after the other; and few enough bytes in
// the regions' spans that the plain path keeps a run within about 50 ms
// (the heaviest seed, in CI's build).
constexpr int kLayoutRows = 1024;
constexpr int kLayoutRowBytes = 256;
constexpr int kLayoutEntries = 64;
constexpr std::size_t kLayoutRegions = 160;
constexpr std::int64_t kLayoutSpanBytes = 24 * 1024;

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
Region MakeRegionOfKind(std::uint8_t kind, Input &in, int height, int rowBytes) {
    const int pixels = 8 * rowBytes;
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

Region MakeRegion(Input &in, int height, int rowBytes) {
    const std::uint8_t kind = in.Byte() % 8;
    return MakeRegionOfKind(kind, in, height, rowBytes);
}

// Whether the region has rows and bytes, all of them on the page.
bool OnPage(const Region &r, int height, int pixels) {
    return NonNegative(r) && r.left < r.right && r.top < r.bottom && r.right <= pixels && r.bottom <= height;
}

// Where the last row of regions of the list starts: the regions at its end
// in the rows of the last one.
std::size_t RowStart(const std::vector<Region> &regions) {
    std::size_t i = regions.size();
    while (i > 0 && regions[i - 1].top == regions.back().top &&
           regions[i - 1].bottom == regions.back().bottom)
        --i;
    return i;
}

// The regions of one entry of a page of many regions, added to the list
// (up to kLayoutRegions in all, and kLayoutSpanBytes of their byte spans
// times their rows; a region past either is left out). Kinds 0 to 7 are MakeRegion's; the others
// are made from the regions before, as a host that cuts a page into a grid
// or columns lists them, so that the fast driver sweeps them together:
//    8  beside the last region, in its rows: on its last byte, touching it,
//       from the next byte on, or after a gap
//    9  the last row of regions again below itself: touching, apart,
//       overlapping it by a few rows, or one row higher or lower
//   10  a grid of up to 32 x 96 uneven cells, neighbours sharing, touching
//       or overlapping inside their edge bytes or apart; rows of one
//       height with a higher one or a gap now and then; listed by rows, by
//       columns, or bottom row first
//   11  the last region moved and resized: an overlap
//   12  an earlier region again
// A kind that needs a region before and finds none on the page is kind
// kind % 8.
void AddRegions(Input &in, int height, int rowBytes, std::vector<Region> &regions, std::int64_t &spanBytes) {
    const int pixels = 8 * rowBytes;
    std::uint8_t kind = in.Byte() % 13;
    const bool based = !regions.empty() && OnPage(regions.back(), height, pixels);
    if ((kind == 8 || kind == 9 || kind == 11) && !based) kind %= 8;
    if (kind == 12 && regions.empty()) kind %= 8;
    const auto add = [&](const Region &r) {
        const Span span = NonNegative(r) ? ByteSpanOf(r) : Span{0, 0};
        const std::int64_t bytes =
            (span.end - span.first) * std::max<std::int64_t>(0, std::int64_t{r.bottom} - r.top);
        if (regions.size() >= kLayoutRegions || spanBytes + bytes > kLayoutSpanBytes) return;
        regions.push_back(r);
        spanBytes += bytes;
    };
    if (kind < 8) {
        add(MakeRegionOfKind(kind, in, height, rowBytes));
        return;
    }
    switch (kind) {
        case 8: {
            const Region before = regions.back();
            const std::uint8_t how = in.Byte();
            const int width = 1 + in.U16() % 512;
            const int last = (before.right + 7) / 8 - 1;
            int left = 0;
            switch (how % 4) {
                case 0:  // on its last byte, over its last pixels or after them
                    left = 8 * last + (how >> 2) % 8;
                    break;
                case 1:  // touching: a shared byte unless it ends on a byte boundary
                    left = before.right;
                    break;
                case 2:  // from the next byte on
                    left = 8 * (last + 1) + (how >> 2) % 8;
                    break;
                default:  // after a gap
                    left = before.right + (how >> 2);
            }
            if (left < pixels) add({left, before.top, std::min(pixels, left + width), before.bottom});
            break;
        }
        case 9: {
            const Region before = regions.back();
            const std::uint8_t how = in.Byte();
            const std::int32_t rows = before.bottom - before.top;
            std::int32_t down = rows;
            std::int32_t grow = 0;
            switch (how % 4) {
                case 0:  // touching
                    break;
                case 1:  // apart
                    down += 1 + (how >> 2) % 8;
                    break;
                case 2:  // over the last rows of the row before
                    down = std::max(1, down - 1 - (how >> 2) % 4);
                    break;
                default:  // one row higher or lower
                    grow = how & 4 ? 1 : -1;
            }
            const std::size_t end = regions.size();
            for (std::size_t i = RowStart(regions); i < end; ++i) {
                Region r = regions[i];
                if (!OnPage(r, height, pixels)) continue;
                r.top += down;
                r.bottom = std::min(height, r.bottom + down + grow);
                if (r.top >= height) break;
                add(r);
            }
            break;
        }
        case 10: {
            const int cols = 1 + in.Byte() % 32;
            const int gridRows = 1 + in.Byte() % 96;
            int x = in.Byte() % 32;
            int y = in.Byte() % 16;
            const int cellWidth = 1 + in.Byte();
            const std::uint8_t uneven = in.Byte();
            const int cellHeight = 1 + in.Byte() % 64;
            const std::uint8_t joints = in.Byte();
            const std::uint8_t rowsHow = in.Byte();
            std::vector<int> lefts;
            std::vector<int> rights;
            for (int i = 0; i < cols && x < pixels; ++i) {
                // Widths from cellWidth up to cellWidth + 31, in a pattern.
                const int width = cellWidth + (uneven % 32) * ((i * 7 + uneven / 32) % 5) / 4;
                const int right = std::min(pixels, x + width);
                lefts.push_back(x);
                rights.push_back(right);
                switch (joints >> (2 * (i % 4)) & 3) {
                    case 0:  // on its last pixel: a shared byte unless on a boundary
                        x = right;
                        break;
                    case 1:  // on the next byte boundary
                        x = (right + 7) / 8 * 8;
                        break;
                    case 2:  // back over the last pixels of its last byte
                        x = std::max(8 * ((right - 1) / 8), right - 1 - (uneven >> 3) % 7);
                        break;
                    default:  // a gap
                        x = right + 1 + uneven % 13;
                }
            }
            std::vector<Region> grid;
            for (int j = 0; j < gridRows && y < height; ++j) {
                const int high = cellHeight + (rowsHow & 1 && j % 5 == 4 ? 1 : 0);
                const int bottom = std::min(height, y + high);
                for (std::size_t i = 0; i < lefts.size(); ++i)
                    grid.push_back({lefts[i], y, rights[i], bottom});
                y = bottom + (rowsHow & 2 && j % 3 == 2 ? 1 : 0);
            }
            switch (rowsHow >> 2 & 3) {
                case 1:  // by columns: every row of regions one region high
                    std::stable_sort(grid.begin(), grid.end(),
                                     [](const Region &a, const Region &b) { return a.left < b.left; });
                    break;
                case 2:  // the bottom row first
                    std::stable_sort(grid.begin(), grid.end(),
                                     [](const Region &a, const Region &b) { return a.top > b.top; });
                    break;
                default:
                    break;
            }
            for (const Region &r : grid) add(r);
            break;
        }
        case 11: {
            Region r = regions.back();
            const int dx = static_cast<std::int8_t>(in.Byte());
            const int dy = static_cast<std::int8_t>(in.Byte()) / 4;
            const int dw = static_cast<std::int8_t>(in.Byte());
            const int dh = static_cast<std::int8_t>(in.Byte()) / 4;
            r.left = std::clamp(r.left + dx, 0, pixels - 1);
            r.right = std::clamp(r.right + dx + dw, 0, pixels);
            r.top = std::clamp(r.top + dy, 0, height - 1);
            r.bottom = std::clamp(r.bottom + dy + dh, 0, height);
            add(r);
            break;
        }
        default:
            add(regions[in.Byte() % regions.size()]);
    }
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

// Per row, which allocated bytes a call may touch (1) or not (0).
using Coverage = std::vector<std::vector<std::uint8_t>>;

template <typename Which>
Coverage Cover(const Page &page, const std::vector<Region> &regions, Which spanOf) {
    Coverage covered(page.Height());
    for (int y = 0; y < page.Height(); ++y) covered[y].assign(page.Length(y), 0);
    for (const Region &r : regions) {
        const Span span = spanOf(r);
        if (span.end <= span.first) continue;
        for (std::int64_t y = r.top; y < r.bottom; ++y) {
            std::uint8_t *row = covered[y].data() - page.first[y];
            std::fill(row + span.first, row + span.end, 1);
        }
    }
    return covered;
}

void PoisonUncovered(const Page &page, const Coverage &covered) {
    // One call per stretch of uncovered bytes: the sanitizer poisons the
    // part of a stretch it can represent and leaves the rest accessible.
    for (int y = 0; y < page.Height(); ++y) {
        const auto begin = covered[y].begin();
        for (auto at = std::find(begin, covered[y].end(), 0); at != covered[y].end();) {
            const auto end = std::find(at, covered[y].end(), 1);
            ASAN_POISON_MEMORY_REGION(page.bytes[y].get() + (at - begin), end - at);
            at = std::find(end, covered[y].end(), 0);
        }
    }
}

void Unpoison(const Page &page) {
    for (int y = 0; y < page.Height(); ++y) ASAN_UNPOISON_MEMORY_REGION(page.bytes[y].get(), page.Length(y));
}

bool UncoveredUnchanged(const Page &before, const Page &after, const Coverage &covered) {
    for (int y = 0; y < before.Height(); ++y) {
        const std::uint8_t *a = before.bytes[y].get();
        const std::uint8_t *b = after.bytes[y].get();
        if (std::memcmp(a, b, before.Length(y)) == 0) continue;
        for (std::int64_t k = 0; k < before.Length(y); ++k)
            if (!covered[y][k] && a[k] != b[k]) return false;
    }
    return true;
}

// call(page.image) with the bytes it has no business with poisoned.
template <typename Call>
std::int32_t Guarded(Page &page, const Coverage &covered, Call call) {
    PoisonUncovered(page, covered);
    const std::int32_t result = call(page.image);
    Unpoison(page);
    return result;
}

// Stops the run when two pages differ, naming the first byte that does.
void CheckSame(const Page &a, const Page &b, const char *what, std::int32_t type) {
    if (SameBytes(a, b)) return;
    for (int y = 0; y < a.Height(); ++y)
        for (std::int64_t k = 0; k < a.Length(y); ++k) {
            if (a.bytes[y][k] == b.bytes[y][k]) continue;
            std::fprintf(stderr, "check failed: %s, class %d: row %d byte %lld: %02x against %02x\n", what,
                         static_cast<int>(type), y, static_cast<long long>(a.first[y] + k), a.bytes[y][k],
                         b.bytes[y][k]);
            std::abort();
        }
}

// Whether page is original with its first k regions corrected, for some k
// from 0 to the region count - 1: the regions corrected one at a time by the
// plain path, which corrects a list in order, each region seeing those
// before.
bool IsPrefix(const Page &original, const Page &page, std::int32_t type) {
    Page partial = Copy(original);
    const std::int32_t count = original.image.regionCount;
    for (std::int32_t k = 0;; ++k) {
        if (SameBytes(partial, page)) return true;
        if (k >= count - 1) return false;
        PageImage one = partial.image;
        one.regions = partial.regions.get() + k;
        one.regionCount = 1;
        FUZZ_CHECK(kvpre::PreProcessPage(one, type) == 1);
    }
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
    const bool many = flags & 0x10;
    int height = many ? 1 + in.U16() % kLayoutRows : 1 + in.Byte() % kMaxRows;
    const int rowBytes = many ? 1 + in.U16() % kLayoutRowBytes : 1 + in.Byte() % kMaxRowBytes;
    const std::uint8_t classByte = in.Byte();
    std::int32_t type = classByte < 0xF0 ? classByte % 8 - 1 : in.I32();
    const std::uint8_t failByte = in.Byte();
    const long failAt = failByte & 1 ? 1 + failByte / 2 : 0;
    std::vector<Region> regions;
    if (many) {
        std::int64_t spanBytes = 0;
        for (int entries = in.Byte() % (kLayoutEntries + 1); entries > 0; --entries)
            AddRegions(in, height, rowBytes, regions, spanBytes);
    } else {
        for (int count = in.Byte() % (kMaxRegions + 1); count > 0; --count)
            regions.push_back(MakeRegion(in, height, rowBytes));
    }
    const std::int32_t regionCount = static_cast<std::int32_t>(regions.size());
    // A page of many regions ends at the last row a region names: the rows
    // below would cost an allocation each in every copy, and no call looks
    // at them.
    if (many) {
        int last = 1;
        for (const Region &r : regions)
            if (NonNegative(r) && r.top < r.bottom && r.bottom <= height) last = std::max(last, r.bottom);
        height = last;
    }

    // Each row spans the bytes that the regions naming it touch.
    Page original;
    original.first.assign(height, 0);
    original.end.assign(height, 0);
    std::vector<std::uint8_t> used(height, 0);
    for (const Region &r : regions) {
        if (!NonNegative(r)) continue;
        const Span span = ByteSpanOf(r);
        if (span.end <= span.first) continue;
        for (std::int64_t y = r.top; y < r.bottom; ++y) {
            original.first[y] = used[y] ? std::min(original.first[y], span.first) : span.first;
            original.end[y] = used[y] ? std::max(original.end[y], span.end) : span.end;
            used[y] = 1;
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
    const auto exportedClass = [](PageImage &image) { return ImageType(&image); };
    const auto plainClass = [](PageImage &image) { return kvpre::ClassifyPage(image); };
    const auto fastClass = [](PageImage &image) { return kvpre::ClassifyPageFast(image); };

    Page measured = Copy(original);
    const std::int32_t answer = Guarded(measured, scanned, exportedClass);
    FUZZ_CHECK(answer >= StrokeVeryThin && answer <= StrokeVeryThick);
    if (flags & 1) FUZZ_CHECK(answer == StrokeNormal);
    FUZZ_CHECK(SameBytes(original, measured));
    FUZZ_CHECK(RecordIntact(measured, regions, regionCount));
    // The paths themselves measure whatever skipAnalysis says; the exported
    // function is the fast path in this build, so without skipAnalysis the
    // fast path's answer is also the second measurement of the page.
    if (flags & 1) FUZZ_CHECK(Guarded(measured, scanned, exportedClass) == answer);
    const std::int32_t fastAnswer = Guarded(measured, scanned, fastClass);
    const std::int32_t plainAnswer = Guarded(measured, scanned, plainClass);
    if (fastAnswer != plainAnswer) {
        std::fprintf(stderr, "check failed: ImageType fast %d, plain %d\n", static_cast<int>(fastAnswer),
                     static_cast<int>(plainAnswer));
        std::abort();
    }
    if (!(flags & 1)) FUZZ_CHECK(answer == fastAnswer);
    // The averages too, bit for bit: a region measured wrong seldom moves
    // the class, but shows in them.
    const auto sameAverages = [](PageImage &image) {
        const kvpre::PageMeasure plain =
            kvpre::MeasurePageBy(image, kvpre::HorizontalRunHistogram, kvpre::VerticalRunHistogram);
        const kvpre::PageMeasure fast = kvpre::MeasurePageFast(image);
        return static_cast<std::int32_t>(std::memcmp(&plain.horizontal, &fast.horizontal, sizeof(float)) ==
                                             0 &&
                                         std::memcmp(&plain.vertical, &fast.vertical, sizeof(float)) == 0);
    };
    FUZZ_CHECK(Guarded(measured, scanned, sameAverages) == 1);
    FUZZ_CHECK(SameBytes(original, measured));
    FUZZ_CHECK(RecordIntact(measured, regions, regionCount));
    if (flags & 2) type = answer;

    std::vector<Region> correctable;
    const bool corrects = type == 0 || type == 1 || type == 3 || type == 4;
    for (const Region &r : regions)
        if (corrects && Correctable(r)) correctable.push_back(r);
    const Coverage corrected = Cover(original, correctable, [](const Region &r) { return ByteSpanOf(r); });
    const auto exported = [type](PageImage &image) { return PreProcess(&image, type); };
    const auto plain = [type](PageImage &image) { return kvpre::PreProcessPage(image, type); };
    const auto fast = [type](PageImage &image) { return kvpre::PreProcessPageFast(image, type); };

    Page first = Copy(original);
    FUZZ_CHECK(Guarded(first, corrected, exported) == 1);
    FUZZ_CHECK(UncoveredUnchanged(original, first, corrected));
    FUZZ_CHECK(RecordIntact(first, regions, regionCount));
    Page second = Copy(original);
    FUZZ_CHECK(Guarded(second, corrected, fast) == 1);
    CheckSame(first, second, "the exported path against the fast one", type);
    Page reference = Copy(original);
    FUZZ_CHECK(Guarded(reference, corrected, plain) == 1);
    FUZZ_CHECK(UncoveredUnchanged(original, reference, corrected));
    CheckSame(second, reference, "fast against plain", type);
    FUZZ_CHECK(RecordIntact(reference, regions, regionCount));

    if (failAt != 0) {
        // Any path: some first regions corrected, the others untouched
        // (none corrected when the call's first allocation failed); the
        // unit tests pin down which prefix each allocation leaves. The fast
        // path obtains all its scratch before it writes: none corrected.
        const auto failing = [&](const auto &call, bool allOrNothing) {
            Page page = Copy(original);
            kvpre::testing::SetAllocationFailure(failAt);
            const std::int32_t result = Guarded(page, corrected, call);
            kvpre::testing::SetAllocationFailure(0);
            FUZZ_CHECK(result == 0 || result == 1);
            if (result == 1)
                CheckSame(first, page, "corrected with an allocation failing, against without", type);
            else if (allOrNothing)
                CheckSame(original, page, "the fast path after a failed allocation, against the input", type);
            else
                FUZZ_CHECK(IsPrefix(original, page, type));
        };
        failing(exported, false);
        failing(fast, true);
        failing(plain, false);
    }
    return 0;
}

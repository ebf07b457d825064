// The page's copy in the 300 dpi frame, by area. Three ways to it, all
// with the same pixels: at 300 x 300 dpi the regions' bytes; at whole dots
// per inch the overlaps in integers, a byte of the copy at a time (200 and
// 600 dpi by bit operations of their own); at any other resolution the
// weights of every pixel in doubles.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "fast/target_clones.h"
#include "policy_rules.h"

namespace kvpolicy {

namespace {

constexpr double kFrameDpi = 300.0;

// How much of each source pixel falls in a pixel of the copy, along one
// axis: target pixel t covers source [t * step, (t + 1) * step).
struct Span {
    std::int32_t first = 0;
    std::vector<double> weights;  // weights[i] for source first + i; they add up to 1
};

std::vector<Span> Spans(std::int32_t targetSize, std::int32_t sourceSize, double step) {
    std::vector<Span> spans(static_cast<std::size_t>(targetSize));
    for (std::int32_t t = 0; t < targetSize; ++t) {
        const double lo = t * step;
        const double hi = std::min((t + 1) * step, static_cast<double>(sourceSize));
        Span &span = spans[static_cast<std::size_t>(t)];
        span.first = static_cast<std::int32_t>(std::floor(lo));
        if (hi <= lo) continue;
        for (std::int32_t s = span.first; s < sourceSize && s < hi; ++s) {
            const double overlap = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
            span.weights.push_back(std::max(0.0, overlap) / step);
        }
    }
    return spans;
}

std::int32_t Scale(std::int32_t value, double factor) {
    return static_cast<std::int32_t>(std::lround(value * factor));
}

bool Negative(const Region &r) {
    return r.left < 0 || r.top < 0 || r.right < 0 || r.bottom < 0;
}

// to[i] |= from[i] for n bytes, a word at a time.
void OrBytes(std::uint8_t *to, const std::uint8_t *from, std::int32_t n) {
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, to + i, 8);
        std::memcpy(&b, from + i, 8);
        a |= b;
        std::memcpy(to + i, &a, 8);
    }
    for (; i < n; ++i) to[i] |= from[i];
}

// The frame and its regions, all background: pixels of the copy are only
// ever set, never cleared.
FramedPage EmptyFrame(const PageImage &page, double fx, double fy, std::int32_t &sourceWidth,
                      std::int32_t &sourceHeight) {
    FramedPage out;
    sourceWidth = 0;
    sourceHeight = 0;
    const std::int32_t count = std::max<std::int32_t>(page.regionCount, 0);
    for (std::int32_t i = 0; i < count; ++i) {
        const Region &r = page.regions[i];
        Region scaled = r;
        if (!Negative(r)) {
            sourceWidth = std::max(sourceWidth, r.right);
            sourceHeight = std::max(sourceHeight, r.bottom);
            scaled = Region{Scale(r.left, fx), Scale(r.top, fy), Scale(r.right, fx), Scale(r.bottom, fy)};
        }
        out.regions.push_back(scaled);
    }
    // The copy reaches as far as its regions do.
    for (const Region &r : out.regions) {
        if (Negative(r)) continue;
        out.width = std::max(out.width, r.right);
        out.height = std::max(out.height, r.bottom);
    }
    out.stride = static_cast<std::size_t>(out.width + 7) / 8 + 1;
    out.bits.assign(out.stride * static_cast<std::size_t>(out.height + 1), 0);
    out.rows.resize(static_cast<std::size_t>(out.height) + 1);
    for (std::size_t y = 0; y < out.rows.size(); ++y) out.rows[y] = out.bits.data() + y * out.stride;

    out.image.rows = out.rows.data();
    out.image.regionCount = static_cast<std::int32_t>(out.regions.size());
    out.image.regions = out.regions.data();
    out.image.skipAnalysis = 0;
    return out;
}

// The frame itself: every weight is 1, so the copy is the regions' pixels
// as they are.
void CopyRegions(const PageImage &page, FramedPage &out) {
    const std::int32_t count = std::max<std::int32_t>(page.regionCount, 0);
    for (std::int32_t i = 0; i < count; ++i) {
        const Region &r = page.regions[i];
        if (Negative(r) || r.right <= r.left) continue;
        const std::int32_t first = r.left >> 3;
        const std::int32_t last = (r.right - 1) >> 3;
        const auto head = static_cast<std::uint8_t>(0xFFu >> (r.left & 7));
        const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((r.right - 1) & 7)));
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            const std::uint8_t *from = page.rows[y];
            std::uint8_t *to = out.rows[static_cast<std::size_t>(y)];
            if (first == last) {
                to[first] |= from[first] & head & tail;
                continue;
            }
            to[first] |= from[first] & head;
            OrBytes(to + first + 1, from + first + 1, last - first - 1);
            to[last] |= from[last] & tail;
        }
    }
}

// Any ratio: the weights in doubles, every pixel of a source row with ink.
void ResampleByWeights(const PageImage &page, double fx, double fy, std::int32_t sourceWidth,
                       std::int32_t sourceHeight, FramedPage &out) {
    const std::int32_t count = std::max<std::int32_t>(page.regionCount, 0);
    const std::vector<Span> columns = Spans(out.width, sourceWidth, 1.0 / fx);
    const std::vector<Span> lines = Spans(out.height, sourceHeight, 1.0 / fy);
    // One source row at a time as 0/1 bytes, only the pixels of the regions
    // that hold it; then each row's coverage of the copy's columns.
    std::vector<std::uint8_t> ink(static_cast<std::size_t>(sourceWidth));
    std::vector<std::uint8_t> inkBytes(static_cast<std::size_t>(sourceWidth + 7) /
                                       8);  // bytes with ink in ink
    std::vector<double> coverage(static_cast<std::size_t>(out.width));
    std::vector<double> sum(static_cast<std::size_t>(out.width));
    std::int32_t loadedRow = -1;
    bool loadedBlank = true;
    bool inkClear = true;  // every entry of ink is 0
    // Loads source row y; answers whether it has no ink in the regions (its
    // coverage is then all 0 and is not computed).
    const auto load = [&](std::int32_t y) {
        if (y == loadedRow) return loadedBlank;
        loadedRow = y;
        bool blank = true;
        for (std::int32_t i = 0; i < count && blank; ++i) {
            const Region &r = page.regions[i];
            if (Negative(r) || y < r.top || y >= r.bottom || r.right <= r.left) continue;
            const std::uint8_t *row = page.rows[y];
            for (std::int32_t b = r.left >> 3; b <= (r.right - 1) >> 3; ++b) {
                if (row[b] != 0) {
                    blank = false;
                    break;
                }
            }
        }
        loadedBlank = blank;
        if (blank) return true;
        if (!inkClear) {
            std::fill(ink.begin(), ink.end(), 0);
            std::fill(inkBytes.begin(), inkBytes.end(), 0);
        }
        inkClear = false;
        for (std::int32_t i = 0; i < count; ++i) {
            const Region &r = page.regions[i];
            if (Negative(r) || y < r.top || y >= r.bottom) continue;
            const std::uint8_t *row = page.rows[y];
            for (std::int32_t x = r.left; x < r.right;) {
                // A background byte leaves its pixels at 0.
                if (row[x >> 3] == 0) {
                    x = (x | 7) + 1;
                    continue;
                }
                inkBytes[static_cast<std::size_t>(x >> 3)] = 1;
                ink[static_cast<std::size_t>(x)] = (row[x >> 3] >> (7 - (x & 7))) & 1u;
                ++x;
            }
        }
        for (std::size_t t = 0; t < columns.size(); ++t) {
            double c = 0.0;
            const Span &span = columns[t];
            // Weights of pixels that are all 0 add up to 0.
            bool any = false;
            if (!span.weights.empty()) {
                const std::size_t last = static_cast<std::size_t>(span.first) + span.weights.size() - 1;
                for (std::size_t b = static_cast<std::size_t>(span.first) >> 3; b <= last >> 3 && !any; ++b)
                    any = inkBytes[b] != 0;
            }
            if (!any) {
                coverage[t] = 0.0;
                continue;
            }
            for (std::size_t i = 0; i < span.weights.size(); ++i) {
                c += span.weights[i] * ink[static_cast<std::size_t>(span.first) + i];
            }
            coverage[t] = c;
        }
        return false;
    };
    for (std::int32_t ty = 0; ty < out.height; ++ty) {
        const Span &line = lines[static_cast<std::size_t>(ty)];
        if (line.weights.empty()) continue;
        // Blank source rows add 0 to every sum: a line of them stays blank.
        bool blank = true;
        for (std::size_t i = 0; i < line.weights.size() && blank; ++i)
            blank = load(line.first + static_cast<std::int32_t>(i));
        if (blank) continue;
        std::fill(sum.begin(), sum.end(), 0.0);
        for (std::size_t i = 0; i < line.weights.size(); ++i) {
            if (load(line.first + static_cast<std::int32_t>(i))) continue;
            for (std::size_t t = 0; t < sum.size(); ++t) sum[t] += line.weights[i] * coverage[t];
        }
        std::uint8_t *row = out.rows[static_cast<std::size_t>(ty)];
        for (std::int32_t tx = 0; tx < out.width; ++tx) {
            // A hair under one half, so that exactly half covered counts
            // as ink whatever the rounding of the weights.
            if (sum[static_cast<std::size_t>(tx)] >= 0.5 - 1e-9) row[tx >> 3] |= 0x80u >> (tx & 7);
        }
    }
}

// A resolution of whole dots per inch, in integers. Along an axis `source`
// pixels of the page span `frame` pixels of the copy (the resolution over
// 300 in lowest terms). In units of 1 / frame of a page pixel, page pixel s
// covers [s * frame, (s + 1) * frame) and pixel t of the copy
// [t * source, (t + 1) * source); t is ink when twice the sum of x overlap
// times y overlap over its ink pixels reaches source_x * source_y. That is
// the doubles' rule exactly: their sum is within 1e-10 of this fraction
// (the guard in ResampleWholeRatio), a fraction below one half is at least
// 1 / (2 source_x source_y) below it, and the doubles' rule counts from a
// hair under one half.
struct Ratio {
    std::int64_t source = 1;
    std::int64_t frame = 1;
};

bool WholeRatio(double dpi, Ratio &ratio) {
    if (!(dpi >= 1.0 && dpi <= 65535.0) || dpi != std::floor(dpi)) return false;
    const auto d = static_cast<std::int64_t>(dpi);
    const std::int64_t g = std::gcd(d, std::int64_t{300});
    ratio = Ratio{d / g, 300 / g};
    return true;
}

std::int64_t Overlap(std::int64_t t, std::int64_t s, const Ratio &r) {
    const std::int64_t lo = std::max(t * r.source, s * r.frame);
    const std::int64_t hi = std::min((t + 1) * r.source, (s + 1) * r.frame);
    return hi > lo ? hi - lo : 0;
}

// Up to 8 bytes from p, the first in the low bits where the processor
// keeps it (only ever compared with 0 after the window's mask).
inline std::uint64_t Load64(const std::uint8_t *p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

inline std::uint32_t Load32(const std::uint8_t *p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// Byte i of a word loaded by Load64: page byte i of the eight.
inline std::uint32_t ByteOf(std::uint64_t word, int i) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint32_t>(word >> (8 * i)) & 0xFFu;
    return static_cast<std::uint32_t>(word >> (56 - 8 * i)) & 0xFFu;
}

// The eight bytes of value at p, most significant first.
inline void StoreBigEndian(std::uint8_t *p, std::uint64_t value) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    std::memcpy(p, bytes, 8);
}

inline std::uint64_t FirstBytesMask(std::int32_t bytes) {
    if (bytes >= 8) return ~std::uint64_t{0};
    const std::uint64_t low = (std::uint64_t{1} << (8 * bytes)) - 1;
    if constexpr (std::endian::native == std::endian::little) return low;
    return ~std::uint64_t{0} << (64 - 8 * bytes);
}

// One row of the page as the copy sees it: the regions' pixels, the rest 0.
struct SourceRow {
    std::int64_t y = -1;
    std::int32_t first = 0;  // bytes with ink: first to last (last < first: none)
    std::int32_t last = -1;
    std::int32_t dirtyFirst = 0;  // bytes that may hold ink, to clear for the next row
    std::int32_t dirtyLast = -1;
    std::vector<std::uint8_t> bytes;
};

// A region's bytes of one row: the first and last masked to its pixels.
struct RegionBytes {
    std::int32_t first, last;
    std::uint8_t head, tail;

    explicit RegionBytes(const Region &r)
        : first(r.left >> 3),
          last((r.right - 1) >> 3),
          head(static_cast<std::uint8_t>(0xFFu >> (r.left & 7))),
          tail(static_cast<std::uint8_t>(0xFFu << (7 - ((r.right - 1) & 7)))) {
        if (first == last) head = tail = head & tail;
    }
    bool Inked(const std::uint8_t *from) const {
        if ((from[first] & head) != 0 || (from[last] & tail) != 0) return true;
        std::int32_t i = first + 1;
        for (; i + 8 <= last; i += 8)
            if (Load64(from + i) != 0) return true;
        for (; i < last; ++i)
            if (from[i] != 0) return true;
        return false;
    }
    // to = from (assign) or to |= from over the region's bytes.
    void Put(std::uint8_t *to, const std::uint8_t *from, bool assign) const {
        if (first == last) {
            to[first] = static_cast<std::uint8_t>((assign ? 0 : to[first]) | (from[first] & head));
            return;
        }
        if (assign) {
            to[first] = from[first] & head;
            std::memcpy(to + first + 1, from + first + 1, static_cast<std::size_t>(last - first - 1));
            to[last] = from[last] & tail;
            return;
        }
        to[first] |= from[first] & head;
        OrBytes(to + first + 1, from + first + 1, last - first - 1);
        to[last] |= from[last] & tail;
    }
};

void LoadRow(const PageImage &page, std::int64_t y, SourceRow &row) {
    if (row.y == y) return;
    row.y = y;
    row.first = 0;
    row.last = -1;
    const std::int32_t count = std::max<std::int32_t>(page.regionCount, 0);
    const auto holds = [&](const Region &r) {
        return !Negative(r) && y >= r.top && y < r.bottom && r.right > r.left;
    };
    // Most rows of a page are blank: they are found so before any copying.
    bool inked = false;
    for (std::int32_t i = 0; i < count && !inked; ++i)
        inked = holds(page.regions[i]) && RegionBytes(page.regions[i]).Inked(page.rows[y]);
    std::uint8_t *to = row.bytes.data();
    const auto clear = [&](std::int32_t from, std::int32_t through) {
        if (through >= from) std::memset(to + from, 0, static_cast<std::size_t>(through - from + 1));
    };
    if (!inked) {
        clear(row.dirtyFirst, row.dirtyLast);
        row.dirtyFirst = 0;
        row.dirtyLast = -1;
        return;
    }
    // The first region's bytes are written over the last row's; what the
    // last row wrote beyond them is cleared, and the other regions ORed in.
    bool first = true;
    std::int32_t dirtyFirst = 0;
    std::int32_t dirtyLast = -1;
    for (std::int32_t i = 0; i < count; ++i) {
        const Region &r = page.regions[i];
        if (!holds(r)) continue;
        const RegionBytes bytes(r);
        if (first) {
            clear(row.dirtyFirst, std::min(row.dirtyLast, bytes.first - 1));
            clear(std::max(row.dirtyFirst, bytes.last + 1), row.dirtyLast);
            dirtyFirst = bytes.first;
            dirtyLast = bytes.last;
        }
        bytes.Put(to, page.rows[y], first);
        dirtyFirst = std::min(dirtyFirst, bytes.first);
        dirtyLast = std::max(dirtyLast, bytes.last);
        first = false;
    }
    row.dirtyFirst = dirtyFirst;
    row.dirtyLast = dirtyLast;
    // The ink's first and last bytes, a word at a time from both ends.
    std::int32_t a = dirtyFirst;
    while (a + 8 <= dirtyLast + 1 && Load64(to + a) == 0) a += 8;
    while (a <= dirtyLast && to[a] == 0) ++a;
    if (a > dirtyLast) return;
    std::int32_t b = dirtyLast;
    while (b - 8 >= a && Load64(to + b - 7) == 0) b -= 8;
    while (to[b] == 0) --b;
    row.first = a;
    row.last = b;
}

// The sums of the eight pixels of a byte of the copy, side by side in the
// lanes of words, so that one addition adds all eight. Narrow: 8 bits a
// lane, pixel l in lane 7 - l, for sums up to 127; wide: 16 bits, pixel l
// in word l / 4, lane 3 - l % 4, for sums below 2^14. Both give the
// pixels whose lanes reached their top bit, in the byte's order.
struct NarrowLanes {
    static constexpr std::int64_t kLimit = 127;
    static constexpr std::uint64_t kTop = 0x80;
    std::uint64_t word = 0;

    static NarrowLanes All(std::uint64_t v) { return {v * 0x0101010101010101u}; }
    void Set(int l, std::uint64_t v) { word |= v << (8 * (7 - l)); }
    void Add(const NarrowLanes &o) { word += o.word; }
    void AddTimes(std::uint64_t k, const NarrowLanes &o) { word += k * o.word; }
    std::uint8_t TopBits() const {
        // Lane k's top bit to bit 56 + k: the products land on distinct bits.
        const std::uint64_t m = (word >> 7) & 0x0101010101010101u;
        return static_cast<std::uint8_t>((m * 0x0102040810204080u) >> 56);
    }
};

struct WideLanes {
    static constexpr std::int64_t kLimit = (1 << 14) - 1;
    static constexpr std::uint64_t kTop = 0x8000;
    std::uint64_t head = 0;  // pixels 0 to 3
    std::uint64_t tail = 0;  // pixels 4 to 7

    static WideLanes All(std::uint64_t v) { return {v * 0x0001000100010001u, v * 0x0001000100010001u}; }
    void Set(int l, std::uint64_t v) { (l < 4 ? head : tail) |= v << (16 * (3 - (l & 3))); }
    void Add(const WideLanes &o) {
        head += o.head;
        tail += o.tail;
    }
    void AddTimes(std::uint64_t k, const WideLanes &o) {
        head += k * o.head;
        tail += k * o.tail;
    }
    static std::uint32_t Nibble(std::uint64_t w) {
        const std::uint64_t m = w & 0x8000800080008000u;
        return static_cast<std::uint32_t>(((m >> 15) | (m >> 30) | (m >> 45) | (m >> 60)) & 0xFu);
    }
    std::uint8_t TopBits() const { return static_cast<std::uint8_t>((Nibble(head) << 4) | Nibble(tail)); }
};

// How the copy's bytes along a row take their page bytes: byte q * frame +
// p of the copy starts at page pixel 8 q source + floor(8 p source /
// frame), so its window of page bytes has the same offset and length for
// every q; the tables give, for each phase p, each byte of its window and
// each value of that byte, the eight pixels' overlaps with the value's ink.
template <class L>
struct RowPlan {
    Ratio ratio;
    std::vector<std::int32_t> first;  // per phase: the window's first byte, from 8 q source / 8
    std::vector<std::int32_t> bytes;  // per phase: its length
    std::vector<std::uint64_t> mask;  // per phase: its bytes of a Load64
    std::int32_t maxBytes = 1;
    std::vector<L> tables;  // [phase][byte of the window][value]

    explicit RowPlan(const Ratio &r) : ratio(r) {
        const auto phases = static_cast<std::size_t>(r.frame);
        first.resize(phases);
        bytes.resize(phases);
        mask.resize(phases);
        for (std::size_t p = 0; p < phases; ++p) {
            const std::int64_t t = 8 * static_cast<std::int64_t>(p);
            const std::int64_t lo = t * r.source / r.frame;
            const std::int64_t hi = ((t + 8) * r.source + r.frame - 1) / r.frame - 1;
            first[p] = static_cast<std::int32_t>(lo >> 3);
            bytes[p] = static_cast<std::int32_t>((hi >> 3) - (lo >> 3) + 1);
            mask[p] = FirstBytesMask(bytes[p]);
            maxBytes = std::max(maxBytes, bytes[p]);
        }
        if (maxBytes > 8) return;
        tables.resize(phases * Stride());
        for (std::size_t p = 0; p < phases; ++p) {
            for (std::int32_t j = 0; j < bytes[p]; ++j) {
                L single[8];
                for (int k = 0; k < 8; ++k) {
                    const std::int64_t s = 8 * (static_cast<std::int64_t>(first[p]) + j) + k;
                    for (int l = 0; l < 8; ++l)
                        single[k].Set(l, static_cast<std::uint64_t>(
                                             Overlap(8 * static_cast<std::int64_t>(p) + l, s, r)));
                }
                L *table = Table(p) + static_cast<std::size_t>(j) * 256;
                for (unsigned v = 1; v < 256; ++v) {
                    // The value without its last pixel, and that pixel.
                    table[v] = table[v & (v - 1)];
                    table[v].Add(single[7 - std::countr_zero(v)]);
                }
            }
        }
    }
    bool Fits() const { return maxBytes <= 8; }
    std::size_t Stride() const { return static_cast<std::size_t>(maxBytes) * 256; }
    L *Table(std::size_t p) { return tables.data() + p * Stride(); }
};

template <class L>
void SweepWholeRatio(const PageImage &page, const Ratio &rx, const Ratio &ry, std::int32_t sourceWidth,
                     std::int32_t sourceHeight, RowPlan<L> &plan, FramedPage &out) {
    const auto phaseCount = static_cast<std::size_t>(rx.frame);
    // What the sweep reads of each phase, side by side.
    struct Phase {
        const L *table;
        std::int64_t first;
        std::int32_t bytes;
        std::uint64_t mask;
    };
    std::vector<Phase> phases(phaseCount);
    for (std::size_t p = 0; p < phaseCount; ++p)
        phases[p] = Phase{plan.Table(p), plan.first[p], plan.bytes[p], plan.mask[p]};
    const std::int32_t lastByte = (out.width - 1) >> 3;
    const auto widthMask = static_cast<std::uint8_t>(0xFFu << (7 - ((out.width - 1) & 7)));
    // Page bytes the windows reach, and a word beyond for Load64.
    const std::int64_t reachBytes = std::max<std::int64_t>(
        (sourceWidth + 7) / 8, (lastByte / rx.frame + 1) * rx.source + plan.first.back() + plan.maxBytes);
    const auto rowRoom = static_cast<std::size_t>(reachBytes + 16);
    const auto ringSize = static_cast<std::size_t>((ry.source + ry.frame - 1) / ry.frame + 1);
    std::vector<SourceRow> ring(ringSize);
    for (SourceRow &row : ring) row.bytes.assign(rowRoom, 0);
    // The ink of all rows of a line of the copy, to find its blank bytes.
    std::vector<std::uint8_t> any(rowRoom, 0);

    const std::int64_t threshold = (rx.source * ry.source + 1) / 2;
    const L bias = L::All(L::kTop - static_cast<std::uint64_t>(threshold));
    struct Weighed {
        const std::uint8_t *bytes;
        std::uint64_t weight;
    };
    std::vector<Weighed> used(ringSize);
    // Where the copy has more rows than the page, a row of the copy inside
    // one page row is that row's sums alone: the same as the row before it
    // when that was inside the same page row.
    std::int64_t insideRow = -1;  // the page row of the last such row of the copy
    std::int64_t insideCopy = -1;
    for (std::int64_t ty = 0; ty < out.height; ++ty) {
        const std::int64_t y0 = ty * ry.source / ry.frame;
        const std::int64_t y1 =
            std::min<std::int64_t>(((ty + 1) * ry.source + ry.frame - 1) / ry.frame, sourceHeight) - 1;
        if (y0 == y1 && Overlap(ty, y0, ry) == ry.source) {
            if (y0 == insideRow) {
                std::memcpy(out.rows[static_cast<std::size_t>(ty)],
                            out.rows[static_cast<std::size_t>(insideCopy)], out.stride);
                continue;
            }
            insideRow = y0;
            insideCopy = ty;
        }
        std::size_t n = 0;
        std::int32_t first = std::numeric_limits<std::int32_t>::max();
        std::int32_t last = -1;
        for (std::int64_t y = y0; y <= y1; ++y) {
            const std::int64_t weight = Overlap(ty, y, ry);
            if (weight == 0) continue;
            SourceRow &row = ring[static_cast<std::size_t>(y) % ringSize];
            LoadRow(page, y, row);
            if (row.last < row.first) continue;
            used[n++] = Weighed{row.bytes.data(), static_cast<std::uint64_t>(weight)};
            first = std::min(first, row.first);
            last = std::max(last, row.last);
        }
        // Blank rows add nothing: a line of them stays blank.
        if (n == 0) continue;
        const std::uint8_t *ink = used[0].bytes;
        if (n > 1) {
            for (std::size_t i = 0; i < n; ++i)
                for (std::int32_t b = first; b <= last; ++b)
                    any[static_cast<std::size_t>(b)] |= used[i].bytes[b];
            ink = any.data();
        }
        const std::int64_t tFirst = 8 * static_cast<std::int64_t>(first) * rx.frame / rx.source;
        const std::int64_t tLast =
            ((8 * static_cast<std::int64_t>(last) + 8) * rx.frame + rx.source - 1) / rx.source - 1;
        const std::int64_t tbLast = std::min<std::int64_t>(tLast >> 3, lastByte);
        std::uint8_t *to = out.rows[static_cast<std::size_t>(ty)];
        std::int64_t tb = 0;
        std::size_t p = 0;
        std::int64_t base = 0;
        const auto seek = [&](std::int64_t at) {
            tb = at;
            p = static_cast<std::size_t>(tb % rx.frame);
            base = tb / rx.frame * rx.source;
        };
        seek(tFirst >> 3);
        while (tb <= tbLast) {
            const Phase &phase = phases[p];
            const std::int64_t at = base + phase.first;
            const std::uint64_t word = Load64(ink + at);
            if ((word & phase.mask) != 0) {
                const L *table = phase.table;
                L sum = bias;
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t *from = used[i].bytes + at;
                    L row = table[from[0]];
                    if (phase.bytes > 1) {
                        row.Add(table[256 + from[1]]);
                        for (std::int32_t j = 2; j < phase.bytes; ++j)
                            row.Add(table[static_cast<std::size_t>(j) * 256 + from[j]]);
                    }
                    sum.AddTimes(used[i].weight, row);
                }
                std::uint8_t byte = sum.TopBits();
                if (tb == lastByte) byte &= widthMask;
                to[tb] = byte;
            } else if (word == 0) {
                // Eight blank bytes: on to the copy's first byte that
                // reaches the next byte with ink.
                std::int64_t b = at + 8;
                while (b + 8 <= last + 1 && Load64(ink + b) == 0) b += 8;
                while (b <= last && ink[b] == 0) ++b;
                if (b > last) break;
                const std::int64_t next = (8 * b * rx.frame / rx.source) >> 3;
                if (next > tb) {
                    seek(next);
                    continue;
                }
            }
            if (++p == phaseCount) {
                p = 0;
                base += rx.source;
            }
            ++tb;
        }
        if (n > 1) std::fill(any.begin() + first, any.begin() + last + 1, 0);
    }
}

// Eight bytes from p, the first in the top bits.
inline std::uint64_t LoadBigEndian(const std::uint8_t *p) {
    std::uint64_t word = Load64(p);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
        word = __builtin_bswap64(word);
#else
        word = 0;
        for (int i = 0; i < 8; ++i) word = (word << 8) | p[i];
#endif
    }
    return word;
}

// 600 x 600 dpi: each pixel of the copy is a 2 x 2 block of the page, ink
// from 2 of its 4 pixels on, a word at a time: a word of page bytes from
// each of the two rows gives four bytes of the copy.
void SweepHalf(const PageImage &page, std::int32_t sourceWidth, std::int32_t sourceHeight, FramedPage &out) {
    const std::int32_t lastByte = (out.width - 1) >> 3;
    const auto widthMask = static_cast<std::uint8_t>(0xFFu << (7 - ((out.width - 1) & 7)));
    const auto rowRoom = static_cast<std::size_t>(std::max((sourceWidth + 7) / 8, 2 * lastByte + 2) + 16);
    SourceRow rows[2];
    for (SourceRow &row : rows) row.bytes.assign(rowRoom, 0);
    const std::vector<std::uint8_t> blank(rowRoom, 0);    // below the page's last row
    constexpr std::uint64_t kEven = 0xAAAAAAAAAAAAAAAAu;  // the first pixel of each pair
    for (std::int32_t ty = 0; ty < out.height; ++ty) {
        const std::int64_t y0 = 2 * static_cast<std::int64_t>(ty);
        if (y0 >= sourceHeight) break;
        LoadRow(page, y0, rows[0]);
        const bool second = y0 + 1 < sourceHeight;
        if (second) LoadRow(page, y0 + 1, rows[1]);
        const std::uint8_t *top = rows[0].bytes.data();
        const std::uint8_t *bottom = second ? rows[1].bytes.data() : blank.data();
        std::int32_t first = std::numeric_limits<std::int32_t>::max();
        std::int32_t last = -1;
        if (rows[0].last >= rows[0].first) {
            first = rows[0].first;
            last = rows[0].last;
        }
        if (second && rows[1].last >= rows[1].first) {
            first = std::min(first, rows[1].first);
            last = std::max(last, rows[1].last);
        }
        if (last < 0) continue;
        std::uint8_t *to = out.rows[static_cast<std::size_t>(ty)];
        for (std::int32_t at = first & ~7; at <= last && at / 2 <= lastByte; at += 8) {
            const std::uint64_t w0 = LoadBigEndian(top + at);
            const std::uint64_t w1 = LoadBigEndian(bottom + at);
            if ((w0 | w1) == 0) continue;
            const std::uint64_t a = w0 & kEven, b = (w0 << 1) & kEven;
            const std::uint64_t c = w1 & kEven, d = (w1 << 1) & kEven;
            // At least two of a, b, c, d; then every other bit packed.
            std::uint64_t x = ((a & b) | (c & d) | ((a | b) & (c | d))) >> 1;
            x = (x | (x >> 1)) & 0x3333333333333333u;
            x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Fu;
            x = (x | (x >> 4)) & 0x00FF00FF00FF00FFu;
            x = (x | (x >> 8)) & 0x0000FFFF0000FFFFu;
            x = (x | (x >> 16)) & 0x00000000FFFFFFFFu;
            std::uint8_t *four = to + at / 2;
            if (at / 2 + 3 < lastByte) {
                for (std::int32_t m = 0; m < 4; ++m) four[m] = static_cast<std::uint8_t>(x >> (24 - 8 * m));
                continue;
            }
            for (std::int32_t m = 0; m < 4 && at / 2 + m <= lastByte; ++m) {
                auto byte = static_cast<std::uint8_t>(x >> (24 - 8 * m));
                if (at / 2 + m == lastByte) byte &= widthMask;
                four[m] = byte;
            }
        }
    }
}

// 200 x 200 dpi: along each axis two page pixels a, b are three pixels of
// the copy, a, half a and half b, b. So a pixel of the copy is its page
// pixel, or the OR of the two it halves, or, halving two of each axis,
// ink from 2 of those 4 on. Two page bytes of a row give three of the copy
// through tables of the outer pixels and of the middle ones. The sweep
// counts the ink it writes and notes the bytes of each row it wrote, so
// that the speck share need not look for it again.
KVPRE32_CLONES void SweepThreeHalves(const PageImage &page, std::int32_t sourceWidth,
                                     std::int32_t sourceHeight, FramedPage &out) {
    // Twelve pixels of the copy for the eight of a page byte, MSB first:
    // single[v] a page row's byte alone, middle[m] the middle pixel of each
    // pair whose first pixel is set in m. The middle row's outer pixels are
    // those of the rows above and below it together.
    std::uint64_t single[256], middle[256];
    for (std::uint32_t v = 0; v < 256; ++v) {
        std::uint64_t outer = 0, inner = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t a = (v >> (7 - 2 * i)) & 1u, b = (v >> (6 - 2 * i)) & 1u;
            outer |= (a << (11 - 3 * i)) | (b << (9 - 3 * i));
            inner |= a << (10 - 3 * i);
        }
        middle[v] = inner;
        single[v] = outer;
    }
    for (std::uint32_t v = 0; v < 256; ++v) single[v] |= middle[(v | (v << 1)) & 0xAAu];
    constexpr std::uint64_t kOuter = 0xB6DB6DB6DB6Du;  // 101 for every pair: its outer pixels
    const std::int32_t lastByte = (out.width - 1) >> 3;
    const auto widthMask = static_cast<std::uint8_t>(0xFFu << (7 - ((out.width - 1) & 7)));
    const auto rowRoom =
        static_cast<std::size_t>(std::max((sourceWidth + 7) / 8, 2 * (lastByte / 3) + 2) + 16);
    SourceRow rows[2];
    for (SourceRow &row : rows) row.bytes.assign(rowRoom, 0);
    const std::vector<std::uint8_t> blank(rowRoom, 0);  // below the page's last row
    out.inkFirst.assign(out.rows.size(), 0);
    out.inkEnd.assign(out.rows.size(), 0);
    std::int64_t ink = 0;
    for (std::int64_t k = 0; 3 * k < out.height && 2 * k < sourceHeight; ++k) {
        LoadRow(page, 2 * k, rows[0]);
        const bool second = 2 * k + 1 < sourceHeight;
        if (second) LoadRow(page, 2 * k + 1, rows[1]);
        const bool ink0 = rows[0].last >= rows[0].first;
        const bool ink1 = second && rows[1].last >= rows[1].first;
        if (!ink0 && !ink1) continue;
        const std::uint8_t *r0 = rows[0].bytes.data();
        const std::uint8_t *r1 = second ? rows[1].bytes.data() : blank.data();
        // Row 3k is page row 2k's, 3k + 2 row 2k + 1's, 3k + 1 both's
        // (also when one of them is blank: its middle pixels count four
        // quarters). The three rows in one pass over the bytes with ink in
        // either page row; a byte of the copy whose page bytes are blank
        // stays 0.
        const int copyRows = static_cast<int>(std::min<std::int64_t>(3, out.height - 3 * k));
        const std::int32_t first =
            ink0 && ink1 ? std::min(rows[0].first, rows[1].first) : (ink0 ? rows[0].first : rows[1].first);
        const std::int32_t last =
            ink0 && ink1 ? std::max(rows[0].last, rows[1].last) : (ink0 ? rows[0].last : rows[1].last);
        std::uint8_t *to[3];
        for (int j = 0; j < copyRows; ++j) {
            const auto y = static_cast<std::size_t>(3 * k + j);
            to[j] = out.rows[y];
            out.inkFirst[y] = first / 2 * 3;
            out.inkEnd[y] = std::min(last / 2 * 3 + 3, lastByte + 1);
        }
        // Eight page bytes of both rows at a time: four pairs, twelve bytes
        // of each row of the copy, as two halves of six. The middle row's
        // "2 of 4" is worked out for all eight bytes at once: a shift by
        // one stays within the bytes' pairs, whatever the order of the
        // bytes in the word. The ink is counted from the page's pixels:
        // each is one outer pixel of its row, each pair holding ink one
        // middle pixel.
        const auto halves = [](const std::uint64_t *table, std::uint64_t w, std::uint64_t &high,
                               std::uint64_t &low) {
            high = (table[ByteOf(w, 0)] << 36) | (table[ByteOf(w, 1)] << 24) | (table[ByteOf(w, 2)] << 12) |
                   table[ByteOf(w, 3)];
            low = (table[ByteOf(w, 4)] << 36) | (table[ByteOf(w, 5)] << 24) | (table[ByteOf(w, 6)] << 12) |
                  table[ByteOf(w, 7)];
        };
        constexpr std::uint64_t kFirsts = 0xAAAAAAAAAAAAAAAAu;
        for (std::int32_t at = first & ~7; at <= last && at / 2 * 3 <= lastByte; at += 8) {
            const std::uint64_t w0 = Load64(r0 + at), w1 = Load64(r1 + at);
            if ((w0 | w1) == 0) continue;
            const std::int32_t p = at / 2 * 3;
            const bool whole = p + 13 <= lastByte;
            // Row j: its two halves into the twelve bytes at p.
            const auto put = [&](int j, std::uint64_t high, std::uint64_t low, std::int64_t count) {
                std::uint8_t *twelve = to[j] + p;
                if (whole) {
                    // Eight bytes each, the last two of the first written
                    // again by the second, those of the second by the next
                    // pass (or left 0, as they are).
                    StoreBigEndian(twelve, high << 16);
                    StoreBigEndian(twelve + 6, low << 16);
                    ink += count;
                    return;
                }
                for (std::int32_t n = 0; n < 12 && p + n <= lastByte; ++n) {
                    auto byte = static_cast<std::uint8_t>(n < 6 ? high >> (40 - 8 * n) : low >> (88 - 8 * n));
                    if (p + n == lastByte) byte &= widthMask;
                    twelve[n] = byte;
                    ink += std::popcount(byte);
                }
            };
            std::uint64_t high0 = 0, low0 = 0, high2 = 0, low2 = 0;
            if (w0 != 0) {
                halves(single, w0, high0, low0);
                put(0, high0, low0, std::popcount(w0) + std::popcount((w0 | (w0 << 1)) & kFirsts));
            }
            if (copyRows > 2 && w1 != 0) halves(single, w1, high2, low2);
            if (copyRows > 1) {
                const std::uint64_t m =
                    ((w0 & (w0 << 1)) | (w1 & (w1 << 1)) | ((w0 | (w0 << 1)) & (w1 | (w1 << 1)))) & kFirsts;
                std::uint64_t high1 = 0, low1 = 0;
                if (m != 0) halves(middle, m, high1, low1);
                // Its outer pixels are those of rows 3k and 3k + 2 together;
                // where the copy ends before 3k + 2, that row's are made here.
                if (copyRows < 3 && w1 != 0) halves(single, w1, high2, low2);
                put(1, ((high0 | high2) & kOuter) | high1, ((low0 | low2) & kOuter) | low1,
                    std::popcount(w0 | w1) + std::popcount(m));
            }
            if (copyRows > 2 && w1 != 0)
                put(2, high2, low2, std::popcount(w1) + std::popcount((w1 | (w1 << 1)) & kFirsts));
        }
    }
    out.ink = ink;
}

// 400 x 400 dpi: along each axis four page pixels are three of the copy,
// covering the first two by 3/4 and 1/4, the middle two by halves and the
// last two by 1/4 and 3/4. With both axes uneven a pixel of the copy is
// its page pixel of 9/16 alone; uneven along one axis, ink when the
// heavier pair holds ink and another pixel too; even along both, 2 of its
// 4 pixels. Four page bytes of a row give three of the copy: tables give
// the first and the second page pixel of each pixel of the copy.
void SweepFourThirds(const PageImage &page, std::int32_t sourceWidth, std::int32_t sourceHeight,
                     FramedPage &out) {
    // Per page byte, its two groups of four pixels p0..p3 as six pixels of
    // the copy, MSB first: firsts p0 p1 p2 in the low half of the word,
    // seconds p1 p2 p3 in the high half, so that one look-up gives both.
    std::uint64_t pairs[256];
    for (std::uint32_t v = 0; v < 256; ++v) {
        const std::uint64_t high = v >> 4, low = v & 0xFu;
        const std::uint64_t firsts = ((high >> 1) << 3) | (low >> 1);
        const std::uint64_t seconds = ((high & 7u) << 3) | (low & 7u);
        pairs[v] = firsts | (seconds << 32);
    }
    // The copy's columns by the page pixels they cover: mostly the first
    // (A), halves (B), mostly the second (C); 24 of them, MSB first.
    constexpr std::uint32_t kA = 0x924924u, kB = 0x492492u, kC = 0x249249u;
    const std::int32_t lastByte = (out.width - 1) >> 3;
    const auto widthMask = static_cast<std::uint8_t>(0xFFu << (7 - ((out.width - 1) & 7)));
    const auto rowRoom =
        static_cast<std::size_t>(std::max((sourceWidth + 7) / 8, 4 * (lastByte / 3) + 4) + 16);
    SourceRow rows[4];
    for (SourceRow &row : rows) row.bytes.assign(rowRoom, 0);
    const std::vector<std::uint8_t> blank(rowRoom, 0);  // below the page's last row
    // Both halves stay apart: each field is 24 bits at most.
    const auto take = [&](const std::uint8_t *r, std::int32_t at) {
        return (pairs[r[at]] << 18) | (pairs[r[at + 1]] << 12) | (pairs[r[at + 2]] << 6) | pairs[r[at + 3]];
    };
    for (std::int64_t k = 0; 3 * k < out.height && 4 * k < sourceHeight; ++k) {
        const std::uint8_t *from[4];
        bool ink[4];
        for (int i = 0; i < 4; ++i) {
            const std::int64_t y = 4 * k + i;
            ink[i] = false;
            from[i] = blank.data();
            if (y >= sourceHeight) continue;
            LoadRow(page, y, rows[i]);
            from[i] = rows[i].bytes.data();
            ink[i] = rows[i].last >= rows[i].first;
        }
        // Row 3k + j of the copy covers page rows 4k + j and 4k + j + 1:
        // mostly the first, halves, mostly the second. The three rows are
        // made in one pass over the bytes with ink in any of their page
        // rows; a byte of the copy whose page bytes are blank stays 0.
        const int copyRows = static_cast<int>(std::min<std::int64_t>(3, out.height - 3 * k));
        std::int32_t first = std::numeric_limits<std::int32_t>::max();
        std::int32_t last = -1;
        for (int i = 0; i <= copyRows; ++i) {
            if (!ink[i]) continue;
            first = std::min(first, rows[i].first);
            last = std::max(last, rows[i].last);
        }
        if (last < 0) continue;
        std::uint8_t *to[3];
        for (int j = 0; j < copyRows; ++j) to[j] = out.rows[static_cast<std::size_t>(3 * k + j)];
        for (std::int32_t at = first & ~3; at <= last && at / 4 * 3 <= lastByte; at += 4) {
            const std::uint32_t w0 = Load32(from[0] + at), w1 = Load32(from[1] + at);
            const std::uint32_t w2 = Load32(from[2] + at), w3 = Load32(from[3] + at);
            if ((w0 | w1 | w2 | w3) == 0) continue;
            std::uint32_t f[4], s[4];
            const std::uint32_t w[4] = {w0, w1, w2, w3};
            for (int i = 0; i < 4; ++i) {
                const std::uint64_t both = w[i] == 0 ? 0 : take(from[i], at);
                f[i] = static_cast<std::uint32_t>(both);
                s[i] = static_cast<std::uint32_t>(both >> 32);
            }
            for (int j = 0; j < copyRows; ++j) {
                if ((w[j] | w[j + 1]) == 0) continue;
                const std::uint32_t f0 = f[j], s0 = s[j], f1 = f[j + 1], s1 = s[j + 1];
                std::uint32_t outer, middle;
                if (j == 1) {
                    const std::uint32_t h0 = (f0 & kA) | (s0 & kC), l0 = (s0 & kA) | (f0 & kC);
                    const std::uint32_t h1 = (f1 & kA) | (s1 & kC), l1 = (s1 & kA) | (f1 & kC);
                    outer = (h0 & h1) | ((h0 | h1) & (l0 | l1));
                    middle = (f0 & s0) | (f1 & s1) | ((f0 | s0) & (f1 | s1));
                } else {
                    const std::uint32_t fh = j == 0 ? f0 : f1, sh = j == 0 ? s0 : s1;
                    const std::uint32_t fl = j == 0 ? f1 : f0, sl = j == 0 ? s1 : s0;
                    outer = (fh & kA) | (sh & kC);
                    middle = (fh & sh) | ((fh | sh) & (fl | sl));
                }
                const std::uint32_t bits = (outer & (kA | kC)) | (middle & kB);
                std::uint8_t *three = to[j] + at / 4 * 3;
                if (at / 4 * 3 + 2 < lastByte) {
                    three[0] = static_cast<std::uint8_t>(bits >> 16);
                    three[1] = static_cast<std::uint8_t>(bits >> 8);
                    three[2] = static_cast<std::uint8_t>(bits);
                    continue;
                }
                for (std::int32_t m = 0; m < 3 && at / 4 * 3 + m <= lastByte; ++m) {
                    auto byte = static_cast<std::uint8_t>(bits >> (16 - 8 * m));
                    if (at / 4 * 3 + m == lastByte) byte &= widthMask;
                    three[m] = byte;
                }
            }
        }
    }
}

// The copy at a resolution of whole dots per inch (WholeRatio), a byte of
// the copy at a time: along the rows each byte sums its window of page
// bytes through the tables of RowPlan, down the columns the rows' sums are
// weighed by their overlaps, and bytes whose windows hold no ink are
// skipped. Answers false, leaving the copy alone, where the ratio does not
// fit the tables or the lanes, or the pages are so large that the doubles
// could stray from the fractions (ResampleByWeights is then the path).
bool ResampleWholeRatio(const PageImage &page, double xDpi, double yDpi, std::int32_t sourceWidth,
                        std::int32_t sourceHeight, FramedPage &out) {
    Ratio rx, ry;
    if (!WholeRatio(xDpi, rx) || !WholeRatio(yDpi, ry)) return false;
    if (rx.frame > 75 || rx.source > 6 * rx.frame || ry.source > 16 * ry.frame) return false;
    if (rx.source * ry.source > WideLanes::kLimit) return false;
    {
        // What the doubles can be off by: each end of an overlap by its
        // position times 2^-52, over the step; a sum has at most step + 2
        // weights along each axis. Twice that, against 1e-10.
        const double stepX = xDpi / kFrameDpi;
        const double stepY = yDpi / kFrameDpi;
        const double reach = std::max({static_cast<double>(sourceWidth), static_cast<double>(sourceHeight),
                                       out.width * stepX, out.height * stepY}) +
                             2.0;
        const double weight = 2.0 * reach * 0x1p-52 / std::min(stepX, stepY) + 0x1p-50;
        if (2.0 * (stepX + stepY + 4.0) * weight > 1e-10) return false;
    }
    if (out.width <= 0 || out.height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return true;
    if (rx.source == 2 && rx.frame == 1 && ry.source == 2 && ry.frame == 1) {
        SweepHalf(page, sourceWidth, sourceHeight, out);
    } else if (rx.source == 2 && rx.frame == 3 && ry.source == 2 && ry.frame == 3) {
        SweepThreeHalves(page, sourceWidth, sourceHeight, out);
    } else if (rx.source == 4 && rx.frame == 3 && ry.source == 4 && ry.frame == 3) {
        SweepFourThirds(page, sourceWidth, sourceHeight, out);
    } else if (rx.source * ry.source <= NarrowLanes::kLimit) {
        RowPlan<NarrowLanes> plan(rx);
        if (!plan.Fits()) return false;
        SweepWholeRatio(page, rx, ry, sourceWidth, sourceHeight, plan, out);
    } else {
        RowPlan<WideLanes> plan(rx);
        if (!plan.Fits()) return false;
        SweepWholeRatio(page, rx, ry, sourceWidth, sourceHeight, plan, out);
    }
    return true;
}

}  // namespace

FramedPage ResampleTo300(const PageImage &page, double xDpi, double yDpi) {
    const double fx = kFrameDpi / xDpi;
    const double fy = kFrameDpi / yDpi;
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    FramedPage out = EmptyFrame(page, fx, fy, sourceWidth, sourceHeight);
    if (xDpi == kFrameDpi && yDpi == kFrameDpi) {
        CopyRegions(page, out);
    } else if (!ResampleWholeRatio(page, xDpi, yDpi, sourceWidth, sourceHeight, out)) {
        ResampleByWeights(page, fx, fy, sourceWidth, sourceHeight, out);
    }
    return out;
}

}  // namespace kvpolicy

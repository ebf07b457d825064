// The thinning classes (3 and 4: a speck filter, a block erosion, a speck
// filter) on a lone region of up to kThinShortWords words a row, without a
// pass to lay out: the three steps are pushed a row at a time through
// rings of a fixed size, in arrays of the frame, every loop over the words
// has a constant trip count, and every result row is stored once. The same
// bits as the pulled chain of fast/sweep_build.h, whose notes give the rows
// of a speck filter (Hz, S, the frame rows D and the box window); here:
//  (1) Row t of a filter's input is pushed, then its Hz(t) and S(t) are
//      made and, once t >= r, the frame row D(t - r) = F(t): D is made in
//      order and F(0 .. r - 1) is never needed. The last r rows of D are
//      the r before them again (their u is w, the u of the row r above),
//      copied once the input ends.
//  (2) An output row is made as soon as the last row of its box window is:
//      rows 0 .. r - 1 look 2r rows down, so they come out 3r rows after
//      their input and the rows after them in a burst; every later row 2r
//      rows after. The rings hold what the longest wait needs: 3r + 1 input
//      rows, 3r frame rows.
//  (3) Each filter's output is a subset of its input, and the erosion's of
//      its input rows v - 1 and v: the result row v is a subset of page row
//      v, so a blank page row whose result is blank is not stored.
//  (4) The first filter's output row v goes straight into the erosion,
//      whose row v goes straight into the second filter: page row v is
//      read long before result row v is stored, so the region is corrected
//      in place.
//  (5) Past the first rows (kSteady: each filter has made its rows in the
//      burst of (2) and makes one row per row pushed), a stretch of blank
//      page rows is skipped once 2 (r1 + r2) of them are pushed: the
//      result rows waiting then, 2 r1 + 2 r2 rows behind, are blank (3)
//      and need no store, and so are all those of the stretch. A result
//      row after it reads the second filter's rows from 2 r2 rows back,
//      the first filter's from 2 r1 rows back, whose rows in the stretch
//      are background (3) just as the cleared rings read; every filter
//      goes on as if it had been pushed the rows skipped, one row per row.
//
// Included by fast/sweep_build.h after its short dilations, in the build's
// instruction set: it uses their LoadShort and StoreShort.
#ifndef KVPRE32_FAST_THIN_SHORT_H
#define KVPRE32_FAST_THIN_SHORT_H

namespace kvpre::fast::KVPRE32_FAST_ISA {
namespace {

constexpr std::size_t kThinShortWords = 8;

// A speck filter of radius r over rows rows pushed in order: Pushed(t, x,
// emit) keeps input row t (x, between two background words of the
// caller's frame, which the shifts read as constants), makes what it can
// and calls emit(v) for every output row v it can now make, in order;
// Finish(emit) the rest once the input ends. emit makes row v with Make.
template <std::size_t W, std::int32_t r>
struct ShortSpeck {
    // Row v of the input, Hz, S and D side by side in slot v % kSlots, so
    // that the rows of one v are a constant apart. No row is shifted in
    // place: they need no guard words.
    static constexpr std::int32_t kSlots = Capacity(3 * r + 1);
    std::uint64_t slots[kSlots][4][W];
    std::int32_t rows = 0;
    std::int32_t next = 0;   // the next output row
    std::uint64_t tail = 0;  // the last word's columns but the span's last r

    void Start(std::int32_t height, std::size_t byteCount) noexcept {
        rows = height;
        const std::size_t pixels = byteCount * 8 - (W - 1) * 64;
        tail = ~std::uint64_t{0} << (64 - (pixels - r));
    }

    std::uint64_t *Row(int ring, std::int32_t v) noexcept { return slots[v & (kSlots - 1)][ring]; }
    std::uint64_t *In(std::int32_t v) noexcept { return Row(0, v); }
    std::uint64_t *Hz(std::int32_t v) noexcept { return Row(1, v); }
    std::uint64_t *Sides(std::int32_t v) noexcept { return Row(2, v); }
    std::uint64_t *Dilated(std::int32_t v) noexcept { return Row(3, v); }

    // The last row of output row v's box window.
    std::int32_t High(std::int32_t v) const noexcept {
        return std::min(v >= r ? v + r : v + 2 * r, rows - 1);
    }

    // D(t - r) = F(t): Hz(t) | Hz(t - 2r) | S(j) for the rows j between
    // (from row 0 while t < 2r, without the bottom side).
    KVPRE32_KERNEL void Frame(std::int32_t t) noexcept {
        std::uint64_t f[W];
        const std::uint64_t *top = Hz(t);
        for (std::size_t i = 0; i < W; ++i) f[i] = top[i];
        if (t >= 2 * r) {
            const std::uint64_t *bottom = Hz(t - 2 * r);
            for (std::size_t i = 0; i < W; ++i) f[i] |= bottom[i];
            for (std::int32_t k = 1; k < 2 * r; ++k) {
                const std::uint64_t *s = Sides(t - 2 * r + k);
                for (std::size_t i = 0; i < W; ++i) f[i] |= s[i];
            }
        } else {
            for (std::int32_t j = 0; j < t; ++j) {
                const std::uint64_t *s = Sides(j);
                for (std::size_t i = 0; i < W; ++i) f[i] |= s[i];
            }
        }
        f[W - 1] &= tail;
        std::uint64_t *out = Dilated(t - r);
        for (std::size_t i = 0; i < W; ++i) out[i] = f[i];
    }

    // As if input rows up to t - 1, all background since long before any
    // row its rings still hold, had been pushed (note (5)).
    void Skip(std::int32_t t) noexcept {
        std::memset(slots, 0, sizeof slots);
        next = t - 2 * r;
    }

    template <typename Emit>
    KVPRE32_KERNEL void Pushed(std::int32_t t, const std::uint64_t *x, Emit emit) noexcept {
        std::uint64_t *const kept = In(t);
        for (std::size_t i = 0; i < W; ++i) kept[i] = x[i];
        kernel::CentredOrSidesRowOf<r>(x, W, Hz(t), Sides(t));
        if (t < r) return;
        Frame(t);
        while (High(next) <= t - r) emit(next++);
    }

    template <typename Emit>
    KVPRE32_KERNEL void Finish(Emit emit) noexcept {
        for (std::int32_t k = rows - r; k < rows; ++k) {
            const std::uint64_t *from = Dilated(k - r);
            std::uint64_t *to = Dilated(k);
            for (std::size_t i = 0; i < W; ++i) to[i] = from[i];
        }
        while (next < rows) emit(next++);
    }

    // Output row v into out: In(v) AND the box erosion of D over rows
    // low .. high and columns c - r .. c + r. Answers whether it holds ink.
    KVPRE32_KERNEL bool Make(std::int32_t v, std::uint64_t *out) noexcept {
        const std::int32_t low = v >= r ? v - r : v;
        const std::int32_t high = High(v);
        std::uint64_t y[W + 2];
        y[0] = y[W + 1] = 0;
        const std::uint64_t *first = Dilated(low);
        for (std::size_t i = 0; i < W; ++i) y[i + 1] = first[i];
        if (high - low == 2 * r) {
            for (std::int32_t k = 1; k <= 2 * r; ++k) {
                const std::uint64_t *d = Dilated(low + k);
                for (std::size_t i = 0; i < W; ++i) y[i + 1] &= d[i];
            }
        } else {
            for (std::int32_t k = low + 1; k <= high; ++k) {
                const std::uint64_t *d = Dilated(k);
                for (std::size_t i = 0; i < W; ++i) y[i + 1] &= d[i];
            }
        }
        return kernel::Speck<r>(y + 1, In(v), W, out);
    }
};

// Whether any row of the span holds ink.
template <std::size_t W>
bool ShortHasInk(std::uint8_t *const *rows, std::size_t first, std::size_t count,
                 std::int32_t height) noexcept {
    std::uint64_t words[W];
    for (std::int32_t v = 0; v < height; ++v)
        if (LoadShort<W>(rows[v] + first, count, words)) return true;
    return false;
}

template <std::size_t W, std::int32_t r1, int width, std::int32_t r2>
void ThinShortOf(std::uint8_t *const *rows, std::size_t first, std::size_t count,
                 std::int32_t height) noexcept {
    // Every step maps background to background.
    if (!ShortHasInk<W>(rows, first, count, height)) return;
    ShortSpeck<W, r1> before;
    ShortSpeck<W, r2> after;
    std::uint64_t above[W + 2] = {};  // the first filter's row before, for the erosion
    before.Start(height, count);
    after.Start(height, count);
    // Bit v % 64 of page row v: whether it held ink (note (3)); a page row is
    // stored at most 3 (r1 + r2) rows after it is read.
    static_assert(3 * (r1 + r2) < 64);
    std::uint64_t inked = 0;
    const auto store = [&](std::int32_t v) KVPRE32_INLINED {
        std::uint64_t out[W];
        if (after.Make(v, out) || (inked >> (v & 63) & 1) != 0) StoreShort<W>(rows[v] + first, count, out);
    };
    // Row v of the first filter, eroded into the second one's input.
    const auto erode = [&](std::int32_t v) KVPRE32_INLINED {
        std::uint64_t row[W + 2] = {};
        before.Make(v, row + 1);
        std::uint64_t into[W + 2] = {};
        if (v > 0)  // no row above the top one inside the region
            kernel::ErodeBlockRowOf<width>(above + 1, row + 1, W, into + 1);
        for (std::size_t i = 1; i <= W; ++i) above[i] = row[i];
        after.Pushed(v, into + 1, store);
    };
    // Stretches of blank page rows (note (5)): from kSteady on, once
    // kBefore blank rows are pushed, the blank rows after them are skipped.
    constexpr std::int32_t kSteady = std::max(4 * r1, 2 * r1 + 4 * r2);
    constexpr std::int32_t kBefore = 2 * (r1 + r2);
    std::int32_t blank = 0;    // blank page rows pushed since the last with ink
    std::int32_t scanned = 0;  // rows before it are found blank or pushed
    for (std::int32_t t = 0; t < height; ++t) {
        if (blank >= kBefore && t >= kSteady && t >= scanned) {
            std::uint64_t words[W];
            std::int32_t end = t;
            while (end < height && !LoadShort<W>(rows[end] + first, count, words)) ++end;
            scanned = end;
            if (end > t) {
                before.Skip(end);
                after.Skip(end - 2 * r1);
                for (std::size_t i = 1; i <= W; ++i) above[i] = 0;
                inked = 0;
                blank += end - t;
                t = end;
                if (t == height) break;
            }
        }
        const std::uint64_t bit = std::uint64_t{1} << (t & 63);
        std::uint64_t x[W + 2] = {};
        const bool ink = LoadShort<W>(rows[t] + first, count, x + 1);
        inked = ink ? inked | bit : inked & ~bit;
        blank = ink ? 0 : blank + 1;
        before.Pushed(t, x + 1, erode);
    }
    before.Finish(erode);
    after.Finish(store);
}

template <std::int32_t r1, int width, std::int32_t r2, std::size_t... W>
void ThinShortBy(std::uint8_t *const *rows, std::size_t first, std::size_t count, std::int32_t height,
                 std::index_sequence<W...>) noexcept {
    const std::size_t words = WordCount(count);
    ((words == W + 1 ? ThinShortOf<W + 1, r1, width, r2>(rows, first, count, height) : void()), ...);
}

// Whether the pass is class 3 or 4 on one region of at most
// kThinShortWords words a row, read from the page as it lies; if so, runs
// it.
bool ThinShort(const Pass &pass, const Correction &correction) noexcept {
    if (pass.layout != Layout::Alone || pass.stacked != 1 || pass.rowBytes > 8 * kThinShortWords ||
        correction.count != 3)
        return false;
    const Step *steps = correction.steps;
    if (steps[0].kind != StepKind::Speck || steps[1].kind != StepKind::Erode ||
        steps[2].kind != StepKind::Speck || steps[2].size != 2)
        return false;
    const Placement &only = pass.placements[0];
    if (only.firstByte != FirstByte::Page || only.cleared) return false;
    const auto words = std::make_index_sequence<kThinShortWords>();
    if (steps[0].size == 2 && steps[1].size == 2)
        ThinShortBy<2, 2, 2>(only.rows, only.first, pass.rowBytes, pass.rows, words);
    else if (steps[0].size == 3 && steps[1].size == 3)
        ThinShortBy<3, 3, 2>(only.rows, only.first, pass.rowBytes, pass.rows, words);
    else
        return false;
    return true;
}

}  // namespace
}  // namespace kvpre::fast::KVPRE32_FAST_ISA

#endif

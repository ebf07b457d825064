// Notes on the sweep:
//  (1) Rows are pulled: a step computes its row v when the next step (or the
//      writer) first asks for it, and keeps its last few rows in a ring. A
//      ring holds a power of two of rows, at least the widest spread of rows
//      its consumer asks for at once; each step's rows are produced strictly
//      in order.
//  (2) The writer stores result row v only after every step has read what
//      it needs of page row v, and every read of a page row happens before
//      that row is written, so the region is corrected in place.
//  (3) Columns are those of the byte span, c = 0 .. X - 1 with X = 8 x byte
//      count. Pixels outside the span read as background; the bits past the
//      span in a row's last word, and the words past it up to a whole
//      vector of kVectorWords (the pad), are kept background between steps,
//      so that the kernels run over whole vectors.
//  (4) Every ring row carries a mask of its parts that may hold ink; a part
//      whose bit is clear is background. A row without ink reads as the
//      sweep's background row and is never written, so blank stretches of a
//      page cost a few flags. A row is one part, except in a pass stacked
//      from several rows of regions (see fast/plan.h), where each row of
//      regions is a part of its own, starting on a word, so that text lines
//      in one of them do not make the others' blank rows work. A kernel runs
//      over each stretch of neighbouring parts with ink; what it reads of
//      the words either side (the shifts) is background or that word's
//      value, so a slot's parts without ink are cleared where its last row
//      left any.
//  (5) A pass of several regions is packed into a sweep row: the spans'
//      bytes one after another with a background byte between neighbours,
//      gathered from the page rows through a byte row, and scattered back
//      the same way. No kernel moves a pixel by more than 3 columns, so a
//      region comes out as it would alone as long as the bytes between are
//      background in every row that a kernel shifts: the steps that can
//      spread ink into them (the dilations) end with a mask of the spans,
//      and the rows that keep ink there (the centred ORs) are read pixel by
//      pixel, never shifted.
//  (6) A lone dilation over regions that follow one another without a gap
//      runs along the page rows as they lie, all regions in one row of
//      words (see DilateAlong); rows of such regions stacked right below
//      one another, each repeating the first, in one sweep, each without
//      a row below its last (Sweep::segment). The same for the other
//      corrections' packed passes: each stacked row's row windows are cut
//      at its own top and bottom (StackedRowStart).
//  (7) The plan says where a region's first byte comes from (the page, the
//      background, or a side row a window pass filled) and which regions
//      are only cleared; a window pass stores nothing into the page, only
//      each window's last byte into its side row (see fast/plan.h).
//  (8) In the AVX2 build a packed pass is gathered and scattered by byte
//      programs made once per pass (see MakePrograms): per 16 bytes of the
//      sweep row's words, the 16 page bytes to load and the shuffle that
//      puts them where they go, the big-endian byte order of the words
//      included; per 16 page bytes that the pass's spans reach, the 16-byte
//      windows of the words that hold what lands there. A row then costs a
//      few instructions per 16 bytes, not a copy per region. The loads and
//      stores stay inside stretches of the page that the call's spans cover
//      without a gap (another thread may own the bytes between); bytes of a
//      stretch that the pass does not cover (other layers') are loaded and
//      stored back as they are.
//
// Speck filter of radius r, with A its input and R the region's rows:
//   D(w), the frame dilation, is the un-centred outline combination F at row
//   u = w + r for w < R - r and u = w for the last r rows (the vacated rows
//   keep their own rows), moved r columns towards the start with the last r
//   columns background:
//     F(c, u) = V(c + r, u) | V(c - r, u) | Hz(c, u) | Hz(c, u - 2r)
//   where V is the OR of A over rows max(0, u - 2r) .. u (the left and right
//   sides), Hz(c, j) the OR of A(c - r .. c + r, j) (the top and bottom
//   sides), and the bottom-side term is absent for u < 2r.
//   The box erosion of D at row v is the AND of D over columns c - r .. c + r
//   (background outside the span) and rows v - r .. min(v + r, R - 1), or
//   v .. min(v + 2r, R - 1) in the first r rows. Rows below the region are
//   left out of the window, not read as background.
//   The result is A AND that erosion.
//   In a row of one part, V(c -+ r, u) is the OR of S(c, j) over the same
//   rows, S(c, j) = A(c - r, j) | A(c + r, j), made with Hz(j) in one pass
//   and kept in a ring, so a frame row is one OR of 2r + 1 rows (S(u) and
//   S(u - 2r) are inside Hz(u) and Hz(u - 2r)). Two output rows next to
//   each other with full windows (2r + 1 rows) share all but one row of the
//   window: their box ANDs are made two rows at once.
//
// This file is the body of the sweep, built once per instruction set: the
// file that includes it names the build's namespace in KVPRE32_FAST_ISA and
// defines KVPRE32_FAST_AVX2_BUILD for the AVX2 build (see fast/sweep.cpp).
#ifndef KVPRE32_FAST_SWEEP_BUILD_H
#define KVPRE32_FAST_SWEEP_BUILD_H

#if !defined(KVPRE32_FAST_ISA)
#error "KVPRE32_FAST_ISA names the instruction set of this build of the sweep"
#endif

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

#include "common/corrections.h"
#include "fast/kernels.h"
#include "fast/plan.h"
#include "fast/row_io.h"
#include "fast/sweep.h"

#if defined(KVPRE32_FAST_AVX2_BUILD)
#include <immintrin.h>
#endif

// Every function from here on is built for the instruction set; the
// kernels, forced inline, take it from the functions they are inlined into,
// while the standard library's functions, defined before, keep the
// baseline.
#if defined(KVPRE32_FAST_AVX2_BUILD)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#endif

namespace kvpre::fast::KVPRE32_FAST_ISA {
namespace {

// The most rows a ring holds: a speck stage of radius 3 asks for 14 rows of
// its input at once.
constexpr std::int32_t kMaxRing = 16;

// A ring of rows: rows produced - capacity .. produced - 1 are held, row v
// in slot v & mask. Each slot has a background guard word on either side
// (see fast/kernels.h). A row read from the ring is its slot's words, or
// the sweep's background row when it is background: a row found blank is
// never cleared.
//
// The tables are left unset until the sweep lays the ring out: a sweep is
// made per pass, and clearing them would cost more than a short pass.
struct Ring {
    std::uint64_t *slot[kMaxRing];
    const std::uint64_t *row[kMaxRing];  // set as each row is made
    std::uint64_t inked[kMaxRing];       // the parts of the row that may hold ink
    std::uint64_t dirty[kMaxRing];       // the parts of the slot not known to be background
    std::int32_t mask = 0;               // capacity - 1
    std::int32_t produced = 0;
};

struct Stage {
    Step step{};
    Ring out;
    Ring horizontal;  // speck: Hz of the input rows
    Ring sides;       // speck, rows of one part: S of the input rows (see ProduceDilated)
    Ring dilated;     // speck: the frame dilation D
    // Speck: slot 0 holds the box window's AND for row paired, made with
    // the row before it (see ProduceSpeck).
    Ring pair;
    std::int32_t paired = -1;
    // Speck, rows of one part: D(framed) is in its slot, made with the row
    // before it (see ProduceDilated), with ink framedInk.
    std::int32_t framed = -1;
    std::uint64_t framedInk = 0;
};

// A step of a packed pass's byte programs (note (8)): the 16 bytes at from
// (in a page row, of the rows from the regions' top, or in the sweep row's words),
// shuffled by control and OR-ed into the block made; after the block's
// last step it is stored at to (in the words, or in the page row).
struct Piece {
    std::uint8_t control[16];
    std::uint8_t *const *rows;
    std::uint32_t from;
    std::uint32_t to;
};

// Flags in the top bits of from and to: page offsets are below 2^29.
constexpr std::uint32_t kFromPage = std::uint32_t{1} << 31;   // scatter: from the page row
constexpr std::uint32_t kLastPiece = std::uint32_t{1} << 31;  // to: the block is done
constexpr std::uint32_t kOffsetBits = kFromPage - 1;

// A first byte read from a side row: the byte of the words it goes to.
struct SidePatch {
    const std::uint8_t *side;
    std::size_t at;
};

// Room for the programs of a pass of rowBytes bytes of sweep row: a block
// needs a step per span it holds a part of (one or two where the spans
// follow one another), which is a step per 2 bytes for spans of 2 bytes
// apart in the page. A pass that needs more runs without programs.
struct ProgramRoom {
    std::size_t gather;
    std::size_t scatter;
    std::size_t patches;
};

constexpr ProgramRoom RoomForPrograms(std::size_t rowBytes) noexcept {
    const std::size_t pieces = rowBytes / 2 + rowBytes / 16 + 16;
    return {pieces, pieces, rowBytes / 2 + 2};
}

constexpr std::size_t ProgramWords(std::size_t rowBytes) noexcept {
    const ProgramRoom room = RoomForPrograms(rowBytes);
    return ((room.gather + room.scatter) * sizeof(Piece) + room.patches * sizeof(SidePatch) + 7) / 8;
}

struct Sweep {
    std::int32_t rows = 0;
    // The rows of each stacked row (see Pass::stacked), rows all of them;
    // rows itself in a pass of one row of regions. A packed pass's stacked
    // rows may lie gap page rows apart (see PageRow).
    std::int32_t segment = 0;
    std::int32_t gap = 0;
    // Loaded and stored directly (one region, or regions that follow one
    // another): the bytes first .. first + rowBytes - 1 of a page row.
    std::size_t first = 0;
    std::size_t rowBytes = 0;
    std::size_t words = 0;
    // The words a kernel runs over: words rounded up to whole vectors of
    // kVectorWords, the words past words (the pad) background.
    std::size_t span = 0;
    std::size_t stride = 0;  // span + 2 guards
    std::uint64_t *scratchRow = nullptr;
    const std::uint64_t *background = nullptr;  // a row of background
    // Several regions, packed (see note (5)): the byte rows they are
    // gathered into and scattered from, and per word of a row the bits of
    // the spans without their last r columns (keep[r], r = 0 to
    // kMaxSpeckRadius).
    bool packed = false;
    bool across = false;  // regions that follow one another (note (6))
    bool toSide = false;  // a window pass (see fast/plan.h)
    // One region whose last step is a speck filter: its rows are stored
    // into the page as they are made (see WriteRows).
    bool direct = false;
    std::uint8_t *gathered = nullptr;
    std::uint8_t *scattered = nullptr;
    const std::uint64_t *keep[kMaxSpeckRadius + 1] = {};
    // One region: the same masks for the last vector of its row (the last
    // word holding the region's last pixels, then the pad).
    std::uint64_t tails[kMaxSpeckRadius + 1][kVectorWords] = {};
    // The parts of a row (note (4)): part g is words partBegin[g] ..
    // partBegin[g + 1] - 1; allParts has a bit for every part.
    int parts = 1;
    std::uint64_t allParts = 1;
    std::size_t partBegin[kMaxParts + 1] = {};
    // stages[0] reads the page; stages[i] reads stages[i - 1].
    Stage stages[kMaxSteps + 1];
    int count = 0;
    std::uint8_t *const *spanRows = nullptr;  // loaded directly: the rows of the regions
    const Placement *placements = nullptr;
    int placementCount = 0;
    // Packed, in the AVX2 build: the byte programs (note (8)), when the
    // pass has them.
    bool programmed = false;
    bool oneRows = false;  // every placement has the same page rows
    const Piece *gather = nullptr;
    std::size_t gatherCount = 0;
    const Piece *scatter = nullptr;
    std::size_t scatterCount = 0;
    const SidePatch *patches = nullptr;
    std::size_t patchCount = 0;
};

// The scratch row, the masks, the two byte rows and the background row
// come first in the scratch.
constexpr std::size_t kFixedRows = 1 + (kMaxSpeckRadius + 1) + 2 + 1;

// The rows DilateAlong uses.
constexpr std::size_t kAlongRows = 12;

// Rows of one vector are swept by a build of the sweep for that word count
// (N = kVectorWords): the row loops have a fixed trip count and unroll, and
// the ring strides are constants. Wider rows (N = 0) have the count known
// only at run time.

// The words a kernel runs over.
template <std::size_t N>
constexpr std::size_t Words(const Sweep &sweep) noexcept {
    if constexpr (N != 0) return N;
    return sweep.span;
}

template <std::size_t N>
constexpr std::size_t Stride(const Sweep &sweep) noexcept {
    if constexpr (N != 0) return N + 2;
    return sweep.stride;
}

// The page row of sweep row v, counted from the rows of the placements:
// the stacked rows of a packed pass lie gap page rows apart.
inline std::int32_t PageRow(const Sweep &sweep, std::int32_t v) noexcept {
    return sweep.gap == 0 ? v : v + v / sweep.segment * sweep.gap;
}

#if defined(KVPRE32_FAST_AVX2_BUILD)
inline __m128i Load16(const void *bytes) noexcept {
    return _mm_loadu_si128(static_cast<const __m128i *>(bytes));
}

// Page row v of a pass with programs into its sweep row's words (note (8)).
// one: every step reads the same page rows (a pass of one row of
// regions), whose row p is looked up once.
template <bool one>
KVPRE32_KERNEL void GatherRowOf(const Sweep &sweep, std::int32_t p, std::uint8_t *out) noexcept {
    const Piece *const gather = sweep.gather;
    const std::size_t count = sweep.gatherCount;
    const std::uint8_t *const only = one ? sweep.placements[0].rows[p] : nullptr;
    __m128i block = _mm_setzero_si128();
    for (std::size_t i = 0; i < count; ++i) {
        const Piece &piece = gather[i];
        const __m128i bytes = Load16((one ? only : piece.rows[p]) + piece.from);
        block = _mm_or_si128(block, _mm_shuffle_epi8(bytes, Load16(piece.control)));
        if (piece.to & kLastPiece) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + (piece.to & kOffsetBits)), block);
            block = _mm_setzero_si128();
        }
    }
}

KVPRE32_KERNEL void GatherRow(const Sweep &sweep, std::int32_t v, std::uint64_t *words) noexcept {
    auto *const out = reinterpret_cast<std::uint8_t *>(words);
    if (sweep.oneRows)
        GatherRowOf<true>(sweep, PageRow(sweep, v), out);
    else
        GatherRowOf<false>(sweep, PageRow(sweep, v), out);
    const SidePatch *const patches = sweep.patches;
    for (std::size_t i = 0; i < sweep.patchCount; ++i) out[patches[i].at] = patches[i].side[v];
}

// A sweep row into page row v of a pass with programs (note (8)).
template <bool one>
KVPRE32_KERNEL void ScatterRowOf(const Sweep &sweep, std::int32_t p, const std::uint8_t *row) noexcept {
    const Piece *const scatter = sweep.scatter;
    const std::size_t count = sweep.scatterCount;
    std::uint8_t *const only = one ? sweep.placements[0].rows[p] : nullptr;
    __m128i block = _mm_setzero_si128();
    for (std::size_t i = 0; i < count; ++i) {
        const Piece &piece = scatter[i];
        std::uint8_t *const page = one ? only : piece.rows[p];
        const std::uint8_t *const from =
            (piece.from & kFromPage) != 0 ? page + (piece.from & kOffsetBits) : row + piece.from;
        block = _mm_or_si128(block, _mm_shuffle_epi8(Load16(from), Load16(piece.control)));
        if (piece.to & kLastPiece) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(page + (piece.to & kOffsetBits)), block);
            block = _mm_setzero_si128();
        }
    }
}

KVPRE32_KERNEL void ScatterRow(const Sweep &sweep, std::int32_t v, const std::uint64_t *words) noexcept {
    const auto *const row = reinterpret_cast<const std::uint8_t *>(words);
    if (sweep.oneRows)
        ScatterRowOf<true>(sweep, PageRow(sweep, v), row);
    else
        ScatterRowOf<false>(sweep, PageRow(sweep, v), row);
}
#endif

// Page row v of the pass into a sweep row; answers the mask of its parts
// that hold ink.
template <std::size_t N>
KVPRE32_KERNEL std::uint64_t LoadRow(const Sweep &sweep, std::int32_t v, std::uint64_t *words) noexcept {
    // Only packed passes have stacked rows apart (see PageRow).
    const Placement *placements = sweep.placements;
    if (N != 0 || !sweep.packed) return LoadSpan(sweep.spanRows[v] + sweep.first, sweep.rowBytes, words);
    const std::int32_t p = PageRow(sweep, v);
#if defined(KVPRE32_FAST_AVX2_BUILD)
    if (sweep.programmed) {
        GatherRow(sweep, v, words);
        if (sweep.parts == 1) {
            std::uint64_t any = 0;
            for (std::size_t i = 0; i < sweep.words; ++i) any |= words[i];
            return any != 0 ? 1 : 0;
        }
        std::uint64_t ink = 0;
        for (int g = 0; g < sweep.parts; ++g) {
            std::uint64_t any = 0;
            const std::size_t end = std::min(sweep.partBegin[g + 1], sweep.words);
            for (std::size_t i = sweep.partBegin[g]; i < end; ++i) any |= words[i];
            if (any != 0) ink |= std::uint64_t{1} << g;
        }
        return ink;
    }
#endif
    // The bytes between the spans stay background in the gathered row; a
    // first byte the plan reads as background is cleared after the copy,
    // and a region the plan clears is not gathered.
    std::uint8_t *const gathered = sweep.gathered;
    for (int j = 0; j < sweep.placementCount; ++j) {
        const Placement &placement = placements[j];
        if (placement.cleared) continue;
        CopyBytes(gathered + placement.offset, placement.rows[p] + placement.first, placement.bytes);
        if (placement.firstByte == FirstByte::Blank) gathered[placement.offset] = 0;
        if (placement.firstByte == FirstByte::Side) gathered[placement.offset] = placement.side[v];
    }
    std::uint64_t ink = 0;
    for (int g = 0; g < sweep.parts; ++g) {
        const std::size_t first = sweep.partBegin[g] * 8;
        const std::size_t end = std::min(sweep.partBegin[g + 1] * 8, sweep.rowBytes);
        if (LoadSpan(gathered + first, end - first, words + sweep.partBegin[g])) ink |= std::uint64_t{1} << g;
    }
    return ink;
}

// A sweep row into page row v of the pass, every span's bytes and no other;
// spans in list order, so that of two sharing a byte the later one's is
// what stays.
template <std::size_t N>
KVPRE32_KERNEL void StoreRow(const Sweep &sweep, std::int32_t v, const std::uint64_t *words) noexcept {
    // Held in locals: the stores into the page may alias anything reached
    // through a pointer, locals they cannot.
    const Placement *const placements = sweep.placements;
    if (N != 0 || !sweep.packed) return StoreSpan(sweep.spanRows[v] + sweep.first, sweep.rowBytes, words);
    const std::int32_t p = PageRow(sweep, v);
#if defined(KVPRE32_FAST_AVX2_BUILD)
    if (sweep.programmed) {
        if (!sweep.toSide) return ScatterRow(sweep, v, words);
        // Sweep byte k is byte k ^ 7 of the words (little-endian words
        // holding big-endian bytes).
        const auto *const bytes = reinterpret_cast<const std::uint8_t *>(words);
        for (int j = 0; j < sweep.placementCount; ++j)
            placements[j].side[v] = bytes[(placements[j].offset + placements[j].bytes - 1) ^ 7];
        return;
    }
#endif
    std::uint8_t *const scattered = sweep.scattered;
    StoreSpan(scattered, sweep.rowBytes, words);
    const int count = sweep.placementCount;
    if (sweep.toSide) {
        // A window pass: only each window's last byte, into its side row.
        for (int j = 0; j < count; ++j)
            placements[j].side[v] = scattered[placements[j].offset + placements[j].bytes - 1];
        return;
    }
    for (int j = 0; j < count; ++j) {
        const Placement &placement = placements[j];
        if (placement.cleared)
            std::memset(placement.rows[p] + placement.first, 0, placement.bytes);
        else
            CopyBytes(placement.rows[p] + placement.first, scattered + placement.offset, placement.bytes);
    }
}

// Clears what a step spread past the spans: the last drop columns of every
// span, and every pixel after a span up to the next one.
template <std::size_t N>
void ClearTails(const Sweep &sweep, std::uint64_t *row, int drop) noexcept {
    if (N != 0 || !sweep.packed) {
        std::uint64_t *const last = row + Words<N>(sweep) - kVectorWords;
        for (std::size_t i = 0; i < kVectorWords; ++i) last[i] &= sweep.tails[drop][i];
    } else {
        const std::uint64_t *const keep = sweep.keep[drop];
        const std::size_t words = sweep.span;
        for (std::size_t i = 0; i < words; ++i) row[i] &= keep[i];
    }
}

// Rows of its input that a step needs at once (see note (1)).
std::int32_t InputSpread(const Step &step) noexcept {
    if (step.kind == StepKind::Speck) return 4 * step.size + 2;
    return 2;
}

// A power of two at least spread, so that a row's slot is a mask away.
constexpr std::int32_t Capacity(std::int32_t spread) noexcept {
    std::int32_t capacity = 1;
    while (capacity < spread) capacity *= 2;
    return capacity;
}

static_assert(Capacity(4 * kMaxSpeckRadius + 2) <= kMaxRing);

// Where row v of the ring is made.
inline std::uint64_t *Slot(const Ring &ring, std::int32_t v) noexcept {
    return ring.slot[v & ring.mask];
}

// Row v made with ink in the parts of mask: it is read as its slot's words,
// or as the background row when mask is 0.
inline void Publish(const Sweep &sweep, Ring &ring, std::int32_t v, std::uint64_t mask) noexcept {
    const std::int32_t k = v & ring.mask;
    ring.inked[k] = mask;
    ring.row[k] = mask != 0 ? ring.slot[k] : sweep.background;
}

// Row v of a ring, still held.
inline const std::uint64_t *Read(const Ring &ring, std::int32_t v, std::uint64_t &ink) noexcept {
    assert(v < ring.produced && v >= ring.produced - ring.mask - 1);
    ink = ring.inked[v & ring.mask];
    return ring.row[v & ring.mask];
}

template <std::size_t N, int I, bool S>
void Produce(Sweep &sweep, std::int32_t v) noexcept;

// Rows first .. first + count - 1 of a ring, all held, into rows; answers
// ink combined with their masks, ANDed when both, else ORed. A window of
// full rows, the count in all but the first and last rows, is read
// unrolled.
template <int full, bool both>
KVPRE32_KERNEL std::uint64_t ReadRows(const Ring &ring, std::int32_t first, int count,
                                      const std::uint64_t **rows, std::uint64_t ink) noexcept {
    const auto read = [&](int k) KVPRE32_INLINED {
        std::uint64_t rowInk = 0;
        rows[k] = Read(ring, first + k, rowInk);
        ink = both ? ink & rowInk : ink | rowInk;
    };
    if (count == full) {
        for (int k = 0; k < full; ++k) read(k);
    } else {
        for (int k = 0; k < count; ++k) read(k);
    }
    return ink;
}

// Row v of stage I, produced on demand.
template <std::size_t N, int I, bool S>
const std::uint64_t *Row(Sweep &sweep, std::int32_t v, std::uint64_t &ink) noexcept {
    Ring &ring = sweep.stages[I].out;
    while (ring.produced <= v) {
        Produce<N, I, S>(sweep, ring.produced);
        ++ring.produced;
    }
    assert(v >= ring.produced - ring.mask - 1 && "ring too small for the rows asked for");
    return Read(ring, v, ink);
}

// Row v of stage I, already produced and still held.
template <std::size_t N, int I, bool S>
const std::uint64_t *Held(const Sweep &sweep, std::int32_t v, std::uint64_t &ink) noexcept {
    return Read(sweep.stages[I].out, v, ink);
}

// Calls run(begin, count, bits) for every stretch of neighbouring parts in
// mask: its words and its parts' bits.
template <std::size_t N, typename Run>
KVPRE32_KERNEL void ForEachStretch(const Sweep &sweep, std::uint64_t mask, Run run) noexcept {
    if (N != 0 || sweep.parts == 1) {
        if (mask != 0) run(std::size_t{0}, Words<N>(sweep), mask);
    } else {
        while (mask != 0) {
            const int first = std::countr_zero(mask);
            const int end = first + std::countr_one(mask >> first);
            const std::uint64_t bits = end >= 64 ? mask : mask & ~(~std::uint64_t{0} << end);
            run(sweep.partBegin[first], sweep.partBegin[end] - sweep.partBegin[first], bits);
            mask &= ~bits;
        }
    }
}

// The slot of row v, about to be made in the parts of mask (not 0): the
// kernels of a stretch read the words either side of it, so every other
// part must read as background, and those the slot's last row left ink in
// are cleared.
template <std::size_t N>
KVPRE32_KERNEL std::uint64_t *Prepare(const Sweep &sweep, Ring &ring, std::int32_t v,
                                      std::uint64_t mask) noexcept {
    const std::int32_t k = v & ring.mask;
    std::uint64_t *const row = ring.slot[k];
    if (N != 0 || sweep.parts == 1) return row;
    const std::uint64_t stale = ring.dirty[k] & ~mask;
    ring.dirty[k] = mask;
    if (stale != 0)
        ForEachStretch<N>(sweep, stale, [&](std::size_t begin, std::size_t n, std::uint64_t) {
            std::memset(row + begin, 0, n * sizeof *row);
        });
    return row;
}

// Words begin - 1 .. begin + n of a row, those that are in it: the stretch
// and the words either side that its shifts read.
struct Around {
    std::size_t begin;
    std::size_t n;
};

inline Around WordsAround(const Sweep &sweep, std::size_t begin, std::size_t n) noexcept {
    const std::size_t from = begin > 0 ? begin - 1 : 0;
    const std::size_t to = std::min(begin + n + 1, sweep.span);
    return {from, to - from};
}

// The first row of v's stacked row (Pass::stacked): each stacked row is
// its own regions' rows, so every row window of a step is cut at its edges
// as a region's is.
// The sweep of a pass of one stacked row is built apart (S false), so that
// it does not pay for the cut.
template <bool S>
inline std::int32_t StackedRowStart(const Sweep &sweep, std::int32_t v) noexcept {
    if constexpr (S) return v - v % sweep.segment;
    return 0;
}

// The rows of each stacked row.
template <bool S>
inline std::int32_t StackedRows(const Sweep &sweep) noexcept {
    return S ? sweep.segment : sweep.rows;
}

// The frame dilation row D(w) of a speck stage, made in its slot of the
// dilated ring; answers the parts with ink.
template <std::size_t N, int I, int R, bool S>
std::uint64_t ProduceDilated(Sweep &sweep, std::int32_t w) noexcept {
    Stage &stage = sweep.stages[I];
    constexpr std::int32_t r = R;
    // Row windows are those of w's stacked row, rows base .. base + rows - 1.
    const std::int32_t base = StackedRowStart<S>(sweep, w);
    const std::int32_t rows = StackedRows<S>(sweep);
    const std::int32_t lw = w - base;
    const std::int32_t lu = lw < rows - r ? lw + r : lw;
    const std::int32_t u = base + lu;
    const std::int32_t low = base + std::max(0, lu - 2 * r);
    // Hz of every input row up to u, and in a row of one part S too.
    const bool onePart = N != 0 || sweep.parts == 1;
    if (onePart && stage.framed == w) return stage.framedInk;
    // One part, rows w and w + 1 with full frames: they share the side
    // rows S(u - 2r + 2 .. u - 1), so both are made at once.
    const bool pairs = R >= 2 && onePart && lw + 1 < rows - r && lu >= 2 * r;
    Ring &hz = stage.horizontal;
    Ring &sideRing = stage.sides;
    while (hz.produced <= (pairs ? u + 1 : u)) {
        std::uint64_t ink = 0;
        const std::uint64_t *x = Row<N, I - 1, S>(sweep, hz.produced, ink);
        if (ink != 0 && onePart) {
            kernel::CentredOrSidesRow(x, r, Words<N>(sweep), Slot(hz, hz.produced),
                                      Slot(sideRing, hz.produced));
        } else if (ink != 0) {
            std::uint64_t *slot = Prepare<N>(sweep, hz, hz.produced, ink);
            ForEachStretch<N>(sweep, ink,
                              [&](std::size_t begin, std::size_t n, std::uint64_t)
                                  KVPRE32_INLINED { kernel::CentredOrRow(x + begin, r, n, slot + begin); });
        }
        Publish(sweep, hz, hz.produced, ink);
        if (onePart) Publish(sweep, sideRing, hz.produced, ink);
        sideRing.produced = ++hz.produced;
    }
    std::uint64_t ink = 0;
    const std::uint64_t *top = Read(hz, u, ink);
    if (R >= 2 && pairs) {
        const std::uint64_t *shared[2 * kMaxSpeckRadius - 2] = {};
        const std::uint64_t *first[3] = {top};
        const std::uint64_t *second[3] = {};
        std::uint64_t rowInk = 0;
        const std::uint64_t sharedInk =
            ReadRows<2 * r - 2, false>(sideRing, u - 2 * r + 2, 2 * r - 2, shared, 0);
        first[1] = Read(hz, u - 2 * r, rowInk);
        std::uint64_t firstInk = ink | rowInk | sharedInk;
        first[2] = Read(sideRing, u - 2 * r + 1, rowInk);
        firstInk |= rowInk;
        second[0] = Read(hz, u + 1, rowInk);
        std::uint64_t secondInk = rowInk | sharedInk;
        second[1] = Read(hz, u - 2 * r + 1, rowInk);
        secondInk |= rowInk;
        second[2] = Read(sideRing, u, rowInk);
        secondInk |= rowInk;
        if (firstInk != 0 && secondInk != 0) {
            std::uint64_t *const out = Slot(stage.dilated, w);
            std::uint64_t *const next = Slot(stage.dilated, w + 1);
            kernel::FramePairRow(shared, 2 * r - 2, first, second, Words<N>(sweep), out, next);
            ClearTails<N>(sweep, out, r);
            ClearTails<N>(sweep, next, r);
            stage.framed = w + 1;
            stage.framedInk = secondInk;
            return firstInk;
        }
    }
    if (onePart) {
        // One part: F(u) = Hz(u) | Hz(u - 2r) | S(j) for the rows j between,
        // S(j)(c) = A(c - r, j) | A(c + r, j): the side terms V(c -+ r)
        // taken row by row, those of rows u and u - 2r inside their Hz.
        const std::uint64_t *frameRows[2 * kMaxSpeckRadius + 1] = {top};
        int frameCount = 1;
        std::int32_t from = base;
        if (lu >= 2 * r) {
            std::uint64_t bottomInk = 0;
            frameRows[frameCount++] = Read(hz, u - 2 * r, bottomInk);
            ink |= bottomInk;
            from = u - 2 * r + 1;
        }
        ink = ReadRows<2 * r - 1, false>(sideRing, from, u - from, frameRows + frameCount, ink);
        frameCount += u - from;
        if (ink == 0) return 0;
        std::uint64_t *const out = Slot(stage.dilated, w);
        kernel::CombineRowsRow(frameRows, frameCount, 0, Words<N>(sweep), false, out);
        ClearTails<N>(sweep, out, r);
        return ink;
    }
    const std::uint64_t *bottom = nullptr;
    if (lu >= 2 * r) {
        std::uint64_t bottomInk = 0;
        bottom = Read(hz, u - 2 * r, bottomInk);
        if (bottomInk == 0) bottom = nullptr;
        ink |= bottomInk;
    }
    // V: the OR of the input rows low .. u (all produced above); a row
    // without ink reads as the background row, which costs less than
    // leaving it out.
    const std::uint64_t *sideRows[2 * kMaxSpeckRadius + 2] = {};
    const int sideCount = u - low + 1;
    std::uint64_t sides = 0;
    for (int k = 0; k < sideCount; ++k) {
        std::uint64_t rowInk = 0;
        sideRows[k] = Held<N, I - 1, S>(sweep, low + k, rowInk);
        sides |= rowInk;
    }
    ink |= sides;
    if (ink == 0) return 0;
    std::uint64_t *const out = Prepare<N>(sweep, stage.dilated, w, ink);
    std::uint64_t *v = sides != 0 ? sweep.scratchRow : nullptr;
    // The last r columns of every span come out background: packed, through
    // the mask as the words are made.
    const std::uint64_t *const keep = N == 0 && sweep.packed ? sweep.keep[r] : nullptr;
    ForEachStretch<N>(sweep, ink, [&](std::size_t begin, std::size_t n, std::uint64_t) KVPRE32_INLINED {
        if (v) {
            const Around around = WordsAround(sweep, begin, n);
            kernel::CombineRowsRow(sideRows, sideCount, around.begin, around.n, false, v);
        }
        kernel::FrameRow(v ? v + begin : nullptr, top + begin, bottom ? bottom + begin : nullptr,
                         keep ? keep + begin : nullptr, r, n, out + begin);
    });
    if (!keep) ClearTails<N>(sweep, out, r);
    return ink;
}

// Row v of a speck stage, made in its slot; answers the parts with ink.
template <std::size_t N, int I, int R, bool S>
std::uint64_t ProduceSpeck(Sweep &sweep, std::int32_t v) noexcept {
    Stage &stage = sweep.stages[I];
    constexpr std::int32_t r = R;
    const std::int32_t base = StackedRowStart<S>(sweep, v);
    const std::int32_t rows = StackedRows<S>(sweep);
    const std::int32_t lv = v - base;
    const std::int32_t low = base + (lv >= r ? lv - r : lv);
    const std::int32_t high = base + std::min(lv >= r ? lv + r : lv + 2 * r, rows - 1);
    Ring &d = stage.dilated;
    while (d.produced <= high) {
        Publish(sweep, d, d.produced, ProduceDilated<N, I, R, S>(sweep, d.produced));
        ++d.produced;
    }
    std::uint64_t ink = 0;
    // Produced while D was: u >= high >= v.
    const std::uint64_t *a = Held<N, I - 1, S>(sweep, v, ink);
    const std::uint64_t *window[2 * kMaxSpeckRadius + 2] = {};
    const int count = high - low + 1;
    ink = ReadRows<2 * r + 1, true>(d, low, count, window, ink);
    if (ink == 0) return 0;
    std::uint64_t *y = sweep.scratchRow;
    if (N != 0 || sweep.parts == 1) {
        // One part: the window's AND over the whole row. Rows v and v + 1
        // with full windows share all but one row of them, so the AND of
        // row v + 1 is made with row v's and kept for it.
        std::uint64_t *const kept = stage.pair.slot[0];
        if (stage.paired == v) {
            y = kept;
        } else if (lv >= r && lv + r + 1 < rows) {
            while (d.produced <= high + 1) {
                Publish(sweep, d, d.produced, ProduceDilated<N, I, R, S>(sweep, d.produced));
                ++d.produced;
            }
            std::uint64_t nextInk = 0;
            window[count] = Read(d, high + 1, nextInk);
            kernel::CombinePairRow(window, count, Words<N>(sweep), true, y, kept);
            stage.paired = v + 1;
        } else {
            kernel::CombineRowsRow(window, count, 0, Words<N>(sweep), true, y);
        }
        if (I == sweep.count && sweep.direct)  // straight into the page
            return kernel::SpeckSpan(sweep.spanRows[v] + sweep.first, sweep.rowBytes, y, a, r) ? 1 : 0;
        std::uint64_t *const out = Prepare<N>(sweep, stage.out, v, ink);
        return kernel::SpeckRow(y, a, r, Words<N>(sweep), out) ? ink : 0;
    }
    std::uint64_t *const out = Prepare<N>(sweep, stage.out, v, ink);
    std::uint64_t inkOut = 0;
    ForEachStretch<N>(sweep, ink, [&](std::size_t begin, std::size_t n, std::uint64_t bits) KVPRE32_INLINED {
        const Around around = WordsAround(sweep, begin, n);
        kernel::CombineRowsRow(window, count, around.begin, around.n, true, y);
        if (kernel::SpeckRow(y + begin, a + begin, r, n, out + begin)) inkOut |= bits;
    });
    return inkOut;
}

template <std::size_t N, int I, bool S>
void Produce(Sweep &sweep, std::int32_t v) noexcept {
    Stage &stage = sweep.stages[I];
    std::uint64_t inked = 0;
    if constexpr (I == 0) {
        inked = LoadRow<N>(sweep, v, Slot(stage.out, v));
    } else {
        const Step &step = stage.step;
        switch (step.kind) {
            // The block steps run over the whole row: a part that is
            // background in their inputs comes out background.
            case StepKind::Dilate: {
                std::uint64_t inkA = 0;
                std::uint64_t inkB = 0;
                const bool below = v + 1 < StackedRowStart<S>(sweep, v) + StackedRows<S>(sweep);
                const std::uint64_t *b = below ? Row<N, I - 1, S>(sweep, v + 1, inkB) : nullptr;
                const std::uint64_t *a = Row<N, I - 1, S>(sweep, v, inkA);
                inked = inkA | inkB;
                if (inked == 0) break;
                std::uint64_t *const out = Prepare<N>(sweep, stage.out, v, inked);
                ForEachStretch<N>(sweep, inked,
                                  [&](std::size_t begin, std::size_t n, std::uint64_t) KVPRE32_INLINED {
                                      kernel::DilateBlockRow(a + begin, inkB != 0 ? b + begin : nullptr,
                                                             step.size, n, out + begin);
                                  });
                // Ink spread past a span's last pixel is lost.
                ClearTails<N>(sweep, out, 0);
                break;
            }
            case StepKind::Erode: {
                // The top row has no row above it inside the region.
                std::uint64_t inkA = 0;
                std::uint64_t inkB = 0;
                const std::uint64_t *b = Row<N, I - 1, S>(sweep, v, inkB);
                const bool above = v > StackedRowStart<S>(sweep, v);
                const std::uint64_t *a = above ? Held<N, I - 1, S>(sweep, v - 1, inkA) : nullptr;
                inked = inkA & inkB;
                if (inked == 0) break;
                std::uint64_t *const out = Prepare<N>(sweep, stage.out, v, inked);
                ForEachStretch<N>(sweep, inked,
                                  [&](std::size_t begin, std::size_t n, std::uint64_t) KVPRE32_INLINED {
                                      kernel::ErodeBlockRow(a + begin, b + begin, step.size, n, out + begin);
                                  });
                break;
            }
            case StepKind::Speck:
                // The radius is a constant of each build of the speck rows.
                if (step.size == 1)
                    inked = ProduceSpeck<N, I, 1, S>(sweep, v);
                else if (step.size == 2)
                    inked = ProduceSpeck<N, I, 2, S>(sweep, v);
                else
                    inked = ProduceSpeck<N, I, 3, S>(sweep, v);
                break;
        }
    }
    Publish(sweep, stage.out, v, inked);
}

// The rings of every stage, in the order they are laid out in the scratch.
template <typename Visit>
void ForEachRing(Sweep &sweep, Visit visit) noexcept {
    for (int i = 0; i <= sweep.count; ++i) {
        Stage &stage = sweep.stages[i];
        const std::int32_t spread = i < sweep.count ? InputSpread(sweep.stages[i + 1].step) : 1;
        visit(stage.out, Capacity(spread));
        if (i > 0 && stage.step.kind == StepKind::Speck) {
            // Frame row w reads Hz of input rows u and u - 2r and S of
            // those between, and rows up to R - 1 are made by then in the
            // last rows: Hz 3r rows back, S 3r - 1.
            visit(stage.horizontal, Capacity(3 * stage.step.size));
            visit(stage.sides, Capacity(3 * stage.step.size - 1));
            visit(stage.dilated, Capacity(4 * stage.step.size + 2));
            visit(stage.pair, 1);
        }
    }
}

void Configure(Sweep &sweep, std::size_t rowBytes, const Correction &correction) noexcept {
    sweep.rowBytes = rowBytes;
    sweep.words = WordCount(rowBytes);
    sweep.span = (sweep.words + kVectorWords - 1) / kVectorWords * kVectorWords;
    sweep.stride = sweep.span + 2;
    sweep.count = correction.count;
    for (int i = 0; i < sweep.count; ++i) sweep.stages[i + 1].step = correction.steps[i];
}

// keep[0 .. kMaxSpeckRadius] of a packed pass, in rows of stride words:
// keep[drop] holds the bits of every span but its last drop columns. The
// spans' bits are set once into keep[0], which the others copy; a span ends
// on a byte, so its last 3 columns lie in one word.
void FillMasks(const Sweep &sweep, std::uint64_t *masks, std::size_t stride) noexcept {
    std::uint64_t *const all = masks;
    std::memset(all, 0, sweep.span * sizeof *all);
    for (int j = 0; j < sweep.placementCount; ++j) {
        const Placement &placement = sweep.placements[j];
        if (placement.cleared) continue;
        const std::size_t begin = placement.offset * 8;
        const std::size_t end = (placement.offset + placement.bytes) * 8;
        for (std::size_t c = begin; c < end;) {
            // The bits c .. c + n - 1 of word c / 64, n up to the word's end.
            const std::size_t bit = c % 64;
            const std::size_t n = std::min<std::size_t>(64 - bit, end - c);
            const std::uint64_t ones =
                n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << (64 - bit - n);
            all[c / 64] |= ones;
            c += n;
        }
    }
    static_assert(kMaxSpeckRadius < 8);
    for (std::size_t drop = 1; drop <= kMaxSpeckRadius; ++drop) {
        std::uint64_t *const mask = masks + drop * stride;
        std::memcpy(mask, all, sweep.span * sizeof *mask);
        const std::uint64_t last = (std::uint64_t{1} << drop) - 1;
        for (int j = 0; j < sweep.placementCount; ++j) {
            const Placement &placement = sweep.placements[j];
            if (placement.cleared) continue;
            const std::size_t end = (placement.offset + placement.bytes) * 8;
            const std::size_t e = (end - 1) % 64 + 1;  // the span's columns in its last word
            mask[(end - 1) / 64] &= ~(last << (64 - e));
        }
    }
}

// The rows of the scratch: the fixed ones and those of the rings.
std::size_t ScratchRows(Sweep &sweep) noexcept {
    std::size_t rows = kFixedRows;
    ForEachRing(sweep, [&](Ring &, std::int32_t capacity) { rows += static_cast<std::size_t>(capacity); });
    return rows;
}

// The rows ScratchWords counts for a sweep: the most a pass of its row
// uses, a dilation's along the page rows included.
std::size_t CountedRows(Sweep &sweep, bool dilation) noexcept {
    return dilation ? std::max(ScratchRows(sweep), kAlongRows) : ScratchRows(sweep);
}

// Whether any byte of the pass's spans holds ink.
bool HasInk(const Sweep &sweep) noexcept {
    // Every 16th row first: ink comes in lines and blocks of rows, which
    // that finds long before a look row by row reaches them; a pass of
    // many regions pays the look once per region and row. Then every row.
    for (const std::int32_t step : {16, 1}) {
        for (std::int32_t v = 0; v < sweep.rows; v += step) {
            for (int j = 0; j < sweep.placementCount; ++j) {
                const Placement &placement = sweep.placements[j];
                const std::uint8_t *bytes = placement.rows[PageRow(sweep, v)] + placement.first;
                std::size_t b = 0;
                for (; b + 8 <= placement.bytes; b += 8)
                    if (LoadWord(bytes + b) != 0) return true;
                if (b < placement.bytes && LoadTailWord(bytes, placement.bytes, placement.bytes - b) != 0)
                    return true;
            }
        }
    }
    return false;
}

// A dilation on its own needs no ring: row v of the result depends on rows v
// and v + 1 only, so going down the region, row v + 1 is loaded before row v
// is overwritten. A result row that is background where the input row was
// background already is not written.
template <std::size_t N>
void DilateInPlace(const Sweep &sweep, int width, std::uint64_t *scratch) noexcept {
    const std::int32_t rows = sweep.rows;
    std::uint64_t *current = scratch + 1;
    std::uint64_t *below = scratch + Stride<N>(sweep) + 1;
    bool currentInked = LoadRow<N>(sweep, 0, current) != 0;
    for (std::int32_t v = 0; v < rows; ++v) {
        const bool belowInked = v + 1 < rows && LoadRow<N>(sweep, v + 1, below) != 0;
        if (currentInked || belowInked) {
            if (N != 0 || !sweep.packed) {
                // Straight into the page row, which row v + 1 was read from
                // already.
                kernel::DilateSpan(sweep.spanRows[v] + sweep.first, sweep.rowBytes, current,
                                   belowInked ? below : nullptr, width);
            } else {
                std::uint64_t *const result = sweep.scratchRow;
                kernel::DilateBlockRow(current, belowInked ? below : nullptr, width, Words<N>(sweep), result);
                ClearTails<N>(sweep, result, 0);
                StoreRow<N>(sweep, v, result);
            }
        }
        std::swap(current, below);
        currentInked = belowInked;
    }
}

// Background in the guard words and the pads of count scratch rows of
// words words, stride words apart.
void ClearGuards(std::uint64_t *rows, std::size_t count, std::size_t stride, std::size_t words) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        rows[k * stride] = 0;
        for (std::size_t i = words + 1; i < stride; ++i) rows[k * stride + i] = 0;
    }
}

// A lone dilation over a pass of regions that follow one another (note
// (6)). Row v of the union of their spans is dilated as one row, each
// region's first columns seeing nothing of the region before (after1,
// after2), and stored straight into page row v, which is every region's
// result, except that a region starting on the last byte B of the one
// before must read B as that one left it. There the earlier region's raw
// rows v and v + 1 at B are what the later one's rows v and v + 1 hold at
// B, so its result at B is their OR spread over B, which also spreads into
// its next byte on top of what the raw row has there (a subset: the raw
// rows at B hold the page's rows at B). So page row v is settled at those
// bytes once raw row v + 1 is stored too. A region starting so holds 3
// bytes or more, so no raw row read at a shared byte is changed by the
// region's own shared first byte; a row where one of 2 bytes starts so
// goes to DilateAlong: answers false, before any page row is touched.
bool DilateAcross(const Sweep &sweep, int width, std::uint64_t *scratch) noexcept {
    // Nine rows, which the scratch counted for a dilation holds: two page
    // rows, the two masks, and the shared bytes in the last four. Their
    // guard words are background; the rest is written before it is read.
    static_assert(kFixedRows + 3 >= 9);
    const std::size_t stride = sweep.stride;
    const std::size_t n = sweep.words;
    ClearGuards(scratch, 4, stride, n);
    const auto row = [&](std::size_t k) { return scratch + k * stride + 1; };
    std::uint64_t *current = row(0);  // page rows v and v + 1
    std::uint64_t *next = row(1);
    std::uint64_t *after1 = row(2);
    std::uint64_t *after2 = row(3);
    // At most one shared byte per 2 bytes of the row: 4 rows of words hold
    // 8 x stride offsets, more than the row's bytes.
    auto *const shared = reinterpret_cast<std::uint32_t *>(scratch + 5 * stride);
    std::size_t sharedCount = 0;
    for (std::size_t i = 0; i < n; ++i) after1[i] = after2[i] = ~std::uint64_t{0};
    for (int j = 1; j < sweep.placementCount; ++j) {
        const Placement &before = sweep.placements[j - 1];
        const std::size_t b = sweep.placements[j].first - sweep.first;
        const std::size_t c = 8 * b;
        const std::uint64_t bit = std::uint64_t{1} << (63 - c % 64);
        if (sweep.placements[j].first == before.first + before.bytes) {
            after1[c / 64] &= ~bit;
            after2[c / 64] &= ~(bit | bit >> 1);
        } else {
            if (sweep.placements[j].bytes == 2) return false;
            shared[sharedCount++] = static_cast<std::uint32_t>(b);
        }
    }
    const std::int32_t rows = sweep.rows;
    const auto settle = [&](std::int32_t v, bool last) {
        std::uint8_t *const bytes = sweep.spanRows[v] + sweep.first;
        const std::uint8_t *const below = last ? nullptr : sweep.spanRows[v + 1] + sweep.first;
        kernel::SettleSharedBytes(bytes, below, shared, sharedCount, width);
    };
    bool currentInked = LoadRow<0>(sweep, 0, current) != 0;
    bool storedBefore = false;  // raw row v - 1 held ink
    const std::int32_t segment = sweep.segment;
    for (std::int32_t v = 0, end = segment; v < rows; ++v) {
        const bool nextInked = v + 1 < rows && LoadRow<0>(sweep, v + 1, next) != 0;
        // Row v + 1 of the same stacked row is the row below, else none.
        const bool belowInked = v + 1 < end && nextInked;
        // Both page rows background: so is raw row v, and the page row is.
        const bool stored = currentInked || belowInked;
        if (stored)
            kernel::DilateAcrossSpan(sweep.spanRows[v] + sweep.first, sweep.rowBytes, current,
                                     belowInked ? next : nullptr, width, after1, after2);
        if (v + segment > end && (storedBefore || stored)) settle(v - 1, false);
        if (v + 1 == end) {  // the last row of a stacked row
            if (stored) settle(v, true);
            end += segment;
        }
        std::swap(current, next);
        currentInked = nextInked;
        storedBefore = stored;
    }
    return true;
}

// A lone dilation over a pass of regions that follow one another (note
// (6)). Row v of the union of their spans is dilated as one row (the raw
// row), each region's first columns seeing nothing of the region before
// (after1, after2), which is every region's result, except that a region
// starting on the last byte B of the one before must read B as that one
// left it: its rows v and v + 1 at B are the earlier region's raw rows v
// and v + 1 at B, so its result at B is their OR spread over B (shared),
// which also spreads into its next byte on top of what the raw row has
// there.
//
// The raw row at B is the earlier region's result there as long as what
// that region reads left of B is the page. A region of 2 bytes that starts
// on a shared byte A reads A as the one before it left it: its result in
// the first columns of its last byte takes what it reads in the last
// columns of A, rows v and v + 1, which is the earlier region's raw rows
// there, whose last columns come from A alone: the dilation of the page
// rows v .. v + 2 at A. So for those bytes (link masks) that dilation is
// spread into the raw row too; everything else is as for longer regions.
void DilateAlong(const Sweep &sweep, int width, std::uint64_t *scratch) noexcept {
    // kAlongRows rows, which the scratch counted for a dilation holds. Their
    // guard words are background; the rest is cleared or written before it
    // is read.
    const std::size_t stride = sweep.stride;
    const std::size_t n = sweep.words;
    ClearGuards(scratch, kAlongRows, stride, n);
    const auto row = [&](std::size_t k) { return scratch + k * stride + 1; };
    std::uint64_t *x[4] = {row(0), row(1), row(2), row(3)};  // page rows v .. v + 3
    bool inked[4] = {};
    std::uint64_t *current = row(4);  // raw result rows v and v + 1
    std::uint64_t *next = row(5);
    const std::uint64_t *blank = row(6);
    std::uint64_t *after1 = row(7);
    std::uint64_t *after2 = row(8);
    std::uint64_t *shared = row(9);
    std::uint64_t *link = row(10);  // per linked byte A: its last column, and its last two
    std::uint64_t *link2 = row(11);
    std::memset(row(6), 0, n * sizeof *scratch);  // blank
    std::memset(shared, 0, n * sizeof *scratch);
    std::memset(link, 0, n * sizeof *scratch);
    std::memset(link2, 0, n * sizeof *scratch);
    bool anyShared = false;
    bool anyLink = false;
    for (std::size_t i = 0; i < n; ++i) after1[i] = after2[i] = ~std::uint64_t{0};
    for (int j = 1; j < sweep.placementCount; ++j) {
        const Placement &before = sweep.placements[j - 1];
        const Placement &placement = sweep.placements[j];
        const std::size_t c = 8 * (placement.first - sweep.first);
        const std::uint64_t bit = std::uint64_t{1} << (63 - c % 64);
        if (placement.first == before.first + before.bytes) {
            after1[c / 64] &= ~bit;
            after2[c / 64] &= ~(bit | bit >> 1);
            continue;
        }
        shared[c / 64] |= std::uint64_t{0xff} << (56 - c % 64);
        anyShared = true;
        if (placement.bytes == 2) {
            const std::size_t last = c + 7;
            link[last / 64] |= std::uint64_t{1} << (63 - last % 64);
            link2[last / 64] |= std::uint64_t{3} << (63 - last % 64);
            anyLink = true;
        }
    }
    const std::uint64_t tail = sweep.tails[0][n - 1 - (sweep.span - kVectorWords)];
    const std::int32_t rows = sweep.rows;
    const std::int32_t segment = sweep.segment;
    // The row after the last of v's stacked row.
    const auto endOf = [&](std::int32_t v) { return v - v % segment + segment; };
    // Raw row v from the page rows v .. v + 2 (x[k], k = v % 4) of its
    // stacked row.
    const auto raw = [&](std::int32_t v, std::uint64_t *result) {
        const std::int32_t end = endOf(v);
        const std::uint64_t *a = inked[v % 4] ? x[v % 4] : blank;
        const std::uint64_t *b = v + 1 < end && inked[(v + 1) % 4] ? x[(v + 1) % 4] : blank;
        const std::uint64_t *c = anyLink && v + 2 < end && inked[(v + 2) % 4] ? x[(v + 2) % 4] : blank;
        if (a == blank && b == blank && c == blank) return false;
        kernel::DilateAlongRow(a, b, c, width, anyLink, n, after1, after2, link, link2, result);
        result[n - 1] &= tail;  // ink spread past the last span is lost
        return true;
    };
    for (std::int32_t k = 0; k < 3 && k < rows; ++k) inked[k] = LoadRow<0>(sweep, k, x[k]) != 0;
    bool currentInked = raw(0, current);
    for (std::int32_t v = 0; v < rows; ++v) {
        bool nextInked = false;
        if (v + 1 < rows) {
            if (v + 3 < rows) inked[(v + 3) % 4] = LoadRow<0>(sweep, v + 3, x[(v + 3) % 4]) != 0;
            nextInked = raw(v + 1, next);
        }
        // Raw row v + 1 of the same stacked row is the row below, else none.
        const bool belowInked = nextInked && v + 1 < endOf(v);
        // Both raw rows background: so is the page row.
        if (anyShared && (currentInked || belowInked))
            kernel::StoreSharedSpan(sweep.spanRows[v] + sweep.first, sweep.rowBytes,
                                    currentInked ? current : blank, belowInked ? next : blank, shared, width);
        else if (currentInked)
            StoreRow<0>(sweep, v, current);
        std::swap(current, next);
        currentInked = nextInked;
    }
}

#if defined(KVPRE32_FAST_AVX2_BUILD)
// A stretch of a row of regions of a packed pass: its placements begin ..
// end - 1 (list order, so their spans go left to right), whose spans with
// those of the regions between them cover the page bytes lo .. hi - 1, all
// of them (see Placement::joined): the programs load and store nothing
// else of the page.
struct Line {
    std::uint8_t *const *rows = nullptr;
    int begin = 0;
    int end = 0;
    std::size_t lo = 0;
    std::size_t hi = 0;
};

inline std::size_t EndOf(const Placement &placement) noexcept {
    return std::size_t{placement.first} + placement.bytes;
}

// The stretch from placement j on.
Line LineFrom(const Sweep &sweep, int j) noexcept {
    const Placement *const placements = sweep.placements;
    Line line{placements[j].rows, j, j + 1, placements[j].first, EndOf(placements[j])};
    while (line.end < sweep.placementCount && placements[line.end].rows == placements[j].rows &&
           placements[line.end].joined)
        ++line.end;
    // The spans' ends go left to right too: a span starts at or after the
    // last byte of the one before.
    line.hi = EndOf(placements[line.end - 1]);
    return line;
}

// A program's step with nothing chosen yet.
Piece EmptyPiece(std::uint8_t *const *rows, std::uint32_t from, std::uint32_t to) noexcept {
    Piece piece;
    std::memset(piece.control, 0x80, sizeof piece.control);
    piece.rows = rows;
    piece.from = from;
    piece.to = to;
    return piece;
}

// The scatter block of the page bytes s .. s + 16 of the stretch row, each
// from the last span in list order that covers it (background for a
// cleared one), or as the page has it where no span of the pass does: byte
// by byte, for the last block of a stretch, which starts before the byte
// it was started for. Answers false when the room is short.
bool ScatterBlock(const Sweep &sweep, const Line &row, std::size_t s, Piece *scatter, std::size_t &scattered,
                  std::size_t room) noexcept {
    const Placement *const placements = sweep.placements;
    const std::size_t windowEnd = 8 * sweep.span - 16;
    int at = row.begin;
    while (at < row.end && EndOf(placements[at]) <= s) ++at;
    const std::size_t start = scattered;
    Piece *piece = nullptr;
    Piece kept =
        EmptyPiece(row.rows, static_cast<std::uint32_t>(s) | kFromPage, static_cast<std::uint32_t>(s));
    bool keeps = false;
    for (std::size_t p = 0; p < 16; ++p) {
        const std::size_t t = s + p;
        while (at < row.end && EndOf(placements[at]) <= t) ++at;
        if (at == row.end || placements[at].first > t) {
            kept.control[p] = static_cast<std::uint8_t>(p);
            keeps = true;
            continue;
        }
        int k = at;
        while (k + 1 < row.end && placements[k + 1].first <= t) ++k;
        const Placement &placement = placements[k];
        if (placement.cleared) continue;
        const std::size_t byte = placement.offset + (t - placement.first);
        if (!piece || byte - piece->from >= 16) {
            if (scattered == room) return false;
            piece = &scatter[scattered++];
            *piece =
                EmptyPiece(row.rows, static_cast<std::uint32_t>(std::min(byte & ~std::size_t{7}, windowEnd)),
                           static_cast<std::uint32_t>(s));
        }
        piece->control[p] = static_cast<std::uint8_t>((byte ^ 7) - piece->from);
    }
    if (keeps || scattered == start) {
        if (scattered == room) return false;
        scatter[scattered++] = kept;
    }
    scatter[scattered - 1].to |= kLastPiece;
    return true;
}

// The byte programs of a packed pass (note (8)), made in room (ProgramWords
// of its sweep row); false leaves the pass to the byte copies: wide spans,
// a stretch of fewer than 16 bytes, or programs larger than the room.
bool MakePrograms(Sweep &sweep, std::uint64_t *room) noexcept {
    if (sweep.rowBytes > kPassBytes) return false;  // not counted in the scratch
    // Regions of 12 bytes or more of sweep row on average (a span and its
    // background byte) cost the byte copies no more than the programs (a
    // copy or two per span, where the steps are about one per 16 bytes
    // each way and the programs take their making): tiles of 80 px (11
    // bytes) take 9 to 11 % fewer instructions with programs, grids of
    // 124 px (16) 7 to 8 % more.
    if (sweep.rowBytes >= 12 * static_cast<std::size_t>(sweep.placementCount)) return false;
    const ProgramRoom limits = RoomForPrograms(sweep.rowBytes);
    auto *const gather = reinterpret_cast<Piece *>(room);
    auto *const scatter = gather + limits.gather;
    auto *const patches = reinterpret_cast<SidePatch *>(scatter + limits.scatter);
    const Placement *const placements = sweep.placements;
    const int count = sweep.placementCount;
    for (int j = 0; j < count;) {
        const Line line = LineFrom(sweep, j);
        if (line.hi - line.lo < 16) return false;
        j = line.end;
    }
    // The gather: per 16 bytes of the words, sweep bytes 16 b .. 16 b + 15,
    // byte k to position k ^ 7 - 16 b, each from the page byte of its span
    // or background. The spans come in order, and the page bytes of a
    // stretch in order, so a step takes the 16 from the first byte it
    // meets (or the last 16 of its stretch) and every byte after it in the
    // block that they hold.
    std::size_t gathered = 0;
    std::size_t patched = 0;
    const std::size_t blocks = (sweep.words + 1) / 2;
    const Line firstLine = LineFrom(sweep, 0);
    std::size_t block = 0;  // the block being made; those before it are done
    Piece *piece = nullptr;
    // Ends the blocks before block b, those without a byte from the page
    // with a step that keeps none.
    const auto endBlocksBefore = [&](std::size_t b) {
        for (; block < b; ++block) {
            if (!piece || (piece->to & kOffsetBits) != 16 * block) {
                if (gathered == limits.gather) return false;
                gather[gathered++] = EmptyPiece(placements[0].rows, static_cast<std::uint32_t>(firstLine.lo),
                                                static_cast<std::uint32_t>(16 * block));
            }
            gather[gathered - 1].to |= kLastPiece;
            piece = nullptr;
        }
        return true;
    };
    for (int begin = 0; begin < count;) {
        const Line line = LineFrom(sweep, begin);
        for (int j = line.begin; j < line.end; ++j) {
            const Placement &placement = placements[j];
            if (placement.cleared) continue;
            std::size_t k = placement.offset;
            std::size_t page = placement.first;
            if (placement.firstByte != FirstByte::Page) {
                if (placement.firstByte == FirstByte::Side) {
                    if (patched == limits.patches) return false;
                    patches[patched++] = {placement.side, k ^ 7};
                }
                ++k;
                ++page;
            }
            for (const std::size_t end = placement.offset + placement.bytes; k < end; ++k, ++page) {
                if (k / 16 != block && !endBlocksBefore(k / 16)) return false;
                if (!piece || piece->rows != line.rows || page - piece->from >= 16) {
                    if (gathered == limits.gather) return false;
                    piece = &gather[gathered++];
                    *piece = EmptyPiece(line.rows, static_cast<std::uint32_t>(std::min(page, line.hi - 16)),
                                        static_cast<std::uint32_t>(16 * block));
                }
                piece->control[(k ^ 7) - 16 * block] = static_cast<std::uint8_t>(page - piece->from);
            }
        }
        begin = line.end;
    }
    if (!endBlocksBefore(blocks)) return false;
    // The scatter: per 16 page bytes of each stretch from the first byte of
    // a span not yet stored, each byte from the last span in list order
    // that covers it (a span's bytes up to the next one's first), or as the
    // page has it where no span of the pass does. The sweep bytes of a
    // block come in order too: a step takes the two words holding the
    // first one it meets (words k / 8 and k / 8 + 1 hold the sweep bytes 8
    // (k / 8) .. 8 (k / 8) + 15), or the last two of the row, and every
    // byte after it that they hold.
    std::size_t scattered = 0;
    const std::size_t windowEnd = 8 * sweep.span - 16;
    for (int begin = 0; !sweep.toSide && begin < count;) {
        const Line row = LineFrom(sweep, begin);
        std::size_t s = 0;  // the block being made, if any: page bytes s .. s + 15
        bool open = false;
        std::uint32_t covered = 0;  // its bytes that spans cover
        std::size_t start = scattered;
        piece = nullptr;
        const auto endBlock = [&]() {
            if (covered != 0xffff || scattered == start) {
                if (scattered == limits.scatter) return false;
                Piece &kept = scatter[scattered++];
                kept = EmptyPiece(row.rows, static_cast<std::uint32_t>(s) | kFromPage,
                                  static_cast<std::uint32_t>(s));
                for (int p = 0; p < 16; ++p)
                    if ((covered >> p & 1) == 0) kept.control[p] = static_cast<std::uint8_t>(p);
            }
            scatter[scattered - 1].to |= kLastPiece;
            open = false;
            return true;
        };
        bool ended = false;  // the last block of the stretch is made
        for (int j = row.begin; j < row.end && !ended; ++j) {
            const Placement &placement = placements[j];
            const std::size_t end = j + 1 < row.end
                                        ? std::min<std::size_t>(EndOf(placement), placements[j + 1].first)
                                        : EndOf(placement);
            for (std::size_t t = placement.first; t < end; ++t) {
                if (!open || t >= s + 16) {
                    if (open && !endBlock()) return false;
                    if (t + 16 > row.hi) {
                        // The last 16 bytes of the stretch, from before t.
                        if (!ScatterBlock(sweep, row, row.hi - 16, scatter, scattered, limits.scatter))
                            return false;
                        ended = true;
                        break;
                    }
                    s = t;
                    open = true;
                    covered = 0;
                    start = scattered;
                    piece = nullptr;
                }
                covered |= std::uint32_t{1} << (t - s);
                if (placement.cleared) continue;
                const std::size_t byte = placement.offset + (t - placement.first);
                if (!piece || byte - piece->from >= 16) {
                    if (scattered == limits.scatter) return false;
                    piece = &scatter[scattered++];
                    *piece = EmptyPiece(
                        row.rows, static_cast<std::uint32_t>(std::min(byte & ~std::size_t{7}, windowEnd)),
                        static_cast<std::uint32_t>(s));
                }
                piece->control[t - s] = static_cast<std::uint8_t>((byte ^ 7) - piece->from);
            }
        }
        if (open && !endBlock()) return false;
        begin = row.end;
    }
    sweep.programmed = true;
    sweep.oneRows = true;
    for (int j = 1; j < count; ++j) sweep.oneRows = sweep.oneRows && placements[j].rows == placements[0].rows;
    sweep.gather = gather;
    sweep.gatherCount = gathered;
    sweep.scatter = scatter;
    sweep.scatterCount = scattered;
    sweep.patches = patches;
    sweep.patchCount = patched;
    return true;
}
#endif

// The writer: the rows of the last stage, I, into the region.
template <std::size_t N, int I, bool S>
void WriteRows(Sweep &sweep) noexcept {
    const std::int32_t rows = sweep.rows;
    for (std::int32_t v = 0; v < rows; ++v) {
        std::uint64_t ink = 0;
        const std::uint64_t *row = Row<N, I, S>(sweep, v, ink);
        // Stored already when made, unless made background without a word.
        if (!sweep.direct)
            StoreRow<N>(sweep, v, row);
        else if (ink == 0)
            std::memset(sweep.spanRows[v] + sweep.first, 0, sweep.rowBytes);
    }
}

// The writer for a chain of count steps.
template <std::size_t N, bool S>
void WriteRowsOf(Sweep &sweep, int count) noexcept {
    static_assert(kMaxSteps == 4, "one build of the writer per step count");
    switch (count) {
        case 1:
            return WriteRows<N, 1, S>(sweep);
        case 2:
            return WriteRows<N, 2, S>(sweep);
        case 3:
            return WriteRows<N, 3, S>(sweep);
        case 4:
            return WriteRows<N, 4, S>(sweep);
        default:
            return WriteRows<N, 0, S>(sweep);
    }
}

// The sweep of a laid-out pass, built for a word count of N (0: any).
template <std::size_t N>
void SweepRows(Sweep &sweep, const Correction &correction, std::uint64_t *scratch) noexcept {
    const Step *const steps = correction.steps;
    const int count = sweep.count;
    // Every step maps background to background: a pass without ink is its
    // own result. A stacked pass is not looked through first: it covers
    // most of a page, whose blank rows cost the sweep little, and the
    // search would read the blank rows above the first ink once for each
    // of its many regions.
    const bool dilation = IsLoneDilation(correction);
    if (!dilation && sweep.rows == sweep.segment && !HasInk(sweep)) {
        // A window pass keeps its background result in the side rows.
        for (int j = 0; sweep.toSide && j < sweep.placementCount; ++j)
            std::memset(sweep.placements[j].side, 0, static_cast<std::size_t>(sweep.rows));
        return;
    }
    if constexpr (N == 0) {
        if (sweep.across) {
            if (!DilateAcross(sweep, steps[0].size, scratch)) DilateAlong(sweep, steps[0].size, scratch);
            return;
        }
    }
    // The guard words must read as background, and so must the gathered
    // row between the spans; every other word is written before it is
    // read. A dilation uses two rows after the fixed ones.
    const std::size_t stride = sweep.stride;
    const std::size_t rows = dilation ? kFixedRows + 2 : ScratchRows(sweep);
    // Rows of one vector are short: clearing each whole is a few stores,
    // fewer than finding its guards and pad.
    if constexpr (N != 0)
        for (std::size_t k = 0; k < rows; ++k)
            __builtin_memset(scratch + k * Stride<N>(sweep), 0, Stride<N>(sweep) * sizeof *scratch);
    else
        ClearGuards(scratch, rows, stride, sweep.words);
    std::memset(scratch + (1 + kMaxSpeckRadius + 1) * stride, 0, stride * sizeof *scratch);
    std::uint64_t *next = scratch;
    sweep.scratchRow = next + 1;
    next += sweep.stride;
    if (sweep.packed) FillMasks(sweep, next + 1, sweep.stride);
    for (std::size_t r = 0; r <= kMaxSpeckRadius; ++r) {
        sweep.keep[r] = next + 1;
        next += sweep.stride;
    }
    sweep.gathered = reinterpret_cast<std::uint8_t *>(next);
    next += sweep.stride;
    sweep.scattered = reinterpret_cast<std::uint8_t *>(next);
    next += sweep.stride;
    std::memset(next, 0, sweep.stride * sizeof *next);
    sweep.background = next + 1;
    next += sweep.stride;
#if defined(KVPRE32_FAST_AVX2_BUILD)
    // The programs after the rows the scratch counts (see ScratchWords).
    if (N == 0 && sweep.packed) MakePrograms(sweep, scratch + CountedRows(sweep, dilation) * stride);
#endif
    if (dilation) return DilateInPlace<N>(sweep, steps[0].size, next);
    ForEachRing(sweep, [&](Ring &ring, std::int32_t capacity) {
        ring.mask = capacity - 1;
        ring.produced = 0;
        for (std::int32_t k = 0; k < capacity; ++k) {
            ring.slot[k] = next + 1;
            ring.dirty[k] = sweep.allParts;  // not written yet
            next += sweep.stride;
        }
    });
    // Only packed passes are stacked, and those have rows of any width.
    if constexpr (N == 0)
        if (sweep.rows != sweep.segment) return WriteRowsOf<N, true>(sweep, count);
    WriteRowsOf<N, false>(sweep, count);
}

// The parts, the masks and the tails of a pass's sweep rows, from its
// plan.
void Lay(Sweep &sweep, const Pass &pass, const Correction &correction) noexcept {
    Configure(sweep, pass.rowBytes, correction);
    const Placement &first = pass.placements[0];
    sweep.rows = pass.rows * pass.stacked;
    sweep.segment = pass.rows;
    sweep.gap = pass.stride > 0 ? pass.stride - pass.rows : 0;
    sweep.first = first.first;
    sweep.spanRows = first.rows;
    sweep.placements = pass.placements;
    sweep.placementCount = pass.count;
    sweep.across = pass.layout == Layout::Along;
    sweep.direct = pass.layout == Layout::Alone && correction.count > 0 &&
                   correction.steps[correction.count - 1].kind == StepKind::Speck;
    sweep.packed = pass.layout == Layout::Packed;
    sweep.toSide = pass.toSide;
    // Part g of a packed row starts at the word of its first span.
    sweep.parts = sweep.packed ? pass.parts : 1;
    for (int j = pass.count - 1; sweep.packed && j >= 0; --j)
        sweep.partBegin[pass.placements[j].part] = pass.placements[j].offset / 8;
    sweep.partBegin[sweep.parts] = sweep.span;
    sweep.allParts = sweep.parts == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << sweep.parts) - 1;
    // The last word of a row holds 8 to 64 pixels of the last span.
    const std::size_t pixels = sweep.rowBytes * 8 - (sweep.words - 1) * 64;
    for (std::size_t r = 0; r <= kMaxSpeckRadius; ++r)
        for (std::size_t i = 0; i < kVectorWords; ++i) {
            const std::size_t word = sweep.span - kVectorWords + i;
            sweep.tails[r][i] = word + 1 < sweep.words    ? ~std::uint64_t{0}
                                : word + 1 == sweep.words ? ~std::uint64_t{0} << (64 - (pixels - r))
                                                          : 0;
        }
}

// A lone dilation of one region of at most kShortWords words a row: the
// rows are held in registers, not in the scratch, and every loop over the
// words has a constant trip count, so a row costs its loads, a few shifts
// and its stores, and a pass nothing to lay out. The same bits as
// DilateInPlace: background before the first word and past the span,
// exactly the span's bytes read and written, a row left as it is where it
// and the row below are background.
constexpr std::size_t kShortWords = 8;

// A span of 8 (W - 1) + 1 to 8 W bytes into W words; answers whether it
// holds ink.
template <std::size_t W>
KVPRE32_KERNEL bool LoadShort(const std::uint8_t *bytes, std::size_t count, std::uint64_t *words) noexcept {
    std::uint64_t any = 0;
    if constexpr (W == 1) {
        words[0] = LoadPartialWord(bytes, count);
    } else {
        for (std::size_t k = 0; k + 1 < W; ++k) words[k] = LoadWord(bytes + 8 * k);
        words[W - 1] = LoadTailWord(bytes, count, count - 8 * (W - 1));
    }
    for (std::size_t k = 0; k < W; ++k) any |= words[k];
    return any != 0;
}

template <std::size_t W>
KVPRE32_KERNEL void StoreShort(std::uint8_t *bytes, std::size_t count, const std::uint64_t *words) noexcept {
    if constexpr (W == 1) {
        StorePartialWord(bytes, count, words[0]);
    } else {
        for (std::size_t k = 0; k + 1 < W; ++k) StoreWord(bytes + 8 * k, words[k]);
        const std::size_t tail = count - 8 * (W - 1);
        if (tail == 8)
            StoreWord(bytes + 8 * (W - 1), words[W - 1]);
        else
            StoreTailWord(bytes, count, tail, words[W - 2], words[W - 1]);
    }
}

template <std::size_t W, int width>
void DilateShortOf(std::uint8_t *const *rows, std::size_t first, std::size_t count,
                   std::int32_t height) noexcept {
    // Two rows, each after a background word: word k - 1 of word 0 is
    // background, and every word is made from words k and k - 1 alone.
    std::uint64_t held[2][W + 1];
    held[0][0] = held[1][0] = 0;
    std::uint64_t *current = held[0] + 1;
    std::uint64_t *below = held[1] + 1;
    bool currentInked = LoadShort<W>(rows[0] + first, count, current);
    for (std::int32_t v = 0; v < height; ++v) {
        bool belowInked = false;
        if (v + 1 < height)
            belowInked = LoadShort<W>(rows[v + 1] + first, count, below);
        else
            for (std::size_t k = 0; k < W; ++k) below[k] = 0;
        if (currentInked || belowInked) {
            std::uint64_t out[W];
            std::uint64_t x = 0;
            for (std::size_t k = 0; k < W; ++k) {
                // A word or two: the word before from the last step, in a
                // register; more: from the row, so the words vectorize.
                const std::uint64_t before = W <= 2 ? x : (current - 1)[k] | (below - 1)[k];
                x = current[k] | below[k];
                std::uint64_t y = x | (x >> 1) | (before << 63);
                if constexpr (width == 3) y |= (x >> 2) | (before << 62);
                out[k] = y;
            }
            StoreShort<W>(rows[v] + first, count, out);
        }
        std::swap(current, below);
        currentInked = belowInked;
    }
}

template <int width, std::size_t... W>
void DilateShortBy(std::uint8_t *const *rows, std::size_t first, std::size_t count, std::int32_t height,
                   std::index_sequence<W...>) noexcept {
    const std::size_t words = WordCount(count);
    ((words == W + 1 ? DilateShortOf<W + 1, width>(rows, first, count, height) : void()), ...);
}

// Whether the pass is such a dilation; if so, runs it.
bool DilateShort(const Pass &pass, const Correction &correction) noexcept {
    if (pass.layout != Layout::Alone || !IsLoneDilation(correction) || pass.rowBytes > 8 * kShortWords)
        return false;
    const Placement &only = pass.placements[0];
    if (only.firstByte != FirstByte::Page || only.cleared) return false;
    const auto words = std::make_index_sequence<kShortWords>();
    if (correction.steps[0].size == 3)
        DilateShortBy<3>(only.rows, only.first, pass.rowBytes, pass.rows, words);
    else
        DilateShortBy<2>(only.rows, only.first, pass.rowBytes, pass.rows, words);
    return true;
}

// Classes 3 and 4 on one short region (fast/thin_short.h, included below).
bool ThinShort(const Pass &pass, const Correction &correction) noexcept;

}  // namespace

#if !defined(KVPRE32_FAST_AVX2_BUILD)
// The same for every build: the baseline answers it.
std::size_t ScratchWords(std::size_t rowBytes, const Correction &correction, bool packed) noexcept {
    Sweep sweep;
    Configure(sweep, rowBytes, correction);
    const std::size_t rows = CountedRows(sweep, IsLoneDilation(correction));
    // Each row's words and guards, then the byte programs of a packed pass
    // (only a pass of kPassBytes or less is packed). A size that does not
    // fit answers the largest count, which no allocation meets.
    constexpr std::size_t kNoFit = static_cast<std::size_t>(-1);
    const std::size_t programs = packed ? ProgramWords(std::min(rowBytes, kPassBytes)) : 0;
    if (sweep.stride > (kNoFit - programs) / rows) return kNoFit;
    return rows * sweep.stride + programs;
}
#endif

void SweepPass(const Pass &pass, const Correction &correction, std::uint64_t *scratch) noexcept {
    if (DilateShort(pass, correction) || ThinShort(pass, correction)) return;
    Sweep sweep;
    Lay(sweep, pass, correction);
    if (pass.layout == Layout::Alone && sweep.span == kVectorWords)
        return SweepRows<kVectorWords>(sweep, correction, scratch);
    SweepRows<0>(sweep, correction, scratch);
}

}  // namespace kvpre::fast::KVPRE32_FAST_ISA

#include "fast/thin_short.h"

#if defined(KVPRE32_FAST_AVX2_BUILD)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#endif

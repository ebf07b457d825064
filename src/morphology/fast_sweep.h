// The fast morphology engine: a chain of steps applied to a region, or to
// a band of regions side by side, in a single sweep down the rows. Every
// step keeps a small ring of its result rows and computes a row when the
// next step first asks for it, so the page is read once and written once
// and the scratch is a few rows per step, whatever the regions' height.
//
// Each step gives, bit for bit, what the plain engine's operation followed by
// a copy-back gives, border rules included:
//   DilateBlock  DilateByMask with the 3 x 2 (param 3) or 2 x 2 (param 2)
//                preset; the bottom row gets only its own row's terms.
//   ErodeBlock   ErodeByMask with the same presets; the top row comes out
//                background.
//   Speck        SpeckFilter of radius param (1 to 3), with the one-sided row
//                windows and the cleared columns of the decomposed frame
//                dilation and box erosion.
#ifndef KVPRE32_MORPHOLOGY_FAST_SWEEP_H
#define KVPRE32_MORPHOLOGY_FAST_SWEEP_H

#include <cstddef>
#include <cstdint>

#include "interface/row_set.h"
#include "kvpre32.h"

namespace kvpre::fast {

enum class StepKind : std::int32_t { DilateBlock, ErodeBlock, Speck };

struct Step {
    StepKind kind = StepKind::DilateBlock;
    std::int32_t param = 0;  // block width 2 or 3; speck radius 1 to 3
};

constexpr int kMaxSteps = 4;
constexpr int kMaxSpeckRadius = 3;

// One region of a band: the page's rows from its top, its byte span in
// every row (first, bytes), and where the sweep puts it in a sweep row
// (offset, set by the sweep).
struct Segment {
    std::uint8_t *const *rows = nullptr;
    std::size_t first = 0;
    std::size_t bytes = 0;
    std::size_t offset = 0;
};

// A band: regions of the same height (rows rows each) corrected side by
// side in one sweep, each as if it were alone. No two of them share a
// byte, except where SweepsTogether allows a region to start on the last
// byte of the one before it in the same rows, which it then reads as that
// one left it; so a band gives what correcting its regions one after
// another in its order gives.
struct Band {
    std::int32_t rows = 0;
    Segment *segments = nullptr;
    int count = 0;
};

// Whether region b, after region a in a band and in the same rows, can
// start on a's last byte: when the steps are a lone dilation and b follows
// a without a gap (b starting on a's last byte holds 3 bytes or more). A
// band whose regions all follow one another so is swept along its page
// rows as they lie.
bool SweepsTogether(const ByteRange &a, const ByteRange &b, const Step *steps, int count) noexcept;

// At most the bytes of a sweep row for a band of count regions in parts
// rows of regions whose spans hold spanBytes bytes together: the spans one
// after another, a background byte after each, every row of regions
// starting on a word.
constexpr std::size_t BandRowBytes(std::size_t spanBytes, int count, int parts) noexcept {
    return spanBytes + static_cast<std::size_t>(count) + 8 * static_cast<std::size_t>(parts);
}

// The scratch words RunSweep needs for the steps on a band whose sweep rows
// have rowBytes bytes. The band must be correctable (its regions more than
// 8 pixels wide and more than 8 rows high) and the steps valid.
std::size_t SweepScratchWords(std::size_t rowBytes, const Step *steps, int count) noexcept;
std::size_t SweepScratchWords(const Region &region, const Step *steps, int count) noexcept;

// Applies the steps in order to every region of the band, each to the
// previous one's result, and writes the result into the regions' byte
// spans. scratch holds at least SweepScratchWords words. Nothing is read or
// written outside the byte spans of the regions' rows.
void RunSweep(const Band &band, const Step *steps, int count, std::uint64_t *scratch) noexcept;

// RunSweep on a band of one region.
void RunSweep(const PageImage &page, const Region &region, const Step *steps, int count,
              std::uint64_t *scratch) noexcept;

// RunSweep with its own scratch: answers false, the region untouched, when
// the scratch could not be obtained.
bool ApplySteps(const PageImage &page, const Region &region, const Step *steps, int count) noexcept;

}  // namespace kvpre::fast

#endif

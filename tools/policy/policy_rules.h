// The insides of the policy, for kvpre_policy.cpp and the tests: the copy
// of a page in the 300 dpi frame, and the table of rules.
#ifndef KVPRE_POLICY_RULES_H
#define KVPRE_POLICY_RULES_H

#include <cstdint>
#include <vector>

#include "kvpre32.h"
#include "kvpre_policy.h"

namespace kvpolicy {

// A page resampled into another frame: its own bits, rows and regions.
struct FramedPage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bits;
    std::vector<std::uint8_t *> rows;
    std::vector<Region> regions;
    PageImage image{};
    // What the resampling knows of its ink, where it counted it (the 200
    // dpi sweep): how much, and per row the bytes that may hold it,
    // [inkFirst, inkEnd). -1 and no rows where not counted; changes to the
    // copy that add ink must drop them.
    std::int64_t ink = -1;
    std::vector<std::int32_t> inkFirst;
    std::vector<std::int32_t> inkEnd;
};

// The page's regions resampled by area from xDpi x yDpi to 300 x 300 dpi: a
// pixel of the copy is ink when ink covers at least half of its footprint.
// Only pixels inside some region are read; the rest counts as background.
// Regions move with the frame; one with a negative coordinate stays as it
// is (ImageType measures it as empty). Throws std::bad_alloc.
FramedPage ResampleTo300(const PageImage &page, double xDpi, double yDpi);

// The resolution bands the rules tell apart.
enum class Band : std::int32_t { FaxStandard, Low, Dpi300, Dpi400, Dpi600 };
Band BandFor(double xDpi, double yDpi) noexcept;

struct Action {
    std::int32_t kind;   // KvpreAction*
    std::int32_t value;  // the class, or the speck radius
};

// The share of the copy's ink, per mille, that the speck filter of radius 2
// removes (the copy is changed). Answers -1 when scratch memory ran out.
std::int32_t SpeckShare(FramedPage &copy) noexcept;

// The speck share of the copy thickened by the 2 x 2 block (the copy is
// changed): the pieces of a broken stroke join into groups larger than the
// filter takes, isolated specks grow but stay isolated. Answers -1 when
// scratch memory ran out.
std::int32_t JoinedSpeckShare(FramedPage &copy) noexcept;

// Whether the rule of a band and class tells broken strokes from specks by
// the joined share on some speck shares, and whether it does on this one.
bool UsesJoinedShare(Band band, std::int32_t measuredClass) noexcept;
bool NeedsJoinedShare(Band band, std::int32_t measuredClass, std::int32_t speckShare) noexcept;

// Whether the rule of a band and class decides this speck share by the
// library's class of the page in its own pixels (bold pages without specks).
bool NeedsLibraryClass(Band band, std::int32_t measuredClass, std::int32_t speckShare) noexcept;

// The auto policy's choice for the class measured in the 300 dpi frame and
// the speck share and joined share measured there (the joined share only
// where NeedsJoinedShare; -1 where not measured, which counts as specks),
// and for the library's class of the page in its own pixels.
Action ChooseAction(Band band, std::int32_t measuredClass, std::int32_t speckShare, std::int32_t joinedShare,
                    std::int32_t libraryClass) noexcept;

// KvprePolicyDecide on a record known to be usable, with ImageType's class
// of it already measured (kvpre has it from its own measurement), or -1
// where UsesLibraryClass says it may be left out: the class is then
// measured here only if the rule for the page asks for it. Same answers as
// KvprePolicyDecide.
std::int32_t DecideWithClass(const PageImage &page, double xDpi, double yDpi, const char *policy,
                             std::int32_t libraryClass, KvprePolicyDecision *decision) noexcept;

// Whether DecideWithClass needs libraryClass handed over: not under the
// auto policy at a known resolution other than 300 dpi, where the class is
// measured on the 300 dpi copy and the page's own class only where a rule
// asks for it (DecideWithClass then measures it itself). True for an
// unknown policy name.
bool UsesLibraryClass(const PageImage &page, double xDpi, double yDpi, const char *policy) noexcept;

}  // namespace kvpolicy

#endif

// The auto policy's rules, chosen from bench/ocr on its tuning seeds
// (docs/ocr.md shows the figures and explains them).
#include <algorithm>

#include "kvpre_policy.h"
#include "policy_rules.h"

namespace kvpolicy {

Band BandFor(double xDpi, double yDpi) noexcept {
    // Fax standard mode halves the rows only: its band goes by them.
    if (yDpi < 150.0) return Band::FaxStandard;
    const double dpi = std::min(xDpi, yDpi);
    if (dpi < 250.0) return Band::Low;
    if (dpi < 350.0) return Band::Dpi300;
    if (dpi < 500.0) return Band::Dpi400;
    return Band::Dpi600;
}

namespace {

constexpr Action Nothing{KvpreActionNothing, -1};
constexpr Action Class(std::int32_t c) {
    return Action{KvpreActionClass, c};
}
constexpr Action Specks(std::int32_t r) {
    return Action{KvpreActionSpecks, r};
}

// For each band, by the class measured in the 300 dpi frame: from what
// speck share (per mille) the page counts as specked, what it gets then,
// and what it gets otherwise.
struct BandRules {
    std::int32_t specked[5];
    Action clean[5];
    Action withSpecks[5];
};

// Rows in the order of Band.
constexpr BandRules kRules[5] = {
    // Fax 204 x 98: strokes halved along the columns read best thickened
    // by the 3 x 2 block; broken thin strokes leave many small pieces, so
    // only a page well above them is despeckled, and then by the filter
    // alone, thinning never helps.
    {{100, 100, 30, 30, 30},
     {Class(0), Class(0), Nothing, Nothing, Nothing},
     {Specks(2), Specks(2), Specks(2), Specks(2), Specks(2)}},
    // 200 dpi and fax fine: thin strokes get the 2 x 2 block; bold strokes
    // read well as they are; specks go by the filter alone, on bold
    // strokes by the thick class.
    {{65, 65, 30, 10, 10},
     {Class(1), Class(1), Nothing, Nothing, Nothing},
     {Specks(2), Specks(2), Specks(2), Class(3), Class(3)}},
    // 300 dpi: the library's class, but specks on thin and normal strokes
    // get the speck filter alone (the library thickens them with the ink
    // or leaves them).
    {{1001, 35, 30, 1001, 1001},
     {Class(0), Class(1), Nothing, Class(3), Class(4)},
     {Class(0), Specks(2), Specks(2), Class(3), Class(4)}},
    // 400 dpi: blocks are smaller on paper, so thin strokes get the 2 x 2
    // block and thick ones class 3; specks are larger in pixels, so the
    // filter of radius 3.
    {{35, 35, 30, 10, 10},
     {Class(1), Class(1), Nothing, Class(3), Class(3)},
     {Specks(3), Specks(3), Specks(3), Class(4), Class(4)}},
    // 600 dpi: the 2 x 2 block is a quarter of a 300 dpi pixel and helps
    // even normal strokes; specks on normal and thick strokes need class 4
    // (its first filter reaches 5 x 5), on thin ones the filter alone.
    {{35, 35, 30, 10, 10},
     {Class(1), Class(1), Class(1), Class(3), Class(3)},
     {Specks(3), Specks(3), Class(4), Class(4), Class(4)}},
};

}  // namespace

Action ChooseAction(Band band, std::int32_t measuredClass, std::int32_t speckShare) noexcept {
    if (measuredClass < 0 || measuredClass > 4) return Nothing;
    const BandRules &rules = kRules[static_cast<int>(band)];
    return speckShare >= rules.specked[measuredClass] ? rules.withSpecks[measuredClass]
                                                      : rules.clean[measuredClass];
}

}  // namespace kvpolicy

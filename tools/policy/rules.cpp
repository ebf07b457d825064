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
constexpr Action ClassTwice(std::int32_t c) {
    return Action{KvpreActionClassTwice, c};
}
constexpr Action Specks(std::int32_t r) {
    return Action{KvpreActionSpecks, r};
}

constexpr std::int32_t kNotJoined = -1;
constexpr std::int32_t kNoBoldRule = 5;  // no class reaches it

// What a page gets, by the share of its ink in specks (per mille, in the
// 300 dpi copy): below `some`, from `some`, and from `many`. Where broken
// strokes and specks both have shares from `some` to `many`, the joined
// share says which they are: from `joined` on the page gets `above`, below
// it `between`. Below `some`, a page whose own class (the library's, in its
// own pixels) is `boldFrom` or more gets `bold` instead of `below`.
struct Rule {
    std::int32_t some;
    std::int32_t many;
    Action below;
    Action between;
    Action above;
    std::int32_t joined = kNotJoined;
    std::int32_t boldFrom = kNoBoldRule;
    Action bold = Nothing;
};

constexpr Rule Split(std::int32_t specked, Action clean, Action withSpecks) {
    return Rule{specked, specked, clean, clean, withSpecks};
}
// As Split, and below the threshold a page bold in its own pixels as well
// gets `bold`.
constexpr Rule SplitBold(std::int32_t specked, Action clean, Action boldOnPage, Action withSpecks) {
    return Rule{specked, specked, clean, clean, withSpecks, kNotJoined, StrokeThick, boldOnPage};
}
constexpr Rule Always(Action action) {
    return Rule{0, 0, action, action, action};
}

// kRules[band][class measured in the 300 dpi frame], bands in the order
// of Band. A threshold between thin broken strokes and specks lies in the
// middle of the gap between the largest share of the one and the smallest
// of the other on the tuning seeds, not just above the broken strokes: one
// page more has crossed a threshold set at the edge.
constexpr Rule kRules[5][5] = {
    // Fax 204 x 98. Thin strokes halved along the columns read best
    // thickened by the 3 x 2 block, but a clean page is left alone: broken
    // strokes give themselves away by their small pieces (a share from 18),
    // specks by many more (from 85), which the filter alone removes.
    // Thinning never helps at this resolution. Bold and clean pages lose
    // only single stray pixels (the filter of radius 1): at 98 rows per inch
    // a dot or a full stop is small enough for the larger filter, unless
    // the page is bold in its own pixels too (bled ink, dots grown with it).
    {
        {18, 85, Nothing, Class(0), Specks(2)},
        {18, 85, Nothing, Class(0), Specks(2)},
        Split(30, Nothing, Specks(2)),
        SplitBold(14, Specks(1), Specks(2), Specks(2)),
        SplitBold(10, Specks(1), Specks(2), Specks(2)),
    },
    // 200 dpi and fax fine: thin and normal strokes get the 2 x 2 block,
    // bold strokes are read well as they are, unless they are bold in the
    // page's own pixels too (bled ink): then their dots and full stops have
    // grown past the filter of radius 2, which takes only small stray groups
    // of ink; clean text whose class is 3 only in the 300 dpi frame keeps
    // dots small enough for the filter. Specks go by the filter
    // alone, on bold strokes by class 3 (filter, thin, filter). On thin
    // strokes at 200 dpi broken pages reach speck shares (up to 69) that
    // specked ones start from (50): there the joined share tells them apart
    // (broken up to 26, specks from 35, at 200 dpi and fax fine), on a window
    // wider than the overlap on both sides.
    {
        Split(130, Class(1), Specks(2)),
        Rule{35, 100, Class(1), Class(1), Specks(2), 31},
        Split(25, Class(1), Specks(2)),
        SplitBold(10, Nothing, Specks(2), Class(3)),
        SplitBold(10, Nothing, Specks(2), Class(3)),
    },
    // 300 dpi: the library's class, except that specks on thin and normal
    // strokes get the speck filter alone (the library would thicken them
    // with the text, or leave them); on very thin strokes only many of them.
    {
        Split(100, Class(0), Specks(2)),
        Split(42, Class(1), Specks(2)),
        Split(25, Nothing, Specks(3)),
        Always(Class(3)),
        Always(Class(4)),
    },
    // 400 dpi: the blocks are smaller on paper: thin and normal strokes get
    // the 2 x 2 block twice (two pixels, a little more than the one pixel of
    // 300 dpi on paper, and what helped broken strokes most), thick ones
    // class 3, or 4 with specks; specks are larger in pixels: the filter of
    // radius 3, or class 3 on normal strokes. Very thin broken strokes leave
    // more pieces of their own than thin ones: their threshold is higher, as
    // at 200 and 300 dpi.
    {
        Split(85, ClassTwice(1), Specks(3)),
        Split(40, ClassTwice(1), Specks(3)),
        Split(25, ClassTwice(1), Class(3)),
        Split(10, Class(3), Class(4)),
        Split(10, Class(3), Class(4)),
    },
    // 600 dpi: a pixel is half a 300 dpi one, so the 2 x 2 block twice (the
    // 3 x 3 block) thickens as far on paper as the block once at 300; it
    // helps up to normal strokes. Thick strokes are read well as they are
    // (the filter of radius 3 takes what small ink there is). Specks on thin
    // strokes get that filter alone (on very thin ones only many: their
    // broken strokes leave pieces), on normal and thick ones class 4 (its
    // first filter reaches 5 x 5).
    {
        Split(60, ClassTwice(1), Specks(3)),
        Split(30, ClassTwice(1), Specks(3)),
        Split(15, ClassTwice(1), Class(4)),
        Split(10, Specks(3), Class(4)),
        Split(10, Nothing, Class(4)),
    },
};

}  // namespace

bool UsesJoinedShare(Band band, std::int32_t measuredClass) noexcept {
    if (measuredClass < 0 || measuredClass > 4) return false;
    return kRules[static_cast<int>(band)][measuredClass].joined != kNotJoined;
}

bool NeedsJoinedShare(Band band, std::int32_t measuredClass, std::int32_t speckShare) noexcept {
    if (!UsesJoinedShare(band, measuredClass)) return false;
    const Rule &rule = kRules[static_cast<int>(band)][measuredClass];
    return speckShare >= rule.some && speckShare < rule.many;
}

bool NeedsLibraryClass(Band band, std::int32_t measuredClass, std::int32_t speckShare) noexcept {
    if (measuredClass < 0 || measuredClass > 4) return false;
    const Rule &rule = kRules[static_cast<int>(band)][measuredClass];
    return rule.boldFrom <= 4 && speckShare < rule.some;
}

Action ChooseAction(Band band, std::int32_t measuredClass, std::int32_t speckShare, std::int32_t joinedShare,
                    std::int32_t libraryClass) noexcept {
    if (measuredClass < 0 || measuredClass > 4) return Nothing;
    const Rule &rule = kRules[static_cast<int>(band)][measuredClass];
    if (speckShare >= rule.many) return rule.above;
    if (speckShare >= rule.some) {
        if (rule.joined != kNotJoined && (joinedShare < 0 || joinedShare >= rule.joined)) return rule.above;
        return rule.between;
    }
    if (libraryClass >= rule.boldFrom && libraryClass <= 4) return rule.bold;
    return rule.below;
}

}  // namespace kvpolicy

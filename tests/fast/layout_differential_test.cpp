// The fast path against the plain path on whole pages cut into regions as
// hosts cut them: grids with uneven columns whose neighbours share their
// edge bytes, tiles, full-height columns, many rectangles apart, rectangles
// on top of one another, long chains of regions that each start on the last
// byte of the one before. The fast driver sweeps regions side by side and
// stacked rows of regions together, so the order of the list decides what
// goes into one sweep: every layout is also run in column order, shuffled,
// and with repeated, too small and negative regions mixed in.
//
// Each layout runs on a few seeded pages (strokes like text, sparse and
// dense random ink) for every class and for ImageType. KVPRE32_LIGHT_LAYOUTS
// set to anything but 0 runs smaller pages and one page per order, for
// valgrind and the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "classify/run_stat.h"
#include "common/corrections.h"
#include "fast/driver.h"
#include "fast/run_stat.h"
#include "interface/preprocess.h"
#include "test_page.h"

namespace kvpre {
namespace {

using test::TestPage;

bool Light() {
    const char *value = std::getenv("KVPRE32_LIGHT_LAYOUTS");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

int Below(std::mt19937 &random, int count) {
    return count > 0 ? static_cast<int>(random() % count) : 0;
}

// ---- Regions -------------------------------------------------------------

using Regions = std::vector<Region>;

// Cuts [begin, end) into parts of uneven width (the widest up to 4 times
// the narrowest).
std::vector<int> UnevenCuts(std::mt19937 &random, int begin, int end, int parts) {
    std::vector<int> weight(parts);
    for (int &w : weight) w = 2 + Below(random, 7);
    const int total = std::accumulate(weight.begin(), weight.end(), 0);
    std::vector<int> cut{begin};
    int sum = 0;
    for (int i = 0; i < parts; ++i) {
        sum += weight[i];
        cut.push_back(begin + static_cast<int>(static_cast<std::int64_t>(end - begin) * sum / total));
    }
    return cut;
}

// A grid of cols x rows regions. Uneven: each boundary between columns
// falls inside a byte (the neighbours share it) in most places, on a byte
// boundary, a little before (the pixels of the shared byte overlap) or
// leaves a gap; the first left edge is off a byte boundary in most pages.
// Rows are as high as one another, now and then one a little higher or
// apart from the one above. Even: the page cut as the benchmarks cut it.
Regions Grid(std::mt19937 &random, int width, int height, int cols, int rows, bool uneven) {
    Regions out;
    if (!uneven) {
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i)
                out.push_back(
                    {width * i / cols, height * j / rows, width * (i + 1) / cols, height * (j + 1) / rows});
        return out;
    }
    const int origin = Below(random, 4) == 0 ? 0 : 1 + Below(random, 15);
    std::vector<int> cut = UnevenCuts(random, origin, width, cols);
    // Left and right edge of each column.
    std::vector<int> left(cols), right(cols);
    left[0] = origin;
    right[cols - 1] = width;
    for (int i = 1; i < cols; ++i) {
        int at = cut[i];
        switch (Below(random, 20)) {
            case 0:
            case 1:
            case 2:  // on a byte boundary: touching, nothing shared
                at = at / 8 * 8;
                right[i - 1] = left[i] = at;
                break;
            case 3:
            case 4:  // a gap
                right[i - 1] = at;
                left[i] = at + 1 + Below(random, 20);
                break;
            case 5:
            case 6:  // the next starts back inside the shared byte
                if (at % 8 == 0) ++at;
                right[i - 1] = at;
                left[i] = at - 1 - Below(random, at % 8);
                break;
            default:  // inside a byte: shared
                if (at % 8 == 0) at += 1 + Below(random, 7);
                right[i - 1] = left[i] = at;
        }
    }
    const int rowHeight = height / rows;
    int top = Below(random, 3);
    for (int j = 0; j < rows && top < height; ++j) {
        int high = rowHeight;
        const int roll = Below(random, 10);
        if (roll == 0) high += 1 + Below(random, 3);
        if (roll == 1 && high > 9) --high;
        const int bottom = std::min(height, top + high);
        for (int i = 0; i < cols; ++i)
            if (left[i] < right[i]) out.push_back({left[i], top, right[i], bottom});
        top = bottom + (Below(random, 8) == 0 ? 1 + Below(random, 3) : 0);
    }
    return out;
}

// Tiles of w x h from an origin column to the page's edges, the last ones
// clipped (and skipped by the driver when 8 pixels or less remain).
Regions Tiles(std::mt19937 &random, int width, int height, int w, int h) {
    const int origin = Below(random, 2) == 0 ? 0 : 1 + Below(random, 7);
    Regions out;
    for (int y = 0; y < height; y += h)
        for (int x = origin; x < width; x += w)
            out.push_back({x, y, std::min(width, x + w), std::min(height, y + h)});
    return out;
}

// Rows of tiles of w x h, gap rows between them: a group of rows that
// the rows below repeat lower down, each repeat with rows between (the
// planner stacks them in one pass, cutting each one's row windows at its
// own edges; h 9, the fewest rows corrected, meets the cuts at both ends).
Regions TilesApart(std::mt19937 &random, int width, int height, int w, int h, int gap) {
    const int origin = Below(random, 2) == 0 ? 0 : 1 + Below(random, 7);
    Regions out;
    for (int y = 0; y + h <= height; y += h + gap)
        for (int x = origin; x + w <= width; x += w) out.push_back({x, y, x + w, y + h});
    return out;
}

// Bands of regions 12 px wide, each starting 8 px after the one before: 2
// bytes each, every one but the first on the last byte of the one before,
// so class 4 only clears them. A band holds more of them than a group
// may (fast/plan.h, rule 6), so the planner cuts it where a region reads
// that byte from the page again.
Regions Chains(std::mt19937 &random, int width, int height) {
    Regions out;
    for (int y = 0; y < height;) {
        const int h = 9 + Below(random, 12);
        const int bottom = std::min(height, y + h);
        for (int x = 8 * Below(random, 2); x + 12 <= width; x += 8) out.push_back({x, y, x + 12, bottom});
        y = bottom;
    }
    return out;
}

// count rectangles that do not overlap: the page split again and again
// at random (the largest part first), each part a region that fills it or
// lies inside it.
Regions Apart(std::mt19937 &random, int width, int height, int count) {
    Regions cells{{0, 0, width, height}};
    while (static_cast<int>(cells.size()) < count) {
        auto largest = std::max_element(cells.begin(), cells.end(), [](const Region &a, const Region &b) {
            return std::int64_t{a.right - a.left} * (a.bottom - a.top) <
                   std::int64_t{b.right - b.left} * (b.bottom - b.top);
        });
        const Region cell = *largest;
        const int w = cell.right - cell.left;
        const int h = cell.bottom - cell.top;
        if (w < 4 && h < 4) break;
        Region a = cell, b = cell;
        if (w >= h) {
            a.right = b.left = cell.left + 2 + Below(random, w - 3);
        } else {
            a.bottom = b.top = cell.top + 2 + Below(random, h - 3);
        }
        *largest = a;
        cells.push_back(b);
    }
    for (Region &r : cells) {
        if (Below(random, 2) == 0) continue;
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;
        r.left += Below(random, w / 4 + 1);
        r.top += Below(random, h / 4 + 1);
        r.right -= Below(random, w / 4 + 1);
        r.bottom -= Below(random, h / 4 + 1);
    }
    // In reading order, so that parts split side by side form rows.
    std::sort(cells.begin(), cells.end(), [](const Region &a, const Region &b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    return cells;
}

// Rectangles of any size anywhere, on top of one another; now and then one
// in the rows of the one before, starting inside its last byte or on it.
Regions Overlapping(std::mt19937 &random, int width, int height, int count) {
    Regions out;
    for (int i = 0; i < count; ++i) {
        if (!out.empty() && Below(random, 4) == 0) {
            const Region &before = out.back();
            const int last = (before.right + 7) / 8 - 1;
            const int left = std::min(width - 9, 8 * last + Below(random, 8));
            out.push_back({left, before.top, std::min(width, left + 9 + Below(random, 300)), before.bottom});
            continue;
        }
        // Sizes from 9 pixels to half the page, more of them small.
        const int w = 9 + static_cast<int>(std::pow(random() % 1000 / 1000.0, 2) * (width / 2));
        const int h = 9 + static_cast<int>(std::pow(random() % 1000 / 1000.0, 2) * (height / 2));
        const int left = Below(random, width - w + 1);
        const int top = Below(random, height - h + 1);
        out.push_back({left, top, left + w, top + h});
    }
    return out;
}

// ---- Orders --------------------------------------------------------------

enum class Order { Listed, ByColumns, Shuffled, Mixed };
constexpr Order kOrders[] = {Order::Listed, Order::ByColumns, Order::Shuffled, Order::Mixed};

const char *Name(Order order) {
    switch (order) {
        case Order::Listed:
            return "listed";
        case Order::ByColumns:
            return "by columns";
        case Order::Shuffled:
            return "shuffled";
        default:
            return "mixed";
    }
}

// Mixed: the list as made, with about one region in ten repeated (right
// after itself or later), and regions the driver skips put in between:
// 8 pixels wide or high (some in the rows of their neighbours), with a
// negative coordinate, or empty.
Regions Mix(std::mt19937 &random, const Regions &regions, int width, int height) {
    Regions out;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region &r = regions[i];
        out.push_back(r);
        switch (Below(random, 30)) {
            case 0:
            case 1:
                out.push_back(r);
                break;
            case 2:
                out.push_back(regions[Below(random, static_cast<int>(i) + 1)]);
                break;
            case 3:
                out.push_back({r.right, r.top, std::min(width, r.right + 8), r.bottom});
                break;
            case 4:
                out.push_back({r.left, r.top, r.right, std::min(height, r.top + 8)});
                break;
            case 5:
                out.push_back({-1 - Below(random, 9), r.top, r.right, r.bottom});
                break;
            case 6:
                out.push_back({r.left, r.top, r.right, -1});
                break;
            case 7:
                out.push_back({r.right, r.top, r.left, r.bottom});
                break;
            default:
                break;
        }
    }
    return out;
}

Regions Arrange(std::mt19937 &random, Regions regions, Order order, int width, int height) {
    switch (order) {
        case Order::Listed:
            return regions;
        case Order::ByColumns:
            std::stable_sort(regions.begin(), regions.end(), [](const Region &a, const Region &b) {
                return a.left != b.left ? a.left < b.left : a.top < b.top;
            });
            return regions;
        case Order::Shuffled:
            std::shuffle(regions.begin(), regions.end(), random);
            return regions;
        default:
            return Mix(random, regions, width, height);
    }
}

// ---- Pages ---------------------------------------------------------------

enum class Ink { Text, Sparse, Dense };
constexpr Ink kInks[] = {Ink::Text, Ink::Sparse, Ink::Dense};

const char *Name(Ink ink) {
    switch (ink) {
        case Ink::Text:
            return "text";
        case Ink::Sparse:
            return "random 3 %";
        default:
            return "random 40 %";
    }
}

void Noise(TestPage &page, std::mt19937 &random, int perMille) {
    for (int y = 0; y < page.Height(); ++y) {
        std::uint8_t *row = page.Row(y);
        for (int b = 0; b < page.RowBytes(); ++b) {
            std::uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (static_cast<int>(random() % 1000) < perMille)
                    byte |= static_cast<std::uint8_t>(0x80 >> bit);
            row[b] = byte;
        }
    }
}

// Lines of glyph-like strokes (stems, bars, dots) of one thickness per
// page, blank leading between the lines, and a few specks.
void Text(TestPage &page, std::mt19937 &random) {
    const int width = 8 * page.RowBytes();
    const int height = page.Height();
    static const int thicknesses[] = {1, 2, 3, 4, 6};
    const int stroke = thicknesses[Below(random, 5)];
    const int lineHeight = 14 + Below(random, 30);
    for (int y = Below(random, 20); y + lineHeight <= height; y += lineHeight + 4 + Below(random, 20)) {
        for (int x = Below(random, 30); x < width;) {
            const int glyph = 6 + Below(random, 14);
            const int right = std::min(width, x + glyph);
            const int t = std::max(1, stroke + Below(random, 3) - 1);
            switch (Below(random, 4)) {
                case 0:  // stem and bar
                    page.Fill(x, y, std::min(right, x + t), y + lineHeight);
                    page.Fill(x, y + lineHeight / 2, right, std::min(height, y + lineHeight / 2 + t));
                    break;
                case 1:  // box
                    page.Fill(x, y + lineHeight / 3, right, y + lineHeight / 3 + t);
                    page.Fill(x, y + lineHeight - t, right, y + lineHeight);
                    page.Fill(x, y + lineHeight / 3, std::min(right, x + t), y + lineHeight);
                    page.Fill(std::max(x, right - t), y + lineHeight / 3, right, y + lineHeight);
                    break;
                case 2:  // two stems
                    page.Fill(x, y + lineHeight / 3, std::min(right, x + t), y + lineHeight);
                    page.Fill(std::max(x, right - t), y + lineHeight / 3, right, y + lineHeight);
                    break;
                default:  // a dot
                    page.Fill(x, y + lineHeight - t, std::min(right, x + t), y + lineHeight);
            }
            x = right + 1 + Below(random, 4) + (Below(random, 6) == 0 ? 10 + Below(random, 20) : 0);
        }
    }
    for (int specks = width * height / 2000; specks > 0; --specks) {
        const int x = Below(random, width - 2);
        const int y = Below(random, height - 2);
        page.Fill(x, y, x + 1 + Below(random, 2), y + 1 + Below(random, 2));
    }
}

TestPage Paint(std::mt19937 &random, int width, int height, Ink ink) {
    TestPage page(height, (width + 7) / 8);
    if (ink == Ink::Text)
        Text(page, random);
    else
        Noise(page, random, ink == Ink::Sparse ? 30 : 400);
    return page;
}

// ---- The layouts ---------------------------------------------------------

struct Layout {
    const char *name;
    int width;
    int height;
    int lightWidth;
    int lightHeight;
    std::function<Regions(std::mt19937 &, int, int)> make;
};

const std::vector<Layout> &Layouts() {
    using std::placeholders::_1;
    using std::placeholders::_2;
    using std::placeholders::_3;
    static const std::vector<Layout> layouts = {
        {"Grid20x30", 1200, 1700, 640, 420, std::bind(Grid, _1, _2, _3, 20, 30, true)},
        {"Grid21x30", 1100, 1500, 600, 400, std::bind(Grid, _1, _2, _3, 21, 30, true)},
        {"Grid19x31", 1000, 1400, 560, 400, std::bind(Grid, _1, _2, _3, 19, 31, true)},
        {"Wide2477Grid20x30", 2477, 900, 2477, 300, std::bind(Grid, _1, _2, _3, 20, 30, false)},
        {"Tiles80x120", 1200, 1700, 500, 500, std::bind(Tiles, _1, _2, _3, 80, 120)},
        {"Tiles16x16", 640, 1200, 300, 1100, std::bind(Tiles, _1, _2, _3, 16, 16)},
        {"Tiles20x9Apart", 1200, 1700, 600, 700, std::bind(TilesApart, _1, _2, _3, 20, 9, 3)},
        {"Columns9", 800, 1100, 400, 300, std::bind(Tiles, _1, _2, _3, 9, 1 << 30)},
        {"Columns12", 800, 1100, 400, 300, std::bind(Tiles, _1, _2, _3, 12, 1 << 30)},
        {"Apart1000", 1200, 1700, 600, 800, std::bind(Apart, _1, _2, _3, 1000)},
        {"Overlapping100", 1000, 1400, 400, 500, std::bind(Overlapping, _1, _2, _3, 100)},
        {"Chains8400", 8400, 80, 8400, 40, Chains},
    };
    return layouts;
}

// ---- The comparison ------------------------------------------------------

std::string Describe(const Region &r) {
    std::ostringstream text;
    text << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
    return text.str();
}

// The regions of the list whose byte span holds byte b of row y.
std::string Holders(const Regions &regions, int y, int b) {
    std::ostringstream text;
    int shown = 0;
    for (std::size_t i = 0; i < regions.size() && shown < 6; ++i) {
        const Region &r = regions[i];
        if (r.left < 0 || r.top < 0 || r.right <= r.left || y < r.top || y >= r.bottom) continue;
        if (b < r.left / 8 || b >= (r.right + 7) / 8) continue;
        text << (shown++ ? ", " : "") << "#" << i << " " << Describe(r);
    }
    return shown ? text.str() : "none";
}

// Every class on copies of the page by both paths, and both classifiers;
// a failure names the case and the first byte that differs. The classes
// that correct nothing must leave the page as it was.
void ExpectSame(const TestPage &page, const Regions &regions, const std::string &which) {
    // The averages too, bit for bit: a region measured wrong seldom moves
    // the class, but shows in them.
    const PageMeasure plainMeasure =
        MeasurePageBy(*page.Image(), HorizontalRunHistogram, VerticalRunHistogram);
    const PageMeasure fastMeasure = MeasurePageFast(*page.Image());
    EXPECT_EQ(std::memcmp(&plainMeasure.horizontal, &fastMeasure.horizontal, sizeof(float)), 0)
        << which << ", ImageType H average " << plainMeasure.horizontal << " against "
        << fastMeasure.horizontal;
    EXPECT_EQ(std::memcmp(&plainMeasure.vertical, &fastMeasure.vertical, sizeof(float)), 0)
        << which << ", ImageType V average " << plainMeasure.vertical << " against " << fastMeasure.vertical;
    EXPECT_EQ(ClassifyPageFast(*page.Image()), ClassifyPage(*page.Image())) << which << ", ImageType";
    for (std::int32_t type : {0, 1, 3, 4, 2, 7, -1}) {
        TestPage plain(page);
        TestPage fast(page);
        const std::int32_t plainAnswer = PreProcessPage(*plain.Image(), type);
        const std::int32_t fastAnswer = PreProcessPageFast(*fast.Image(), type);
        EXPECT_EQ(plainAnswer, 1) << which << ", class " << type;
        EXPECT_EQ(fastAnswer, 1) << which << ", class " << type;
        // Classes other than 0, 1, 3 and 4 change nothing.
        const bool corrects = type == 0 || type == 1 || type == 3 || type == 4;
        if (!corrects) {
            EXPECT_TRUE(plain.SameBytes(page)) << which << ", class " << type << " changed the page";
        }
        if (plain.SameBytes(fast)) continue;
        for (int y = 0; y < page.Height(); ++y)
            for (int b = 0; b < page.RowBytes(); ++b) {
                if (plain.Row(y)[b] == fast.Row(y)[b]) continue;
                ADD_FAILURE() << which << ", class " << type << ": first difference in row " << y << " byte "
                              << b << " (plain " << int{plain.Row(y)[b]} << ", fast " << int{fast.Row(y)[b]}
                              << ", before " << int{page.Row(y)[b]}
                              << "), regions there: " << Holders(regions, y, b);
                return;
            }
    }
}

class LayoutDifferential : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LayoutDifferential, FastMatchesPlain) {
    const Layout &layout = Layouts()[GetParam()];
    const bool light = Light();
    const int width = light ? layout.lightWidth : layout.width;
    const int height = light ? layout.lightHeight : layout.height;
    int pages = 0;
    for (std::size_t o = 0; o < std::size(kOrders); ++o)
        for (std::size_t k = 0; k < std::size(kInks); ++k) {
            // Light: one page per order, the inks taking turns.
            if (light && k != o % std::size(kInks)) continue;
            const std::uint32_t seed = static_cast<std::uint32_t>(1000 * (GetParam() + 1) + 10 * o + k);
            std::mt19937 random(seed);
            const Order order = kOrders[o];
            const Ink ink = kInks[k];
            TestPage page = Paint(random, width, height, ink);
            const Regions regions = Arrange(random, layout.make(random, width, height), order, width, height);
            for (const Region &r : regions) page.AddRegion(r.left, r.top, r.right, r.bottom);
            std::ostringstream which;
            which << layout.name << " " << width << " x " << height << ", " << Name(order) << ", seed "
                  << seed << " (" << Name(ink) << "), " << regions.size() << " regions";
            ExpectSame(page, regions, which.str());
            ++pages;
            if (HasFailure()) return;
        }
    RecordProperty("pages", pages);
}

// Neighbours sharing their edge byte, for chains of steps that read that
// byte in each of the planner's ways: as background because the earlier
// region leaves it so (class 4) or because the later one's result does not
// depend on it (class 3; two speck filters, the first clearing what the
// earlier region can leave; a speck filter and an erosion; with a dilation
// after them, which keeps the background byte between the spans in the
// sweep row), or from a window pass over the earlier one's
// last bytes (a speck filter alone, three of them, a speck filter after
// which the erosion leaves columns that may differ, a dilation between
// two). Bars of ink across the shared bytes
// leave ink in the first columns of the earlier region's last byte, the
// only pixels where reading the byte as background could go wrong.
TEST(SharedEdgeBytes, ChainsMatchPlain) {
    struct Chained {
        const char *what;
        Correction correction;
    };
    const Chained chains[] = {
        {"class 3", CorrectionFor(StrokeThick)},
        {"class 4", CorrectionFor(StrokeVeryThick)},
        {"speck 2", Chain({StepKind::Speck, 2})},
        {"speck 2, speck 2, speck 1",
         Chain({StepKind::Speck, 2}, {StepKind::Speck, 2}, {StepKind::Speck, 1})},
        {"speck 3, speck 2", Chain({StepKind::Speck, 3}, {StepKind::Speck, 2})},
        {"speck 2, erode 3", Chain({StepKind::Speck, 2}, {StepKind::Erode, 3})},
        {"speck 3, erode 3, dilate 2",
         Chain({StepKind::Speck, 3}, {StepKind::Erode, 3}, {StepKind::Dilate, 2})},
        {"speck 1, erode 2, speck 1",
         Chain({StepKind::Speck, 1}, {StepKind::Erode, 2}, {StepKind::Speck, 1})},
        {"speck 2, dilate 3, speck 1",
         Chain({StepKind::Speck, 2}, {StepKind::Dilate, 3}, {StepKind::Speck, 1})},
    };
    const int width = Light() ? 200 : 400;
    const int height = Light() ? 120 : 300;
    for (const int columnWidth : {9, 12, 17}) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            std::mt19937 random(seed * 100 + static_cast<std::uint32_t>(columnWidth));
            TestPage page(height, (width + 7) / 8);
            if (seed == 3) Noise(page, random, 400);
            for (int bars = width * height / 300; bars > 0; --bars) {
                const int x = Below(random, width - 4);
                const int y = Below(random, height - 4);
                page.Fill(x, y, std::min(width, x + 3 + Below(random, 30)),
                          std::min(height, y + 3 + Below(random, 30)));
            }
            const Regions regions = seed == 2 ? Grid(random, width, height, 30, 6, true)
                                              : Tiles(random, width, height, columnWidth, 1 << 30);
            for (const Region &r : regions) page.AddRegion(r.left, r.top, r.right, r.bottom);
            for (const Chained &chain : chains) {
                TestPage plain(page);
                TestPage fast(page);
                ASSERT_EQ(PreProcessPage(*plain.Image(), chain.correction), 1);
                ASSERT_EQ(PreProcessPageFast(*fast.Image(), chain.correction), 1);
                EXPECT_TRUE(plain.SameBytes(fast))
                    << chain.what << ", columns of " << columnWidth << " px, seed " << seed;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutDifferential, ::testing::Range<std::size_t>(0, Layouts().size()),
                         [](const ::testing::TestParamInfo<std::size_t> &info) {
                             return std::string(Layouts()[info.param].name);
                         });

}  // namespace
}  // namespace kvpre

#include <algorithm>
#include <cmath>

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

}  // namespace

FramedPage ResampleTo300(const PageImage &page, double xDpi, double yDpi) {
    FramedPage out;
    const double fx = kFrameDpi / xDpi;
    const double fy = kFrameDpi / yDpi;
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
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

    if (xDpi == kFrameDpi && yDpi == kFrameDpi) {
        // The frame itself: every weight is 1, so the copy is the regions'
        // pixels as they are.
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
                for (std::int32_t b = first + 1; b < last; ++b) to[b] |= from[b];
                to[last] |= from[last] & tail;
            }
        }
        return out;
    }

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
    return out;
}

}  // namespace kvpolicy

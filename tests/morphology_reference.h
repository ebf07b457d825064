// Pixel-by-pixel statements of what the morphology computes, written from
// the definitions rather than from the shift-and-combine steps, for the
// tests to compare against. A Bitmap holds a region's byte span: columns
// c = 0 .. X - 1 (column 0 is the top bit of the span's first byte) and
// rows v = 0 .. R - 1.
#ifndef KVPRE32_TESTS_MORPHOLOGY_REFERENCE_H
#define KVPRE32_TESTS_MORPHOLOGY_REFERENCE_H

#include <algorithm>
#include <string>
#include <vector>

#include "morphology/row_set.h"
#include "morphology/element.h"
#include "test_page.h"

namespace kvpre::test {

struct Bitmap {
    int width = 0;   // X, pixels of the byte span
    int height = 0;  // R
    std::vector<char> ink;

    Bitmap(int w, int h) : width(w), height(h), ink(static_cast<std::size_t>(w) * h, 0) {}
    bool At(int c, int v) const { return c >= 0 && c < width && v >= 0 && v < height && ink[v * width + c]; }
    void Put(int c, int v, bool value) { ink[v * width + c] = value; }
    bool operator==(const Bitmap &other) const = default;

    std::string Picture() const {
        std::string text;
        for (int v = 0; v < height; ++v) {
            for (int c = 0; c < width; ++c) text += At(c, v) ? '#' : '.';
            text += '\n';
        }
        return text;
    }
};

inline Bitmap FromPage(const TestPage &page, const Region &region) {
    const ByteRange span = ByteSpan(region);
    Bitmap bitmap(static_cast<int>(8 * span.count), RowCount(region));
    for (int v = 0; v < bitmap.height; ++v)
        for (int c = 0; c < bitmap.width; ++c)
            bitmap.Put(c, v, page.Get(static_cast<int>(8 * span.first) + c, region.top + v));
    return bitmap;
}

inline Bitmap FromRowSet(const RowSet &set) {
    Bitmap bitmap(static_cast<int>(8 * set.byteCount), set.rowCount);
    for (int v = 0; v < bitmap.height; ++v)
        for (int c = 0; c < bitmap.width; ++c)
            bitmap.Put(c, v, (set.rows[v][c / 8] & (0x80 >> (c % 8))) != 0);
    return bitmap;
}

// Erosion by a mask: out(c, v) = AND over set pixels of in(c + dx, v - dy),
// outside the bitmap reading as background.
inline Bitmap ErodeByMaskReference(const Bitmap &in, const StructElement &elem) {
    Bitmap out(in.width, in.height);
    for (int v = 0; v < in.height; ++v)
        for (int c = 0; c < in.width; ++c) {
            bool all = true;
            for (int i = 0; i < std::min(elem.height, 64); ++i)
                for (int j = 0; j < std::min(elem.width, 64); ++j)
                    if (MaskPixel(elem, i, j))
                        all = all && in.At(c + j - elem.originX, v - (i - elem.originY));
            out.Put(c, v, all);
        }
    return out;
}

// Dilation by a mask: out(c, v) = OR over set pixels of in(c - dx, v + dy).
inline Bitmap DilateByMaskReference(const Bitmap &in, const StructElement &elem) {
    Bitmap out(in.width, in.height);
    for (int v = 0; v < in.height; ++v)
        for (int c = 0; c < in.width; ++c) {
            bool any = false;
            for (int i = 0; i < std::min(elem.height, 64); ++i)
                for (int j = 0; j < std::min(elem.width, 64); ++j)
                    if (MaskPixel(elem, i, j))
                        any = any || in.At(c - (j - elem.originX), v + (i - elem.originY));
            out.Put(c, v, any);
        }
    return out;
}

enum class Rows { Centred, Uncentred };

// Erosion by the centred square (frame = false) or its outline (frame =
// true) of radius r, with the border rules of the decomposed operation:
//  - columns outside the span are background, so the first and last r
//    columns come out background;
//  - the square's top row is t = v - r, or t = v for the first r rows
//    (Rows::Uncentred: always t = v); rows below the region are left out.
inline Bitmap ErodeSquareReference(const Bitmap &in, int r, bool frame, Rows rows = Rows::Centred) {
    Bitmap out(in.width, in.height);
    const int R = in.height;
    for (int v = 0; v < R; ++v)
        for (int c = 0; c < in.width; ++c) {
            const int t = (rows == Rows::Centred && v >= r) ? v - r : v;
            bool all = c >= r && c + r < in.width;
            for (int y = t; all && y <= std::min(t + 2 * r, R - 1); ++y)
                for (int x = c - r; all && x <= c + r; ++x) {
                    const bool onOutline = y == t || y == t + 2 * r || x == c - r || x == c + r;
                    if (frame && !onOutline) continue;
                    all = in.At(x, y);
                }
            out.Put(c, v, all);
        }
    return out;
}

// Dilation by the centred square or outline of radius r:
//  - the last r columns come out background; columns left of the span and
//    rows above the region contribute nothing;
//  - the square's bottom row is b = v + r, or b = v for the last r rows
//    (Rows::Uncentred: always b = v), and rows below the region do not
//    exist for it.
inline Bitmap DilateSquareReference(const Bitmap &in, int r, bool frame, Rows rows = Rows::Centred) {
    Bitmap out(in.width, in.height);
    const int R = in.height;
    for (int v = 0; v < R; ++v)
        for (int c = 0; c < in.width - r; ++c) {
            const int b = (rows == Rows::Centred && v < R - r) ? v + r : v;
            bool any = false;
            for (int y = std::max(0, b - 2 * r); !any && y <= b; ++y)
                for (int x = c - r; !any && x <= c + r; ++x) {
                    const bool onOutline = y == b || y == b - 2 * r || x == c - r || x == c + r;
                    if (frame && !onOutline) continue;
                    any = in.At(x, y);
                }
            out.Put(c, v, any);
        }
    return out;
}

// The speck filter: A AND ((A dilated by the frame) eroded by the box).
inline Bitmap SpeckReference(const Bitmap &in, int r) {
    const Bitmap closed = ErodeSquareReference(DilateSquareReference(in, r, true), r, false);
    Bitmap out(in.width, in.height);
    for (std::size_t i = 0; i < out.ink.size(); ++i) out.ink[i] = in.ink[i] && closed.ink[i];
    return out;
}

inline Bitmap AndBitmaps(const Bitmap &a, const Bitmap &b) {
    Bitmap out(a.width, a.height);
    for (std::size_t i = 0; i < out.ink.size(); ++i) out.ink[i] = a.ink[i] && b.ink[i];
    return out;
}

}  // namespace kvpre::test

#endif

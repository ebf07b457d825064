#!/usr/bin/env python3
"""Writes the seed corpus of the page fuzzer into tests/fuzz/corpus/.

Each seed is one input in the layout described at the top of
page_fuzzer.cpp; run this again after changing that layout.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def i32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def header(flags, height, width, cls, fail, regions):
    """height 1..64, width 1..40 bytes, cls -1..6 or a raw int32."""
    out = bytes([flags, height - 1, width - 1])
    out += bytes([0xF0]) + i32(cls) if not -1 <= cls <= 6 else bytes([cls + 1])
    out += bytes([fail, len(regions)])
    for r in regions:
        out += r
    return out


def anywhere(left, right, top, bottom):
    return bytes([0]) + u16(left) + u16(right - left) + bytes([top, bottom - top])


def tiny(left, width, top, height):
    return bytes([3]) + u16(left) + bytes([width, top, height])


def whole(margins):
    return bytes([4, margins])


def columns_inverted(left, right, top, bottom):
    return bytes([5, 1]) + i32(left) + i32(right) + bytes([top, bottom - top])


def rows_inverted(top, bottom, left, right):
    return bytes([6]) + i32(top) + i32(bottom) + i32(left) + i32(right)


def negative(left, top, right, bottom, which):
    return bytes([7]) + i32(left) + i32(top) + i32(right) + i32(bottom) + bytes([which])


def pixels(seed, count, ink):
    rnd = random.Random(seed)
    return bytes(sum((1 << b) for b in range(8) if rnd.random() < ink) for _ in range(count))


SEEDS = {
    "class4-whole-page": header(0, 40, 12, 4, 0, [whole(0)]) + pixels(1, 480, 0.5),
    "class3-overlapping": header(0, 48, 16, 3, 0, [anywhere(3, 90, 2, 30), anywhere(45, 120, 10, 47)])
    + pixels(2, 768, 0.3),
    "class0-offsets": header(0, 20, 6, 0, 0, [anywhere(5, 30, 1, 19), tiny(13, 9, 3, 9), tiny(5, 2, 0, 9)])
    + pixels(3, 120, 0.05),
    "class1-failing": header(0, 24, 8, 1, 2 * 6 + 1, [anywhere(1, 60, 0, 24), anywhere(20, 40, 5, 20)])
    + pixels(4, 192, 0.2),
    "class4-failing-late": header(0, 30, 10, 4, 2 * 90 + 1, [anywhere(7, 77, 3, 29), whole(0x49)])
    + pixels(5, 300, 0.6),
    "odd-coordinates": header(
        1,
        16,
        4,
        3,
        0,
        [
            negative(-1, 0, 20, 10, 0),
            negative(0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 1),
            columns_inverted(0x7FFFFFFF, 17, 2, 12),
            rows_inverted(0x7FFFFFFF, 3, 0, 0x7FFFFFFF),
            anywhere(2, 31, 0, 16),
        ],
    )
    + pixels(6, 64, 0.4),
    "measured-class": header(2, 64, 40, 2, 0, [whole(0), anywhere(100, 300, 10, 60), tiny(200, 9, 40, 9)])
    + pixels(7, 2560, 0.15),
    "class-out-of-range": header(0, 12, 3, -0x7FFFFFFF - 1, 3, [anywhere(0, 24, 0, 12)]) + pixels(8, 36, 0.5),
    "broken-null-rows": header(4 * 3, 10, 2, 0, 0, [anywhere(0, 16, 0, 10)]) + bytes([1, 5]),
    "broken-negative-count": header(4 * 3, 10, 2, 4, 0, [anywhere(0, 16, 0, 10)]) + bytes([3]) + i32(-7),
}


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

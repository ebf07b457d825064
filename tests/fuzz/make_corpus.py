#!/usr/bin/env python3
"""Writes the seed corpus of the page fuzzer into tests/fuzz/corpus/.

Each seed is one input in the layout described at the top of
page_fuzzer.cpp; run this again after changing that layout. Seeds whose
name starts with "many-" are pages of many regions (flag bit 4).
"""
import os
import random
import struct
from typing import Sequence

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(v: int) -> bytes:
    """Little-endian 16 bits."""
    return struct.pack("<H", v & 0xFFFF)


def i32(v: int) -> bytes:
    """Little-endian 32 bits, two's complement."""
    return struct.pack("<I", v & 0xFFFFFFFF)


def class_bytes(cls: int) -> bytes:
    """cls -1..6 in one byte, anything else as a raw int32."""
    return bytes([0xF0]) + i32(cls) if not -1 <= cls <= 6 else bytes([cls + 1])


def header(flags: int, height: int, width: int, cls: int, fail: int, regions: Sequence[bytes]) -> bytes:
    """height 1..64, width 1..40 bytes, cls -1..6 or a raw int32."""
    out = bytes([flags, height - 1, width - 1]) + class_bytes(cls)
    out += bytes([fail, len(regions)])
    for r in regions:
        out += r
    return out


def many(flags: int, height: int, width: int, cls: int, fail: int, entries: Sequence[bytes]) -> bytes:
    """A page of many regions: height 1..1024, width 1..256 bytes, up to 64
    entries of AddRegions."""
    assert 1 <= height <= 1024 and 1 <= width <= 256 and len(entries) <= 64
    out = bytes([flags | 0x10]) + u16(height - 1) + u16(width - 1) + class_bytes(cls)
    out += bytes([fail, len(entries)])
    for e in entries:
        out += e
    return out


def anywhere(left: int, right: int, top: int, bottom: int) -> bytes:
    """Kind 0: any region on the page (smaller than 256 rows)."""
    return bytes([0]) + u16(left) + u16(right - left) + bytes([top, bottom - top])


def tiny(left: int, width: int, top: int, height: int) -> bytes:
    """Kind 3: up to 9 x 9."""
    return bytes([3]) + u16(left) + bytes([width, top, height])


def whole(margins: int) -> bytes:
    """Kind 4: nearly the whole page."""
    return bytes([4, margins])


def columns_inverted(left: int, right: int, top: int, bottom: int) -> bytes:
    """Kind 5: right before left."""
    return bytes([5, 1]) + i32(left) + i32(right) + bytes([top, bottom - top])


def rows_inverted(top: int, bottom: int, left: int, right: int) -> bytes:
    """Kind 6: bottom at or above top."""
    return bytes([6]) + i32(top) + i32(bottom) + i32(left) + i32(right)


def negative(left: int, top: int, right: int, bottom: int, which: int) -> bytes:
    """Kind 7: the coordinate numbered which made negative."""
    return bytes([7]) + i32(left) + i32(top) + i32(right) + i32(bottom) + bytes([which])


# Where beside() puts the next region: on the last byte of the one before
# (at pixel step of that byte), touching it, from the next byte on (at
# pixel step), or step pixels after it.
ON_LAST_BYTE, TOUCHING, NEXT_BYTE, GAP = range(4)


def beside(where: int, step: int, width: int) -> bytes:
    """Kind 8: a region in the rows of the last one, after it."""
    return bytes([8, step << 2 | where]) + u16(width - 1)


# How below() repeats the last row of regions: touching it, step + 1 rows
# apart, over its last step + 1 rows, or one row higher (step 1) or lower.
BELOW_TOUCHING, BELOW_APART, BELOW_OVER, BELOW_RESIZED = range(4)


def below(how: int, step: int = 0) -> bytes:
    """Kind 9: the last row of regions again below itself."""
    return bytes([9, step << 2 | how])


# How grid() joins neighbouring columns (two bits each, for columns i % 4).
SHARED, ON_BOUNDARY, BACK_INSIDE, APART = range(4)


def grid(cols: int, rows: int, x: int, y: int, cell_width: int, cell_height: int, uneven: int = 0,
         joints: Sequence[int] = (SHARED,), higher: bool = False, gaps: bool = False, order: int = 0) -> bytes:
    """Kind 10: a grid; order 0 by rows, 1 by columns, 2 bottom row first."""
    joint = 0
    for i in range(4):
        joint |= joints[i % len(joints)] << (2 * i)
    rows_how = int(higher) | int(gaps) << 1 | order << 2
    return bytes([10, cols - 1, rows - 1, x, y, cell_width - 1, uneven, cell_height - 1, joint, rows_how])


def moved(dx: int, dy: int, dw: int, dh: int) -> bytes:
    """Kind 11: the last region moved by dx, dy (-32..31) and resized."""
    return bytes([11, dx & 0xFF, (4 * dy) & 0xFF, dw & 0xFF, (4 * dh) & 0xFF])


def again(index: int) -> bytes:
    """Kind 12: region index (modulo the count so far) again."""
    return bytes([12, index])


def pixels(seed: int, count: int, ink: float) -> bytes:
    """count random bytes, each pixel ink with the given probability."""
    rnd = random.Random(seed)
    return bytes(sum((1 << b) for b in range(8) if rnd.random() < ink) for _ in range(count))


def banded(seed: int, row_bytes: Sequence[int], band: int) -> bytes:
    """The bytes of rows row_bytes[y] bytes long each: random in every other
    band of band rows, zero in the others."""
    rnd = random.Random(seed)
    return bytes(
        rnd.randrange(256) if y // band % 2 == 0 else 0 for y, count in enumerate(row_bytes) for _ in range(count)
    )


def two_stacks_pixels() -> bytes:
    """630 rows of 4 bytes: the first column's two bytes always inked, the
    second column's blank in rows 5 to 8 of its regions 63 and later."""
    out = bytearray()
    for y in range(630):
        out += bytes([0xA5, 0x5A ^ (y & 0xFF)])
        out += bytes([0, 0]) if y >= 63 * 9 and y % 9 >= 5 else bytes([0x3C, 0xC3 ^ (y & 0xFF)])
    return bytes(out)


def strokes(seed: int, width: int, rows: int, thick: int) -> bytes:
    """rows rows of width bytes with strokes thick pixels wide across and
    down, and specks: the pixels of a text-like page."""
    rnd = random.Random(seed)
    page = [[0] * (8 * width) for _ in range(rows)]
    for _ in range(8 * width * rows // 300):
        x, y = rnd.randrange(8 * width), rnd.randrange(rows)
        w, h = (rnd.randrange(4, 30), thick) if rnd.random() < 0.5 else (thick, rnd.randrange(4, 30))
        for yy in range(y, min(rows, y + h)):
            for xx in range(x, min(8 * width, x + w)):
                page[yy][xx] = 1
    for _ in range(8 * width * rows // 500):
        page[rnd.randrange(rows)][rnd.randrange(8 * width)] = 1
    return bytes(
        sum(page[y][8 * b + k] << (7 - k) for k in range(8)) for y in range(rows) for b in range(width)
    )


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
    # Pages of many regions. The rows' bytes repeat the pixels given, so a
    # few rows of strokes make a page of them.
    "many-grid-shared-class3": many(0, 120, 64, 3, 0, [grid(8, 10, 3, 1, 60, 11, uneven=0x9B)])
    + strokes(11, 64, 40, 2),
    "many-grid-joints-class0": many(
        0, 200, 48, 0, 0,
        [grid(12, 16, 5, 0, 26, 12, uneven=0x5D, joints=(SHARED, ON_BOUNDARY, BACK_INSIDE, APART),
              higher=True, gaps=True)],
    )
    + pixels(12, 960, 0.03),
    "many-grid-joints-class4": many(
        0, 160, 40, 4, 0,
        [grid(10, 12, 1, 2, 30, 13, uneven=0x3A, joints=(BACK_INSIDE, SHARED), gaps=True)],
    )
    + strokes(13, 40, 48, 4),
    # A column of 80 regions, each its own row of regions: stacked past the
    # 64 parts of a sweep row's ink mask, blank ones among them.
    "many-stacked-columns-class3": many(0, 730, 4, 3, 0, [grid(2, 80, 2, 0, 12, 9, order=1)])
    # (rows 0 to 143 hold 4 bytes, the later ones 2), every other region
    # blank.
    + banded(14, [4] * 144 + [2] * 576, 9),
    "many-stacked-columns-class1": many(0, 820, 3, 1, 0, [grid(2, 90, 0, 1, 11, 9, order=1)])
    + pixels(15, 300, 0.1),
    # Two such stacks one after the other, by columns: the second sweep's
    # last part (regions 63 to 69) blank in the last rows of each region,
    # where the first left ink in the scratch.
    "many-two-stacks-class3": many(0, 640, 4, 3, 0, [grid(2, 70, 2, 0, 12, 9, uneven=5, joints=(APART,), order=1)])
    + two_stacks_pixels(),
    # Rows of regions 256 bytes wide, stacked as far as the fuzz target's
    # budget of span bytes lets them (nine or ten): past the 2048 span bytes
    # of one group.
    # (a dilation sweeps regions that follow one another without a gap in
    # one pass along the row, which then stacks with nothing: these are a
    # byte or more apart).
    "many-wide-rows-class1": many(0, 120, 256, 1, 0, [grid(8, 12, 4, 0, 255, 9, uneven=12, joints=(APART,))])
    + pixels(16, 2048, 0.05),
    "many-wide-rows-class3": many(0, 125, 256, 3, 0, [grid(8, 12, 7, 2, 250, 10, uneven=0x61)])
    + strokes(17, 256, 20, 3),
    "many-beside-below-class3": many(
        0, 100, 60, 3, 0,
        [
            anywhere(5, 60, 2, 14),
            beside(ON_LAST_BYTE, 7, 40),
            beside(TOUCHING, 0, 23),
            beside(ON_LAST_BYTE, 2, 30),
            beside(NEXT_BYTE, 3, 50),
            beside(GAP, 9, 60),
            beside(ON_LAST_BYTE, 0, 8),
            beside(TOUCHING, 0, 70),
            below(BELOW_TOUCHING),
            below(BELOW_TOUCHING),
            below(BELOW_APART, 2),
            below(BELOW_OVER, 1),
            below(BELOW_RESIZED, 1),
            below(BELOW_TOUCHING),
        ],
    )
    + strokes(18, 60, 30, 2),
    "many-beside-below-class0": many(
        0, 90, 50, 0, 0,
        [
            anywhere(3, 27, 0, 10),
            beside(TOUCHING, 0, 25),
            beside(ON_LAST_BYTE, 5, 17),
            beside(TOUCHING, 0, 9),
            beside(ON_LAST_BYTE, 1, 100),
            below(BELOW_TOUCHING),
            below(BELOW_TOUCHING),
            below(BELOW_APART, 0),
            below(BELOW_TOUCHING),
        ],
    )
    + pixels(19, 500, 0.08),
    # Rows of regions stacked into one group, the first one sweepable in
    # one layer, the later ones needing three.
    "many-more-layers-below-class3": many(
        0, 60, 40, 3, 0,
        [
            anywhere(3, 50, 0, 12),
            beside(NEXT_BYTE, 2, 40),
            beside(NEXT_BYTE, 1, 40),
            anywhere(3, 50, 12, 24),
            beside(ON_LAST_BYTE, 3, 40),
            beside(ON_LAST_BYTE, 6, 40),
            beside(TOUCHING, 0, 30),
            below(BELOW_TOUCHING),
        ],
    )
    + strokes(25, 40, 30, 2),
    "many-more-layers-below-class1": many(
        0, 40, 30, 1, 0,
        [
            anywhere(0, 30, 0, 10),
            beside(GAP, 12, 30),
            anywhere(0, 30, 10, 20),
            beside(ON_LAST_BYTE, 4, 10),
            beside(ON_LAST_BYTE, 2, 10),
            below(BELOW_TOUCHING),
        ],
    )
    + pixels(26, 300, 0.1),
    "many-overlapping-class4": many(
        0, 150, 50, 4, 0,
        [
            anywhere(10, 300, 5, 90),
            moved(9, 7, 20, 3),
            moved(-20, -5, -40, 10),
            again(0),
            anywhere(100, 390, 40, 140),
            moved(3, 0, -3, 0),
            beside(ON_LAST_BYTE, 1, 40),
            tiny(50, 8, 60, 9),
            again(1),
            negative(-5, 10, 80, 60, 0),
            whole(0x09),
            moved(1, 1, -2, -2),
        ],
    )
    + strokes(20, 50, 50, 5),
    "many-repeats-class3": many(
        0, 100, 40, 3, 0,
        [grid(6, 6, 4, 0, 50, 14, joints=(SHARED,)), again(3), again(3), tiny(60, 8, 20, 9), again(200)],
    )
    + strokes(21, 40, 33, 3),
    "many-failing-first": many(0, 100, 40, 3, 1, [grid(6, 6, 4, 0, 50, 14), moved(4, 4, 0, 0)])
    + strokes(22, 40, 25, 2),
    "many-failing-late": many(0, 100, 40, 4, 2 * 60 + 1, [grid(6, 6, 4, 0, 50, 14, joints=(BACK_INSIDE,))])
    + pixels(23, 400, 0.4),
    "many-measured-class": many(2, 160, 64, 2, 0, [grid(20, 30, 3, 0, 25, 9, uneven=0x77, gaps=True)])
    + strokes(24, 64, 40, 1),
}


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Compare libKVPRE32.so with the independent Python model in reference.py.

    python3 tests/independent/compare.py build/default/src/libKVPRE32.so \
        [--pages N] [--seed S] [--only I] [--no-minimise] [--verbose]

Every page is generated from (seed, page index) alone, so `--only I`
replays page I of a run.  For each page the script compares ImageType and
PreProcess for the classes -1 to 6 (result value, every pixel row, the
record, and the memory around them).  The record, the region table, the row
table and every pixel row sit at the very end of a readable memory page
followed by an inaccessible one, so a read or write past any of them faults
instead of going unnoticed; rows that no region names are null pointers.

Every fifth suitable page is run a second time with all its coordinates
moved (by whole bytes and rows) up to the int32 limit; the answers must not
change.

On a difference the script prints the seed and page index, shrinks the page
to a minimal case, prints it, and exits 1.  A crash of the library is
reported the same way (the page loop runs in a child process).

    compare.py LIB --allocation-failures [--pages N] [--seed S]

runs the script again under a preloaded malloc interposer (it needs a C
compiler) and, for every page and class, makes each allocation of the call
fail in turn: the answer must be 0, no block may stay allocated, and the page
must be exactly as if only the regions before some region had been
corrected.  The first call of a fresh process and of a fresh thread is
checked as well.  ImageType must allocate nothing.
"""

import argparse
import ctypes
import mmap
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference as ref  # noqa: E402

CLASSES = list(range(-1, 7))
PAGE = mmap.PAGESIZE
MAX_ROWS = 600
PATTERN = 0xA5

# ---------------------------------------------------------------------------
# The library


class Region(ctypes.Structure):
    _fields_ = [('left', ctypes.c_int32), ('top', ctypes.c_int32),
                ('right', ctypes.c_int32), ('bottom', ctypes.c_int32)]


class PageImage(ctypes.Structure):
    _fields_ = [('hostField0', ctypes.c_uint32), ('hostField1', ctypes.c_uint32),
                ('rows', ctypes.c_void_p), ('regionCount', ctypes.c_int32),
                ('regions', ctypes.c_void_p), ('hostField2', ctypes.c_uint32),
                ('skipAnalysis', ctypes.c_uint32)]


class Library:
    """Pages are laid out in one guarded pool: slot s is memory page 2s
    (readable) followed by page 2s+1 (no access).  Slot 0 holds the record,
    slot 1 the region table, slot 2 the row table, slot 3 + y pixel row y."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(os.path.abspath(path))
        self.lib.ImageType.argtypes = [ctypes.c_void_p]
        self.lib.ImageType.restype = ctypes.c_int32
        self.lib.PreProcess.argtypes = [ctypes.c_void_p, ctypes.c_int32]
        self.lib.PreProcess.restype = ctypes.c_int32
        nslots = 3 + MAX_ROWS
        self.mm = mmap.mmap(-1, 2 * nslots * PAGE, prot=mmap.PROT_READ | mmap.PROT_WRITE)
        self.base = ctypes.addressof(ctypes.c_char.from_buffer(self.mm))
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
        for s in range(nslots):
            if libc.mprotect(self.base + (2 * s + 1) * PAGE, PAGE, 0) != 0:
                raise OSError(ctypes.get_errno(), 'mprotect failed')
        self.filler = bytes([PATTERN]) * PAGE

    def _slot_end(self, s):
        return (2 * s + 1) * PAGE

    def _lay_out(self, tp):
        """Write the page into the pool; answer (page address, rows as laid)."""
        mm = self.mm
        rows = tp.rows_for_library()
        nrows = len(rows)
        assert nrows <= MAX_ROWS
        for s in range(3 + nrows):
            mm[2 * s * PAGE:(2 * s + 1) * PAGE] = self.filler
        row_addr = []
        for y, row in enumerate(rows):
            if row is None:
                row_addr.append(0)
                continue
            end = self._slot_end(3 + y)
            start = end - len(row)
            mm[start:end] = bytes(row)
            row_addr.append(self.base + start)
        # row table
        tbl = b''.join(struct.pack('<Q', a) for a in row_addr)
        end = self._slot_end(2)
        mm[end - len(tbl):end] = tbl
        rows_ptr = 0 if tp.null_rows else self.base + end - len(tbl)
        # region table
        rt = b''.join(struct.pack('<4i', *r) for r in tp.regions)
        end = self._slot_end(1)
        mm[end - len(rt):end] = rt
        regions_ptr = 0 if tp.null_regions else self.base + end - len(rt)
        # record
        size = ctypes.sizeof(PageImage)
        end = self._slot_end(0)
        rec = PageImage.from_buffer(mm, end - size)
        rec.hostField0 = 0x11111111
        rec.hostField1 = 0x22222222
        rec.rows = rows_ptr
        rec.regionCount = tp.region_count
        rec.regions = regions_ptr
        rec.hostField2 = 0x33333333
        rec.skipAnalysis = tp.skip
        del rec
        addr = 0 if tp.null_page else self.base + end - size
        return addr, rows

    def run_translated(self, tp, dxb, dy, cls):
        """The same page with every region moved right by 8*dxb pixels and
        down by dy rows: the row table and the row pointers are offset so that
        the moved coordinates land on the same bytes.  Used with coordinates
        near the int32 limit.  Answers what run() answers."""
        addr, rows = self._lay_out(tp)
        nrows = len(rows)
        mm = self.mm
        wrap = (1 << 64) - 1
        regs = [(l + 8 * dxb, t + dy, r + 8 * dxb, b + dy) for (l, t, r, b) in tp.regions]
        rt = b''.join(struct.pack('<4i', *r) for r in regs)
        end = self._slot_end(1)
        mm[end - len(rt):end] = rt
        end = self._slot_end(2)
        tbl_addr = self.base + end - 8 * nrows
        for y in range(nrows):
            a = struct.unpack('<Q', mm[tbl_addr - self.base + 8 * y:tbl_addr - self.base + 8 * y + 8])[0]
            if a:
                mm[tbl_addr - self.base + 8 * y:tbl_addr - self.base + 8 * y + 8] = \
                    struct.pack('<Q', (a - dxb) & wrap)
        size = ctypes.sizeof(PageImage)
        rec = PageImage.from_buffer(mm, self._slot_end(0) - size)
        rec.rows = (tbl_addr - 8 * dy) & wrap
        del rec
        return self._call(addr, rows, cls, absent_rows_checked=False)

    def _call(self, addr, rows, cls, absent_rows_checked=True):
        """Calls the library on the laid-out page: ImageType when cls is
        None, otherwise PreProcess(cls).  Answers (result, rows after, memory
        outside the rows intact?); the slots of rows the page lacks count in
        that only when absent_rows_checked."""
        before = self._snapshot(len(rows))
        if cls is None:
            res = self.lib.ImageType(addr)
        else:
            res = self.lib.PreProcess(addr, cls)
        after = self._snapshot(len(rows))
        out_rows = []
        intact = before[:3] == after[:3]
        for y, row in enumerate(rows):
            if row is None:
                out_rows.append(None)
                if absent_rows_checked:
                    intact = intact and before[3 + y] == after[3 + y]
                continue
            a = after[3 + y]
            out_rows.append(bytearray(a[PAGE - len(row):]))
            intact = intact and a[:PAGE - len(row)] == before[3 + y][:PAGE - len(row)]
        return res, out_rows, intact

    def _snapshot(self, nrows):
        return [bytes(self.mm[2 * s * PAGE:(2 * s + 1) * PAGE]) for s in range(3 + nrows)]

    def run(self, tp, cls):
        """cls None: ImageType; otherwise PreProcess(cls).
        Answers (result, rows after, memory outside the rows intact?)."""
        addr, rows = self._lay_out(tp)
        return self._call(addr, rows, cls)


# ---------------------------------------------------------------------------
# Pages


class TestPage:
    """A page as generated: full-width ink rows plus regions.  Rows handed to
    the library are cut to exactly the bytes the regions need; rows that no
    region names are null."""

    def __init__(self, ink, regions, skip=0, region_count=None,
                 null_page=False, null_rows=False, null_regions=False, kind=''):
        self.ink = [bytearray(r) for r in ink]
        self.regions = [tuple(r) for r in regions]
        self.skip = skip
        self.region_count = len(self.regions) if region_count is None else region_count
        self.custom_count = region_count is not None
        self.null_page = null_page
        self.null_rows = null_rows
        self.null_regions = null_regions
        self.kind = kind

    def copy(self, **kw):
        d = dict(ink=self.ink, regions=self.regions, skip=self.skip,
                 region_count=self.region_count if self.custom_count else None,
                 null_page=self.null_page, null_rows=self.null_rows,
                 null_regions=self.null_regions, kind=self.kind)
        d.update(kw)
        return TestPage(**d)

    def row_lengths(self):
        n = len(self.ink)
        need = [None] * n
        for (l, t, r, b) in self.regions[:max(0, self.region_count)]:
            if min(l, t, r, b) < 0:
                continue
            nb = max(1, (r + 7) // 8)
            for y in range(t, min(b, n)):
                need[y] = max(need[y] or 0, nb)
        return need

    def rows_for_library(self):
        need = self.row_lengths()
        rows = []
        for y, ln in enumerate(need):
            if ln is None:
                rows.append(None)
            else:
                row = self.ink[y][:ln]
                row += bytes(ln - len(row))
                rows.append(row)
        return rows

    def reference_page(self):
        return ref.Page(self.rows_for_library(), self.regions, self.skip,
                        self.region_count, self.null_page, self.null_rows,
                        self.null_regions)


def blank(nrows, nbytes):
    return [bytearray(nbytes) for _ in range(nrows)]


def set_px(ink, x, y):
    if 0 <= y < len(ink) and 0 <= x < 8 * len(ink[y]):
        ink[y][x >> 3] |= 0x80 >> (x & 7)


def fill_rect(ink, x0, y0, w, h):
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            set_px(ink, x, y)


def random_region(rng, max_left=48, max_top=24):
    left = rng.randint(0, max_left)
    top = rng.randint(0, max_top)
    u = rng.random()
    if u < 0.12:
        w = rng.randint(1, 8)
    elif u < 0.24:
        w = rng.choice([8, 9, 10, 15, 16, 17, 24, 25])
    else:
        w = rng.randint(9, 120)
    u = rng.random()
    if u < 0.12:
        h = rng.randint(1, 8)
    elif u < 0.22:
        h = rng.choice([8, 9, 10])
    else:
        h = rng.randint(9, 40)
    return [left, top, left + w, top + h]


def random_regions(rng, n):
    regs = []
    for i in range(n):
        if regs and rng.random() < 0.45:
            l, t, r, b = rng.choice(regs)
            dl, dt = rng.randint(-12, 12), rng.randint(-8, 8)
            w = max(1, r - l + rng.randint(-16, 16))
            h = max(1, b - t + rng.randint(-10, 10))
            l, t = max(0, l + dl), max(0, t + dt)
            regs.append([l, t, l + w, t + h])
        else:
            regs.append(random_region(rng))
    # odd regions now and then
    if rng.random() < 0.06:
        l, t, r, b = rng.choice(regs)
        kind = rng.randrange(4)
        if kind == 0:
            regs.append([r, t, l, b])            # right before left
        elif kind == 1:
            regs.append([l, b, r, t])            # bottom above top
        elif kind == 2:
            regs.append([l, t, l, b])            # no columns
        else:
            c = rng.randrange(4)
            reg = [l, t, r, b]
            reg[c] = -rng.randint(1, 20)
            regs.append(reg)
        if rng.random() < 0.5:
            regs.insert(0, regs.pop())
    return [tuple(r) for r in regs]


def page_dims(regions, extra_bytes=0):
    nb, nr = 1, 1
    for (l, t, r, b) in regions:
        if min(l, t, r, b) < 0:
            continue
        nb = max(nb, (max(l, r) + 7) // 8)
        nr = max(nr, max(t, b))
    return nr, nb + extra_bytes


def ink_noise(rng, ink, density):
    for row in ink:
        for i in range(len(row)):
            v = 0
            for bit in range(8):
                if rng.random() < density:
                    v |= 0x80 >> bit
            row[i] = v


def ink_strokes(rng, ink, thick_lo=1, thick_hi=8, count=None):
    nr, nx = len(ink), 8 * len(ink[0])
    count = count or rng.randint(1, 25)
    for _ in range(count):
        t = rng.randint(thick_lo, thick_hi)
        kind = rng.random()
        if kind < 0.4:      # vertical stroke
            x, y = rng.randrange(nx), rng.randrange(nr)
            fill_rect(ink, x, y, t, rng.randint(1, nr))
        elif kind < 0.8:    # horizontal stroke
            x, y = rng.randrange(nx), rng.randrange(nr)
            fill_rect(ink, x, y, rng.randint(1, nx), t)
        else:               # slanted stroke
            x, y = rng.randrange(nx), rng.randrange(nr)
            slope = rng.choice([-2, -1, 1, 2])
            for k in range(rng.randint(3, 40)):
                fill_rect(ink, x + (k * slope) // 2, y + k, t, 1)


def ink_blocks(rng, ink):
    nr, nx = len(ink), 8 * len(ink[0])
    for _ in range(rng.randint(1, 20)):
        fill_rect(ink, rng.randrange(nx), rng.randrange(nr),
                  rng.randint(1, 20), rng.randint(1, 12))


def ink_specks(rng, ink, n):
    nr, nx = len(ink), 8 * len(ink[0])
    for _ in range(n):
        s = rng.randint(1, 6)
        fill_rect(ink, rng.randrange(nx), rng.randrange(nr), rng.randint(1, s), rng.randint(1, s))


def gen_random(rng):
    regions = random_regions(rng, rng.randint(1, 5))
    nr, nb = page_dims(regions, rng.randint(0, 2))
    ink = blank(nr, nb)
    kind = rng.random()
    if kind < 0.35:
        ink_noise(rng, ink, rng.uniform(0.01, 0.9))
        k = 'noise'
    elif kind < 0.6:
        ink_strokes(rng, ink)
        ink_specks(rng, ink, rng.randint(0, 15))
        k = 'strokes'
    elif kind < 0.75:
        ink_blocks(rng, ink)
        k = 'blocks'
    elif kind < 0.85:
        ink_noise(rng, ink, rng.uniform(0.01, 0.1))
        ink_strokes(rng, ink)
        k = 'strokes+noise'
    elif kind < 0.92:
        # full ink or nothing, with a few holes
        if rng.random() < 0.5:
            for row in ink:
                row[:] = b'\xff' * len(row)
            for _ in range(rng.randint(0, 5)):
                y, x = rng.randrange(nr), rng.randrange(8 * nb)
                ink[y][x >> 3] &= ~(0x80 >> (x & 7)) & 0xFF
        else:
            ink_specks(rng, ink, rng.randint(0, 3))
        k = 'full/empty'
    else:
        # long runs across row and column ends
        ink_noise(rng, ink, rng.uniform(0.0, 0.02))
        for _ in range(rng.randint(1, 6)):
            y = rng.randrange(nr)
            x = rng.randrange(8 * nb)
            length = rng.randint(90, 700)
            for p in range(length):
                xx, yy = (x + p) % (8 * nb), y + (x + p) // (8 * nb)
                set_px(ink, xx, yy)
        k = 'long runs'
    skip = 1 if rng.random() < 0.02 else 0
    return TestPage(ink, regions, skip=skip, kind=k)


def gen_many(rng):
    """Many small and overlapping regions on one page."""
    regions = [tuple(random_region(rng, max_left=40, max_top=30))
               for _ in range(rng.randint(8, 40))]
    ink = noise_or_strokes(rng, regions, 0.6)
    return TestPage(ink, regions, kind='many regions')


def noise_or_strokes(rng, regions, most_noise):
    """A blank page for the regions with noise up to most_noise, or strokes
    and specks."""
    nr, nb = page_dims(regions)
    ink = blank(nr, nb)
    if rng.random() < 0.5:
        ink_noise(rng, ink, rng.uniform(0.05, most_noise))
    else:
        ink_strokes(rng, ink, 1, rng.randint(1, 7), count=rng.randint(5, 40))
        ink_specks(rng, ink, rng.randint(0, 20))
    return ink


def gen_grid(rng):
    """A page cut into a grid: rows of regions side by side, neighbours
    sharing their edge byte, touching or a little apart, and rows of the same
    height one below the other, with blank stripes between lines of ink."""
    cols, nrows = rng.randint(2, 6), rng.randint(1, 4)
    lefts, rights = [], []
    x = rng.randint(0, 12)
    for _ in range(cols):
        w = rng.randint(9, 40)
        lefts.append(x)
        rights.append(x + w)
        x += w + rng.choice([0, 0, 0, 1, rng.randint(2, 12)])
    regions = []
    y = rng.randint(0, 4)
    h = rng.randint(9, 24)
    for _ in range(nrows):
        if rng.random() < 0.2:
            h = rng.randint(9, 24)
        regions.extend((l, y, r, y + h) for l, r in zip(lefts, rights))
        y += h + rng.choice([0, 0, rng.randint(1, 5)])
    ink = noise_or_strokes(rng, regions, 0.5)
    nr = len(ink)
    for _ in range(rng.randint(0, 8)):
        top = rng.randrange(nr)
        for row in ink[top:top + rng.randint(1, 8)]:
            row[:] = bytes(len(row))
    return TestPage(ink, regions, kind='grid')


def gen_long(rng):
    """Wide or tall regions whose runs pass 100 and 256 pixels."""
    if rng.random() < 0.5:
        w = rng.randint(100, 420)
        h = rng.randint(1, 12)
    else:
        w = rng.randint(9, 40)
        h = rng.randint(60, 300)
    l, t = rng.randint(0, 15), rng.randint(0, 4)
    regions = [(l, t, l + w, t + h)]
    if rng.random() < 0.5:
        regions.append(random_region(rng, max_left=min(48, l + w), max_top=min(24, t + h)))
    nr, nb = page_dims(regions)
    ink = blank(nr, nb)
    ink_noise(rng, ink, rng.uniform(0.0, 0.03))
    for _ in range(rng.randint(1, 5)):
        kind = rng.random()
        if kind < 0.4:
            fill_rect(ink, rng.randrange(8 * nb), rng.randrange(nr), rng.randint(100, 450),
                      rng.randint(1, 3))
        elif kind < 0.8:
            fill_rect(ink, rng.randrange(8 * nb), rng.randrange(nr), rng.randint(1, 3),
                      rng.randint(50, 300))
        else:
            x = rng.randrange(8 * nb)
            fill_rect(ink, x, 0, rng.randint(1, 4), nr)
    return TestPage(ink, regions, kind='long')


# ----- pages whose averages sit on or near the classifier's thresholds

def runs_row(lengths, gap=1):
    """A row of runs separated by `gap` background pixels, ending in background."""
    bits = []
    for n in lengths:
        bits += [1] * n + [0] * gap
    while len(bits) % 8:
        bits.append(0)
    out = bytearray(len(bits) // 8)
    for i, b in enumerate(bits):
        if b:
            out[i >> 3] |= 0x80 >> (i & 7)
    return out


def threshold_candidates(rng, n):
    """Small regions with simple, controlled run structure."""
    cands = []
    for _ in range(n):
        kind = rng.random()
        if kind < 0.08:
            # nothing to measure: adds 0 to both sums
            cands.append(([bytearray(rng.randint(1, 3)) for _ in range(rng.randint(1, 3))],
                          'empty'))
        elif kind < 0.45:
            # one-row region: rows and columns see the same runs
            lens = [rng.choice([1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 20, 30])
                    for _ in range(rng.randint(1, 6))]
            row = runs_row(lens, gap=rng.randint(1, 2))
            cands.append(([row], 'row'))
        elif kind < 0.8:
            # vertical bars: horizontal runs = bar width, vertical runs long
            w = rng.randint(1, 8)
            h = rng.randint(2, 12)
            nbars = rng.randint(1, 4)
            row = runs_row([w] * nbars, gap=rng.randint(1, 4))
            rows = [bytearray(row) for _ in range(h)]
            rows.append(bytearray(len(row)))
            cands.append((rows, 'bars'))
        else:
            # horizontal bars of given thickness
            t = rng.randint(1, 8)
            wbytes = rng.randint(1, 3)
            rows = []
            for _ in range(rng.randint(1, 3)):
                rows += [bytearray([0xFF] * wbytes + [0])] * t
                rows += [bytearray(wbytes + 1)] * rng.randint(1, 2)
            cands.append(([bytearray(r) for r in rows], 'hbars'))
    return cands


THRESH = [0.5, 4.75, 3.5, 3.0, 0.15, 5.5, 4.5, 2.4]


def threshold_score(H, V):
    d = [abs(abs(H - V) - 0.5), abs(H - 4.75), abs(H - 3.5), abs(abs(H - 3.0) - 0.15),
         abs(abs(V - 3.0) - 0.15)]
    x = H
    if abs(H - 3.0) < 0.15 and abs(V - 3.0) > 0.15:
        x = V
    d += [abs(x - t) for t in (5.5, 4.5, 3.0, 2.4)]
    return min(d)


def gen_threshold(rng):
    cands = threshold_candidates(rng, 14)
    # stack the candidates vertically on one page, each a region
    ink, cregs, y = [], [], 0
    for rows, _ in cands:
        nb = len(rows[0])
        x0 = 8 * rng.randint(0, 2)
        for r in rows:
            ink.append(bytearray(x0 // 8) + r)
        cregs.append((x0, y, x0 + 8 * nb, y + len(rows)))
        y += len(rows)
    width = max(len(r) for r in ink)
    ink = [r + bytes(width - len(r)) for r in ink]
    base = TestPage(ink, cregs)
    page = base.reference_page()
    stats = [ref.region_stats(page, r) for r in cregs]
    best, best_score = None, None
    for _ in range(300):
        k = rng.randint(1, 6)
        idx = [rng.randrange(len(cregs)) for _ in range(k)]
        sh = sv = 0.0
        for i in idx:
            sh = ref.f32(sh + stats[i][0])
            sv = ref.f32(sv + stats[i][1])
        H, V = ref.f32(sh / k), ref.f32(sv / k)
        sc = threshold_score(H, V)
        if best is None or sc < best_score:
            best, best_score = idx, sc
    return TestPage(ink, [cregs[i] for i in best], kind='threshold')


# Other plausible ways of doing the classifier's arithmetic.  Pages on which
# they disagree with the model are the ones that tell the arithmetic apart.

def _avg_variant(stats, n, acc, div):
    sh = sv = 0.0
    for h, v in stats:
        sh, sv = acc(sh, h), acc(sv, v)
    if n == 0:
        return float('nan'), float('nan')
    return div(sh, n), div(sv, n)


f = ref.f32
VARIANT_ACC = {
    'double sums': lambda s, x: s + x,
    'float sums': lambda s, x: f(s + x),
    'stat rounded first': lambda s, x: f(s + f(x)),
}
VARIANT_DIV = {
    'double quotient': lambda s, n: s / n,
    'float quotient': lambda s, n: f(s / n),
}


def classify_float_diffs(H, V):
    x = H
    if abs(f(H - 3.0)) < 0.15 and abs(f(V - 3.0)) > 0.15:
        x = V
    if abs(f(H - V)) > 0.5:
        return 3 if H > 4.75 else 2 if H > 3.5 else 1
    return 4 if x > 5.5 else 3 if x > 4.5 else 2 if x > 3.0 else 1 if x > 2.4 else 0


def classify_float_consts(H, V):
    c = [f(t) for t in THRESH]
    if abs(H - V) > c[0]:
        return 3 if H > c[1] else 2 if H > c[2] else 1
    x = H
    if abs(H - 3.0) < c[4] and abs(V - 3.0) > c[4]:
        x = V
    return 4 if x > c[5] else 3 if x > c[6] else 2 if x > c[3] else 1 if x > c[7] else 0


def class_variants(stats, n):
    out = set()
    for acc in VARIANT_ACC.values():
        for div in VARIANT_DIV.values():
            H, V = _avg_variant(stats, n, acc, div)
            for cl in (ref.classify, classify_float_diffs, classify_float_consts):
                out.add(cl(H, V))
    return out


def gen_float(rng):
    """Pages whose class depends on exactly how the averages are rounded."""
    cands = threshold_candidates(rng, 24)
    ink, cregs, y = [], [], 0
    for rows, _ in cands:
        nb = len(rows[0])
        for r in rows:
            ink.append(bytearray(r))
        cregs.append((0, y, 8 * nb, y + len(rows)))
        y += len(rows)
    width = max(len(r) for r in ink)
    ink = [r + bytes(width - len(r)) for r in ink]
    page = TestPage(ink, cregs).reference_page()
    stats = [ref.region_stats(page, r) for r in cregs]
    empty = [i for i, st in enumerate(stats) if st == (0.0, 0.0)]
    if not empty:
        # an extra region with no runs at all
        ink.append(bytearray(width))
        cregs.append((0, y, 8 * width, y + 1))
        stats.append((0.0, 0.0))
        empty = [len(cregs) - 1]
    best, best_score = None, None
    for _ in range(1500):
        if rng.random() < 0.5:
            k = rng.randint(1, 9)
            idx = [rng.randrange(len(cregs)) for _ in range(k)]
        else:
            # a few measured regions among many empty ones: small averages
            idx = [rng.randrange(len(cregs)) for _ in range(rng.randint(1, 3))]
            idx += [rng.choice(empty) for _ in range(rng.randint(1, 14))]
            rng.shuffle(idx)
            k = len(idx)
        st = [stats[i] for i in idx]
        if len(class_variants(st, k)) > 1:
            best = idx
            break
        H, V = _avg_variant(st, k, VARIANT_ACC['float sums'], VARIANT_DIV['float quotient'])
        sc = threshold_score(H, V)
        if best is None or sc < best_score:
            best, best_score = idx, sc
    return TestPage(ink, [cregs[i] for i in best], kind='float')


def gen_edge(rng):
    """Record-level oddities: rejected records, no regions, odd counts."""
    regions = random_regions(rng, rng.randint(1, 3))
    nr, nb = page_dims(regions)
    ink = blank(nr, nb)
    ink_noise(rng, ink, rng.uniform(0.05, 0.5))
    c = rng.randrange(8)
    if c == 0:
        return TestPage(ink, regions, null_page=True, kind='null page')
    if c == 1:
        return TestPage(ink, regions, null_rows=True, kind='null rows')
    if c == 2:
        return TestPage(ink, regions, null_regions=True, kind='null regions')
    if c == 3:
        return TestPage(ink, [], kind='no regions')
    if c == 4:
        return TestPage(ink, regions, region_count=-rng.randint(1, 5), kind='negative count')
    if c == 5:
        return TestPage(ink, [], region_count=rng.choice([-1, 0]), null_rows=True,
                    null_regions=True, kind='count <= 0, null tables')
    if c == 6:
        return TestPage(ink, regions, region_count=rng.randint(0, len(regions)),
                    kind='fewer regions counted')
    return TestPage(ink, regions, skip=rng.choice([1, 2, 0x80000000, 0xFFFFFFFF]), kind='skip')


def generate(seed, index):
    rng = random.Random('%s:%d' % (seed, index))
    u = rng.random()
    if u < 0.64:
        return gen_random(rng)
    if u < 0.74:
        return gen_threshold(rng)
    if u < 0.82:
        return gen_float(rng)
    if u < 0.89:
        return gen_long(rng)
    if u < 0.92:
        return gen_many(rng)
    if u < 0.95:
        return gen_grid(rng)
    return gen_edge(rng)


# ---------------------------------------------------------------------------
# Comparing


def reference_run(tp, cls):
    page = tp.reference_page()
    if cls is None:
        return ref.image_type(page), page.rows
    return ref.preprocess(page, cls), page.rows


COVERAGE = {}


INT32_MAX = 0x7FFFFFFF


def far_translation(tp):
    """Whole-byte and row offsets that push the page's regions up to the
    int32 limit, or None when the page is not suited."""
    if (tp.custom_count or tp.null_page or tp.null_rows or tp.null_regions
            or not tp.regions or any(min(r) < 0 for r in tp.regions)):
        return None
    dxb = min((INT32_MAX - max(r[0], r[2])) // 8 for r in tp.regions)
    dy = min(INT32_MAX - max(r[1], r[3]) for r in tp.regions)
    return dxb, dy


def differs(lib, tp, cls, far=False):
    """None when library and model agree, else a description.  With far set,
    the library sees the page moved to the int32 limit (the model does not)."""
    if far:
        t = far_translation(tp)
        if t is None:
            return None
        lres, lrows, intact = lib.run_translated(tp, t[0], t[1], cls)
    else:
        lres, lrows, intact = lib.run(tp, cls)
    rres, rrows = reference_run(tp, cls)
    if cls is None:
        key = 'ImageType answered %d' % rres
    else:
        key = 'class %d changed the page' % cls if rrows != tp.rows_for_library() \
            else 'class %d left the page' % cls
    COVERAGE[key] = COVERAGE.get(key, 0) + 1
    problems = []
    if lres != rres:
        problems.append('result: library %d, model %d' % (lres, rres))
    if lrows != rrows:
        bad = [y for y in range(len(rrows)) if lrows[y] != rrows[y]]
        problems.append('pixel rows differ: %s' % bad[:20])
    if not intact:
        problems.append('memory outside the pixel rows (record, tables or bytes '
                        'before a row) was changed')
    return '; '.join(problems) or None


def ink_bits(tp):
    for y, row in enumerate(tp.ink):
        for i, v in enumerate(row):
            if v:
                for b in range(8):
                    if v & (0x80 >> b):
                        yield y, i, b


def minimise(lib, tp, cls, far=False):
    def fails(s):
        try:
            return differs(lib, s, cls, far) is not None
        except AssertionError:
            return False

    changed = True
    while changed:
        changed = False
        # drop regions
        i = 0
        while len(tp.regions) > 1 and i < len(tp.regions):
            regs = tp.regions[:i] + tp.regions[i + 1:]
            cnt = min(tp.region_count, len(regs)) if tp.custom_count else None
            s = tp.copy(regions=regs, region_count=cnt)
            if fails(s):
                tp, changed = s, True
            else:
                i += 1
        # shrink regions
        for i in range(len(tp.regions)):
            for step in (16, 8, 4, 2, 1):
                for c, d in ((2, -1), (3, -1), (0, 1), (1, 1)):
                    while True:
                        reg = list(tp.regions[i])
                        reg[c] += d * step
                        regs = list(tp.regions)
                        regs[i] = tuple(reg)
                        s = tp.copy(regions=regs)
                        if fails(s):
                            tp, changed = s, True
                        else:
                            break
        # move the page up by rows and left by bytes that no region uses
        live = [r for r in tp.regions if min(r) >= 0]
        if live and min(r[1] for r in tp.regions) > 0 and len(tp.ink) > 1:
            regs = [(l, t - 1, r, b - 1) for (l, t, r, b) in tp.regions]
            s = tp.copy(ink=tp.ink[1:], regions=regs)
            if fails(s):
                tp, changed = s, True
        if live and min(min(r[0], r[2]) for r in tp.regions) >= 8 and len(tp.ink[0]) > 1:
            regs = [(l - 8, t, r - 8, b) for (l, t, r, b) in tp.regions]
            s = tp.copy(ink=[row[1:] for row in tp.ink], regions=regs)
            if fails(s):
                tp, changed = s, True
        # cut rows and bytes that no region uses
        nr, nb = page_dims(tp.regions)
        if len(tp.ink) > nr or any(len(r) > nb for r in tp.ink):
            s = tp.copy(ink=[r[:nb] for r in tp.ink[:nr]])
            if fails(s):
                tp, changed = s, True
        # clear ink: whole rows, then bytes, then bits
        for y in range(len(tp.ink)):
            if any(tp.ink[y]):
                ink = [bytearray(r) for r in tp.ink]
                ink[y] = bytearray(len(ink[y]))
                s = tp.copy(ink=ink)
                if fails(s):
                    tp, changed = s, True
        for y in range(len(tp.ink)):
            for i in range(len(tp.ink[y])):
                if tp.ink[y][i]:
                    ink = [bytearray(r) for r in tp.ink]
                    ink[y][i] = 0
                    s = tp.copy(ink=ink)
                    if fails(s):
                        tp, changed = s, True
        for (y, i, b) in list(ink_bits(tp)):
            ink = [bytearray(r) for r in tp.ink]
            ink[y][i] &= ~(0x80 >> b) & 0xFF
            s = tp.copy(ink=ink)
            if fails(s):
                tp, changed = s, True
    return tp


def picture(rows, width_bytes=None):
    lines = []
    for y, row in enumerate(rows):
        if row is None:
            lines.append('%3d  (null)' % y)
            continue
        bits = ''.join(format(v, '08b') for v in row)
        lines.append('%3d  %s' % (y, bits.replace('0', '.').replace('1', '#')))
    return '\n'.join(lines)


def describe(lib, tp, cls, far=False):
    what = 'ImageType' if cls is None else 'PreProcess(class %d)' % cls
    out = ['%s  [%s page]' % (what, tp.kind)]
    if far:
        dxb, dy = far_translation(tp)
        out.append('the library is given the regions moved right by %d pixels and down by '
                   '%d rows: %s' % (8 * dxb, dy, [(l + 8 * dxb, t + dy, r + 8 * dxb, b + dy)
                                                  for (l, t, r, b) in tp.regions]))
    out.append('regions (left, top, right, bottom): %s' % (tp.regions,))
    if tp.custom_count or tp.skip or tp.null_page or tp.null_rows or tp.null_regions:
        out.append('regionCount %d skipAnalysis %d null page/rows/regions %s/%s/%s'
                   % (tp.region_count, tp.skip, tp.null_page, tp.null_rows,
                      tp.null_regions))
    out.append('rows handed over:')
    out.append(picture(tp.rows_for_library()))
    if far:
        lres, lrows, intact = lib.run_translated(tp, dxb, dy, cls)
    else:
        lres, lrows, intact = lib.run(tp, cls)
    rres, rrows = reference_run(tp, cls)
    page = tp.reference_page()
    if cls is None and not page.record_rejected():
        for r in page.active_regions():
            h, v = ref.region_stats(page, r)
            out.append('model statistics of %s: H %r V %r' % (r, h, v))
        out.append('model averages H, V: %r, %r' % ref.averages(page))
    out.append('library answers %d, model answers %d' % (lres, rres))
    if lrows != rrows:
        out.append('library rows after:')
        out.append(picture(lrows))
        out.append('model rows after:')
        out.append(picture(rrows))
    if not intact:
        out.append('memory outside the pixel rows was changed by the library')
    return '\n'.join(out)


# ---------------------------------------------------------------------------
# Fixed checks of the model itself (worked examples of the behaviour)


def self_check():
    # byte shifts against the integer form
    rng = random.Random(7)
    for _ in range(400):
        ln = rng.randint(1, 5)
        buf = bytearray(rng.randrange(256) for _ in range(ln))
        n = rng.randint(0, 8 * ln + 2)
        X, full = 8 * ln, (1 << 8 * ln) - 1
        v = int.from_bytes(buf, 'big')
        a = bytearray(buf)
        ra = ref.shift_bits_left_bytes(a, n)
        assert int.from_bytes(a, 'big') == ref.shl(v, n, X, full) and ra == (n <= X)
        a = bytearray(buf)
        ra = ref.shift_bits_right_bytes(a, n)
        assert int.from_bytes(a, 'big') == ref.shr(v, n, X) and ra == (n <= X)
    for n, want in ((1, b'\x03\x00'), (9, b'\x00\x00'), (8, b'\x80\x00')):
        a = bytearray(b'\x01\x80')
        ref.shift_bits_left_bytes(a, n)
        assert bytes(a) == want
    for n, want in ((1, b'\x00\xc0'), (8, b'\x00\x01')):
        a = bytearray(b'\x01\x80')
        ref.shift_bits_right_bytes(a, n)
        assert bytes(a) == want
    a = bytearray(b'\x01\x80')
    assert ref.shift_bits_left_bytes(a, 17) == 0 and bytes(a) == b'\x01\x80'

    # elements
    e = ref.Element()
    ref.build_element(e, 2, ref.SHAPE_FRAME)
    assert [e.mask[i][0] for i in range(5)] == [0xF8, 0x88, 0x88, 0x88, 0xF8]
    ref.build_element(e, 3, ref.SHAPE_FRAME)
    assert [e.mask[i][0] for i in range(7)] == [0xFE] + [0x82] * 5 + [0xFE]
    ref.build_element(e, 4, ref.SHAPE_BOX)
    assert e.mask[8][:2] == [0xFF, 0x80] and e.width == 9
    ref.build_element(e, 3, ref.SHAPE_GENERAL)
    assert e.width == 9 and e.shape == 1 and not any(any(r) for r in e.mask)

    # classifier
    C = ref.classify
    f = ref.f32
    assert C(5.0, f(5.8)) == 3
    assert C(f(3.1), 3.5) == 2
    assert C(f(2.9), f(3.2)) == 2 and C(f(2.9), f(3.1)) == 1
    assert C(3.0, 3.0) == 1 and C(f(3.2), f(3.2)) == 2 and C(4.5, 4.5) == 2 and C(5.5, 5.5) == 3
    assert C(f(2.4), f(2.4)) == 1 and C(f(2.3), f(2.3)) == 0
    assert C(f(2.9), f(3.15)) == 2 and C(f(2.85), f(3.2)) == 1
    assert C(0.28273507952690125, 0.7827351093292236) == 1
    assert C(1.0, 1.5) == 0   # difference exactly 0.5 takes the second branch

    # run statistics
    def stat_page(rows, region):
        p = ref.Page(rows, [region])
        return ref.horizontal_run_stat(p, region), ref.vertical_run_stat(p, region)

    row = runs_row([2, 30] * 3)
    h, v = stat_page([row], (0, 0, 8 * len(row), 1))
    assert h == ref.F32_5_8
    row = runs_row([2, 20] * 3)
    assert stat_page([row], (0, 0, 8 * len(row), 1))[0] == 2.0
    row = runs_row([6, 18])
    assert stat_page([row], (0, 0, 8 * len(row), 1))[0] == 6.0
    row = runs_row([300])
    hist = ref._histogram(ref._bits(row, 0, len(row)))
    assert hist[44] == 1
    row = runs_row([150, 3])
    assert stat_page([row], (0, 0, 8 * len(row), 1))[0] == 3.0
    row = runs_row([11, 12, 10])
    assert stat_page([row], (0, 0, 8 * len(row), 1))[0] == 0.0
    assert stat_page([bytearray(b'\xe0\x00')], (3, 0, 16, 1))[0] == 3.0
    assert stat_page([bytearray(b'\xff')], (0, 0, 7, 1)) == (0.0, 0.0)

    # two regions of 5.2 and the single-precision 5.8 average to exactly 5.5
    sh = ref.f32(ref.f32(0.0 + 5.2) + ref.F32_5_8)
    assert sh == 11.0 and C(ref.f32(sh / 2), ref.f32(sh / 2)) == 3

    # box erosion r=2 of an all-ink 24x12 region with one hole at (9, 5)
    rows = [bytearray(b'\xff\xff\xff') for _ in range(12)]
    rows[5][1] &= ~(0x80 >> 1) & 0xFF
    page = ref.Page(rows, [(0, 0, 24, 12)])
    view = ref.RegionView(page, (0, 0, 24, 12))
    out = view.new_rowset()
    ref.build_element(e, 2, ref.SHAPE_BOX)
    ref.erode(view, out, e)
    for v in range(12):
        for c in range(24):
            bit = (out[v] >> (23 - c)) & 1
            hole = (7 <= c <= 11 and (3 <= v <= 7 or v == 1)) or c in (0, 1, 22, 23)
            assert bit == (0 if hole else 1), (v, c)

    # box dilation r=2 of a pixel at column 0 of the bottom row
    rows = [bytearray(3) for _ in range(12)]
    rows[11][0] = 0x80
    page = ref.Page(rows, [(0, 0, 24, 12)])
    view = ref.RegionView(page, (0, 0, 24, 12))
    out = view.new_rowset()
    ref.dilate(view, out, e)
    assert out[9] and out[11] and not out[10]

    # r=1 box dilation: region rows hold the un-centred rows
    rows = [bytearray(3) for _ in range(12)]
    rows[5][1] = 0x80 >> 2          # pixel (10, 5)
    page = ref.Page(rows, [(0, 0, 24, 12)])
    view = ref.RegionView(page, (0, 0, 24, 12))
    out = view.new_rowset()
    ref.build_element(e, 1, ref.SHAPE_BOX)
    ref.dilate(view, out, e)
    sq = 0b111 << (23 - 11)
    assert [out[k] for k in range(12)] == [sq if 4 <= k <= 6 else 0 for k in range(12)]
    assert [view.P[k] for k in range(12)] == [sq if 5 <= k <= 7 else 0 for k in range(12)]

    # speck filter
    def speck(points, r, w=48, h=24):
        rows = [bytearray(w // 8) for _ in range(h)]
        for (x, y) in points:
            set_px(rows, x, y)
        page = ref.Page(rows, [(0, 0, w, h)])
        view = ref.RegionView(page, (0, 0, w, h))
        before = list(view.P)
        out = view.new_rowset()
        ref.speck_filter(view, out, ref.Element(), r)
        assert view.P == before
        return sum(bin(v).count('1') for v in out)

    block = lambda x0, y0, w, h: [(x, y) for x in range(x0, x0 + w) for y in range(y0, y0 + h)]
    assert speck([(20, 10)], 2) == 0
    assert speck(block(20, 10, 3, 3), 2) == 0
    assert speck(block(20, 10, 4, 1), 2) == 4
    assert speck(block(20, 10, 5, 5), 3) == 0
    assert speck([(15 + k, 6 + k) for k in range(6)], 3) == 6
    assert speck([(18, 10), (23, 10)], 2) == 0
    assert speck(block(20, 8, 1, 4), 2) == 4

    # class 0 on one interior pixel; class 3 on a lone pixel
    rows = [bytearray(3) for _ in range(12)]
    set_px(rows, 10, 5)
    page = ref.Page(rows, [(0, 0, 24, 12)])
    ref.preprocess(page, 0)
    got = sorted((x, y) for y in range(12) for x in range(24)
                 if rows[y][x >> 3] & (0x80 >> (x & 7)))
    assert got == sorted((x, y) for x in (10, 11, 12) for y in (4, 5))
    rows = [bytearray(3) for _ in range(12)]
    set_px(rows, 10, 5)
    page = ref.Page(rows, [(0, 0, 24, 12)])
    ref.preprocess(page, 3)
    assert not any(any(r) for r in rows)


# ---------------------------------------------------------------------------


# ---------------------------------------------------------------------------
# Running out of memory.  A small malloc interposer (preloaded, so that it
# also sees the library's calls) counts the allocations of one library call,
# can make the k-th of them fail, and counts the blocks still held when the
# call returns.

SHIM_SOURCE = r"""
#include <pthread.h>
#include <stddef.h>
extern void *__libc_malloc(size_t);
extern void __libc_free(void *);
/* Only the calling thread's allocations count: while a call runs in a
   fresh thread, the interpreter's main thread may allocate and free too. */
static volatile int armed;
static pthread_t owner;
static long count, failAt, held;
static int Counted(void) { return armed && pthread_equal(pthread_self(), owner); }
void *malloc(size_t n) {
    if (!Counted()) return __libc_malloc(n);
    ++count;
    if (count == failAt) return NULL;
    void *p = __libc_malloc(n);
    if (p) ++held;
    return p;
}
void free(void *p) {
    if (p && Counted()) --held;
    __libc_free(p);
}
typedef int (*ImageTypeFn)(void *);
typedef int (*PreProcessFn)(void *, int);
/* cls < -1000: ImageType; otherwise PreProcess(cls). */
int AuditCall(void *fn, void *page, int cls, long fail, long *made, long *stillHeld) {
    int res;
    count = 0; held = 0; failAt = fail; owner = pthread_self(); armed = 1;
    if (cls < -1000) res = ((ImageTypeFn)fn)(page);
    else res = ((PreProcessFn)fn)(page, cls);
    armed = 0;
    *made = count; *stillHeld = held;
    return res;
}
"""


def allocation_mode(args):
    """Re-run this script under the interposer, or answer its handle."""
    shim = os.environ.get('KVPRE_AUDIT_SHIM')
    if shim:
        return ctypes.CDLL(shim)
    import shutil
    import subprocess
    import tempfile
    cc = shutil.which('cc') or shutil.which('gcc') or shutil.which('clang')
    if not cc:
        print('no C compiler for --allocation-failures')
        sys.exit(2)
    tmp = tempfile.mkdtemp(prefix='kvpre-audit-')
    src = os.path.join(tmp, 'shim.c')
    so = os.path.join(tmp, 'shim.so')
    with open(src, 'w') as fh:
        fh.write(SHIM_SOURCE)
    subprocess.check_call([cc, '-shared', '-fPIC', '-O2', '-o', so, src])
    env = dict(os.environ, KVPRE_AUDIT_SHIM=so, LD_PRELOAD=so)
    code = subprocess.call([sys.executable] + sys.argv, env=env)
    shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(code)


def run_allocation_failures(args, shim):
    lib = Library(args.library)
    shim.AuditCall.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(ctypes.c_long), ctypes.POINTER(ctypes.c_long)]
    shim.AuditCall.restype = ctypes.c_int
    it = ctypes.cast(lib.lib.ImageType, ctypes.c_void_p).value
    pp = ctypes.cast(lib.lib.PreProcess, ctypes.c_void_p).value
    made, held = ctypes.c_long(), ctypes.c_long()
    failures = calls = 0

    def call(tp, cls, fail):
        addr, rows = lib._lay_out(tp)
        res = shim.AuditCall(it if cls is None else pp, addr, -2000 if cls is None else cls,
                             fail, ctypes.byref(made), ctypes.byref(held))
        after = lib._snapshot(len(rows))
        got = [None if row is None else bytearray(after[3 + y][PAGE - len(row):])
               for y, row in enumerate(rows)]
        return res, got, made.value, held.value

    def report(idx, what):
        nonlocal failures
        failures += 1
        where = 'page %d' % idx if idx >= 0 else 'first-call probe'
        print('DIFFERENCE (allocation) seed %s %s: %s' % (args.seed, where, what))

    # The first call in a fresh process and in a fresh thread: nothing it
    # allocates may outlive it, and a failure of its first allocation must
    # come back as 0.
    first = TestPage([bytearray(3) for _ in range(12)], [(0, 0, 24, 12)], kind='first call')
    if args.probe_first_call:
        res, _, n, h = call(first, 0, 1)
        print('first call with its first allocation failing: result %d' % res)
        return 0 if res == 0 else 1
    import subprocess
    import threading
    probe = subprocess.run([sys.executable, sys.argv[0], args.library, '--allocation-failures',
                            '--probe-first-call'], capture_output=True, text=True)
    calls += 1
    if probe.returncode != 0:
        report(-1, 'a fresh process whose first PreProcess call meets a failing first '
               'allocation does not get 0 back: exit status %d, output %r'
               % (probe.returncode, (probe.stdout + probe.stderr).strip()))
    for attempt in ('a fresh thread', 'the main thread'):
        box = {}
        if attempt == 'a fresh thread':
            t = threading.Thread(target=lambda: box.update(r=call(first, 0, 0)))
            t.start()
            t.join()
        else:
            box['r'] = call(first, 0, 0)
        res, _, n, h = box['r']
        calls += 1
        if h != 0:
            report(-1, 'PreProcess, first call in %s: %d of its %d allocations still held '
                   'when it returns' % (attempt, h, n))

    indices = [args.only] if args.only is not None else range(args.pages)
    for idx in indices:
        tp = generate(args.seed, idx)
        if tp.null_page or tp.null_rows or tp.null_regions:
            continue
        # ImageType allocates nothing
        res, _, n, h = call(tp, None, 0)
        calls += 1
        if n != 0:
            report(idx, 'ImageType made %d allocations' % n)
        for cls in (0, 1, 2, 3, 4, 7):
            res, rows, n, h = call(tp, cls, 0)
            calls += 1
            want = reference_run(tp, cls)[1]
            if res != 1 or rows != want or h != 0:
                report(idx, 'class %d without failures: result %d, %d blocks left held%s'
                       % (cls, res, h, '' if rows == want else ', rows differ'))
                continue
            # what the page looks like with only the first j regions corrected
            live = tp.regions[:max(0, tp.region_count)]
            prefixes = []
            for j in range(len(live) + 1):
                page = ref.Page(tp.rows_for_library(), live[:j])
                ref.preprocess(page, cls)
                prefixes.append(page.rows)
            last_j = 0
            for k in range(1, n + 1):
                res, rows, _, h = call(tp, cls, k)
                calls += 1
                js = [j for j, want in enumerate(prefixes) if want == rows]
                if res != 0:
                    report(idx, 'class %d, allocation %d of %d fails: result %d' % (cls, k, n, res))
                elif h != 0:
                    report(idx, 'class %d, allocation %d of %d fails: %d blocks left held'
                           % (cls, k, n, h))
                elif not js:
                    report(idx, 'class %d, allocation %d of %d fails: the page is neither '
                           'untouched nor corrected up to some region' % (cls, k, n))
                elif max(js) < last_j:
                    report(idx, 'class %d, allocation %d of %d fails: fewer regions corrected '
                           'than when an earlier allocation failed' % (cls, k, n))
                else:
                    last_j = min(j for j in js if j >= last_j)
                if failures and not args.keep_going:
                    return 1
    print('allocation failures, seed %s: %d calls compared; %d differences'
          % (args.seed, calls, failures))
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('library')
    ap.add_argument('--pages', type=int, default=300)
    ap.add_argument('--seed', default='1')
    ap.add_argument('--only', type=int, default=None, help='replay one page index')
    ap.add_argument('--no-minimise', action='store_true')
    ap.add_argument('--keep-going', action='store_true',
                    help='report every differing page instead of stopping at the first')
    ap.add_argument('--verbose', action='store_true')
    ap.add_argument('--probe-first-call', action='store_true', help=argparse.SUPPRESS)
    ap.add_argument('--allocation-failures', action='store_true',
                    help='instead: make each allocation of a call fail in turn (needs a C '
                    'compiler; preloads a malloc interposer)')
    args = ap.parse_args()

    if args.allocation_failures:
        shim = allocation_mode(args)
        sys.exit(run_allocation_failures(args, shim))
    self_check()
    indices = [args.only] if args.only is not None else list(range(args.pages))

    progress = mmap.mmap(-1, 8)
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            code = run_pages(args, indices, progress)
        except BaseException:
            import traceback
            traceback.print_exc()
            code = 2
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        idx = struct.unpack('<q', progress[:8])[0]
        print('library crashed (signal %d) on seed %s page %d; replay with --only %d'
              % (os.WTERMSIG(status), args.seed, idx, idx))
        sys.exit(1)
    sys.exit(os.WEXITSTATUS(status))


def run_pages(args, indices, progress):
    lib = Library(args.library)
    stats = dict(pages=0, regions=0, calls=0, kinds={})
    failures = 0
    for idx in indices:
        progress[:8] = struct.pack('<q', idx)
        tp = generate(args.seed, idx)
        stats['pages'] += 1
        stats['regions'] += len(tp.regions)
        stats['kinds'][tp.kind] = stats['kinds'].get(tp.kind, 0) + 1
        # every fifth suitable page is also run with its coordinates moved
        # up to the int32 limit
        modes = [False, True] if idx % 5 == 0 and far_translation(tp) else [False]
        for far in modes:
          for cls in [None] + CLASSES:
            stats['calls'] += 1
            d = differs(lib, tp, cls, far)
            if d is None:
                continue
            failures += 1
            what = 'ImageType' if cls is None else 'PreProcess class %d' % cls
            if far:
                what += ', coordinates near the int32 limit'
            print('DIFFERENCE seed %s page %d (%s): %s' % (args.seed, idx, what, d))
            if not args.no_minimise:
                small = minimise(lib, tp, cls, far)
                print('minimised case:')
                print(describe(lib, small, cls, far))
            sys.stdout.flush()
            if not args.keep_going:
                return 1
          if far:
            stats['far'] = stats.get('far', 0) + 1
        if args.verbose:
            print('page %d ok (%s, %d regions)' % (idx, tp.kind, len(tp.regions)))
    print('seed %s: %d pages, %d regions, %d calls compared (ImageType and PreProcess '
          'classes %d..%d); %d differences' % (args.seed, stats['pages'], stats['regions'],
                                              stats['calls'], CLASSES[0], CLASSES[-1],
                                              failures))
    if args.verbose:
        print('page kinds: %s' % stats['kinds'])
        print('pages also run near the int32 limit: %d' % stats.get('far', 0))
        for k in sorted(COVERAGE):
            print('  %-32s %d' % (k, COVERAGE[k]))
    return 1 if failures else 0


if __name__ == '__main__':
    main()

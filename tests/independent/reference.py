"""Independent Python model of the KVPRE32 library.

A page here is a plain Python object:

    Page(rows, regions, skip_analysis=0, region_count=None)

rows     list indexed by row number; each entry a bytearray (the pixel row,
         most significant bit = leftmost pixel, set bit = ink) or None for
         a row the host did not provide.
regions  list of (left, top, right, bottom) tuples.

image_type(page) answers the stroke class; preprocess(page, cls) corrects
page.rows in place and answers 1 (or 0 for a rejected record).

Everything is standard library only.  Region rows are handled as Python
integers holding the region's byte span: bit X-1 (the most significant) is
pixel column 0 of the span, so a pixel shift toward the start of the row is
an integer shift to the left.
"""

import struct

# ---------------------------------------------------------------------------
# Numbers


def f32(x):
    """Round a double to the nearest single-precision value (and widen it)."""
    return struct.unpack('<f', struct.pack('<f', x))[0]


def i32(x):
    """Wrap to a signed 32-bit integer (the library's int sums)."""
    x &= 0xFFFFFFFF
    return x - 0x100000000 if x & 0x80000000 else x


F32_5_8 = f32(5.8)

# Stroke classes
VERY_THIN, THIN, NORMAL, THICK, VERY_THICK = 0, 1, 2, 3, 4

# Element shapes
SHAPE_GENERAL, SHAPE_BOX, SHAPE_FRAME = 0, 1, 2


class Page:
    def __init__(self, rows, regions, skip_analysis=0, region_count=None,
                 null_page=False, null_rows=False, null_regions=False):
        self.rows = rows
        self.regions = list(regions)
        self.skip_analysis = skip_analysis
        self.region_count = len(self.regions) if region_count is None else region_count
        self.null_page = null_page
        self.null_rows = null_rows
        self.null_regions = null_regions

    def record_rejected(self):
        """A null page, or regions announced with no table to read them from."""
        if self.null_page:
            return True
        if self.region_count > 0 and (self.null_rows or self.null_regions):
            return True
        return False

    def active_regions(self):
        n = max(0, self.region_count)
        return self.regions[:n]


def has_negative(region):
    return any(c < 0 for c in region)


# ---------------------------------------------------------------------------
# Byte rows: literal byte-by-byte shifts (used to cross-check the integer
# form used everywhere else).


def shift_bits_left_bytes(buf, n):
    """In place on a bytearray; pixel x takes pixel x + n.  Returns 1 / 0."""
    ln = len(buf)
    if n == 0:
        return 1
    if n > 8 * ln:
        return 0
    B, b = n // 8, n % 8
    for i in range(0, ln - B):
        buf[i] = buf[i + B]
    for i in range(max(0, ln - B), ln):
        buf[i] = 0
    if b > 0:
        for i in range(0, ln - 1):
            buf[i] = ((buf[i] << b) & 0xFF) | (buf[i + 1] >> (8 - b))
        buf[ln - 1] = (buf[ln - 1] << b) & 0xFF
    return 1


def shift_bits_right_bytes(buf, n):
    """In place on a bytearray; pixel x takes pixel x - n.  Returns 1 / 0."""
    ln = len(buf)
    if n == 0:
        return 1
    if n > 8 * ln:
        return 0
    B, b = n // 8, n % 8
    for i in range(ln - 1, B - 1, -1):
        buf[i] = buf[i - B]
    for i in range(0, min(B, ln)):
        buf[i] = 0
    if b > 0:
        for i in range(ln - 1, 0, -1):
            buf[i] = (buf[i] >> b) | ((buf[i - 1] << (8 - b)) & 0xFF)
        buf[0] = buf[0] >> b
    return 1


def shl(v, n, X, full):
    """Integer form of the left bit shift of a row of X pixels."""
    if n == 0 or n > X:       # no-op, or refused: row passes unchanged
        return v
    return (v << n) & full


def shr(v, n, X):
    if n == 0 or n > X:
        return v
    return v >> n


# ---------------------------------------------------------------------------
# Run statistics


def _bits(row, first, count):
    """'0'/'1' string of `count` bytes of a row starting at byte `first`."""
    if count <= 0:
        return ''
    v = int.from_bytes(bytes(row[first:first + count]), 'big')
    return format(v, '0%db' % (8 * count))


def _histogram(bitstring):
    """Histogram of run lengths as the 8-bit wrapping counter records them.

    Every background pixel records the ink pixels seen since the previous
    background pixel (modulo 256) if that is below 100; a run still open at
    the end is dropped.
    """
    hist = [0] * 100
    pieces = bitstring.split('0')
    for piece in pieces[:-1]:
        c = len(piece) & 0xFF
        if c < 100:
            hist[c] += 1
    return hist


def _statistic(hist):
    s9 = n9 = 0
    for k in range(1, 10):
        if hist[k] > 0:
            s9 += k * hist[k]
            n9 += hist[k]
    s99 = n99 = 0
    for k in range(1, 100):
        if hist[k] > 0:
            s99 += k * hist[k]
            n99 += hist[k]
    s9, n9, s99, n99 = i32(s9), i32(n9), i32(s99), i32(n99)
    m9 = (s9 / n9) if n9 != 0 else 0.0
    if n99 != 0:
        m99 = s99 / n99
        if m99 > 12.0:
            return F32_5_8
    return m9


def _scan_span(region):
    left, top, right, bottom = region
    first = left >> 3
    count = (right >> 3) - first
    return first, max(0, count)


def horizontal_run_stat(page, region):
    left, top, right, bottom = region
    first, count = _scan_span(region)
    if count == 0 or bottom <= top:
        return _statistic([0] * 100)
    s = ''.join(_bits(page.rows[y], first, count) for y in range(top, bottom))
    return _statistic(_histogram(s))


def vertical_run_stat(page, region):
    left, top, right, bottom = region
    first, count = _scan_span(region)
    if count == 0 or bottom <= top:
        return _statistic([0] * 100)
    rows = [_bits(page.rows[y], first, count) for y in range(top, bottom)]
    s = ''.join(''.join(col) for col in zip(*rows))
    return _statistic(_histogram(s))


def region_stats(page, region):
    if has_negative(region):
        return 0.0, 0.0
    return horizontal_run_stat(page, region), vertical_run_stat(page, region)


def averages(page):
    """The single-precision averages H, V of a page (after the record checks)."""
    sh = sv = 0.0
    for region in page.active_regions():
        h, v = region_stats(page, region)
        sh = f32(sh + h)
        sv = f32(sv + v)
    n = page.region_count
    if n == 0:
        return float('nan'), float('nan')
    return f32(sh / n), f32(sv / n)


def classify(H, V):
    if abs(H - V) > 0.5:
        if H > 4.75:
            return THICK
        if H > 3.5:
            return NORMAL
        return THIN
    x = H
    if abs(H - 3.0) < 0.15 and abs(V - 3.0) > 0.15:
        x = V
    if x > 5.5:
        return VERY_THICK
    if x > 4.5:
        return THICK
    if x > 3.0:
        return NORMAL
    if x > 2.4:
        return THIN
    return VERY_THIN


def image_type(page):
    if page.record_rejected():
        return NORMAL
    if page.skip_analysis != 0:
        return NORMAL
    H, V = averages(page)
    return classify(H, V)


# ---------------------------------------------------------------------------
# Structuring elements


class Element:
    def __init__(self):
        self.originX = 0
        self.originY = 0
        self.width = 0
        self.height = 0
        self.shape = 0
        self.mask = [[0] * 8 for _ in range(64)]


def build_element(elem, p, shape):
    for i in range(64):
        for c in range(8):
            elem.mask[i][c] = 0
    if shape == SHAPE_GENERAL:
        if p == 1:
            elem.originX = elem.originY = 0
            elem.width, elem.height, elem.shape = 3, 2, 0
            elem.mask[0][0] = elem.mask[1][0] = 0xE0
        elif p == 2:
            elem.originX = elem.originY = 0
            elem.width, elem.height, elem.shape = 2, 2, 0
            elem.mask[0][0] = elem.mask[1][0] = 0xC0
    elif shape in (SHAPE_BOX, SHAPE_FRAME):
        r = p
        side = 2 * r + 1
        elem.originX = elem.originY = r
        elem.width = elem.height = side
        elem.shape = shape

        def fill(i):
            full, rest = side // 8, side % 8
            for c in range(full):
                elem.mask[i][c] = 0xFF
            if rest:
                elem.mask[i][full] = (0xFF00 >> rest) & 0xFF

        for i in range(side):
            if shape == SHAPE_BOX or i == 0 or i == side - 1:
                fill(i)
            else:
                elem.mask[i][0] |= 0x80
                elem.mask[i][(2 * r) // 8] |= 0x80 >> ((2 * r) % 8)


# ---------------------------------------------------------------------------
# One region's working view: its byte span of rows top..bottom-1 as ints.
# While one region is being corrected nothing outside these bytes is read or
# written, so the view is loaded once and stored back at the end.


class RegionView:
    def __init__(self, page, region):
        left, top, right, bottom = region
        self.first = left // 8
        self.nb = (right + 7) // 8 - left // 8
        self.X = 8 * self.nb
        self.full = (1 << self.X) - 1
        self.R = bottom - top
        self.top = top
        self.page = page
        self.P = [int.from_bytes(bytes(page.rows[top + k][self.first:self.first + self.nb]), 'big')
                  for k in range(self.R)]

    def store(self):
        for k in range(self.R):
            self.page.rows[self.top + k][self.first:self.first + self.nb] = \
                self.P[k].to_bytes(self.nb, 'big')

    def new_rowset(self):
        # Scratch rows start undefined; None makes any read-before-write fail.
        return [None] * self.R

    # region shifts: read the page rows (P), fill out
    def shift_left(self, out, n):
        if n < 0:
            return
        for k in range(self.R):
            out[k] = shl(self.P[k], n, self.X, self.full)

    def shift_right(self, out, n):
        if n < 0:
            return
        for k in range(self.R):
            out[k] = shr(self.P[k], n, self.X)

    def shift_up(self, out, n):
        if n < 0:
            return
        R, P = self.R, self.P
        for k in range(n, R):
            out[k - n] = P[k]
        for i in range(n):
            out[R - 1 - i] = P[R - 1 - i]

    def shift_down(self, out, n):
        if n < 0:
            return
        R, P = self.R, self.P
        for i in range(R - n):
            out[n + i] = P[i]
        for i in range(n):
            out[i] = P[i]


def _set_pixels(elem):
    for i in range(elem.height):
        for j in range(elem.width):
            if elem.mask[i][j // 8] & (0x80 >> (j % 8)):
                yield j - elem.originX, i - elem.originY


def erode_by_mask(view, out, elem):
    R, P, X, full = view.R, view.P, view.X, view.full
    for y in range(R):
        out[y] = full
    for dx, dy in _set_pixels(elem):
        for y in range(R):
            src = y - dy
            if 0 <= src < R:
                s = P[src]
                if dx > 0:
                    s = shl(s, dx, X, full)
                elif dx < 0:
                    s = shr(s, -dx, X)
                out[y] &= s
            else:
                out[y] = 0


def dilate_by_mask(view, out, elem):
    R, P, X, full = view.R, view.P, view.X, view.full
    for y in range(R):
        out[y] = 0
    for dx, dy in _set_pixels(elem):
        for y in range(R):
            src = y + dy
            if 0 <= src < R:
                s = P[src]
                if dx < 0:
                    s = shl(s, -dx, X, full)
                elif dx > 0:
                    s = shr(s, dx, X)
                out[y] |= s


def _decomposed(view, out, elem, dilate):
    P = view.P
    saved = list(P)
    if dilate:
        S, T, S_, T_ = view.shift_right, view.shift_down, view.shift_left, view.shift_up

        def comb(k, v):
            P[k] |= v
    else:
        S, T, S_, T_ = view.shift_left, view.shift_up, view.shift_right, view.shift_down

        def comb(k, v):
            P[k] &= v

    def region_with(rows):
        for k in range(view.R):
            comb(k, rows[k])

    def line_pass(size, shift):
        b = 1
        if size >= 2:
            while True:
                shift(out, b)
                region_with(out)
                b = 2 * b
                if not (b <= size // 2):
                    break
        shift(out, size - b)
        region_with(out)

    W, H = elem.width, elem.height
    if elem.shape == SHAPE_GENERAL:
        (dilate_by_mask if dilate else erode_by_mask)(view, out, elem)
    elif elem.shape == SHAPE_BOX:
        line_pass(W, S)
        line_pass(H, T)
        S_(out, W // 2)
        P[:] = out
        T_(out, H // 2)
    elif elem.shape == SHAPE_FRAME:
        line_pass(W, S)
        T(out, H - 1)
        for k in range(view.R):
            out[k] = (out[k] | P[k]) if dilate else (out[k] & P[k])
        for k in range(view.R):
            P[k] = saved[k]
            saved[k] = out[k]
        line_pass(H, T)
        S(out, W - 1)
        region_with(out)
        region_with(saved)
        S_(out, W // 2)
        P[:] = out
        T_(out, H // 2)
    # any other shape: out untouched


def erode(view, out, elem):
    _decomposed(view, out, elem, dilate=False)


def dilate(view, out, elem):
    _decomposed(view, out, elem, dilate=True)


def speck_filter(view, out, elem, r):
    P = view.P
    saved = list(P)
    build_element(elem, r, SHAPE_FRAME)
    dilate(view, out, elem)
    P[:] = out
    build_element(elem, r, SHAPE_BOX)
    erode(view, out, elem)
    for k in range(view.R):
        out[k] &= saved[k]
    P[:] = saved


# ---------------------------------------------------------------------------
# The driver


# Each class's steps, in order, every one followed by a copy back: a
# dilation or erosion with the preset of that radius, or a speck filter of
# that radius.
CLASS_STEPS = {
    0: [('dilate', 1)],
    1: [('dilate', 2)],
    3: [('speck', 2), ('erode', 2), ('speck', 2)],
    4: [('speck', 3), ('erode', 1), ('speck', 2)],
}


def preprocess(page, cls):
    if page.record_rejected():
        return 0
    elem = Element()
    for region in page.active_regions():
        left, top, right, bottom = region
        if has_negative(region):
            continue
        if not (right - left > 8 and bottom - top > 8):
            continue
        if cls not in CLASS_STEPS:
            continue
        view = RegionView(page, region)
        out = view.new_rowset()
        for step, radius in CLASS_STEPS[cls]:
            if step == 'speck':
                speck_filter(view, out, elem, radius)
            else:
                build_element(elem, radius, SHAPE_GENERAL)
                (dilate_by_mask if step == 'dilate' else erode_by_mask)(view, out, elem)
            view.P[:] = out
        view.store()
    return 1

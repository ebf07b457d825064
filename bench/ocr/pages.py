"""Text pages of known content for the OCR benchmark: rendered with
ghostscript, degraded in known ways, seeded.

Every degradation is set in physical units (millimetres, specks per square
inch), so that the pages at every resolution show the same paper.
"""

from __future__ import annotations

import dataclasses
import subprocess
import zlib

import numpy as np

# Plain prose, cut into pages by the seed. Ordinary words, so that the
# reader's dictionary neither helps nor hurts one page more than another.
TEXT = (
    "The committee met on a wet Tuesday morning to settle the accounts of the past year. "
    "Most of the members had read the report before the meeting, and the chairman asked "
    "only for questions on the figures that had changed. The cost of heating the old hall "
    "rose by a third, while the income from the summer fair fell short of the estimate by "
    "a small amount. A proposal to replace the roof over the kitchen was carried without "
    "a vote, since the builder had offered a fair price and the work could begin in spring. "
    "Several letters were read aloud. One asked whether the library could open on Saturday "
    "afternoons, another thanked the volunteers who repaired the garden wall after the "
    "storm, and a third complained about the noise of the band practice on Thursday "
    "evenings. The secretary promised to reply to each of them within the month. "
    "Under other business, the treasurer reported that the bank would close its branch "
    "in the village at the end of June. Members would have to travel to the market town "
    "to pay in cash, or use the post office counter, which keeps shorter hours. After some "
    "discussion it was agreed that two members would collect the takings after each event "
    "and deliver them together. The meeting also heard that the school had asked to borrow "
    "the hall for a concert in December, and that the parish council would pay for new "
    "chairs if the old ones were given to the youth club. Both requests were welcomed. "
    "Finally the chairman thanked the outgoing secretary for nine years of careful work, "
    "noting that the minutes had never once been late. The date of the next meeting was "
    "fixed for the second week of October, at half past seven in the small room. "
    "Weather permitting, a walk along the river path will be arranged for the following "
    "Sunday, starting from the bridge at ten o'clock, with lunch at the farm near the mill. "
    "Anyone who wishes to join should give their name to the secretary by the end of "
    "September, so that the farm can prepare enough food for everybody who comes along."
)
WORDS = TEXT.split()

FONTS = ("Times-Roman", "Helvetica", "Courier", "Palatino-Roman")
SIZES = (9.0, 10.0, 12.0)
# Average advance of a character, in ems, a little wide so that lines fit.
ADVANCE = {"Times-Roman": 0.50, "Helvetica": 0.56, "Courier": 0.60, "Palatino-Roman": 0.53}
LAYOUTS = ("block", "narrow", "indented")

PAGE_W_IN = 4.6
PAGE_H_IN = 2.6
MARGIN_IN = 0.25

# Resolutions: (name, x dpi, y dpi).
RESOLUTIONS = (
    ("200", 200, 200),
    ("300", 300, 300),
    ("400", 400, 400),
    ("600", 600, 600),
    ("fax-fine", 204, 196),
    ("fax-std", 204, 98),
)
DEGRADATIONS = ("clean", "thin-broken", "bold-bled", "specks", "faint-specks", "bold-specks")


@dataclasses.dataclass(frozen=True)
class PageRecipe:
    """One page of the benchmark: its text, typesetting, resolution and damage."""

    seed: int
    index: int
    resolution: str
    xdpi: int
    ydpi: int
    degradation: str
    font: str
    size: float
    layout: str
    lines: tuple[str, ...]

    @property
    def name(self) -> str:
        return f"s{self.seed}-{self.resolution}-{self.degradation}-{self.index}"

    @property
    def text(self) -> str:
        return "\n".join(self.lines)


def page_recipes(seed: int, per_cell: int) -> list[PageRecipe]:
    """Every (resolution, degradation) cell with per_cell pages, for one seed."""
    rng = np.random.default_rng(seed)
    recipes = []
    for res, xdpi, ydpi in RESOLUTIONS:
        for deg in DEGRADATIONS:
            for i in range(per_cell):
                font = FONTS[int(rng.integers(len(FONTS)))]
                size = SIZES[int(rng.integers(len(SIZES)))]
                layout = LAYOUTS[int(rng.integers(len(LAYOUTS)))]
                start = int(rng.integers(len(WORDS)))
                recipes.append(
                    PageRecipe(seed, i, res, xdpi, ydpi, deg, font, size, layout,
                             _lines(font, size, layout, start))
                )
    return recipes


def _lines(font: str, size: float, layout: str, start: int) -> tuple[str, ...]:
    width_in = PAGE_W_IN - 2 * MARGIN_IN
    if layout == "narrow":
        width_in *= 0.6
    if layout == "indented":
        width_in -= 0.4
    chars = int(width_in * 72 / (size * ADVANCE[font]))
    leading = size * 1.25 / 72
    count = int((PAGE_H_IN - 2 * MARGIN_IN) / leading)
    lines, line, k = [], "", start
    while len(lines) < count:
        word = WORDS[k % len(WORDS)]
        k += 1
        if line and len(line) + 1 + len(word) > chars:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    return tuple(lines)


def _postscript(recipe: PageRecipe) -> bytes:
    def escape(s: str) -> str:
        return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")

    w, h = PAGE_W_IN * 72, PAGE_H_IN * 72
    x0 = MARGIN_IN * 72
    leading = recipe.size * 1.25
    out = [f"%!PS\n<< /PageSize [{w:.2f} {h:.2f}] >> setpagedevice\n",
           f"/{recipe.font} findfont {recipe.size} scalefont setfont\n"]
    y = h - MARGIN_IN * 72 - recipe.size
    for n, line in enumerate(recipe.lines):
        x = x0 + (29 if recipe.layout == "indented" and n % 3 == 0 else 0)
        out.append(f"{x:.2f} {y:.2f} moveto ({escape(line)}) show\n")
        y -= leading
    out.append("showpage\n")
    return "".join(out).encode("latin-1")


def render_gray(recipe: PageRecipe) -> np.ndarray:
    """Ink coverage in [0, 1] (1 is black), rendered by ghostscript at the page's resolution."""
    cmd = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw",
           f"-r{recipe.xdpi}x{recipe.ydpi}", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4",
           "-sOutputFile=-", "-"]
    pgm = subprocess.run(cmd, input=_postscript(recipe), capture_output=True, check=True).stdout
    # P5 header: magic, width, height, maxval, then one byte per pixel.
    fields, pos = [], 0
    while len(fields) < 4:
        while pgm[pos:pos + 1].isspace():
            pos += 1
        if pgm[pos:pos + 1] == b"#":
            pos = pgm.index(b"\n", pos)
            continue
        end = pos
        while not pgm[end:end + 1].isspace():
            end += 1
        fields.append(pgm[pos:end])
        pos = end
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    pixels = np.frombuffer(pgm, dtype=np.uint8, count=width * height, offset=pos)
    return 1.0 - pixels.reshape(height, width).astype(np.float32) / 255.0


def _blur(image: np.ndarray, sigma_x: float, sigma_y: float) -> np.ndarray:
    """Separable Gaussian blur, sigmas in pixels."""
    out = image
    for axis, sigma in ((1, sigma_x), (0, sigma_y)):
        if sigma <= 0:
            continue
        radius = max(1, int(3 * sigma + 0.5))
        taps = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
        taps /= taps.sum()
        out = np.apply_along_axis(lambda v: np.convolve(v, taps, mode="same"), axis, out)
    return out


def _noise_field(shape: tuple[int, int], rng: np.random.Generator, sx: float, sy: float) -> np.ndarray:
    """Smooth noise of unit spread, its grain sx by sy pixels."""
    field = _blur(rng.standard_normal(shape).astype(np.float32), sx, sy)
    return field / (field.std() + 1e-9)


def _specks(shape: tuple[int, int], rng: np.random.Generator, xdpi: int, ydpi: int,
            per_sq_inch: float, radius_mm: tuple[float, float]) -> np.ndarray:
    """A mask of round specks, radii drawn uniformly in millimetres."""
    h, w = shape
    area = (w / xdpi) * (h / ydpi)
    n = int(rng.poisson(per_sq_inch * area))
    mask = np.zeros(shape, dtype=bool)
    for _ in range(n):
        r_mm = rng.uniform(*radius_mm)
        rx, ry = r_mm / 25.4 * xdpi, r_mm / 25.4 * ydpi
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        x0, x1 = max(0, int(cx - rx - 1)), min(w, int(cx + rx + 2))
        y0, y1 = max(0, int(cy - ry - 1)), min(h, int(cy + ry + 2))
        if x0 >= x1 or y0 >= y1:
            continue
        yy, xx = np.mgrid[y0:y1, x0:x1]
        inside = ((xx + 0.5 - cx) / max(rx, 0.5)) ** 2 + ((yy + 0.5 - cy) / max(ry, 0.5)) ** 2 <= 1.0
        if not inside.any():
            inside[min(int(cy), y1 - 1) - y0, min(int(cx), x1 - 1) - x0] = True
        mask[y0:y1, x0:x1] |= inside
    return mask


def degrade(recipe: PageRecipe, ink: np.ndarray) -> np.ndarray:
    """The bilevel page (True is ink) for the recipe's degradation, seeded by the page's name."""
    rng = np.random.default_rng(zlib.crc32(recipe.name.encode()))
    mm_x, mm_y = recipe.xdpi / 25.4, recipe.ydpi / 25.4
    deg = recipe.degradation
    if deg == "clean":
        return ink >= 0.5
    if deg in ("thin-broken", "faint-specks"):
        # Worn toner: strokes eaten from the edges and broken across.
        blurred = _blur(ink, 0.05 * mm_x, 0.05 * mm_y)
        wear = _noise_field(ink.shape, rng, 0.12 * mm_x, 0.12 * mm_y)
        page = blurred - 0.12 * np.maximum(wear, 0) >= (0.78 if deg == "thin-broken" else 0.72)
        if deg == "faint-specks":
            page |= _specks(ink.shape, rng, recipe.xdpi, recipe.ydpi, 120.0, (0.04, 0.12))
        return page
    if deg in ("bold-bled", "bold-specks"):
        # Ink spread on soft paper, unevenly.
        blurred = _blur(ink, 0.09 * mm_x, 0.09 * mm_y)
        bleed = _noise_field(ink.shape, rng, 0.3 * mm_x, 0.3 * mm_y)
        page = blurred + 0.04 * bleed >= 0.16
        if deg == "bold-specks":
            page |= _specks(ink.shape, rng, recipe.xdpi, recipe.ydpi, 90.0, (0.05, 0.14))
        return page
    if deg == "specks":
        return (ink >= 0.5) | _specks(ink.shape, rng, recipe.xdpi, recipe.ydpi, 150.0, (0.04, 0.13))
    raise ValueError(f"unknown degradation {deg}")

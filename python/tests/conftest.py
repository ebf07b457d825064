"""Fixtures shared by the package's tests: random pages, PBM files and the
package's own kvpre as the C reference."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path
from typing import List, Optional, Sequence, Tuple

import numpy as np
import pytest

from kvpre32._native import kvpre_path

PROJECT = Path(__file__).resolve().parents[2]
SAMPLE = PROJECT / "examples" / "sample-page.tif"


def stroke_page(rng: np.random.Generator, height: int, width: int, stroke: int, specks: int = 0) -> np.ndarray:
    """A bool page of horizontal and vertical bars ``stroke`` pixels thick, plus single-pixel specks."""
    ink = np.zeros((height, width), bool)
    for _ in range(max(2, width * height // 2500)):
        y, x = int(rng.integers(0, height)), int(rng.integers(0, width))
        length = int(rng.integers(6, 40))
        if rng.random() < 0.5:
            ink[y:y + stroke, x:x + length] = True
        else:
            ink[y:y + length, x:x + stroke] = True
    for _ in range(specks):
        ink[int(rng.integers(0, height)), int(rng.integers(0, width))] = True
    return ink


def paper_page(seed: int, dpi: int, stroke_mm: float, specks_per_sq_inch: float) -> np.ndarray:
    """A bool page 2 inches square at ``dpi``: bars ``stroke_mm`` thick and
    specks of about 0.12 mm, both sized on paper, as a scanner at that
    resolution would give them (where the resolution-aware policy and the
    library's pixel thresholds part)."""
    rng = np.random.default_rng(seed)
    side = 2 * dpi
    ink = np.zeros((side, side), bool)
    stroke = max(1, round(stroke_mm / 25.4 * dpi))
    for _ in range(side * side // 2500):
        y, x = int(rng.integers(0, side)), int(rng.integers(0, side))
        length = int(rng.integers(6, 40) * dpi / 300)
        if rng.random() < 0.5:
            ink[y:y + stroke, x:x + length] = True
        else:
            ink[y:y + length, x:x + stroke] = True
    speck = 1 + max(0, round(0.06 / 25.4 * dpi))
    for _ in range(int(specks_per_sq_inch * 4)):
        y, x = int(rng.integers(0, side)), int(rng.integers(0, side))
        ink[y:y + speck, x:x + speck] = True
    return ink


def write_pbm(path: Path, packed: np.ndarray, width: int) -> None:
    """A raw PBM (P4): a set bit is black, as in the packed rows."""
    rows = np.ascontiguousarray(packed[:, :(width + 7) // 8])
    path.write_bytes(f"P4\n{width} {rows.shape[0]}\n".encode() + rows.tobytes())


def read_pbm(path: Path) -> Tuple[np.ndarray, int]:
    """The packed rows and width of a one-image raw PBM written by kvpre."""
    data = path.read_bytes()
    fields: List[bytes] = []
    position = 0
    while len(fields) < 3:
        while data[position:position + 1].isspace():
            position += 1
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P4"
    width, height = int(fields[1]), int(fields[2])
    rows = np.frombuffer(data[position + 1:], np.uint8).reshape(height, (width + 7) // 8)
    return rows.copy(), width


def pixel_bits(packed: np.ndarray, width: int) -> np.ndarray:
    """The pixels of packed rows, without the unused bits right of ``width``."""
    return np.unpackbits(np.ascontiguousarray(packed), axis=1, count=width).astype(bool)


def region_options(regions: Optional[Sequence[Sequence[int]]]) -> List[str]:
    options: List[str] = []
    for region in regions or ():
        options += ["--region", ",".join(str(c) for c in region)]
    return options


class Reference:
    """kvpre, the C host built with the package's library, run on PBM files."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.count = 0

    def _input(self, packed: np.ndarray, width: int) -> Path:
        self.count += 1
        path = self.folder / f"in{self.count}.pbm"
        write_pbm(path, packed, width)
        return path

    def classify(self, packed: np.ndarray, width: int, regions=None) -> int:
        source = self._input(packed, width)
        done = subprocess.run([str(kvpre_path()), "classify", "--json", *region_options(regions), str(source)],
                              capture_output=True, text=True, check=True)
        return json.loads(done.stdout)["class"]

    def correct(self, packed: np.ndarray, width: int, stroke_class: int, regions=None) -> np.ndarray:
        """The corrected pixels (bool, ``width`` columns)."""
        source = self._input(packed, width)
        target = self.folder / f"out{self.count}.pbm"
        subprocess.run([str(kvpre_path()), "correct", "-q", "--class", str(stroke_class),
                        *region_options(regions), str(source), "-o", str(target)],
                       capture_output=True, text=True, check=True)
        rows, read_width = read_pbm(target)
        assert read_width == width
        return pixel_bits(rows, width)


@pytest.fixture
def reference(tmp_path: Path) -> Reference:
    return Reference(tmp_path)


@pytest.fixture
def rng() -> np.random.Generator:
    return np.random.default_rng(20261224)



# CI installs everything; there a missing module or font is an error, not a skip.
if __import__("os").environ.get("KVPRE32_TESTS_REQUIRE_ALL") == "1":
    import distributed  # noqa: F401
    import img2pdf  # noqa: F401
    import ocrmypdf  # noqa: F401
    import pikepdf  # noqa: F401
    import psutil  # noqa: F401

    assert Path("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf").exists(), "fonts-dejavu-core is missing"

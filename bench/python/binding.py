#!/usr/bin/python3
"""The binding's cost against the C library, on a tiny page and on an A4 page.

    bench/python/binding.py [--repeats N]     (in the venv that has kvpre32)

For each page: ImageType and PreProcess (class 3, on a copy restored before
every call) timed in C (c_loop.c, compiled here against the package's
library) and through kvpre32 with a packed numpy array, a bool array and a
Pillow mode "1" image. Medians of several rounds, all in this run; compare
the differences and ratios, not the microseconds.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

import kvpre32
from kvpre32 import _native

HERE = Path(__file__).resolve().parent


def text_page(height: int, width: int, seed: int = 1) -> np.ndarray:
    """Lines of glyph-like strokes, about 8 % ink."""
    rng = np.random.default_rng(seed)
    ink = np.zeros((height, width), bool)
    for top in range(40, height - 60, 50):
        x = 40
        while x < width - 60:
            glyph = rng.random((30, 20)) < 0.2
            grown = glyph | np.roll(glyph, 1, 0) | np.roll(glyph, 1, 1)
            ink[top:top + 30, x:x + 20] |= grown
            x += 22 + int(rng.integers(0, 6))
    return ink


def timed(function, repeats: int, rounds: int = 5) -> float:
    """Median microseconds per call."""
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(repeats):
            function()
        samples.append((time.perf_counter() - start) / repeats * 1e6)
    return statistics.median(samples)


def c_times(page: np.ndarray, width: int, repeats: int, folder: Path) -> tuple:
    tool = folder / "c_loop"
    if not tool.exists():
        include = HERE.parents[1] / "include"
        # The package's copy under the SONAME that the linker records.
        (folder / "libKVPRE32.so.1").symlink_to(_native.library_path())
        subprocess.run(["cc", "-O2", "-std=c99", "-Wall", "-Wextra", f"-I{include}", str(HERE / "c_loop.c"),
                        "-o", str(tool), str(folder / "libKVPRE32.so.1"), f"-Wl,-rpath,{folder}"], check=True)
    source = folder / "page.pbm"
    source.write_bytes(f"P4\n{width} {page.shape[0]}\n".encode() + np.packbits(page, axis=1).tobytes())
    runs = [subprocess.run([str(tool), str(source), "3", str(repeats)], capture_output=True, text=True,
                           check=True).stdout.split() for _ in range(5)]
    return tuple(statistics.median(float(r[i]) for r in runs) for i in range(3))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=0, help="calls per round (default: by page size)")
    args = parser.parse_args()
    print(f"{'page':<24}{'call':<24}{'C us':>10}{'kvpre32 us':>12}{'overhead us':>13}{'x C':>7}")
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        for name, (height, width) in {"tiny 16 x 64": (16, 64), "A4 300 dpi 2480 x 3508": (3508, 2480)}.items():
            ink = text_page(height, width) if height > 100 else np.random.default_rng(2).random((height, width)) < 0.3
            repeats = args.repeats or (20000 if height < 100 else 40)
            c_measure, c_correct, c_restore = c_times(ink, width, repeats, folder)
            packed = np.packbits(ink, axis=1)
            original = packed.copy()
            as_bool = ink.copy()
            original_bool = ink.copy()
            image = Image.fromarray(~ink).convert("1")

            def restore_packed():
                np.copyto(packed, original)

            restore = timed(restore_packed, repeats)
            rows = [
                ("ImageType, packed", c_measure, timed(lambda: kvpre32.image_type(packed), repeats)),
                ("PreProcess 3, packed", c_correct - c_restore,
                 timed(lambda: (restore_packed(), kvpre32.preprocess(packed, 3)), repeats) - restore),
                ("PreProcess 3, bool", c_correct - c_restore,
                 timed(lambda: (np.copyto(as_bool, original_bool), kvpre32.preprocess(as_bool, 3)), repeats)
                 - timed(lambda: np.copyto(as_bool, original_bool), repeats)),
                ("correct(), Pillow '1'", c_measure + c_correct - c_restore,
                 timed(lambda: kvpre32.correct(image), max(1, repeats // 4))),
            ]
            for call, c_us, python_us in rows:
                print(f"{name:<24}{call:<24}{c_us:>10.2f}{python_us:>12.2f}{python_us - c_us:>13.2f}"
                      f"{python_us / c_us:>7.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

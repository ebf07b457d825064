#!/usr/bin/python3
"""Pages per second of kvpre32.batch against `kvpre correct --jobs N`, on the
same N cores, for N = 1, 2, 4.

    bench/python/batch.py [--files F]     (in the venv that has kvpre32)

The inputs are F one-page G4 TIFF files of synthetic A4 text at 300 dpi.
Each configuration runs with its process tree pinned to the same first N
usable cores. The batch is timed twice: as the command line (a local
cluster started and stopped for the run) and as run() on a cluster already
up, which is what a long batch sees. Medians of three runs; the ratios are
what to compare.
"""

from __future__ import annotations

import argparse
import io
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
from binding import text_page  # noqa: E402

from kvpre32 import batch  # noqa: E402
from kvpre32._native import kvpre_path  # noqa: E402


def make_inputs(folder: Path, count: int) -> list:
    pages = [Image.fromarray(~text_page(3508, 2480, seed)).convert("1") for seed in range(4)]
    names = []
    for i in range(count):
        path = folder / f"page{i:03}.tif"
        pages[i % len(pages)].save(path, compression="group4", dpi=(300, 300))
        names.append(str(path))
    return names


def fresh(folder: Path) -> str:
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    return str(folder)


def median_seconds(action, rounds: int = 3) -> float:
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        action()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=48)
    args = parser.parse_args()
    usable = sorted(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch)
        inputs = make_inputs(root, args.files)
        print(f"{args.files} files of one A4 page; pages per second (x kvpre --jobs N on the same cores)")
        print(f"{'N':>3}{'kvpre --jobs N':>16}{'batch CLI':>18}{'batch, cluster up':>24}")
        for n in (1, 2, 4):
            if n > len(usable):
                break
            os.sched_setaffinity(0, usable[:n])
            try:
                kvpre = median_seconds(lambda: subprocess.run(
                    [str(kvpre_path()), "correct", "-q", "--jobs", str(n), "--out-dir", fresh(root / "a"), *inputs],
                    check=True))
                command = median_seconds(lambda: subprocess.run(
                    [sys.executable, "-m", "kvpre32.batch", "-q", "--workers", str(n), "--out-dir",
                     fresh(root / "b"), *inputs], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                client, cluster = batch._start_client(None, n)
                try:
                    client.wait_for_workers(n)
                    address = cluster.scheduler_address
                    running = median_seconds(lambda: batch.run(inputs, fresh(root / "c"), scheduler=address,
                                                               quiet=True, stdout=io.StringIO()))
                finally:
                    client.close()
                    cluster.close()
            finally:
                os.sched_setaffinity(0, usable)
            for name in os.listdir(root / "a"):
                assert (root / "a" / name).read_bytes() == (root / "c" / name).read_bytes(), name
            rate = args.files / kvpre
            print(f"{n:>3}{rate:>16.1f}{args.files / command:>10.1f} ({kvpre / command:4.2f}x)"
                  f"{args.files / running:>16.1f} ({kvpre / running:4.2f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

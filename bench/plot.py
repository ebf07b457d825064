#!/usr/bin/env python3
"""Draws time per page against page size from the size sweep of kvpre32_bench.

    bench/plot.py sweep.json out.png
"""
import json
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(source, target):
    with open(source) as f:
        runs = json.load(f)["benchmarks"]
    series = {}
    for run in runs:
        if run.get("aggregate_name") != "median":
            continue
        name = run["run_name"].replace("/real_time", "")
        m = re.match(r"(\w+)/text(\d+)x(\d+)/whole/(\w+)$", name)
        if not m or m.group(4) == "leptonica" and m.group(1) == "Class4":
            continue
        work, w, h, path = m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[run["time_unit"]]
        series.setdefault((work, path), []).append((w * h / 1e6, run["real_time"] * scale))
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2))
    labels = {"fast": "fast path", "plain": "plain path", "leptonica": "Leptonica run finding",
              "leptonica_dwa": "Leptonica (DWA box, rasterop frame)"}
    for ax, work, title in ((axes[0], "Class4", "PreProcess class 4"), (axes[1], "ImageType", "ImageType")):
        for (w, path), points in sorted(series.items()):
            if w != work:
                continue
            points.sort()
            ax.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=labels.get(path, path))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("page size (megapixels): A6, A5, A4, A3 at 300 dpi, A4 at 600 dpi")
        ax.set_ylabel("time per page (ms, median)")
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
    fig.tight_layout()
    fig.savefig(target, dpi=110)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

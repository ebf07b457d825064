#!/usr/bin/env python3
"""Draws the plots of the performance notes from kvpre32_bench's JSON output.

    bench/plot.py sizes sweep.json performance.png
        time per page against page size (the --size-sweep run), fast path,
        plain path and the fastest Leptonica variant
    bench/plot.py layouts results.json layouts.png
        time of the fast path against the region count of the layouts, for
        each page that has them (the main run of bench/run)
"""
import json
import re
import sys
from typing import Dict, List, Tuple

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

WORKS = ("ImageType", "Class0", "Class1", "Class3", "Class4")


def medians(source: str) -> List[dict]:
    """The median aggregates of a Google Benchmark JSON file, with their times in ms."""
    with open(source) as f:
        runs = json.load(f)["benchmarks"]
    found = []
    for run in runs:
        if run.get("aggregate_name") != "median":
            continue
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[run["time_unit"]]
        run = dict(run)
        run["name"] = run["run_name"].replace("/real_time", "")
        run["ms"] = run["real_time"] * scale
        found.append(run)
    return found


def plot_sizes(source: str, target: str) -> None:
    """Class 4 and ImageType against page size: fast, plain, fastest Leptonica variant."""
    series: Dict[Tuple[str, str], Dict[float, float]] = {}
    for run in medians(source):
        m = re.match(r"(\w+)/text(\d+)x(\d+)/whole/(\w+)$", run["name"])
        if not m:
            continue
        work, w, h, path = m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)
        if path.startswith("lept"):
            path = "lept"
        points = series.setdefault((work, path), {})
        size = w * h / 1e6
        points[size] = min(points.get(size, run["ms"]), run["ms"])
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2))
    labels = {
        "fast": "fast path",
        "plain": "plain path",
        "lept": "Leptonica 1.82, fastest variant",
    }
    for ax, work, title in ((axes[0], "Class4", "PreProcess class 4"), (axes[1], "ImageType", "ImageType")):
        for (w, path), points in sorted(series.items()):
            if w != work:
                continue
            xs = sorted(points)
            ax.plot(xs, [points[x] for x in xs], marker="o", label=labels.get(path, path))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("page size (megapixels): A6, A5, A4, A3 at 300 dpi, A4 at 600 dpi")
        ax.set_ylabel("time per page (ms, median)")
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
    fig.tight_layout()
    fig.savefig(target, dpi=110)


def plot_layouts(source: str, target: str) -> None:
    """Fast-path time against region count, one panel per page with layouts.

    Colour is the work, marker shape the layout; the dashed line of a colour is
    that work on the page as one region, so a point's height above it is the
    layout's cost over the single region.
    """
    # page -> work -> layout -> (regions, ms)
    data: Dict[str, Dict[str, Dict[str, Tuple[int, float]]]] = {}
    for run in medians(source):
        m = re.match(r"(\w+)/(\w+)/(\w+)/fast$", run["name"])
        if not m or m.group(1) not in WORKS or "regions" not in run:
            continue
        work, page, layout = m.groups()
        data.setdefault(page, {}).setdefault(work, {})[layout] = (int(round(run["regions"])), run["ms"])
    # Only the pages measured in more layouts than whole and grid600.
    shown = [p for p, works in data.items() if len(works.get("Class4", {})) > 2]
    if not shown:
        raise SystemExit("plot.py: no page with layouts in " + source)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    markers = "o^vs<>DpP*Xh"
    fig, axes = plt.subplots(1, len(shown), figsize=(7.6 * len(shown), 5.2), squeeze=False)
    for ax, page in zip(axes[0], shown):
        works = data[page]
        layouts = sorted({l for w in works.values() for l in w if l != "whole"},
                         key=lambda l: (works["Class4"].get(l, (0, 0))[0], l))
        for i, work in enumerate(WORKS):
            colour = colours[i % len(colours)]
            if "whole" in works.get(work, {}):
                ax.axhline(works[work]["whole"][1], color=colour, linestyle="--", linewidth=0.8)
            for j, layout in enumerate(layouts):
                if layout in works.get(work, {}):
                    regions, ms = works[work][layout]
                    ax.plot([regions], [ms], linestyle="none", marker=markers[j % len(markers)],
                            color=colour, markersize=7, alpha=0.85)
        work_handles = [plt.Line2D([], [], color=colours[i % len(colours)], linestyle="--", label=w)
                        for i, w in enumerate(WORKS)]
        layout_handles = [plt.Line2D([], [], color="grey", linestyle="none", marker=markers[j % len(markers)],
                                     label=f"{l} ({works['Class4'][l][0]})")
                          for j, l in enumerate(layouts) if l in works.get("Class4", {})]
        first = ax.legend(handles=work_handles, fontsize=7, loc="upper left", title="work (--- one region)",
                          title_fontsize=7)
        ax.add_artist(first)
        ax.legend(handles=layout_handles, fontsize=7, loc="center left", bbox_to_anchor=(1.01, 0.5),
                  title="layout (regions)", title_fontsize=7)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("regions in the layout")
        ax.set_ylabel("fast path, time per page (ms, median)")
        ax.set_title(f"{page}: layouts of regions")
        ax.grid(True, which="both", alpha=0.3)
        ax.set_xlim(50, 1e5)
    fig.tight_layout()
    fig.savefig(target, dpi=110)


def main(argv: List[str]) -> None:
    """Dispatches on the first argument: sizes or layouts."""
    if len(argv) != 4 or argv[1] not in ("sizes", "layouts"):
        raise SystemExit(__doc__)
    (plot_sizes if argv[1] == "sizes" else plot_layouts)(argv[2], argv[3])


if __name__ == "__main__":
    main(sys.argv)

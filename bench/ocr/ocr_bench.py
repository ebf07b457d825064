"""The OCR value benchmark: known text pages at several resolutions and
degradations, OCRed raw and corrected (the library's class, the auto
policy, or every candidate correction with --tune), scored by character
and word error rate against the known text."""

from __future__ import annotations

import argparse
import collections
import json
import multiprocessing
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pages  # noqa: E402
import policy as pol  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
TUNE_SEEDS = (1, 2, 11, 12, 21, 22)
REPORT_SEEDS = (31, 32)
# Pages per resolution, degradation and seed: enough that a cell's mean moves
# by about a thousandth from one page more or less (eight on two seeds for the
# report, four on six for tuning), and the report stays within five minutes
# on 4 processes.
REPORT_PER_CELL = 8
TUNE_PER_CELL = 4
MARK_BEGIN = "<!-- results: written by bench/ocr/run -->"
MARK_END = "<!-- end of results -->"

_policy: pol.Policy | None = None


def _init(library: str) -> None:
    global _policy
    _policy = pol.Policy(library)


def distance(a: list | str, b: list | str) -> int:
    """Levenshtein distance, one row at a time with numpy."""
    if not a:
        return len(b)
    if not b:
        return len(a)
    codes: dict = {}
    x = np.array([codes.setdefault(t, len(codes)) for t in a])
    y = np.array([codes.setdefault(t, len(codes)) for t in b])
    n = len(y)
    ramp = np.arange(n + 1)
    row = ramp.copy()
    for c in x:
        cand = np.empty(n + 1, dtype=np.int64)
        cand[0] = row[0] + 1
        cand[1:] = np.minimum(row[1:] + 1, row[:-1] + (y != c))
        # Insertions along the row: new[j] = min over k <= j of cand[k] + (j - k).
        row = np.minimum.accumulate(cand - ramp) + ramp
    return int(row[-1])


def normalise(text: str) -> str:
    return re.sub(r"\s+", " ", text).strip()


def scores(reference: str, hypothesis: str) -> tuple[float, float]:
    """(CER, WER) of the OCR text against the known text."""
    ref, hyp = normalise(reference), normalise(hypothesis)
    cer = distance(ref, hyp) / max(1, len(ref))
    wer = distance(ref.split(), hyp.split()) / max(1, len(ref.split()))
    return cer, wer


def ocr(ink: np.ndarray, xdpi: int, ydpi: int, workdir: str) -> str:
    """tesseract (LSTM, --psm 6) on the page. Pages with oblong pixels are
    stretched to square ones by repeating rows, as a fax OCR front end does."""
    if ydpi != xdpi:
        rows = (np.arange(int(round(ink.shape[0] * xdpi / ydpi))) * ydpi // xdpi).clip(0, ink.shape[0] - 1)
        ink = ink[rows]
    path = os.path.join(workdir, "page.png")
    Image.fromarray(~ink).save(path, dpi=(xdpi, xdpi))
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    done = subprocess.run(["tesseract", path, "stdout", "--psm", "6", "-l", "eng"],
                          capture_output=True, text=True, env=env, check=True)
    return done.stdout


def run_page(job: tuple[pages.PageRecipe, tuple[pol.Action, ...]]) -> dict:
    recipe, candidates = job
    assert _policy is not None
    ink = pages.degrade(recipe, pages.render_gray(recipe))
    library = _policy.decide(ink, recipe.xdpi, recipe.ydpi, "library")
    auto = _policy.decide(ink, recipe.xdpi, recipe.ydpi, "auto")
    chosen = {"library": pol.action_of(library), "auto": pol.action_of(auto)}
    actions = [pol.Action(pol.NOTHING)] + [a for a in candidates if a.kind != pol.NOTHING]
    actions += [a for a in chosen.values() if a not in actions]
    row = {"name": recipe.name, "seed": recipe.seed, "resolution": recipe.resolution,
           "degradation": recipe.degradation, "font": recipe.font, "size": recipe.size, "layout": recipe.layout,
           "library_class": library.libraryClass, "measured_class": auto.measuredClass,
           "speck_share": auto.speckShare,
           "library": chosen["library"].label, "auto": chosen["auto"].label, "cer": {}, "wer": {}}
    with tempfile.TemporaryDirectory(prefix="kvpre-ocr-") as workdir:
        for action in actions:
            page = ink if action.kind == pol.NOTHING else _policy.apply(ink, action)
            cer, wer = scores(recipe.text, ocr(page, recipe.xdpi, recipe.ydpi, workdir))
            row["cer"][action.label] = cer
            row["wer"][action.label] = wer
    return row


def run_all(recipes: list[pages.PageRecipe], candidates: tuple[pol.Action, ...], library: str,
            jobs: int) -> list[dict]:
    """Every page read raw, as the library and the policy correct it, and with each candidate."""
    with multiprocessing.Pool(jobs, initializer=_init, initargs=(library,)) as pool:
        rows = []
        for n, row in enumerate(pool.imap_unordered(run_page, [(s, candidates) for s in recipes]), 1):
            rows.append(row)
            print(f"\rocr: {n}/{len(recipes)} pages", end="", file=sys.stderr, flush=True)
        print(file=sys.stderr)
    return sorted(rows, key=lambda r: r["name"])


def mean(values: list[float]) -> float:
    return float(np.mean(values)) if values else float("nan")


def value(row: dict, metric: str, mode: str) -> float:
    return row[metric][row[mode] if mode in ("library", "auto") else mode]


MODES = ("raw", "library", "auto")


def group_table(rows: list[dict], metric: str) -> list[str]:
    """Mean of the metric per resolution and degradation, raw / library / auto."""
    degs = [d for d in pages.DEGRADATIONS if any(r["degradation"] == d for r in rows)]
    lines = ["| resolution | " + " | ".join(degs) + " | all |", "|---|" + "---:|" * (len(degs) + 1)]
    for res, _, _ in pages.RESOLUTIONS:
        cells = []
        for deg in degs + ["all"]:
            sel = [r for r in rows if r["resolution"] == res and deg in ("all", r["degradation"])]
            if not sel:
                cells.append("")
                continue
            cells.append(" / ".join(f"{mean([value(r, metric, m) for r in sel]):.3f}" for m in MODES))
        if any(cells):
            lines.append(f"| {res} | " + " | ".join(cells) + " |")
    return lines


def goals(rows: list[dict]) -> list[str]:
    """The goals, each with its verdict."""
    out = []
    missed = []
    for res, _, _ in pages.RESOLUTIONS:
        sel = [r for r in rows if r["resolution"] == res]
        if not sel:
            continue
        raw, auto = mean([value(r, "cer", "raw") for r in sel]), mean([value(r, "cer", "auto") for r in sel])
        if not auto < raw:
            missed.append(f"{res}: mean CER {auto:.4f} against raw {raw:.4f}")
        for deg in pages.DEGRADATIONS[1:]:
            g = [r for r in sel if r["degradation"] == deg]
            if not g:
                continue
            raw_g = mean([value(r, "cer", "raw") for r in g])
            auto_g = mean([value(r, "cer", "auto") for r in g])
            if not auto_g < raw_g:
                missed.append(f"{res} {deg}: mean CER {auto_g:.4f} against raw {raw_g:.4f}")
    out.append("- The default lowers the mean CER against raw for every resolution and every degraded "
               "group: " + ("met." if not missed else "**missed**: " + "; ".join(missed) + "."))
    worst = max([value(r, "cer", "auto") - value(r, "cer", "raw") for r in rows if r["degradation"] == "clean"],
                default=0.0)
    out.append(f"- No clean page's CER rises by more than 0.002: "
               + ("met" if worst <= 0.002 else "**missed**") + f" (largest rise {max(worst, 0.0):.4f}).")
    missed = []
    for deg in pages.DEGRADATIONS:
        g = [r for r in rows if r["resolution"] == "300" and r["degradation"] == deg]
        if not g:
            continue
        lib, auto = mean([value(r, "cer", "library") for r in g]), mean([value(r, "cer", "auto") for r in g])
        if auto > lib + 1e-12:
            missed.append(f"{deg}: {auto:.4f} against {lib:.4f}")
    out.append("- At 300 dpi the default does at least as well as `--policy library` in every group: "
               + ("met." if not missed else "**missed**: " + "; ".join(missed) + "."))
    return out


def choices_table(rows: list[dict]) -> list[str]:
    """How often each correction was chosen, per resolution."""
    lines = ["| resolution | library chose | auto chose |", "|---|---|---|"]
    for res, _, _ in pages.RESOLUTIONS:
        sel = [r for r in rows if r["resolution"] == res]
        if not sel:
            continue
        fmt = lambda key: ", ".join(f"{k} {v}" for k, v in sorted(collections.Counter(r[key] for r in sel).items()))
        lines.append(f"| {res} | {fmt('library')} | {fmt('auto')} |")
    return lines


def report(rows: list[dict], seeds: tuple[int, ...], per_cell: int, seconds: float) -> str:
    n = len(rows)
    body = [MARK_BEGIN, "",
            f"Seeds {', '.join(map(str, seeds))} (not the tuning seeds), {per_cell} pages per resolution, "
            f"degradation and seed, {n} pages, "
            f"{sum(len(r['cer']) for r in rows)} OCR runs, {seconds:.0f} s on {ARGS.jobs} processes.",
            "Each cell: mean over its pages, raw / library / auto (the default).", "",
            "### Character error rate", ""] + group_table(rows, "cer") + [
            "", "### Word error rate", ""] + group_table(rows, "wer") + [
            "", "### Goals, on these seeds", ""] + goals(rows) + [
            "", "### What was applied", ""] + choices_table(rows) + [
            "", "![CER per resolution and degradation: raw, library, auto](ocr.png)", "", MARK_END]
    return "\n".join(body)


def plot(rows: list[dict], path: Path) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    resolutions = [r for r, _, _ in pages.RESOLUTIONS if any(x["resolution"] == r for x in rows)]
    degs = list(pages.DEGRADATIONS)
    fig, axes = plt.subplots(2, 3, figsize=(13, 6.5), sharey=False)
    colours = {"raw": "#999999", "library": "#4c72b0", "auto": "#dd8452"}
    for ax, res in zip(axes.flat, resolutions):
        x = np.arange(len(degs))
        for k, mode in enumerate(MODES):
            ys = [mean([value(r, "cer", mode) for r in rows if r["resolution"] == res and r["degradation"] == d])
                  for d in degs]
            ax.bar(x + (k - 1) * 0.27, ys, 0.27, label=mode, color=colours[mode])
        ax.set_title(f"{res} dpi" if res.isdigit() else res)
        ax.set_xticks(x, degs, rotation=30, ha="right", fontsize=8)
        ax.set_ylabel("mean CER")
    axes.flat[0].legend()
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def tune_summary(rows: list[dict]) -> str:
    """Mean CER of every candidate per band and measured class: what the rules are chosen from."""
    labels = [a.label for a in pol.CANDIDATES if all(a.label in r["cer"] for r in rows)]
    out = ["band measured n " + " ".join(f"{l:>7}" for l in labels) + "  best  library"]
    for res, _, _ in pages.RESOLUTIONS:
        for cls in range(5):
            sel = [r for r in rows if r["resolution"] == res and r["measured_class"] == cls]
            if not sel:
                continue
            means = [mean([r["cer"][l] for r in sel]) for l in labels]
            lib = mean([value(r, "cer", "library") for r in sel])
            out.append(f"{res:8} {cls} {len(sel):3} " + " ".join(f"{m:7.4f}" for m in means)
                       + f"  {labels[int(np.argmin(means))]:7} {lib:.4f}  degs: "
                       + ",".join(sorted(set(r['degradation'][:6] for r in sel))))
    return "\n".join(out)


def main() -> int:
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library", required=True, help="path of libkvpre_policy.so")
    parser.add_argument("--smoke", action="store_true", help="two pages, no report")
    parser.add_argument("--tune", action="store_true", help="every candidate on the tuning seeds")
    parser.add_argument("--seeds", type=int, nargs="*", help="override the seeds")
    parser.add_argument("--per-cell", type=int,
                        help=f"pages per resolution, degradation and seed (report {REPORT_PER_CELL}, "
                             f"tuning {TUNE_PER_CELL})")
    parser.add_argument("--resolutions", nargs="*", help="only these resolutions")
    parser.add_argument("--degradations", nargs="*", help="only these degradations")
    parser.add_argument("--candidates", nargs="*", help="read these candidates (labels such as class1x2) besides raw and the "
                             "chosen corrections, instead of all of them with --tune")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--out", default=str(ROOT / "build" / "ocr"), help="folder for the raw results")
    parser.add_argument("--no-doc", action="store_true", help="leave docs/ocr.md and docs/ocr.png alone")
    ARGS = parser.parse_args()
    out = Path(ARGS.out)
    out.mkdir(parents=True, exist_ok=True)
    start = time.time()
    if ARGS.smoke:
        recipes = [s for s in pages.page_recipes(REPORT_SEEDS[0], 1)
                 if (s.resolution, s.degradation) in (("300", "bold-specks"), ("fax-std", "thin-broken"))]
        rows = run_all(recipes, (), ARGS.library, min(ARGS.jobs, 2))
        for r in rows:
            print(f"{r['name']}: class {r['library_class']}, in the 300 dpi frame {r['measured_class']}; "
                  f"library {r['library']} CER {value(r, 'cer', 'library'):.3f}, "
                  f"auto {r['auto']} CER {value(r, 'cer', 'auto'):.3f}, raw {r['cer']['raw']:.3f}")
            if not 0.0 <= r["cer"]["raw"] < 0.5:
                print(f"ocr smoke: {r['name']} reads too badly raw, is tesseract working?", file=sys.stderr)
                return 1
        return 0
    seeds = tuple(ARGS.seeds) if ARGS.seeds else (TUNE_SEEDS if ARGS.tune else REPORT_SEEDS)
    per_cell = ARGS.per_cell or (TUNE_PER_CELL if ARGS.tune else REPORT_PER_CELL)
    recipes = [s for seed in seeds for s in pages.page_recipes(seed, per_cell)
               if (not ARGS.resolutions or s.resolution in ARGS.resolutions)
               and (not ARGS.degradations or s.degradation in ARGS.degradations)]
    candidates = pol.CANDIDATES if ARGS.tune else ()
    if ARGS.candidates:
        candidates = tuple(a for a in pol.CANDIDATES if a.label in ARGS.candidates)
    rows = run_all(recipes, candidates, ARGS.library, ARGS.jobs)
    seconds = time.time() - start
    name = ("tune-" if ARGS.tune else "report-") + "-".join(map(str, seeds))
    (out / f"{name}.json").write_text(json.dumps(rows, indent=1))
    if ARGS.tune:
        print(tune_summary(rows))
    print("\n".join(group_table(rows, "cer")))
    print("\n".join(goals(rows)))
    print(f"{len(recipes)} pages in {seconds:.0f} s")
    if not ARGS.tune and not ARGS.no_doc:
        doc = ROOT / "docs" / "ocr.md"
        text = doc.read_text() if doc.exists() else f"# OCR value\n\n{MARK_BEGIN}\n{MARK_END}\n"
        head, _, rest = text.partition(MARK_BEGIN)
        _, _, tail = rest.partition(MARK_END)
        doc.write_text(head + report(rows, seeds, per_cell, seconds) + tail)
        plot(rows, ROOT / "docs" / "ocr.png")
        print(f"wrote {doc} and docs/ocr.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())

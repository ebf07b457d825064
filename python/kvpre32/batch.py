"""Corrects a batch of files on a dask.distributed cluster.

    python -m kvpre32.batch IN... --out-dir DIR [--scheduler ADDRESS] [--workers N] [--class N]
                            [--policy auto|library]

Every file is one task. A task runs the package's own ``kvpre correct`` on
the file (an argument list, no shell; the file on stdin, the result on
stdout), so an output is byte for byte what ``kvpre correct --out-dir DIR``
writes with the same --class and --policy. The task writes the result to
a hidden temporary name in DIR and only then gives it its name, so an
output appears whole or not at all: a
worker killed mid-task leaves at most a temporary file, which the batch
removes, and dask runs the task again elsewhere. kvpre never writes a file
itself here, so a kvpre orphaned by a killed worker only dies on its closed
stdout.

stdout gets one JSON line per page (and one per failed file); stderr one
line per failed file and, on a terminal, a progress line. Exit status as
kvpre's: 0 every file done, 1 some file failed, 2 usage error.

Inputs and DIR must be reachable under the same names on every worker (one
machine, or a shared file system), and workers of an existing scheduler
need this package installed.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import secrets
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, Iterable, List, Optional, TextIO

from ._native import kvpre_path

_FORMATS = {".tif": "tiff", ".tiff": "tiff", ".pbm": "pbm", ".png": "png"}
_TEMP_MARK = ".kvpre32-"
_NAMES = {0: "very thin", 1: "thin", 2: "normal", 3: "thick", 4: "very thick"}


@dataclass
class FileResult:
    """What one task answers: the pages it corrected, or why it failed."""

    input: str
    output: str
    ok: bool = False
    error: str = ""
    pages: List[Dict[str, Any]] = field(default_factory=list)


# kvpre's --verbose line for a page read from stdin, e.g.
# "kvpre: (stdin) page 1/2: 1750 x 2480, 300 dpi, class 3 (thick), h 6.150, v 4.926, auto: class 3 (thick)"
# The class is the library's; the policy's part (absent with --class) says
# what was applied. Anything kvpre adds after it (as --diff adds pixel
# counts) is let through, so a longer line still parses.
_PAGE_LINE = re.compile(
    r"^kvpre: \(stdin\) page (?P<page>\d+)/(?P<count>\d+): (?P<width>\d+) x (?P<height>\d+), "
    r"(?:(?P<dpi>no resolution)|(?P<x>[-+.\deE]+)(?: x (?P<y>[-+.\deE]+))? dpi), "
    r"class (?P<cls>[0-4]) \([a-z ]+\)(?:, h (?P<h>[-+.\d]+), v (?P<v>[-+.\d]+)| as given)"
    r"(?:, (?P<policy>auto|library): (?:class (?P<apply>[0-4]) \([a-z ]+\)(?P<twice> twice)?"
    r"|speck filter, radius (?P<radius>\d+)"
    r"|(?P<nothing>nothing)))?"
    r"(?:, .*)?$")


def _page_record(match: "re.Match[str]", input_path: str, output: str) -> Dict[str, Any]:
    dpi: Optional[List[float]] = None
    if match["x"] is not None:
        x = float(match["x"])
        dpi = [x, float(match["y"]) if match["y"] is not None else x]
    stroke_class = int(match["cls"])
    # What was applied, in the words of `kvpre classify --json`'s "policy"
    # (without the class at 300 dpi, which the line does not give); None
    # for a forced class.
    policy: Optional[Dict[str, Any]] = None
    if match["policy"] is not None:
        if match["apply"] is not None:
            action = "class_twice" if match["twice"] is not None else "class"
            policy = {"name": match["policy"], "action": action, "class": int(match["apply"])}
        elif match["radius"] is not None:
            policy = {"name": match["policy"], "action": "specks", "radius": int(match["radius"])}
        else:
            policy = {"name": match["policy"], "action": "nothing"}
    return {
        "file": input_path,
        "page": int(match["page"]),
        "width": int(match["width"]),
        "height": int(match["height"]),
        "dpi": dpi,
        "class": stroke_class,
        "name": _NAMES[stroke_class],
        "h": float(match["h"]) if match["h"] is not None else None,
        "v": float(match["v"]) if match["v"] is not None else None,
        "policy": policy,
        "output": output,
    }


def _write_whole(data: bytes, output: str, token: str, force: bool) -> None:
    """Writes ``data`` under a hidden temporary name beside ``output``, flushed
    to disk, then gives it its name; without ``force`` an existing output is
    never replaced (os.link refuses to)."""
    folder, name = os.path.split(output)
    temporary = os.path.join(folder, f".{name}{_TEMP_MARK}{token}-{secrets.token_hex(4)}")
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(descriptor, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        if force:
            try:
                os.chmod(temporary, os.stat(output).st_mode & 0o7777)  # a replaced file keeps its mode
            except FileNotFoundError:
                pass
            os.replace(temporary, output)
        else:
            try:
                os.link(temporary, output)
            except FileExistsError:
                # A run of this task on a worker that died after naming the
                # output wrote the very same bytes; anything else is not ours.
                with open(output, "rb") as existing:
                    if existing.read() != data:
                        raise FileExistsError(f"{output} exists (--force replaces it)") from None
            os.unlink(temporary)
        directory = os.open(folder or ".", os.O_RDONLY)
        try:
            os.fsync(directory)
        finally:
            os.close(directory)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def correct_file(input_path: str, output: str, stroke_class: Optional[int] = None, force: bool = False,
                 token: str = "batch", policy: str = "auto") -> FileResult:
    """One task: kvpre corrects ``input_path``, the result is written whole to ``output``.

    Never raises for a bad file: the reason is in the result.
    """
    result = FileResult(input_path, output)
    command = [str(kvpre_path()), "correct", "--verbose", "--policy", policy]
    if stroke_class is not None:
        command += ["--class", str(stroke_class)]
    output_format = _FORMATS.get(os.path.splitext(output)[1].lower())
    if output_format:
        command += ["--format", output_format]
    command += ["-", "-o", "-"]
    try:
        with open(input_path, "rb") as stream:
            done = subprocess.run(command, stdin=stream, capture_output=True, check=False)
    except OSError as error:
        result.error = error.strerror or str(error)
        return result
    lines = done.stderr.decode("utf-8", "replace").splitlines()
    if done.returncode != 0:
        reasons = [line.split(": ", 2)[-1] if line.startswith("kvpre: (stdin): ") else line
                   for line in lines if not _PAGE_LINE.match(line)]
        result.error = "; ".join(reasons) or f"kvpre ended with status {done.returncode}"
        return result
    for line in lines:
        match = _PAGE_LINE.match(line)
        if match:
            result.pages.append(_page_record(match, input_path, output))
    if not result.pages:
        result.error = "kvpre reported no pages: " + "; ".join(lines)
        return result
    delay = os.environ.get("KVPRE32_BATCH_TEST_DELAY")
    if delay:  # for the tests: widens the window in which a worker can be killed mid-task
        time.sleep(float(delay))
    try:
        _write_whole(done.stdout, output, token, force)
    except OSError as error:
        result.error = str(error) if isinstance(error, FileExistsError) else f"{output}: {error.strerror}"
        return result
    result.ok = True
    return result


class UsageError(Exception):
    """A batch that cannot start: nothing was done (exit status 2)."""


def _plan(inputs: Iterable[str], out_dir: str) -> List[tuple]:
    jobs = []
    seen = set()
    for input_path in inputs:
        output = os.path.join(out_dir, os.path.basename(input_path))
        key = os.path.normpath(output)
        if key in seen:
            raise UsageError(f"two inputs would be written to the same file {output}")
        seen.add(key)
        jobs.append((input_path, output))
    return jobs


def _refusal(output: str, inputs: List[str], force: bool) -> str:
    for input_path in inputs:
        try:
            if os.path.samefile(output, input_path):
                return f"refusing to write over the input file {input_path}"
        except OSError:
            pass
    if not force and os.path.lexists(output):
        return f"{output} exists (--force replaces it)"
    return ""


def _start_client(scheduler: Optional[str], workers: Optional[int]) -> tuple:
    from distributed import Client, LocalCluster

    if scheduler:
        return Client(scheduler), None
    count = workers or len(os.sched_getaffinity(0))
    # Every address on 127.0.0.1: a local batch opens nothing to the network.
    # The scheduler serves HTTP even without a dashboard, on every address
    # unless told otherwise, and so do the workers: hence their addresses too.
    cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True, host="127.0.0.1",
                           scheduler_port=0, dashboard_address="127.0.0.1:0",
                           worker_dashboard_address="127.0.0.1:0")
    return Client(cluster), cluster


def run(inputs: List[str], out_dir: str, *, scheduler: Optional[str] = None, workers: Optional[int] = None,
        stroke_class: Optional[int] = None, policy: str = "auto", force: bool = False, quiet: bool = False,
        stdout: Optional[TextIO] = None, stderr: Optional[TextIO] = None) -> int:
    """Corrects ``inputs`` into ``out_dir`` on a cluster; answers the exit status.

    ``scheduler`` is the address of an existing scheduler; without it a
    local cluster of ``workers`` processes (default: one per usable core),
    every address on 127.0.0.1, runs for the batch. ``stroke_class`` (0-4)
    replaces the measurement of every page; ``policy`` ("auto" or
    "library") is kvpre's ``--policy``. ``out_dir`` is created (with its
    parents) when missing.
    """
    out = stdout or sys.stdout
    err = stderr or sys.stderr
    if not inputs:
        raise UsageError("no input files")
    if stroke_class is not None and not 0 <= stroke_class <= 4:
        raise UsageError(f"--class takes 0 to 4, not {stroke_class}")
    if policy not in ("auto", "library"):
        raise UsageError(f"--policy takes auto or library, not {policy!r}")
    if workers is not None and workers < 1:
        raise UsageError("--workers takes 1 or more")
    jobs = _plan(inputs, out_dir)

    def failure(input_path: str, reason: str) -> None:
        clear()
        err.write(f"kvpre32.batch: {input_path}: {reason}\n")
        out.write(json.dumps({"file": input_path, "error": reason}) + "\n")

    progress = not quiet and err.isatty()
    shown = [False]

    def clear() -> None:
        if shown[0]:
            err.write("\r\033[K")
            shown[0] = False

    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as error:
        failure(out_dir, f"cannot create the folder: {error.strerror or error}")
        return 1
    failed = False
    pending = []
    for input_path, output in jobs:
        reason = _refusal(output, inputs, force)
        if reason:
            failure(input_path, reason)
            failed = True
        else:
            pending.append((input_path, output))
    if not pending:
        return 1 if failed else 0

    from distributed import as_completed

    token = secrets.token_hex(6)
    try:
        client, cluster = _start_client(scheduler, workers)
    except (OSError, TimeoutError) as error:
        clear()
        err.write(f"kvpre32.batch: cannot reach the scheduler {scheduler}: {error}\n" if scheduler
                  else f"kvpre32.batch: cannot start a local cluster: {error}\n")
        return 1
    try:
        futures = [client.submit(correct_file, input_path, output, stroke_class, force, token, policy, pure=False,
                                 key=f"kvpre32-{token}-{index}")
                   for index, (input_path, output) in enumerate(pending)]
        for done, future in enumerate(as_completed(futures), start=1):
            try:
                result: FileResult = future.result()
            except Exception as error:  # the task itself never raises; a lost cluster does
                input_path = pending[futures.index(future)][0]
                failure(input_path, f"the cluster could not run the task: {error}")
                failed = True
                continue
            if result.ok:
                clear()
                for page in result.pages:
                    out.write(json.dumps(page) + "\n")
            else:
                failure(result.input, result.error)
                failed = True
            out.flush()
            if progress:
                err.write(f"\r\033[Kkvpre32.batch: file {done}/{len(futures)}")
                err.flush()
                shown[0] = True
        clear()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
        _remove_leftovers(out_dir, token)
    return 1 if failed else 0


def _remove_leftovers(out_dir: str, token: str) -> None:
    """Temporary files of this batch that a killed worker left behind."""
    mark = f"{_TEMP_MARK}{token}-"
    for entry in Path(out_dir).iterdir():
        if entry.name.startswith(".") and mark in entry.name:
            try:
                entry.unlink()
            except FileNotFoundError:
                pass


def main(argv: Optional[List[str]] = None) -> int:
    """The command line; answers the exit status."""
    parser = argparse.ArgumentParser(
        prog="python -m kvpre32.batch",
        description="Corrects bilevel TIFF, PBM and PNG files on a dask.distributed cluster; the outputs "
                    "are those of kvpre correct --out-dir DIR. One JSON line per page on stdout.")
    parser.add_argument("inputs", nargs="+", metavar="IN", help="input files")
    parser.add_argument("--out-dir", required=True, metavar="DIR", help="output folder (created when missing)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="an existing scheduler, e.g. tcp://10.0.0.5:8786")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--class", dest="stroke_class", type=int, choices=range(5), metavar="N",
                        help="use class N (0-4) for every page instead of measuring")
    parser.add_argument("--policy", choices=("auto", "library"), default="auto",
                        help="kvpre's --policy: auto corrects for the page's resolution (default), library "
                             "is the library's class and correction")
    parser.add_argument("--force", action="store_true", help="replace existing outputs")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress line")
    args = parser.parse_args(argv)
    if args.scheduler and args.workers is not None:
        parser.error("--workers is for the local cluster; an existing scheduler has its own workers")
    try:
        return run(args.inputs, args.out_dir, scheduler=args.scheduler, workers=args.workers,
                   stroke_class=args.stroke_class, policy=args.policy, force=args.force, quiet=args.quiet)
    except UsageError as error:
        parser.error(str(error))
    return 2


if __name__ == "__main__":
    sys.exit(main())

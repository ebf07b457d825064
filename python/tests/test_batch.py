"""kvpre32.batch: outputs byte-identical to `kvpre correct`, failures kept to
their file, and a worker killed mid-batch on a cluster of separate processes."""

from __future__ import annotations

import io
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Dict, List

import numpy as np
import pytest
from PIL import Image

pytest.importorskip("distributed")

from kvpre32 import batch  # noqa: E402
from kvpre32._native import kvpre_path  # noqa: E402

from conftest import SAMPLE, paper_page, stroke_page, write_pbm  # noqa: E402


def _page(seed: int, stroke: int) -> Image.Image:
    ink = stroke_page(np.random.default_rng(seed), 180, 230, stroke, 30)
    return Image.fromarray(~ink).convert("1")


@pytest.fixture(scope="module")
def inputs(tmp_path_factory) -> Dict[str, Path]:
    """One file of each kind kvpre reads, with and without a resolution."""
    folder = tmp_path_factory.mktemp("inputs")
    files = {"sample": folder / "sample.tif", "pages": folder / "pages.tif", "page": folder / "page.pbm",
             "png": folder / "scan.png", "other": folder / "scan.bin", "paper": folder / "paper.tif"}
    files["sample"].write_bytes(SAMPLE.read_bytes())
    first, second = _page(1, 1), _page(2, 6)
    first.save(files["pages"], compression="group4", dpi=(200, 200), save_all=True, append_images=[second])
    ink = stroke_page(np.random.default_rng(3), 99, 141, 2)
    write_pbm(files["page"], np.packbits(ink, axis=1), 141)
    _page(4, 4).save(files["png"], dpi=(300, 300))
    _page(5, 3).save(files["other"], format="TIFF", compression="packbits", dpi=(150, 150))  # a name kvpre cannot tell
    # Specks at 200 dpi: the policy corrects it otherwise than the library.
    Image.fromarray(~paper_page(6, 200, 0.25, 150)).convert("1").save(files["paper"], compression="group4",
                                                                      dpi=(200, 200))
    return files


def _kvpre(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(kvpre_path()), *arguments], capture_output=True, text=True)


def _json_lines(text: str) -> List[dict]:
    return [json.loads(line) for line in text.splitlines()]


def _leftovers(folder: Path) -> List[str]:
    return [p.name for p in folder.iterdir() if p.name.startswith(".")]


@pytest.mark.parametrize("class_options", [[], ["--class", "1"], ["--policy", "library"], ["--policy", "auto"]])
def test_local_cluster_writes_what_kvpre_writes(inputs, tmp_path, class_options) -> None:
    names = [str(p) for p in inputs.values()]
    bad = tmp_path / "notes.tif"
    bad.write_text("not an image\n")
    taken = tmp_path / "out" / "taken.pbm"
    taken.parent.mkdir()
    taken_source = tmp_path / "taken.pbm"
    taken_source.write_bytes(inputs["page"].read_bytes())
    taken.write_bytes(b"someone else's file")
    reference = tmp_path / "reference"
    reference.mkdir()
    assert _kvpre("correct", "-q", *class_options, "--out-dir", str(reference), *names).returncode == 0

    out, err = io.StringIO(), io.StringIO()
    stroke_class = int(class_options[1]) if class_options[:1] == ["--class"] else None
    policy = class_options[1] if class_options[:1] == ["--policy"] else "auto"
    status = batch.run(names + [str(bad), str(taken_source)], str(taken.parent), workers=2,
                       stroke_class=stroke_class, policy=policy, stdout=out, stderr=err)

    assert status == 1
    for path in inputs.values():
        assert (taken.parent / path.name).read_bytes() == (reference / path.name).read_bytes(), path.name
    assert taken.read_bytes() == b"someone else's file"
    assert not (taken.parent / bad.name).exists()
    assert _leftovers(taken.parent) == []
    assert f"kvpre32.batch: {bad}: not a TIFF, PBM or PNG image" in err.getvalue()
    assert f"kvpre32.batch: {taken_source}: {taken} exists (--force replaces it)" in err.getvalue()

    lines = _json_lines(out.getvalue())
    pages = [line for line in lines if "error" not in line]
    assert sorted((Path(p["file"]).name, p["page"]) for p in pages) == sorted(
        [("sample.tif", 1), ("pages.tif", 1), ("pages.tif", 2), ("page.pbm", 1), ("scan.png", 1), ("scan.bin", 1),
         ("paper.tif", 1)])
    assert sorted(Path(line["file"]).name for line in lines if "error" in line) == ["notes.tif", "taken.pbm"]
    # The page lines carry what `kvpre classify --json` says of the input.
    for page in pages:
        measured = _json_lines(_kvpre("classify", "--json", "--policy", policy,
                                      page["file"]).stdout)[page["page"] - 1]
        for key in ("width", "height", "dpi"):
            assert page[key] == measured[key], key
        if stroke_class is None:
            assert (page["class"], page["name"]) == (measured["class"], measured["name"])
            assert abs(page["h"] - measured["h"]) <= 5e-4 and abs(page["v"] - measured["v"]) <= 5e-4
            applied = {k: v for k, v in measured["policy"].items() if k != "class_300dpi"}
            assert page["policy"] == applied
        else:
            assert (page["class"], page["h"], page["v"], page["policy"]) == (stroke_class, None, None, None)
        assert page["output"] == str(taken.parent / Path(page["file"]).name)


def test_force_replaces_and_keeps_the_mode(inputs, tmp_path) -> None:
    target = tmp_path / "page.pbm"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    out = io.StringIO()
    assert batch.run([str(inputs["page"])], str(tmp_path), workers=1, force=True, stdout=out,
                     stderr=io.StringIO()) == 0
    reference = tmp_path / "reference.pbm"
    assert _kvpre("correct", "-q", str(inputs["page"]), "-o", str(reference)).returncode == 0
    assert target.read_bytes() == reference.read_bytes()
    assert target.stat().st_mode & 0o777 == 0o640


def test_an_output_named_again_by_a_rerun(tmp_path) -> None:
    # A task run again after its first worker died once the output had its name.
    target = tmp_path / "a.pbm"
    batch._write_whole(b"pixels", str(target), "t", force=False)
    batch._write_whole(b"pixels", str(target), "t", force=False)
    with pytest.raises(FileExistsError, match="exists"):
        batch._write_whole(b"other pixels", str(target), "t", force=False)
    assert target.read_bytes() == b"pixels" and _leftovers(tmp_path) == []


def test_refusals_before_any_work(inputs, tmp_path) -> None:
    err = io.StringIO()
    source = tmp_path / "page.pbm"
    source.write_bytes(inputs["page"].read_bytes())
    # The input itself as the output; an output folder with a file in its way.
    assert batch.run([str(source)], str(tmp_path), stdout=io.StringIO(), stderr=err) == 1
    assert "refusing to write over the input file" in err.getvalue()
    assert batch.run([str(source)], str(source / "sub"), stdout=io.StringIO(), stderr=err) == 1
    assert f"kvpre32.batch: {source / 'sub'}: cannot create the folder: Not a directory" in err.getvalue()
    assert source.read_bytes() == inputs["page"].read_bytes()


def test_a_missing_out_dir_is_created_with_its_parents(inputs, tmp_path) -> None:
    target = tmp_path / "a" / "b"
    assert batch.run([str(inputs["page"])], str(target), workers=1, stdout=io.StringIO(),
                     stderr=io.StringIO()) == 0
    reference = tmp_path / "reference.pbm"
    assert _kvpre("correct", "-q", str(inputs["page"]), "-o", str(reference)).returncode == 0
    assert (target / "page.pbm").read_bytes() == reference.read_bytes()


def test_the_policy_changes_what_is_written(inputs, tmp_path) -> None:
    # The paper page is one where the two policies differ: the outputs must
    # follow the policy asked for, not just agree with each other.
    outputs = {}
    for policy in ("auto", "library"):
        folder = tmp_path / policy
        assert batch.run([str(inputs["paper"])], str(folder), workers=1, policy=policy, stdout=io.StringIO(),
                         stderr=io.StringIO()) == 0
        reference = tmp_path / f"reference-{policy}.tif"
        assert _kvpre("correct", "-q", "--policy", policy, str(inputs["paper"]), "-o",
                      str(reference)).returncode == 0
        outputs[policy] = (folder / "paper.tif").read_bytes()
        assert outputs[policy] == reference.read_bytes()
    assert outputs["auto"] != outputs["library"]


# kvpre's --verbose lines, as they were and as they grow: the batch parses
# each into the same page record.
VERBOSE_LINES = [
    ("kvpre: (stdin) page 1/2: 1750 x 2480, 300 dpi, class 3 (thick), h 6.150, v 4.926",
     {"class": 3, "dpi": [300.0, 300.0], "h": 6.15, "policy": None}),
    ("kvpre: (stdin) page 1/1: 400 x 400, 200 dpi, class 0 (very thin), h 1.500, v 1.250, auto: speck filter, "
     "radius 2", {"class": 0, "policy": {"name": "auto", "action": "specks", "radius": 2}}),
    ("kvpre: (stdin) page 2/2: 400 x 400, 204 x 196 dpi, class 2 (normal), h 2.000, v 2.000, library: class 2 "
     "(normal)", {"dpi": [204.0, 196.0], "policy": {"name": "library", "action": "class", "class": 2}}),
    ("kvpre: (stdin) page 1/1: 900 x 600, 600 dpi, class 3 (thick), h 5.000, v 4.000, auto: class 1 (thin) twice",
     {"class": 3, "policy": {"name": "auto", "action": "class_twice", "class": 1}}),
    ("kvpre: (stdin) page 1/1: 40 x 40, no resolution, class 4 (very thick), h 9.000, v 9.000, auto: nothing, "
     "12 pixels removed, 0 added", {"dpi": None, "policy": {"name": "auto", "action": "nothing"}}),
    ("kvpre: (stdin) page 1/1: 40 x 40, 300 dpi, class 1 (thin) as given, 3 pixels removed, 9 added",
     {"class": 1, "h": None, "policy": None}),
]


@pytest.mark.parametrize("line,expected", VERBOSE_LINES, ids=range(len(VERBOSE_LINES)))
def test_verbose_lines_parse_with_their_suffixes(line, expected) -> None:
    match = batch._PAGE_LINE.match(line)
    assert match, line
    record = batch._page_record(match, "in.tif", "out.tif")
    assert {key: record[key] for key in expected} == expected


@pytest.mark.parametrize("line", ["kvpre: (stdin): not a TIFF, PBM or PNG image",
                                  "kvpre: (stdin) page 1/1: 40 x 40, 300 dpi, class 7 (odd), h 1.000, v 1.000"])
def test_other_lines_are_not_pages(line) -> None:
    assert batch._PAGE_LINE.match(line) is None


def test_an_unreachable_scheduler_fails_the_batch(inputs, tmp_path) -> None:
    import dask

    err = io.StringIO()
    with dask.config.set({"distributed.comm.timeouts.connect": "2s"}):
        status = batch.run([str(inputs["page"])], str(tmp_path), scheduler="tcp://127.0.0.1:1",
                           stdout=io.StringIO(), stderr=err)
    assert status == 1 and "cannot reach the scheduler tcp://127.0.0.1:1" in err.getvalue()
    assert list(tmp_path.iterdir()) == []


USAGE_ERRORS = [
    ["a.tif"],  # no --out-dir
    ["--out-dir", "."],  # no input
    ["a.tif", "--out-dir", ".", "--class", "5"],
    ["a.tif", "--out-dir", ".", "--workers", "0"],
    ["a.tif", "--out-dir", ".", "--policy", "fast"],
    ["a.tif", "--out-dir", ".", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
    ["x/a.tif", "y/a.tif", "--out-dir", "."],  # two inputs, one output
]


@pytest.mark.parametrize("arguments", USAGE_ERRORS, ids=[" ".join(a) for a in USAGE_ERRORS])
def test_usage_errors_exit_2_and_do_nothing(tmp_path, arguments) -> None:
    done = subprocess.run([sys.executable, "-m", "kvpre32.batch", *arguments], cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 2, done.stderr
    assert done.stdout == "" and list(tmp_path.iterdir()) == []


def _listening(processes) -> set:
    """The addresses that the processes (and their children) listen on."""
    import psutil

    found = []
    for process in processes:
        process = process if isinstance(process, psutil.Process) else psutil.Process(process.pid)
        for member in [process] + process.children(recursive=True):
            found += [c.laddr for c in member.connections(kind="inet") if c.status == psutil.CONN_LISTEN]
    assert found
    return {address.ip for address in found}


def test_the_local_cluster_listens_on_127_0_0_1_only() -> None:
    import psutil

    client, cluster = batch._start_client(None, 2)
    try:
        client.wait_for_workers(2)
        assert _listening([psutil.Process()]) == {"127.0.0.1"}
    finally:
        client.close()
        cluster.close()


def _start(command: List[str], **options) -> subprocess.Popen:
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)


def test_a_worker_killed_mid_batch_loses_no_file(inputs, tmp_path) -> None:
    from distributed import Client

    scheduler_file = tmp_path / "scheduler.json"
    files = []
    for i in range(8):
        path = tmp_path / "in" / f"page{i}.pbm"
        path.parent.mkdir(exist_ok=True)
        write_pbm(path, np.packbits(stroke_page(np.random.default_rng(10 + i), 300, 400, 1 + i % 5, 20), axis=1), 400)
        files.append(str(path))
    out = tmp_path / "out"
    out.mkdir()
    reference = tmp_path / "reference"
    reference.mkdir()
    assert _kvpre("correct", "-q", "--out-dir", str(reference), *files).returncode == 0

    python = sys.executable
    # Every task waits a little before it writes, so that a worker is surely
    # in the middle of one when it is killed.
    environment = dict(os.environ, KVPRE32_BATCH_TEST_DELAY="0.4")
    watcher = None
    processes = [_start([python, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                         "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                         "--scheduler-file", str(scheduler_file)])]
    try:
        for _ in range(300):
            if scheduler_file.exists() and scheduler_file.stat().st_size:
                break
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        workers = [_start([python, "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                           "--nthreads", "1", "--no-nanny", "--no-dashboard", "--dashboard-address", "127.0.0.1:0"],
                          env=environment) for _ in range(2)]
        processes += workers
        watcher = Client(address)
        watcher.wait_for_workers(2, timeout=60)
        assert _listening(processes) == {"127.0.0.1"}
        victim = next(a for a, pid in watcher.run(os.getpid).items() if pid == workers[0].pid)

        run = subprocess.Popen([python, "-m", "kvpre32.batch", *files, "--out-dir", str(out), "--scheduler", address],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        processes.append(run)
        first = run.stdout.readline()
        busy = watcher.processing([victim])[victim]
        workers[0].send_signal(signal.SIGKILL)
        rest, err = run.communicate(timeout=120)
    finally:
        if watcher is not None:
            watcher.close()
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()

    assert busy, "the killed worker had no task"
    assert run.returncode == 0, err
    lines = _json_lines(first + rest)
    assert sorted(line["file"] for line in lines) == sorted(files)
    for name in files:
        assert (out / Path(name).name).read_bytes() == (reference / Path(name).name).read_bytes(), name
    assert _leftovers(out) == []

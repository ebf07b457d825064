"""correct() and decide() with the resolution-aware policy, against kvpre
correct and kvpre classify --json on the same files."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path
from typing import List, Optional

import numpy as np
import pytest
from PIL import Image

import kvpre32
from kvpre32 import _choice
from kvpre32._native import kvpre_path

from conftest import paper_page, pixel_bits, read_pbm, region_options

# Pages sized on paper, where the policy and the library's own behaviour part
# (specks at 200 and 400 dpi, thin strokes at 600 dpi) or meet (a clean page
# at 300 dpi).
PAGES = {
    "200dpi-specks": (200, 0.25, 150, "specks"),
    "400dpi-specks": (400, 0.25, 150, "specks"),
    "400dpi-bold-specks": (400, 0.35, 150, "class"),
    "300dpi-clean": (300, 0.25, 0, "nothing"),
    "600dpi-thin": (600, 0.15, 0, "class_twice"),
}


def _pillow(ink: np.ndarray, dpi: Optional[int]) -> Image.Image:
    image = Image.frombytes("1", (ink.shape[1], ink.shape[0]), np.packbits(ink, axis=1).tobytes(), "raw", "1;I")
    if dpi is not None:
        image.info["dpi"] = (dpi, dpi)
    return image


def _tiff(folder: Path, name: str, ink: np.ndarray, dpi: Optional[int]) -> Path:
    path = folder / f"{name}.tif"
    image = _pillow(ink, None)
    image.save(path, **({"dpi": (dpi, dpi)} if dpi is not None else {}))
    return path


def _kvpre_correct(source: Path, *options: str) -> np.ndarray:
    """kvpre correct's pixels for ``source`` (True is ink)."""
    target = source.with_name(source.stem + "-" + "-".join(o.strip("-") for o in options) + ".pbm")
    subprocess.run([str(kvpre_path()), "correct", "-q", "--force", *options, str(source), "-o", str(target)],
                   capture_output=True, text=True, check=True)
    rows, width = read_pbm(target)
    return pixel_bits(rows, width)


def _classify(source: Path, *options: str) -> dict:
    done = subprocess.run([str(kvpre_path()), "classify", "--json", *options, str(source)],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def _ink(image: Image.Image) -> np.ndarray:
    return ~np.asarray(image.convert("L"), dtype=np.uint8).astype(bool)


@pytest.fixture(scope="module")
def pages(tmp_path_factory) -> dict:
    """Each page of PAGES as ink and as a TIFF carrying its resolution."""
    folder = tmp_path_factory.mktemp("policy")
    made = {}
    for index, (name, (dpi, stroke, specks, _)) in enumerate(PAGES.items()):
        ink = paper_page(index + 1, dpi, stroke, specks)
        made[name] = (ink, _tiff(folder, name, ink, dpi))
    return made


@pytest.mark.parametrize("name", PAGES)
def test_auto_is_what_kvpre_correct_does(pages, name) -> None:
    dpi, _, _, action = PAGES[name]
    ink, tiff = pages[name]
    expected = _kvpre_correct(tiff)
    library = _kvpre_correct(tiff, "--policy", "library")
    measured = _classify(tiff)

    opened = Image.open(tiff)
    assert opened.info["dpi"] == (dpi, dpi)
    stroke_class, out = kvpre32.correct(opened)
    assert np.array_equal(_ink(out), expected)
    assert out.info["dpi"] == (dpi, dpi)
    # The class answered is the library's, whatever was applied.
    assert stroke_class == measured["class"] == kvpre32.image_type(ink)

    # The same through numpy, the resolution given.
    array = ink.copy()
    assert kvpre32.correct(array, dpi=dpi)[0] == stroke_class
    assert np.array_equal(array, expected)

    decision = kvpre32.decide(ink, dpi=(dpi, dpi))
    policy = measured["policy"]
    assert decision.action == policy["action"] == action
    assert decision.measured_class == policy["class_300dpi"]
    assert decision.library_class == stroke_class and decision.dpi == (dpi, dpi)
    if action in ("specks", "class_twice"):
        assert not np.array_equal(expected, library), "the fixture must show where the policy differs"
    if action == "specks":
        assert decision.speck_radius == policy["radius"] and decision.apply_class is None
    elif action in ("class", "class_twice"):
        assert decision.apply_class == policy["class"] and decision.speck_radius is None
    else:
        assert np.array_equal(expected, ink), "nothing leaves the page as it is"


@pytest.mark.parametrize("name", PAGES)
def test_library_policy_is_the_library_exactly(pages, name) -> None:
    dpi, _, _, _ = PAGES[name]
    ink, tiff = pages[name]
    expected = _kvpre_correct(tiff, "--policy", "library")
    stroke_class, out = kvpre32.correct(Image.open(tiff), policy="library")
    assert np.array_equal(_ink(out), expected)
    assert np.array_equal(kvpre32.preprocess(ink.copy(), kvpre32.image_type(ink)), expected)
    decision = kvpre32.decide(ink, policy="library", dpi=dpi)
    assert (decision.action, decision.apply_class, decision.measured_class) == ("class", stroke_class, None)


UNKNOWN = {
    "numpy without dpi": lambda ink: (ink.copy(), {}),
    "packed without dpi": lambda ink: (np.packbits(ink, axis=1), {"width": ink.shape[1]}),
    "pillow without dpi": lambda ink: (_pillow(ink, None), {}),
    "dpi 0": lambda ink: (ink.copy(), {"dpi": 0}),
    "pillow dpi 0 x 200": lambda ink: (_pillow(ink, None), {"dpi": (0, 200)}),
}


@pytest.mark.parametrize("case", UNKNOWN)
def test_an_unknown_resolution_is_the_library(pages, case) -> None:
    ink, tiff = pages["200dpi-specks"]
    expected = _kvpre_correct(tiff, "--policy", "library")
    image, options = UNKNOWN[case](ink)
    stroke_class, out = kvpre32.correct(image, **options)
    if isinstance(out, Image.Image):
        pixels = _ink(out)
    elif out.dtype == np.uint8:
        pixels = pixel_bits(out, ink.shape[1])
    else:
        pixels = out
    assert np.array_equal(pixels, expected)
    assert kvpre32.decide(image, **options).measured_class is None


def test_a_png_resolution_is_read_as_kvpre_reads_it(pages, tmp_path) -> None:
    # A PNG keeps pixels per metre: Pillow answers 199.9996 dpi, kvpre 200.
    ink, tiff = pages["200dpi-specks"]
    png = tmp_path / "page.png"
    _pillow(ink, None).save(png, dpi=(200, 200))
    opened = Image.open(png)
    assert opened.info["dpi"] != (200, 200)
    assert kvpre32.decide(opened).dpi == (200.0, 200.0) == tuple(_classify(png)["dpi"])
    _, out = kvpre32.correct(opened)
    assert np.array_equal(_ink(out), _kvpre_correct(png))


def test_dpi_given_wins_over_the_image_info(pages) -> None:
    ink, tiff = pages["200dpi-specks"]
    wrong = _pillow(ink, 300)
    _, out = kvpre32.correct(wrong, dpi=200)
    assert np.array_equal(_ink(out), _kvpre_correct(tiff))
    assert out.info["dpi"] == (300, 300)  # the info is the caller's, kept


def test_regions_are_corrected_by_the_policy_as_kvpre_does(pages) -> None:
    ink, tiff = pages["400dpi-specks"]
    regions: List[tuple] = [(0, 0, 500, 400), (300, 420, 800, 800)]
    expected = _kvpre_correct(tiff, *region_options(regions))
    array = ink.copy()
    kvpre32.correct(array, regions, dpi=400)
    assert np.array_equal(array, expected)
    assert kvpre32.decide(ink, regions, dpi=400).action == _classify(tiff, *region_options(regions))["policy"]["action"]


BAD = [
    ({"policy": "fast"}, ValueError, "unknown policy"),
    ({"policy": None}, TypeError, "policy must be"),
    ({"dpi": -200}, ValueError, "0 or more"),
    ({"dpi": float("nan")}, ValueError, "finite"),
    ({"dpi": "200"}, TypeError, "number of dots per inch"),
    ({"dpi": True}, TypeError, "number of dots per inch"),
    ({"dpi": (200, 200, 200)}, ValueError, r"\(x, y\)"),
]


@pytest.mark.parametrize("options,error,message", BAD, ids=[str(b[0]) for b in BAD])
@pytest.mark.parametrize("function", [kvpre32.correct, kvpre32.decide], ids=["correct", "decide"])
def test_bad_policy_or_resolution_refused_before_any_change(pages, function, options, error, message) -> None:
    ink = pages["200dpi-specks"][0]
    array = ink.copy()
    with pytest.raises(error, match=message):
        function(array, **options)
    assert np.array_equal(array, ink)


class _FailingPolicy:
    """The policy library with one of its calls answering 0, as when memory runs out."""

    def __init__(self, real, failing: str) -> None:
        self.real = real
        self.failing = failing

    def __getattr__(self, name: str):
        if name == self.failing:
            return lambda *arguments: 0
        return getattr(self.real, name)


@pytest.mark.parametrize("failing", ["KvprePolicyDecide", "KvprePolicyApply"])
def test_a_policy_out_of_memory_raises_and_leaves_the_inputs(pages, monkeypatch, failing) -> None:
    ink = pages["200dpi-specks"][0]
    monkeypatch.setattr(_choice, "_policy_lib", _FailingPolicy(_choice._policy(), failing))
    image = _pillow(ink, 200)
    before = image.tobytes()
    with pytest.raises(MemoryError):
        kvpre32.correct(image)
    assert image.tobytes() == before
    array = ink.copy()
    with pytest.raises(MemoryError):
        kvpre32.correct(array, dpi=200)
    # Both fakes fail before touching the page: it comes back as it was,
    # not half written back from the packed copy.
    assert np.array_equal(array, ink)

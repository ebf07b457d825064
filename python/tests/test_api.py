"""kvpre32's numpy/Pillow API against kvpre, the C host of the same library."""

from __future__ import annotations

import ctypes
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import kvpre32
from kvpre32 import StrokeClass, _native

from conftest import SAMPLE, pixel_bits, stroke_page

CLASSES = list(StrokeClass)


def test_stroke_class_values() -> None:
    assert [(c.name, int(c)) for c in StrokeClass] == [
        ("VERY_THIN", 0), ("THIN", 1), ("NORMAL", 2), ("THICK", 3), ("VERY_THICK", 4)]


# Widths off the byte and on it; strokes from one pixel to blots, so that
# the measurement answers every class somewhere in the table.
RANDOM_PAGES = [
    (120, 203, 1, 0), (97, 160, 2, 0), (150, 131, 3, 40), (110, 150, 4, 0), (64, 64, 5, 0), (140, 257, 8, 60),
    (9, 17, 2, 3),
]


@pytest.mark.parametrize("height,width,stroke,specks", RANDOM_PAGES)
def test_random_pages_match_kvpre(reference, rng, height, width, stroke, specks) -> None:
    for _ in range(2):
        ink = stroke_page(rng, height, width, stroke, specks)
        packed = np.packbits(ink, axis=1)
        assert kvpre32.image_type(packed, width=width) == reference.classify(packed, width)
        for stroke_class in CLASSES:
            mine = packed.copy()
            kvpre32.preprocess(mine, stroke_class, width=width)
            expected = reference.correct(packed, width, stroke_class)
            assert np.array_equal(pixel_bits(mine, width), expected), (stroke_class, stroke)


def test_random_pages_cover_every_class(rng) -> None:
    # The table above is only as good as the classes its pages reach.
    seen = set()
    for height, width, stroke, specks in RANDOM_PAGES:
        for _ in range(2):
            seen.add(kvpre32.image_type(stroke_page(rng, height, width, stroke, specks)))
    assert seen == set(StrokeClass), seen


def test_sample_page_matches_kvpre(tmp_path) -> None:
    import subprocess

    page = Image.open(SAMPLE)
    corrected_path = tmp_path / "sample.pbm"
    subprocess.run([str(_native.kvpre_path()), "correct", "-q", str(SAMPLE), "-o", str(corrected_path)], check=True)
    stroke_class, corrected = kvpre32.correct(page)
    assert stroke_class == StrokeClass.THICK  # what `kvpre classify` answers for the sample
    assert corrected.mode == "1" and corrected.size == page.size and corrected.info["dpi"] == page.info["dpi"]
    expected = Image.open(corrected_path)
    assert corrected.tobytes() == expected.convert("1").tobytes()
    assert page.tobytes() == Image.open(SAMPLE).tobytes()  # the input image is left alone


def test_every_image_form_gives_the_same_result(rng) -> None:
    ink = stroke_page(rng, 90, 75, 4, 30)
    packed = np.packbits(ink, axis=1)
    expected_class = kvpre32.image_type(packed, width=75)
    kvpre32.preprocess(packed, StrokeClass.THICK, width=75)
    expected = pixel_bits(packed, 75)

    as_bool = ink.copy()
    mode1 = Image.fromarray(~ink).convert("1")
    mode1.info["dpi"] = (200, 200)
    gray = Image.fromarray(np.where(ink, 40, 220).astype(np.uint8), "L")
    palette = Image.fromarray(np.where(ink, 3, 7).astype(np.uint8), "L").convert("L")
    palette = Image.frombytes("P", gray.size, palette.tobytes())
    colours = [0] * 768
    colours[9:12] = [200, 30, 30]  # index 3, dark red: ink
    colours[21:24] = [250, 250, 200]  # index 7, light yellow
    palette.putpalette(colours)

    for image in (as_bool, mode1, gray, palette):
        assert kvpre32.image_type(image) == expected_class
    assert kvpre32.preprocess(as_bool, 3) is as_bool
    assert np.array_equal(as_bool, expected)
    out1 = kvpre32.preprocess(mode1, 3)
    assert out1.mode == "1" and out1.info["dpi"] == (200, 200)
    assert np.array_equal(np.asarray(out1) == 0, expected)
    out_gray = kvpre32.preprocess(gray, 3)
    assert out_gray.mode == "L" and set(np.unique(np.asarray(out_gray))) <= {40, 220}
    assert np.array_equal(np.asarray(out_gray) == 40, expected)
    out_palette = kvpre32.preprocess(palette, 3)
    assert out_palette.mode == "P" and out_palette.getpalette()[:24] == colours[:24]
    assert np.array_equal(np.asarray(out_palette) == 3, expected)


def test_correct_measures_then_corrects(rng) -> None:
    ink = stroke_page(rng, 100, 120, 1)
    packed = np.packbits(ink, axis=1)
    copy = packed.copy()
    measured = kvpre32.image_type(packed)
    stroke_class, result = kvpre32.correct(packed)
    assert stroke_class == measured and result is packed
    kvpre32.preprocess(copy, measured)
    assert np.array_equal(packed, copy)


def test_skip_analysis_answers_normal_without_measuring(rng) -> None:
    packed = np.packbits(stroke_page(rng, 80, 80, 1), axis=1)
    assert kvpre32.image_type(packed) != StrokeClass.NORMAL
    assert kvpre32.image_type(packed, skip_analysis=True) == StrokeClass.NORMAL


# Views the binding must address row by row without a copy: every other
# row, a window of columns, rows upside down.
VIEWS = {
    "every other row": lambda big: big[::2, 2:2 + 20],
    "column window": lambda big: big[5:5 + 60, 3:3 + 20],
    "reversed rows": lambda big: big[::-1][10:70, 1:21],
}


@pytest.mark.parametrize("name", VIEWS)
def test_strided_views_are_corrected_in_place(rng, name) -> None:
    big = np.packbits(stroke_page(rng, 140, 8 * 26, 2, 20), axis=1)
    view = VIEWS[name](big)
    assert view.shape == (60 if name != "every other row" else 70, 20)
    contiguous = view.copy()
    outside = big.copy()
    mask = np.zeros(big.shape, bool)
    VIEWS[name](mask)[...] = True

    assert kvpre32.image_type(view) == kvpre32.image_type(contiguous)
    for stroke_class in (StrokeClass.VERY_THIN, StrokeClass.VERY_THICK):
        result = kvpre32.preprocess(view, stroke_class)
        kvpre32.preprocess(contiguous, stroke_class)
        assert result is view
        assert np.array_equal(view, contiguous)
    assert np.array_equal(big[~mask], outside[~mask])  # nothing outside the view is touched


REGION_LISTS = [
    [(0, 0, 100, 60)],
    [(8, 4, 90, 50), (40, 20, 131, 97)],  # overlapping: the second sees the first's corrections
    [(3, 0, 11, 97), (0, 90, 131, 97)],  # narrow and short: left alone
    [(0, 0, 131, 97), (16, 16, 64, 64), (17, 5, 130, 40)],
]


@pytest.mark.parametrize("regions", REGION_LISTS)
def test_region_lists_match_kvpre(reference, rng, regions) -> None:
    ink = stroke_page(rng, 97, 131, 3, 30)
    packed = np.packbits(ink, axis=1)
    as_array = np.array(regions, dtype=np.int64)
    assert kvpre32.image_type(packed, regions, width=131) == reference.classify(packed, 131, regions)
    assert kvpre32.image_type(packed, as_array, width=131) == reference.classify(packed, 131, regions)
    for stroke_class in (0, 1, 3, 4):
        by_list = packed.copy()
        by_array = packed.copy()
        kvpre32.preprocess(by_list, stroke_class, regions, width=131)
        kvpre32.preprocess(by_array, stroke_class, as_array, width=131)
        expected = reference.correct(packed, 131, stroke_class, regions)
        assert np.array_equal(pixel_bits(by_list, 131), expected)
        assert np.array_equal(by_list, by_array)


def test_negative_and_empty_region_lists_pass_through(rng) -> None:
    packed = np.packbits(stroke_page(rng, 60, 64, 1), axis=1)
    before = packed.copy()
    # A negative coordinate: measured as empty, never corrected (even far outside the image).
    assert kvpre32.image_type(packed, [(-1, 0, 64, 60)]) == kvpre32.image_type(packed, [(0, 0, 4, 60)])
    kvpre32.preprocess(packed, 0, [(-8, 0, 10_000, 60), (0, -1, 64, 60)])
    assert np.array_equal(packed, before)
    # No regions: the library's class for a page without regions, and nothing corrected.
    assert kvpre32.image_type(packed, []) == StrokeClass.VERY_THIN
    kvpre32.preprocess(packed, 0, np.zeros((0, 4), np.int32))
    assert np.array_equal(packed, before)


def _page() -> np.ndarray:
    return np.packbits(stroke_page(np.random.default_rng(5), 40, 48, 1), axis=1)


def _mode(mode: str):
    return lambda: Image.new(mode, (40, 30), 0)


def _gray(levels):
    return lambda: Image.fromarray(np.resize(np.array(levels, np.uint8), (30, 40)), "L")


def _equal_palette():
    image = Image.frombytes("P", (16, 16), bytes([0, 1] * 128))
    image.putpalette([10, 10, 10, 10, 10, 10] + [0] * 762)
    return image


def _read_only():
    page = _page()
    page.flags.writeable = False
    return page


# (what, image, arguments, error, words in the message); "calls" names the
# functions that must refuse it (the read-only array is fine for measuring).
BAD_INPUTS = [
    ("float array", lambda: np.zeros((8, 8)), {}, TypeError, "float64", "ipc"),
    ("int array", lambda: np.zeros((8, 8), np.int32), {}, TypeError, "int32", "ipc"),
    ("a list", lambda: [[0, 1], [1, 0]], {}, TypeError, "list", "ipc"),
    ("3-D array", lambda: np.zeros((4, 4, 3), np.uint8), {}, ValueError, "2-D", "ipc"),
    ("RGB image", _mode("RGB"), {}, ValueError, "'RGB'", "ipc"),
    ("three gray levels", _gray([0, 128, 255]), {}, ValueError, "3 colours", "ipc"),
    ("one gray level", _gray([255]), {}, ValueError, "1 colours", "ipc"),
    ("equally light palette", _equal_palette, {}, ValueError, "equally light", "ipc"),
    ("read-only array", _read_only, {}, ValueError, "read-only", "pc"),
    ("column stride", lambda: np.zeros((16, 12), np.uint8)[:, ::2], {}, ValueError, "column stride", "ipc"),
    ("width too large", _page, {"width": 49}, ValueError, "width 49", "ipc"),
    ("negative width", _page, {"width": -1}, ValueError, "width -1", "ipc"),
    ("float width", _page, {"width": 40.0}, TypeError, "width", "ipc"),
    ("width for bool", lambda: np.zeros((9, 9), bool), {"width": 9}, TypeError, "width=", "ipc"),
    ("region too wide", _page, {"regions": [(0, 0, 48, 40), (8, 0, 49, 40)]}, ValueError,
     "region 1 (8, 0, 49, 40)", "ipc"),
    ("region too low", _page, {"regions": [(0, 0, 48, 41)]}, ValueError, "region 0 (0, 0, 48, 41)", "ipc"),
    ("region inverted", _page, {"regions": [(20, 0, 10, 40)]}, ValueError, "region 0 (20, 0, 10, 40)", "ipc"),
    ("region of three", _page, {"regions": [(0, 0, 8)]}, TypeError, "(left, top, right, bottom)", "ipc"),
    ("regions not a list", _page, {"regions": 7}, TypeError, "not int", "ipc"),
    ("region of floats", _page, {"regions": np.zeros((1, 4))}, TypeError, "integers", "ipc"),
    ("region as one tuple", _page, {"regions": np.array([0, 0, 8, 8])}, ValueError, "(N, 4)", "ipc"),
    ("region past 32 bits", _page, {"regions": [(0, 0, 2 ** 31, 40)]}, ValueError, "32-bit", "ipc"),
    ("class 5", _page, {"stroke_class": 5}, ValueError, "0 to 4", "p"),
    ("class -1", _page, {"stroke_class": -1}, ValueError, "0 to 4", "p"),
    ("class as text", _page, {"stroke_class": "1"}, TypeError, "str", "p"),
    ("class as bool", _page, {"stroke_class": True}, TypeError, "bool", "p"),
]


def _snapshot(image):
    return image.copy() if hasattr(image, "copy") else [list(row) for row in image]


def _same(a, b) -> bool:
    if isinstance(a, Image.Image):
        return a.tobytes() == b.tobytes() and a.mode == b.mode
    return np.array_equal(np.asarray(a), np.asarray(b))


@pytest.mark.parametrize("what,make,arguments,error,words,calls", BAD_INPUTS, ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_raises_and_leaves_the_image_alone(what, make, arguments, error, words, calls) -> None:
    image = make()
    before = _snapshot(image)
    options = dict(arguments)
    stroke_class = options.pop("stroke_class", 1)
    attempts = {
        "i": lambda: kvpre32.image_type(image, **options),
        "p": lambda: kvpre32.preprocess(image, stroke_class, **options),
        "c": lambda: kvpre32.correct(image, **options),
    }
    for call in calls:
        with pytest.raises(error) as raised:
            attempts[call]()
        assert words in str(raised.value), (call, str(raised.value))
        assert _same(image, before), call


class _FailingLibrary:
    """PreProcess corrects the first region, then runs out of memory, as the library may."""

    def __init__(self, real) -> None:
        self.real = real
        self.ImageType = real.ImageType

    def PreProcess(self, page_pointer, stroke_class) -> int:
        page = ctypes.cast(page_pointer, ctypes.POINTER(_native.PageImage)).contents
        count = page.regionCount
        page.regionCount = 1
        self.real.PreProcess(ctypes.byref(page), stroke_class)
        page.regionCount = count
        return 0


def test_out_of_memory_raises_memory_error_with_the_library_state(monkeypatch, rng) -> None:
    ink = stroke_page(rng, 64, 96, 1)
    regions = [(0, 0, 48, 64), (48, 0, 96, 64)]
    expected = ink.copy()
    kvpre32.preprocess(expected, 0, regions[:1])
    monkeypatch.setattr(_native, "lib", _FailingLibrary(_native.lib))

    as_bool = ink.copy()
    with pytest.raises(MemoryError, match="before the failing one are corrected"):
        kvpre32.preprocess(as_bool, 0, regions)
    assert np.array_equal(as_bool, expected)  # the first region corrected, the second as it was

    image = Image.fromarray(~ink).convert("1")
    before = image.tobytes()
    with pytest.raises(MemoryError):
        kvpre32.correct(image, regions)
    assert image.tobytes() == before


def test_threads_on_different_images_give_the_serial_results(rng) -> None:
    pages = [np.packbits(stroke_page(rng, 300, 400, 1 + i % 6, 50), axis=1) for i in range(16)]
    serial = []
    for page in pages:
        copy = page.copy()
        serial.append((kvpre32.correct(copy)[0], copy))
    start = threading.Barrier(8)  # 16 pages: two rounds of 8 calls let go at once

    def work(page: np.ndarray):
        start.wait()
        return kvpre32.correct(page)[0], page

    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(work, [page.copy() for page in pages]))
    for (expected_class, expected), (stroke_class, page) in zip(serial, results):
        assert stroke_class == expected_class
        assert np.array_equal(page, expected)


def test_the_binding_releases_the_interpreter_lock() -> None:
    # ctypes.CDLL drops the lock around foreign calls (ctypes.PyDLL would not).
    assert type(_native.lib) is ctypes.CDLL

"""The ocrmypdf plugin: unit checks of the hook, and ocrmypdf end to end on
a PDF of two degraded bilevel pages."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace
from typing import Optional

import numpy as np
import pytest
from PIL import Image, ImageDraw, ImageFont

pytest.importorskip("ocrmypdf")
pikepdf = pytest.importorskip("pikepdf")
img2pdf = pytest.importorskip("img2pdf")

import kvpre32  # noqa: E402
from kvpre32 import ocrmypdf as plugin  # noqa: E402

from conftest import paper_page  # noqa: E402

FONTS = ["/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"]
LINES = ["The quick brown fox jumps over", "the lazy dog while five boxing", "wizards jump quickly at dawn."]


def _font(size: int):
    for path in FONTS:
        if Path(path).exists():
            return ImageFont.truetype(path, size)
    pytest.skip("no DejaVu font (Debian: fonts-dejavu-core) to render the test pages")


def _grow(ink: np.ndarray, size: int) -> np.ndarray:
    height, width = ink.shape
    padded = np.pad(ink, size - 1)
    grown = np.zeros_like(ink)
    for dy in range(size):
        for dx in range(size):
            grown |= padded[dy:dy + height, dx:dx + width]
    return grown


def _wear(ink: np.ndarray, times: int) -> np.ndarray:
    for _ in range(times):
        ink = ink & np.roll(ink, 1, 1) & np.roll(ink, 1, 0)
    return ink


def degraded_page(kind: str) -> Image.Image:
    """A text page at 300 dpi, its strokes blotted ("thick") or worn to broken lines ("thin")."""
    size = 16 if kind == "thick" else 28
    gray = Image.new("L", (1275, 500), 255)
    draw = ImageDraw.Draw(gray)
    for i, line in enumerate(LINES):
        draw.text((60, 60 + int(size * 2.5) * i), line, font=_font(size), fill=0)
    ink = np.asarray(gray) < 128
    ink = _grow(ink, 5) if kind == "thick" else _wear(ink, 2)
    return Image.fromarray(~ink).convert("1")


def _images(pdf_path: Path):
    """Every page's image XObjects: their dictionaries and raw (still encoded) streams."""
    with pikepdf.open(pdf_path) as pdf:
        found = []
        for page in pdf.pages:
            for _, image in page.images.items():
                found.append((int(image.Width), int(image.Height), repr(image.get("/Filter")),
                              repr(image.get("/DecodeParms")), repr(image.get("/ColorSpace")),
                              image.read_raw_bytes()))
        return found


def _ocr(source: Path, target: Path, *plugin_options: str) -> tuple:
    sidecar = target.with_suffix(".txt")
    command = [sys.executable, "-m", "ocrmypdf", "-v", "1", "--output-type", "pdf", "--optimize", "0",
               "--jobs", "2", "--sidecar", str(sidecar), *plugin_options, str(source), str(target)]
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return sidecar.read_text().split("\f"), done.stderr


@pytest.fixture(scope="module")
def degraded_pdf(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("pdf")
    names = []
    for kind in ("thick", "thin"):
        path = folder / f"{kind}.png"
        degraded_page(kind).save(path, dpi=(300, 300))
        names.append(str(path))
    pdf = folder / "in.pdf"
    pdf.write_bytes(img2pdf.convert(names))
    return pdf


def test_plugin_corrects_what_ocr_sees_and_nothing_else(degraded_pdf, tmp_path) -> None:
    with_text, log = _ocr(degraded_pdf, tmp_path / "with.pdf", "--plugin", "kvpre32.ocrmypdf")
    without_text, _ = _ocr(degraded_pdf, tmp_path / "without.pdf")
    # The plugin ran on every page, and measured what the pages were made to be.
    assert "kvpre32: page 1: class 4 (very thick)" in log
    assert "kvpre32: page 2: class 1 (thin)" in log
    for page in (0, 1):
        assert with_text[page].strip() and with_text[page] != without_text[page], page
    # The visible images are the input's, byte for byte.
    assert _images(tmp_path / "with.pdf") == _images(degraded_pdf)
    assert len(_images(degraded_pdf)) == 2


def test_plugin_off_is_a_run_without_it(degraded_pdf, tmp_path) -> None:
    off_text, log = _ocr(degraded_pdf, tmp_path / "off.pdf", "--plugin", "kvpre32.ocrmypdf", "--kvpre-class", "off")
    without_text, _ = _ocr(degraded_pdf, tmp_path / "without.pdf")
    assert "kvpre32: page" not in log
    assert off_text == without_text


def _context(choice: str, policy: str = "auto") -> SimpleNamespace:
    return SimpleNamespace(options=SimpleNamespace(kvpre_class=choice, kvpre_policy=policy), pageno=0)


@pytest.mark.parametrize("choice,expected_class", [("auto", None), ("0", 0), ("3", 3), ("4", 4)])
def test_hook_corrects_bilevel_images_keeping_size_and_dpi(choice, expected_class) -> None:
    page = degraded_page("thin").crop((0, 0, 600, 200))
    page.info["dpi"] = (300, 300)
    before = page.tobytes()
    out = plugin.filter_ocr_image(_context(choice), page)
    if expected_class is None:
        expected = kvpre32.correct(page)[1]
    else:
        expected = kvpre32.preprocess(page, expected_class)
    assert out.mode == "1" and out.size == page.size and out.info["dpi"] == (300, 300)
    assert out.tobytes() == expected.tobytes() != before
    assert page.tobytes() == before


def _speck_page(dpi: Optional[int]) -> Image.Image:
    ink = paper_page(5, 200, 0.25, 150)
    image = Image.fromarray(~ink).convert("1")
    if dpi is not None:
        image.info["dpi"] = (dpi, dpi)
    return image


# The hook's auto against correct() on the raster: the raster's dpi is used,
# --kvpre-policy library is the library's class and correction, a raster
# without a resolution is corrected as the library does.
POLICY_CASES = [
    ("auto", 200, "auto"),
    ("library", 200, "library"),
    ("auto", None, "library"),
]


@pytest.mark.parametrize("policy,dpi,same_as", POLICY_CASES)
def test_hook_auto_corrects_by_policy_and_the_raster_dpi(policy, dpi, same_as, caplog) -> None:
    page = _speck_page(dpi)
    with caplog.at_level("DEBUG", logger=plugin.__name__):
        out = plugin.filter_ocr_image(_context("auto", policy), page)
    expected = kvpre32.correct(_speck_page(200), policy=same_as)[1]
    assert out.tobytes() == expected.tobytes()
    # The page is one where the two policies differ, so the comparison tells.
    assert kvpre32.correct(_speck_page(200), policy="library")[1].tobytes() != \
        kvpre32.correct(_speck_page(200))[1].tobytes()
    applied = "speck filter, radius 2" if same_as == "auto" else "class 0 (very thin)"
    assert f"kvpre32: page 1: class 0 (very thin), {policy}: {applied}" in caplog.text


def test_the_policy_option_is_added_with_auto_by_default() -> None:
    import argparse

    parser = argparse.ArgumentParser()
    plugin.add_options(parser)
    assert parser.parse_args([]).kvpre_policy == "auto"
    assert parser.parse_args(["--kvpre-policy", "library"]).kvpre_policy == "library"
    with pytest.raises(SystemExit):
        parser.parse_args(["--kvpre-policy", "fast"])


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_hook_passes_other_images_through(mode, caplog) -> None:
    image = Image.new(mode, (64, 32), 255 if mode == "L" else (255, 255, 255))
    with caplog.at_level("DEBUG", logger=plugin.__name__):
        assert plugin.filter_ocr_image(_context("auto"), image) is image
    assert f"mode {mode} image, not bilevel" in caplog.text


def test_hook_off_returns_the_image_itself() -> None:
    image = degraded_page("thick").crop((0, 0, 200, 100))
    assert plugin.filter_ocr_image(_context("off"), image) is image


def test_the_plugin_is_not_registered_as_an_entry_point() -> None:
    from importlib.metadata import entry_points

    assert not [e for e in entry_points(group="ocrmypdf") if e.value.startswith("kvpre32")]

"""An ocrmypdf plugin that corrects the strokes of the image sent to OCR.

    ocrmypdf --plugin kvpre32.ocrmypdf [--kvpre-class auto|off|0..4]
             [--kvpre-policy auto|library] in.pdf out.pdf

Only the raster that goes to OCR is corrected, and only a bilevel (mode
"1") one; any other is passed through with a debug line. The visible page
is never touched. ``--kvpre-class auto`` corrects as kvpre32.correct()
does with ``--kvpre-policy`` (auto by default: by the class measured at 300
dpi and the raster's own resolution, its info["dpi"]). The plugin is not registered as an entry point: it is
loaded only when asked for with --plugin.
"""

from __future__ import annotations

import logging
from typing import Any

from ocrmypdf import hookimpl

import kvpre32

log = logging.getLogger(__name__)

CHOICES = ("auto", "off", "0", "1", "2", "3", "4")
POLICIES = ("auto", "library")


@hookimpl
def add_options(parser: Any) -> None:
    """Adds --kvpre-class and --kvpre-policy."""
    group = parser.add_argument_group("kvpre32", "Stroke correction of bilevel images before OCR")
    group.add_argument("--kvpre-class", choices=CHOICES, default="auto",
                       help="stroke class to correct the OCR image with: auto measures each page "
                            "(default), off does nothing, 0-4 forces a class")
    group.add_argument("--kvpre-policy", choices=POLICIES, default="auto",
                       help="how auto chooses: auto measures in the 300 dpi frame and corrects for the "
                            "page's resolution (default), library is the library's class and correction")


@hookimpl
def filter_ocr_image(page: Any, image: Any) -> Any:
    """Corrects a bilevel OCR image; keeps its size and info (dpi)."""
    choice = getattr(page.options, "kvpre_class", "auto")
    number = page.pageno + 1
    if choice == "off":
        return image
    if image.mode != "1":
        log.debug("kvpre32: page %d: a mode %s image, not bilevel; passed through", number, image.mode)
        return image
    if choice != "auto":
        stroke_class = kvpre32.StrokeClass(int(choice))
        log.debug("kvpre32: page %d: class %d (%s) as given", number, stroke_class, _name(stroke_class))
        return kvpre32.preprocess(image, stroke_class)
    policy = getattr(page.options, "kvpre_policy", "auto")
    # The raster's info["dpi"] is the resolution ocrmypdf rendered it at.
    stroke_class, corrected = kvpre32.correct(image, policy=policy)
    if log.isEnabledFor(logging.DEBUG):  # deciding again costs a second measurement
        log.debug("kvpre32: page %d: class %d (%s), %s: %s", number, stroke_class, _name(stroke_class), policy,
                  _applied(kvpre32.decide(image, policy=policy)))
    return corrected


def _name(stroke_class: kvpre32.StrokeClass) -> str:
    return stroke_class.name.lower().replace("_", " ")


def _applied(decision: kvpre32.Decision) -> str:
    """The correction applied, in the words of kvpre's --verbose line."""
    if decision.action in ("class", "class_twice") and decision.apply_class is not None:
        twice = " twice" if decision.action == "class_twice" else ""
        return f"class {int(decision.apply_class)} ({_name(decision.apply_class)}){twice}"
    if decision.action == "specks":
        return f"speck filter, radius {decision.speck_radius}"
    return "nothing"

"""An ocrmypdf plugin that corrects the strokes of the image sent to OCR.

    ocrmypdf --plugin kvpre32.ocrmypdf [--kvpre-class auto|off|0..4] in.pdf out.pdf

Only the raster that goes to OCR is corrected, and only a bilevel (mode
"1") one; any other is passed through with a debug line. The visible page
is never touched. The plugin is not registered as an entry point: it is
loaded only when asked for with --plugin.
"""

from __future__ import annotations

import logging
from typing import Any

from ocrmypdf import hookimpl

import kvpre32

log = logging.getLogger(__name__)

CHOICES = ("auto", "off", "0", "1", "2", "3", "4")


@hookimpl
def add_options(parser: Any) -> None:
    """Adds --kvpre-class."""
    group = parser.add_argument_group("kvpre32", "Stroke correction of bilevel images before OCR")
    group.add_argument("--kvpre-class", choices=CHOICES, default="auto",
                       help="stroke class to correct the OCR image with: auto measures each page "
                            "(default), off does nothing, 0-4 forces a class")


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
    if choice == "auto":
        stroke_class, corrected = kvpre32.correct(image)
    else:
        stroke_class = kvpre32.StrokeClass(int(choice))
        corrected = kvpre32.preprocess(image, stroke_class)
    log.debug("kvpre32: page %d: class %d (%s)%s", number, stroke_class, stroke_class.name.lower().replace("_", " "),
              "" if choice == "auto" else " as given")
    return corrected

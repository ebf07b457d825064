"""Stroke-width measurement and correction of bilevel page images.

A ctypes binding over the package's own copy of libKVPRE32.so for numpy
arrays and Pillow images::

    import kvpre32
    stroke_class, fixed = kvpre32.correct(image)

Images:

- a 2-D numpy ``uint8`` array of packed rows (``np.packbits(ink, axis=1)``:
  most significant bit first, a set bit is ink), ``width=`` pixels wide
  (default 8 x columns), any row stride; corrected in place;
- a 2-D numpy ``bool`` array, True for ink; corrected in place (through a
  packed copy);
- a Pillow image in mode "1" (black is ink), or "L"/"P" holding exactly two
  colours (the darker is ink); the correction is a new image of the same
  mode, size and ``info`` (dpi included).

Regions are ``(left, top, right, bottom)`` rectangles, right and bottom
exclusive: None for the whole image, a sequence of them, or an (N, 4)
integer array. The interpreter lock is released during the library's
calls: different images may be worked on from several threads at once
(one image from two threads at once is the caller's to prevent).
"""

from __future__ import annotations

from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np

from ._choice import Decision, check_policy, correct_page, decide_page, resolution
from ._image import Page, regions_for
from ._measure import correct_in_place, measure
from ._types import StrokeClass

__all__ = ["StrokeClass", "Decision", "image_type", "preprocess", "correct", "decide", "RegionsLike", "DpiLike"]
__version__ = "1.0.0"

RegionsLike = Union[None, Sequence[Tuple[int, int, int, int]], np.ndarray]
DpiLike = Union[None, float, Tuple[float, float]]


def _stroke_class(value: Any) -> StrokeClass:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"a stroke class must be an integer 0 to 4 or a StrokeClass, got {type(value).__name__}")
    if not 0 <= int(value) <= 4:
        raise ValueError(f"a stroke class is 0 to 4, not {int(value)}")
    return StrokeClass(int(value))


def image_type(image: Any, regions: RegionsLike = None, *, skip_analysis: bool = False,
               width: Optional[int] = None) -> StrokeClass:
    """Measures the stroke thickness of ``image`` over ``regions`` (ImageType).

    Reads only. ``skip_analysis=True`` answers NORMAL without measuring; a
    list of no regions answers VERY_THIN, as the library does. ``width`` is
    the pixel width of a packed uint8 array (default 8 x its columns).

    Raises TypeError or ValueError, before anything is read, for an image or
    region list of the wrong kind, and ValueError naming the region for a
    region that is not inside the image.
    """
    page = Page(image, width, for_writing=False)
    return measure(page, regions_for(page, regions), bool(skip_analysis))


def preprocess(image: Any, stroke_class: Union[StrokeClass, int], regions: RegionsLike = None, *,
               width: Optional[int] = None) -> Any:
    """Corrects ``regions`` of ``image`` for ``stroke_class`` (PreProcess).

    A numpy array is corrected in place and returned (a packed uint8 array
    without any copy, so it must be writable); a Pillow image is left alone
    and a corrected copy returned. Regions are corrected one after another,
    each seeing the corrections of those before it; regions 8 pixels wide
    or high or less are left alone. The library works on whole bytes: in a
    packed array the unused bits right of ``width`` in the last byte of a
    row can change.

    Raises TypeError or ValueError (the image untouched) for a bad image,
    region list or class, and MemoryError when the library could not obtain
    its scratch memory. After a MemoryError a numpy array holds the
    library's partial work: the regions before the failing one corrected,
    that one and all later ones exactly as they were (no region is half
    corrected); a Pillow input is unchanged and no copy is returned.
    """
    chosen = _stroke_class(stroke_class)
    page = Page(image, width, for_writing=True)
    table = regions_for(page, regions)
    try:
        correct_in_place(page, table, chosen)
    except MemoryError:
        if page.kind == "bool":
            page.result()
        raise
    return page.result()


def correct(image: Any, regions: RegionsLike = None, *, policy: str = "auto", dpi: DpiLike = None,
            width: Optional[int] = None) -> Tuple[StrokeClass, Any]:
    """Measures ``image``, then corrects it as ``policy`` chooses.

    ``policy="auto"`` (the default, as kvpre's ``--policy auto``) measures
    the class on a copy of the page resampled to 300 dpi and applies the
    correction that helps OCR at the page's own resolution: PreProcess with
    a class, the speck filter alone, or nothing. ``policy="library"`` is the
    library's behaviour exactly: ImageType's class, corrected by PreProcess.
    An unknown resolution gives the library's behaviour under either policy.

    The resolution is ``dpi`` (dots per inch, a number or an (x, y) pair)
    if given, else a Pillow image's ``info["dpi"]``; a numpy array without
    ``dpi`` has none. 0 is unknown.

    Answers ``(stroke_class, corrected)``: ``stroke_class`` is always the
    library's class (ImageType on the page as given), which under "auto" is
    not necessarily the correction applied; decide() tells what was.
    ``corrected`` is as preprocess() gives it (the same array for numpy
    input, a new image for Pillow input). Raises as preprocess() does, and
    ValueError or TypeError for an unknown policy or a bad resolution.
    """
    chosen_policy = check_policy(policy)
    page = Page(image, width, for_writing=True)
    table = regions_for(page, regions)
    page_dpi = resolution(page, dpi)
    try:
        library_class = correct_page(page, table, page_dpi, chosen_policy)
    except MemoryError:
        if page.kind == "bool":
            page.result()
        raise
    return library_class, page.result()


def decide(image: Any, regions: RegionsLike = None, *, policy: str = "auto", dpi: DpiLike = None,
           width: Optional[int] = None) -> Decision:
    """What correct() with the same arguments would do to ``image``; reads only.

    Answers a Decision: the library's class, the class measured at 300 dpi
    (None when not measured), and the correction chosen: ``action`` "class"
    or "class_twice" with ``apply_class``, "specks" with ``speck_radius``, or
    "nothing".
    Raises as correct() does for bad arguments, and MemoryError when the
    page's 300 dpi copy could not be made.
    """
    chosen_policy = check_policy(policy)
    page = Page(image, width, for_writing=False)
    table = regions_for(page, regions)
    return decide_page(page, table, resolution(page, dpi), chosen_policy)

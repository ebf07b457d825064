"""The two calls into the library, on a page already checked."""

from __future__ import annotations

from typing import Optional

import numpy as np

from . import _native
from ._image import Page
from ._types import StrokeClass


def measure(page: Page, regions: Optional[np.ndarray], skip_analysis: bool = False) -> StrokeClass:
    """ImageType over ``regions`` of ``page``."""
    record = page.record(regions, skip_analysis)
    return StrokeClass(_native.lib.ImageType(record.pointer()))


def correct_in_place(page: Page, regions: Optional[np.ndarray], stroke_class: StrokeClass) -> None:
    """PreProcess over ``regions`` of ``page``'s packed rows; MemoryError when it answers 0."""
    record = page.record(regions)
    if _native.lib.PreProcess(record.pointer(), int(stroke_class)) == 0:
        raise MemoryError("PreProcess could not obtain its scratch memory: the regions before the "
                          "failing one are corrected, that one and all later ones are as they were")

"""Where the stroke class of a page is chosen, for correct() and the
ocrmypdf plugin's ``--kvpre-class auto``.

Today the choice is the library's own measurement (ImageType). A policy
that also weighs the page's resolution plugs in here: a ``policy=`` argument
of correct() arrives as ``policy`` and picks another chooser.
"""

from __future__ import annotations

from typing import Optional

import numpy as np

from ._image import Page
from ._measure import measure
from ._types import StrokeClass


def choose_class(page: Page, regions: Optional[np.ndarray], policy: Optional[str] = None) -> StrokeClass:
    """The class to correct ``page`` with; ``policy=None`` is the library's class."""
    if policy is not None:
        raise ValueError(f"unknown policy {policy!r}; only the library's own class is available")
    return measure(page, regions)

"""The stroke classes of include/kvpre32.h."""

from __future__ import annotations

import enum


class StrokeClass(enum.IntEnum):
    """The stroke class ImageType answers and PreProcess takes."""

    VERY_THIN = 0  #: thicken with a 3 x 2 block
    THIN = 1  #: thicken with a 2 x 2 block
    NORMAL = 2  #: leave the page unchanged
    THICK = 3  #: remove specks, thin with a 2 x 2 block, remove specks
    VERY_THICK = 4  #: remove larger specks, thin with a 3 x 2 block, remove specks

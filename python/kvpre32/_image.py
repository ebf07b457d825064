"""Turns the images the package accepts into rows of packed bits for the
library, and back. Every check that can fail runs before anything is
written, so a refused call leaves the image as it was."""

from __future__ import annotations

import ctypes
from typing import Any, Optional

import numpy as np

from . import _native

EXPECTED = ("a 2-D numpy uint8 array of packed rows, a 2-D numpy bool array (True = ink), "
            "or a Pillow image in mode '1', 'L' or 'P'")

# The weights Pillow uses for its own conversion to "L".
_LUMA = (299, 587, 114)


def _pillow_image_class() -> Optional[type]:
    try:
        from PIL import Image
    except ImportError:  # Pillow is needed only for Pillow input
        return None
    return Image.Image


class Page:
    """One image as the library sees it: ``packed`` rows and the pixel width.

    ``packed`` is the caller's own array for packed input (worked on in
    place), a packed copy otherwise; ``result()`` hands back the image in
    the caller's form.
    """

    def __init__(self, image: Any, width: Optional[int], for_writing: bool) -> None:
        self.source = image
        self.kind: str
        self.ink_value: int = 0
        self.background_value: int = 0
        if isinstance(image, np.ndarray):
            self._from_array(image, width, for_writing)
        elif (pillow := _pillow_image_class()) is not None and isinstance(image, pillow):
            if width is not None:
                raise TypeError("width= applies to packed uint8 arrays only; a Pillow image has its own width")
            self._from_pillow(image)
        else:
            raise TypeError(f"expected {EXPECTED}, got {type(image).__name__}")
        self.height = self.packed.shape[0]

    def _from_array(self, image: np.ndarray, width: Optional[int], for_writing: bool) -> None:
        if image.dtype == np.uint8:
            self.kind = "packed"
        elif image.dtype == np.bool_:
            self.kind = "bool"
        else:
            raise TypeError(f"expected {EXPECTED}, got a numpy array of {image.dtype}")
        if image.ndim != 2:
            raise ValueError(f"expected a 2-D array (rows, columns), got {image.ndim} dimensions")
        if for_writing and not image.flags.writeable:
            raise ValueError("the array is read-only; the correction works in place")
        if self.kind == "bool":
            if width is not None:
                raise TypeError("width= applies to packed uint8 arrays only; a bool array has a pixel per column")
            self.width = image.shape[1]
            self.packed = np.packbits(image, axis=1)
            return
        columns = image.shape[1]
        self.width = 8 * columns if width is None else _integer(width, "width")
        if not 0 <= self.width <= 8 * columns:
            raise ValueError(f"width {self.width} does not fit rows of {columns} bytes "
                             f"(at most {8 * columns} pixels)")
        if columns > 1 and image.strides[1] != 1:
            raise ValueError("the bytes of a row must be adjacent (a column stride of 1); "
                             f"this array's is {image.strides[1]}")
        self.packed = image

    def _from_pillow(self, image: Any) -> None:
        width, height = image.size
        self.width = width
        if image.mode == "1":
            self.kind = "pillow-1"
            data = image.tobytes("raw", "1;I")  # a set bit for black
            self.packed = np.frombuffer(data, np.uint8).reshape(height, (width + 7) // 8).copy()
            return
        if image.mode not in ("L", "P"):
            raise ValueError(f"a Pillow image in mode {image.mode!r}; expected mode '1', or 'L'/'P' "
                             "holding exactly two colours (binarise it first)")
        values = np.asarray(image)
        counts = np.bincount(values.ravel(), minlength=256)
        used = np.flatnonzero(counts)
        if len(used) != 2:
            raise ValueError(f"a mode {image.mode!r} image holding {len(used)} colours; expected exactly two "
                             "(the darker is ink; binarise it first)")
        if image.mode == "L":
            lightness = [int(v) for v in used]
        else:
            palette = image.getpalette() or []
            lightness = []
            for index in used:
                rgb = palette[3 * index:3 * index + 3]
                if len(rgb) != 3:
                    raise ValueError(f"palette index {index} is used but not in the palette")
                lightness.append(sum(w * c for w, c in zip(_LUMA, rgb)))
            if lightness[0] == lightness[1]:
                raise ValueError("the two palette colours are equally light; cannot tell ink from background")
        dark = 0 if lightness[0] < lightness[1] else 1
        self.kind = "pillow-" + image.mode
        self.ink_value = int(used[dark])
        self.background_value = int(used[1 - dark])
        self.packed = np.packbits(values == self.ink_value, axis=1)

    def record(self, regions: Optional[np.ndarray], skip_analysis: bool = False) -> "Record":
        """A PageImage over the packed rows (``regions`` None: the whole image);
        keep it alive for the call."""
        return Record(self.packed, self.width, regions, skip_analysis)

    def result(self) -> Any:
        """The corrected image in the caller's form (after PreProcess)."""
        if self.kind == "packed":
            return self.source
        if self.kind == "bool":
            self.source[...] = np.unpackbits(self.packed, axis=1, count=self.width).view(np.bool_)
            return self.source
        from PIL import Image

        size = (self.width, self.height)
        if self.kind == "pillow-1":
            out = Image.frombytes("1", size, self.packed.tobytes(), "raw", "1;I")
        else:
            ink = np.unpackbits(self.packed, axis=1, count=self.width).view(np.bool_)
            pixels = np.where(ink, np.uint8(self.ink_value), np.uint8(self.background_value))
            out = Image.fromarray(pixels, mode="L")
            if self.kind == "pillow-P":  # the same indices into the same palette
                out = Image.frombytes("P", size, pixels.tobytes())
                out.putpalette(self.source.getpalette())
        out.info = dict(self.source.info)
        return out


class Record:
    """The PageImage record, its row table and its region list, kept together
    for the length of a call."""

    def __init__(self, packed: np.ndarray, width: int, regions: Optional[np.ndarray], skip_analysis: bool) -> None:
        height = packed.shape[0]
        base = packed.__array_interface__["data"][0]
        stride = packed.strides[0]
        # Row y starts stride * y bytes after row 0, also for views, slices
        # and reversed rows.
        if height and stride:
            self.rows = np.arange(base, base + height * stride, stride, dtype=np.intp)
        else:
            self.rows = np.full(max(height, 1), base, dtype=np.intp)
        self.page = _native.PageImage()
        self.page.rows = self.rows.__array_interface__["data"][0]
        if regions is None:
            self.regions: Any = _native.Region(0, 0, width, height)
            self.page.regionCount = 1
            self.page.regions = ctypes.addressof(self.regions)
        else:
            self.regions = regions if len(regions) else np.zeros((1, 4), np.int32)  # a valid pointer
            self.page.regionCount = len(regions)
            self.page.regions = self.regions.__array_interface__["data"][0]
        self.page.skipAnalysis = 1 if skip_analysis else 0
        self.keep = packed

    def pointer(self) -> Any:
        return ctypes.byref(self.page)


def _integer(value: Any, what: str) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be an integer, got {type(value).__name__}")
    return int(value)


_INT32 = (-(1 << 31), (1 << 31) - 1)


def regions_for(page: Page, regions: Any) -> Optional[np.ndarray]:
    """The (N, 4) int32 region list, every region checked against the image;
    None for the whole image.

    A region with a negative coordinate passes through unchecked: the
    library measures it as empty and leaves it alone.
    """
    if regions is None:
        return None
    if isinstance(regions, np.ndarray):
        table = regions
    else:
        try:
            listed = list(regions)
        except TypeError:
            raise TypeError("regions must be None, a sequence of (left, top, right, bottom) "
                            f"or an (N, 4) integer array, not {type(regions).__name__}") from None
        table = np.array([[_integer(c, "a region coordinate") for c in _region_tuple(r)] for r in listed],
                         dtype=np.int64).reshape(-1, 4)
    if not (np.issubdtype(table.dtype, np.integer) and table.dtype != np.bool_):
        raise TypeError(f"a region array must hold integers, not {table.dtype}")
    if table.ndim != 2 or table.shape[1] != 4:
        raise ValueError(f"a region array must have the shape (N, 4), not {table.shape}")
    table = table.astype(np.int64)
    for index, (left, top, right, bottom) in enumerate(table.tolist()):
        name = f"region {index} ({left}, {top}, {right}, {bottom})"
        if min(left, top, right, bottom) < _INT32[0] or max(left, top, right, bottom) > _INT32[1]:
            raise ValueError(f"{name}: coordinates must fit a 32-bit integer")
        if min(left, top, right, bottom) < 0:
            continue
        if not (left <= right <= page.width and top <= bottom <= page.height):
            raise ValueError(f"{name} is not inside the {page.width} x {page.height} image "
                             "(0 <= left <= right <= width, 0 <= top <= bottom <= height)")
    return np.ascontiguousarray(table, dtype=np.int32)


def _region_tuple(region: Any) -> tuple:
    try:
        values = tuple(region)
    except TypeError:
        raise TypeError(f"a region must be (left, top, right, bottom), got {region!r}") from None
    if len(values) != 4:
        raise TypeError(f"a region must be (left, top, right, bottom), got {region!r}")
    return values

"""The ctypes declarations of include/kvpre32.h, made once, and the copy of
the shared library and of kvpre that the package carries.

ctypes.CDLL releases the interpreter lock for the length of every foreign
call, so other Python threads run while the library works.
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path

NATIVE_DIR = Path(__file__).resolve().parent / "_native"


class Region(ctypes.Structure):
    """``Region``: columns left .. right - 1, rows top .. bottom - 1."""

    _fields_ = [
        ("left", ctypes.c_int32),
        ("top", ctypes.c_int32),
        ("right", ctypes.c_int32),
        ("bottom", ctypes.c_int32),
    ]


class PageImage(ctypes.Structure):
    """``PageImage``, field for field; the host fields are never read.

    The two pointers are declared as void pointers (same size and place) so
    that a call can set them from numpy's addresses without building ctypes
    pointer objects, which costs more than the call on a small page.
    """

    _fields_ = [
        ("hostField0", ctypes.c_uint32),
        ("hostField1", ctypes.c_uint32),
        ("rows", ctypes.c_void_p),  # uint8_t **: rows[y] is the address of pixel row y
        ("regionCount", ctypes.c_int32),
        ("regions", ctypes.c_void_p),  # Region *
        ("hostField2", ctypes.c_uint32),
        ("skipAnalysis", ctypes.c_uint32),
    ]


# The record's fixed layout: 40 bytes on a 64-bit target, 28 on a 32-bit one.
assert ctypes.sizeof(Region) == 16
assert ctypes.sizeof(PageImage) == (40 if ctypes.sizeof(ctypes.c_void_p) == 8 else 28)


def library_path() -> Path:
    """The shared library in use: KVPRE32_LIBRARY if set, else the package's own copy."""
    given = os.environ.get("KVPRE32_LIBRARY")
    return Path(given) if given else NATIVE_DIR / "libKVPRE32.so"


def kvpre_path() -> Path:
    """The kvpre executable built with the package's library."""
    return NATIVE_DIR / "kvpre"


def _load() -> ctypes.CDLL:
    library = ctypes.CDLL(str(library_path()))
    for name in ("ImageType", "PreProcess"):
        function = getattr(library, name)
        function.restype = ctypes.c_int32
    library.ImageType.argtypes = [ctypes.POINTER(PageImage)]
    library.PreProcess.argtypes = [ctypes.POINTER(PageImage), ctypes.c_int32]
    return library


lib = _load()

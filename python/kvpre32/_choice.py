"""Where the correction of a page is chosen, for correct(), decide() and
the ocrmypdf plugin's ``--kvpre-class auto``: the one place that binds
libkvpre_policy.so (tools/policy/kvpre_policy.h).

``policy="library"`` is the library's own behaviour, through libKVPRE32
exactly as before the policy existed: ImageType's class, corrected by
PreProcess. ``policy="auto"`` asks KvprePolicyDecide, the implementation
kvpre uses too, and applies its answer with KvprePolicyApply; with an
unknown resolution that answer is the library's behaviour, so correct()
then calls libKVPRE32 directly, as for "library".
"""

from __future__ import annotations

import ctypes
import math
import numbers
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Optional, Tuple

import numpy as np

from . import _native
from ._image import Page
from ._measure import correct_in_place, measure
from ._types import StrokeClass

POLICIES = ("auto", "library")

# KvpreAction* of kvpre_policy.h, and the names decide() gives them.
_NOTHING, _CLASS, _SPECKS, _CLASS_TWICE = 0, 1, 2, 3
_ACTIONS = {_NOTHING: "nothing", _CLASS: "class", _SPECKS: "specks", _CLASS_TWICE: "class_twice"}


class _Decision(ctypes.Structure):
    """``KvprePolicyDecision``, field for field."""

    _fields_ = [
        ("libraryClass", ctypes.c_int32),
        ("measuredClass", ctypes.c_int32),
        ("action", ctypes.c_int32),
        ("applyClass", ctypes.c_int32),
        ("speckRadius", ctypes.c_int32),
        ("speckShare", ctypes.c_int32),
    ]


def policy_library_path() -> Path:
    """The policy library in use: KVPRE32_POLICY_LIBRARY if set, else the package's own copy."""
    given = os.environ.get("KVPRE32_POLICY_LIBRARY")
    return Path(given) if given else _native.NATIVE_DIR / "libkvpre_policy.so"


_policy_lib: Optional[ctypes.CDLL] = None


def _policy() -> ctypes.CDLL:
    # Loaded on first use: policy="library" needs libKVPRE32 only.
    global _policy_lib
    if _policy_lib is None:
        library = ctypes.CDLL(str(policy_library_path()))
        library.KvprePolicyDecide.argtypes = [ctypes.POINTER(_native.PageImage), ctypes.c_double,
                                              ctypes.c_double, ctypes.c_char_p, ctypes.POINTER(_Decision)]
        library.KvprePolicyDecide.restype = ctypes.c_int32
        library.KvprePolicyApply.argtypes = [ctypes.POINTER(_native.PageImage), ctypes.POINTER(_Decision)]
        library.KvprePolicyApply.restype = ctypes.c_int32
        _policy_lib = library
    return _policy_lib


@dataclass(frozen=True)
class Decision:
    """What the policy chose for a page (see decide()).

    ``action`` is "class" (PreProcess with ``apply_class``), "class_twice"
    (PreProcess with ``apply_class``, then again on its result), "specks"
    (the speck filter alone, radius ``speck_radius``) or "nothing".
    ``measured_class`` and ``speck_share`` (per mille of the ink in specks)
    come from the page resampled to 300 dpi, None when it was not measured
    (policy "library" or an unknown resolution). ``dpi`` is the resolution
    the choice was made for, None when unknown.
    """

    policy: str
    dpi: Optional[Tuple[float, float]]
    library_class: StrokeClass
    measured_class: Optional[StrokeClass]
    action: str
    apply_class: Optional[StrokeClass]
    speck_radius: Optional[int]
    speck_share: Optional[int]


def check_policy(policy: Any) -> str:
    """``policy`` itself when it is "auto" or "library"."""
    if not isinstance(policy, str):
        raise TypeError(f"policy must be 'auto' or 'library', not {type(policy).__name__}")
    if policy not in POLICIES:
        raise ValueError(f"unknown policy {policy!r}; expected 'auto' or 'library'")
    return policy


def _dpi_value(value: Any) -> float:
    # numbers.Real takes the rationals Pillow reads from a TIFF too.
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"a resolution must be a number of dots per inch, got {type(value).__name__}")
    number = float(value)
    if not math.isfinite(number) or number < 0:
        raise ValueError(f"a resolution must be a finite number of dots per inch, 0 or more, not {value!r}")
    return number


def _snapped(value: float) -> float:
    # A PNG stores pixels per metre: Pillow reads 200 dpi back as 199.9996.
    # kvpre snaps such values to whole dpi; so does the package, to choose
    # as kvpre does for the same file.
    whole = round(value)
    return float(whole) if abs(value - whole) < 0.05 else value


def resolution(page: Page, dpi: Any) -> Optional[Tuple[float, float]]:
    """The page's resolution, ``(x, y)`` dots per inch, None when unknown.

    ``dpi`` (a number, or an (x, y) pair) wins, as given; otherwise a Pillow
    image's ``info["dpi"]``, within 0.05 of whole dpi snapped to it as kvpre
    reads a PNG; a numpy array without ``dpi`` has none. 0 in either
    direction is unknown, as for the policy library.
    """
    given = dpi
    from_info = given is None
    if from_info:
        if not page.kind.startswith("pillow-"):
            return None
        given = page.source.info.get("dpi")
        if given is None:
            return None
    if isinstance(given, (tuple, list)):
        if len(given) != 2:
            raise ValueError(f"a resolution pair is (x, y), got {len(given)} values")
        x, y = _dpi_value(given[0]), _dpi_value(given[1])
    else:
        x = y = _dpi_value(given)
    if from_info:
        x, y = _snapped(x), _snapped(y)
    return (x, y) if x > 0 and y > 0 else None


def _decide_native(page: Page, regions: Optional[np.ndarray], dpi: Optional[Tuple[float, float]],
                   policy: str) -> _Decision:
    record = page.record(regions)
    decision = _Decision()
    x, y = dpi if dpi is not None else (0.0, 0.0)
    if _policy().KvprePolicyDecide(record.pointer(), x, y, policy.encode(), ctypes.byref(decision)) != 1:
        # The page and policy were checked before; what is left is memory.
        raise MemoryError("the policy could not obtain memory for the page's copy at 300 dpi")
    return decision


def decide_page(page: Page, regions: Optional[np.ndarray], dpi: Optional[Tuple[float, float]],
                policy: str) -> Decision:
    """The policy's decision for ``page``; reads only."""
    native = _decide_native(page, regions, dpi, policy)
    measured = native.measuredClass
    return Decision(
        policy=policy,
        dpi=dpi,
        library_class=StrokeClass(native.libraryClass),
        measured_class=StrokeClass(measured) if measured >= 0 else None,
        action=_ACTIONS[native.action],
        apply_class=StrokeClass(native.applyClass) if native.action in (_CLASS, _CLASS_TWICE) else None,
        speck_radius=native.speckRadius if native.action == _SPECKS else None,
        speck_share=native.speckShare if native.speckShare >= 0 else None,
    )


def correct_page(page: Page, regions: Optional[np.ndarray], dpi: Optional[Tuple[float, float]],
                 policy: str) -> StrokeClass:
    """Corrects ``page``'s packed rows as ``policy`` chooses; answers the library's class.

    MemoryError as correct_in_place() (the regions before the failing one
    corrected).
    """
    if policy == "library" or dpi is None:
        # An unknown resolution is the library's behaviour under any policy
        # (the policy library answers the same): the library's own calls.
        chosen = measure(page, regions)
        correct_in_place(page, regions, chosen)
        return chosen
    decision = _decide_native(page, regions, dpi, policy)
    if decision.action != _NOTHING:
        record = page.record(regions)
        if _policy().KvprePolicyApply(record.pointer(), ctypes.byref(decision)) != 1:
            raise MemoryError("the correction could not obtain its scratch memory: the regions before the "
                              "failing one are corrected, that one and all later ones are as they were")
    return StrokeClass(decision.libraryClass)

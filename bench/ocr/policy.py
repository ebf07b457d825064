"""The correction policy from libkvpre_policy.so, through ctypes, on numpy pages."""

from __future__ import annotations

import ctypes
import dataclasses

import numpy as np


class Region(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32),
                ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


class PageImage(ctypes.Structure):
    _fields_ = [("hostField0", ctypes.c_uint32), ("hostField1", ctypes.c_uint32),
                ("rows", ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8))),
                ("regionCount", ctypes.c_int32), ("regions", ctypes.POINTER(Region)),
                ("hostField2", ctypes.c_uint32), ("skipAnalysis", ctypes.c_uint32)]


class Decision(ctypes.Structure):
    _fields_ = [("libraryClass", ctypes.c_int32), ("measuredClass", ctypes.c_int32),
                ("action", ctypes.c_int32), ("applyClass", ctypes.c_int32),
                ("speckRadius", ctypes.c_int32), ("speckShare", ctypes.c_int32)]


NOTHING, CLASS, SPECKS, CLASS_TWICE = 0, 1, 2, 3


@dataclasses.dataclass(frozen=True)
class Action:
    """A correction: nothing, a class for PreProcess (once, or twice: the
    second time on the result of the first), or the speck filter alone."""

    kind: int
    value: int = 0
    times: int = 1

    @property
    def label(self) -> str:
        base = {NOTHING: "raw", CLASS: f"class{self.value}", SPECKS: f"speck{self.value}"}[self.kind]
        return base if self.times == 1 else f"{base}x{self.times}"


# Every correction the rules may choose from.
CANDIDATES = (Action(NOTHING), Action(CLASS, 0), Action(CLASS, 1), Action(CLASS, 3), Action(CLASS, 4),
              Action(SPECKS, 1), Action(SPECKS, 2), Action(SPECKS, 3), Action(CLASS, 1, 2), Action(CLASS, 0, 2))


class Policy:
    """libkvpre_policy.so: KvprePolicyDecide and KvprePolicyApply."""

    def __init__(self, path: str) -> None:
        self.lib = ctypes.CDLL(path)
        self.lib.KvprePolicyDecide.argtypes = [ctypes.POINTER(PageImage), ctypes.c_double, ctypes.c_double,
                                               ctypes.c_char_p, ctypes.POINTER(Decision)]
        self.lib.KvprePolicyDecide.restype = ctypes.c_int32
        self.lib.KvprePolicyApply.argtypes = [ctypes.POINTER(PageImage), ctypes.POINTER(Decision)]
        self.lib.KvprePolicyApply.restype = ctypes.c_int32

    @staticmethod
    def _record(packed: np.ndarray, width: int):
        h, stride = packed.shape
        base = packed.ctypes.data
        rows = (ctypes.POINTER(ctypes.c_uint8) * h)(
            *[ctypes.cast(base + y * stride, ctypes.POINTER(ctypes.c_uint8)) for y in range(h)])
        region = Region(0, 0, width, h)
        page = PageImage(0, 0, rows, 1, ctypes.pointer(region), 0, 0)
        return page, rows, region

    def decide(self, ink: np.ndarray, xdpi: float, ydpi: float, policy: str) -> Decision:
        """The policy's decision for a bilevel page (True is ink)."""
        packed = np.ascontiguousarray(np.packbits(ink, axis=1))
        page, _rows, _region = self._record(packed, ink.shape[1])
        decision = Decision()
        if self.lib.KvprePolicyDecide(ctypes.byref(page), xdpi, ydpi, policy.encode(),
                                      ctypes.byref(decision)) != 1:
            raise RuntimeError("KvprePolicyDecide failed")
        return decision

    def apply(self, ink: np.ndarray, action: Action) -> np.ndarray:
        """A corrected copy of the page."""
        packed = np.ascontiguousarray(np.packbits(ink, axis=1))
        page, _rows, _region = self._record(packed, ink.shape[1])
        kind = CLASS_TWICE if action.kind == CLASS and action.times == 2 else action.kind
        decision = Decision(-1, -1, kind, action.value if action.kind == CLASS else -1,
                            action.value if action.kind == SPECKS else 0, -1)
        if self.lib.KvprePolicyApply(ctypes.byref(page), ctypes.byref(decision)) != 1:
            raise RuntimeError("KvprePolicyApply failed")
        return np.unpackbits(packed, axis=1)[:, :ink.shape[1]].astype(bool)


def action_of(decision: Decision) -> Action:
    """The correction a decision stands for."""
    if decision.action == CLASS:
        return Action(NOTHING) if decision.applyClass == 2 else Action(CLASS, decision.applyClass)
    if decision.action == CLASS_TWICE:
        return Action(NOTHING) if decision.applyClass == 2 else Action(CLASS, decision.applyClass, 2)
    if decision.action == SPECKS:
        return Action(SPECKS, decision.speckRadius)
    return Action(NOTHING)

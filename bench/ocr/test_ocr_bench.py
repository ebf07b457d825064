"""Tests of the OCR benchmark's own parts: the error rates, the seeded pages,
and the policy through ctypes. Run: python3 -m pytest bench/ocr (with
KVPRE_POLICY_LIBRARY naming libkvpre_policy.so for the policy tests)."""

from __future__ import annotations

import os
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ocr_bench  # noqa: E402
import pages  # noqa: E402
import policy as pol  # noqa: E402


@pytest.mark.parametrize("a, b, expected", [
    ("", "", 0), ("abc", "", 3), ("", "ab", 2), ("kitten", "sitting", 3), ("flaw", "lawn", 2),
    ("abc", "abc", 0), ("abcdef", "azced", 3), (["the", "cat"], ["the", "hat", "sat"], 2),
])
def test_distance_is_levenshtein(a, b, expected) -> None:
    assert ocr_bench.distance(a, b) == expected
    assert ocr_bench.distance(b, a) == expected


def test_scores_ignore_layout_whitespace_only() -> None:
    assert ocr_bench.scores("one two\nthree", "  one   two three\n\n") == (0.0, 0.0)
    cer, wer = ocr_bench.scores("one two", "one twa")
    assert cer == pytest.approx(1 / 7)
    assert wer == pytest.approx(1 / 2)
    # Reading nothing at all is an error rate of one, not a division by zero.
    assert ocr_bench.scores("abc", "") == (1.0, 1.0)


def test_pages_are_seeded() -> None:
    a, b = pages.page_recipes(5, 1), pages.page_recipes(5, 1)
    assert a == b
    assert a != pages.page_recipes(6, 1)
    assert len(a) == len(pages.RESOLUTIONS) * len(pages.DEGRADATIONS)
    recipe = a[0]
    ink = np.zeros((60, 80), dtype=np.float32)
    ink[20:40, 10:70] = 1.0
    for degradation in pages.DEGRADATIONS:
        one = pages.degrade(dataclass_replace(recipe, degradation), ink)
        two = pages.degrade(dataclass_replace(recipe, degradation), ink)
        assert np.array_equal(one, two), degradation


def dataclass_replace(recipe: pages.PageRecipe, degradation: str) -> pages.PageRecipe:
    import dataclasses
    return dataclasses.replace(recipe, degradation=degradation)


def test_degradations_go_the_way_they_are_named() -> None:
    recipe = dataclass_replace(pages.page_recipes(5, 1)[0], "clean")
    ink = np.zeros((200, 300), dtype=np.float32)
    ink[50:150, 40:60] = 1.0   # a bar 20 pixels wide
    clean = pages.degrade(recipe, ink).sum()
    assert pages.degrade(dataclass_replace(recipe, "thin-broken"), ink).sum() < clean
    assert pages.degrade(dataclass_replace(recipe, "bold-bled"), ink).sum() > clean
    specked = pages.degrade(dataclass_replace(recipe, "specks"), ink)
    assert specked[:, 100:].any() and not pages.degrade(recipe, ink)[:, 100:].any()


LIBRARY = os.environ.get("KVPRE_POLICY_LIBRARY", "")
needs_library = pytest.mark.skipif(not os.path.isfile(LIBRARY), reason="KVPRE_POLICY_LIBRARY not set")


@needs_library
def test_policy_through_ctypes() -> None:
    policy = pol.Policy(LIBRARY)
    rng = np.random.default_rng(3)
    page = np.zeros((120, 200), dtype=bool)
    for x in range(10, 190, 12):
        page[20:100, x:x + 2] = True
    page |= rng.random(page.shape) < 0.01
    library = policy.decide(page, 300, 300, "library")
    assert library.measuredClass == -1 and library.speckShare == -1
    assert (library.action, library.applyClass) == (pol.CLASS, library.libraryClass)
    unknown = policy.decide(page, 0, 0, "auto")
    assert (unknown.action, unknown.applyClass, unknown.measuredClass) == (pol.CLASS, library.libraryClass, -1)
    auto = policy.decide(page, 300, 300, "auto")
    assert auto.measuredClass == library.libraryClass and auto.speckShare > 0
    with pytest.raises(RuntimeError):
        policy.decide(page, 300, 300, "fastest")
    # The speck filter alone removes the scattered pixels and keeps the bars.
    cleaned = policy.apply(page, pol.Action(pol.SPECKS, 1))
    assert cleaned.sum() < page.sum()
    assert cleaned[30:90, 34:36].all()
    assert np.array_equal(policy.apply(page, pol.Action(pol.NOTHING)), page)
    # A class twice is the class on the result of the class.
    once = policy.apply(page, pol.Action(pol.CLASS, 1))
    twice = policy.apply(page, pol.Action(pol.CLASS, 1, 2))
    assert np.array_equal(twice, policy.apply(once, pol.Action(pol.CLASS, 1)))
    assert twice.sum() > once.sum()
    assert pol.Action(pol.CLASS, 1, 2).label == "class1x2"

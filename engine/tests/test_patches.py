"""A new text from its parent's and the patch, and the patches that must be refused so that
the blob decides instead."""

from __future__ import annotations

import pytest

from tessaly_engine.history import Hunk
from tessaly_engine.patches import apply_patch

OLD = ["one", "two", "three", "four", "five", "six"]


def _hunk(old_start: int, old_count: int, *lines: str) -> Hunk:
    return Hunk(old_start, old_count, 0, 0, [line.encode() for line in lines])


def test_a_patch_gives_the_new_text_and_its_change_in_size():
    hunks = [
        _hunk(0, 0, "+zero\n"),  # an insertion before the first line
        _hunk(2, 2, " two\n", "-three\n", "+THREE\n", "+3\n"),
        _hunk(6, 1, "-six\n"),
    ]
    new, delta = apply_patch(OLD, hunks) or (None, None)
    assert new == ["zero", "one", "two", "THREE", "3", "four", "five"]
    assert delta == len("zero") + len("THREE") + len("3") - len("three") - len("six") + 3 - 2


def test_a_last_line_without_a_line_end_keeps_its_carriage_return():
    hunks = [_hunk(6, 1, "-six\n", "+six\r", "\\ No newline at end of file\n")]
    new, _delta = apply_patch(OLD, hunks) or (None, None)
    assert new == OLD[:-1] + ["six\r"]


@pytest.mark.parametrize(
    "hunks",
    [
        [_hunk(2, 1, "-TWO\n", "+2\n")],  # the old line is not the parent's
        [_hunk(2, 2, " two\n", "-three\n"), _hunk(2, 1, "-two\n")],  # hunks overlap
        [_hunk(8, 1, "-eight\n")],  # past the end of the old text
        [_hunk(6, 2, " six\n", "-seven\n")],  # runs past the end of the old text
    ],
    ids=["wrong line", "overlap", "start past the end", "run past the end"],
)
def test_a_patch_that_does_not_fit_the_parents_text_is_refused(hunks):
    assert apply_patch(OLD, hunks) is None

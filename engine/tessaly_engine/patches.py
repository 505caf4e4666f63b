"""Patches and edit lists: how one version of a text becomes the next."""

from __future__ import annotations

import difflib
from itertools import groupby
from operator import itemgetter
from typing import Iterator, Sequence

from .history import Hunk
from .texts import decode

# Above this many lines the text matcher may ignore very common lines (braces, blank lines)
# as anchors, which keeps it from going quadratic; the edits stay correct, if less tight.
_EXACT_MATCH_LINES = 4000


# What a run of `patch_runs` holds: patch lines of one tag, or old lines the patch keeps.
CONTEXT, DELETED, ADDED, NO_LINE_END = ord(" "), ord("-"), ord("+"), ord("\\")
SAME = -1
_TAG = itemgetter(0)


def patch_runs(
    hunks: list[Hunk], old_count: int
) -> Iterator[tuple[int, int, int, int, Sequence[bytes]]]:
    """A patch read in order as runs of lines of one kind, (kind, at, to, count, lines):
    `count` lines that begin at the 0-based positions `at` in the old text and `to` in the new.

    Before each hunk and after the last comes the stretch of old lines the patch leaves as
    they are, (SAME, at, to, count, ()), the last one ending at `old_count` (a count below 0
    where hunks overlap, which only a patch read wrong does). Then the hunk's lines, a run
    per tag (CONTEXT, DELETED, ADDED, NO_LINE_END): deleted lines stand before the new line
    `to`, added ones before the old line `at`."""
    old = new = 0
    for h in hunks:
        start = h.old_start - 1 if h.old_count > 0 else h.old_start
        yield SAME, old, new, start - old, ()
        new += start - old
        old = start
        for tag, group in groupby(h.lines, _TAG):
            lines = list(group)
            yield tag, old, new, len(lines), lines
            if tag == CONTEXT:
                old += len(lines)
                new += len(lines)
            elif tag == DELETED:
                old += len(lines)
            elif tag == ADDED:
                new += len(lines)
    yield SAME, old, new, old_count - old, ()


def patch_text(line: bytes) -> str:
    body = line[1:]
    if body.endswith(b"\r\n"):
        body = body[:-2]
    elif body.endswith(b"\n"):
        body = body[:-1]
    return decode(body)


def apply_patch(old: list[str], hunks: list[Hunk]) -> tuple[list[str], int] | None:
    """The new text from the old one and the patch, with the change in size in bytes; None
    when the patch does not fit the old text (then the blob decides)."""
    out: list[str] = []
    delta = 0
    start = 0  # where the hunk being read starts in the old text
    prev = b""  # the patch line before, within the hunk
    for tag, at, _to, count, lines in patch_runs(hunks, len(old)):
        if tag == SAME:
            if count < 0 or at + count > len(old):
                return None
            out.extend(old[at : at + count])
            start, prev = at + count, b""
            continue
        if tag == ADDED:
            out.extend(map(patch_text, lines))
            delta += sum(map(len, lines)) - count
        elif tag == NO_LINE_END:
            if prev[:1] == b"+":
                # The file's last line has no line end, so a "\r" on it is its own.
                out[-1] = decode(prev[1:-1] if prev.endswith(b"\n") else prev[1:])
        elif tag == CONTEXT or tag == DELETED:
            # The old text is the blob the diff starts from: one line of each hunk is
            # compared, as a check that the diff is read right, not every line.
            if at + count > len(old) or (at == start and old[at] != patch_text(lines[0])):
                return None
            if tag == CONTEXT:
                out.extend(old[at : at + count])
            else:
                delta -= sum(map(len, lines)) - count
        prev = lines[-1]
    return out, delta


def edit_fits(prev: list[str], edit: list[tuple[int, int, list[str]]], new: list[str]) -> bool:
    """Whether applying `edit` to `prev` gives `new`, compared around the edited spots only."""
    pos = shift = 0
    for start, end, repl in edit:
        if start < pos or end > len(prev) or prev[pos:start] != new[pos + shift : start + shift]:
            return False
        if new[start + shift : start + shift + len(repl)] != repl:
            return False
        shift += len(repl) - (end - start)
        pos = end
    return len(prev) + shift == len(new) and prev[pos:] == new[pos + shift :]


def line_matcher(a: list, b: list) -> difflib.SequenceMatcher:
    return difflib.SequenceMatcher(None, a, b, autojunk=len(a) + len(b) > _EXACT_MATCH_LINES)


def diff_edit(prev: list[str], new: list[str]) -> list[tuple[int, int, list[str]]]:
    """An edit list turning `prev` into `new`, from a line diff of the two texts."""
    head = 0
    limit = min(len(prev), len(new))
    while head < limit and prev[head] == new[head]:
        head += 1
    tail = 0
    while tail < limit - head and prev[-1 - tail] == new[-1 - tail]:
        tail += 1
    a = prev[head : len(prev) - tail]
    b = new[head : len(new) - tail]
    out = []
    for tag, i1, i2, j1, j2 in line_matcher(a, b).get_opcodes():
        if tag != "equal":
            out.append((head + i1, head + i2, b[j1:j2]))
    return out

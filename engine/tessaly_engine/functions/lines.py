"""Line numbers of the tokens a changed text kept from the text before, put right lazily.

A kept token still carries the lines it was scanned on; `Shifts` says, per run of tokens,
how many lines to add to them. Rebuilding every kept token whenever lines were added or
removed above it would cost a pass over the whole file per version: only the tokens a
reader is about to read are rebuilt (`settle`), and all of them once the runs grow many.
"""

from __future__ import annotations

from bisect import bisect_left, bisect_right
from itertools import repeat
from operator import itemgetter
from typing import NamedTuple

from .lexer import Token


class Shifts(NamedTuple):
    """Runs of tokens: the first token of each, ascending from 0, and the lines to add to
    the line numbers its tokens carry."""

    at: list[int]
    by: list[int]


def unshifted() -> Shifts:
    return Shifts([0], [0])


def shifted(tokens: list[Token], lines: int) -> list[Token]:
    """The tokens `lines` lines further down, built without a Python step per token."""
    kinds, texts, firsts, lasts = (map(itemgetter(k), tokens) for k in range(4))
    moved = zip(kinds, texts, map(lines.__add__, firsts), map(lines.__add__, lasts))
    return list(map(tuple.__new__, repeat(Token), moved))  # type: ignore[arg-type]


def add_run(shifts: Shifts, start: int, by: int) -> None:
    """Let the tokens from `start` on, appended after the last run, take `by` lines more."""
    at, lines = shifts
    if at and at[-1] >= start:  # the last run would be empty
        del at[-1], lines[-1]
    if not lines or lines[-1] != by:
        at.append(start)
        lines.append(by)


def finish(shifts: Shifts, n: int) -> Shifts:
    """The runs of n tokens, without empty ones at the end."""
    at, by = shifts
    while len(at) > 1 and at[-1] >= n:
        del at[-1], by[-1]
    return shifts if at else unshifted()


def add_kept(shifts: Shifts, old: Shifts, lo: int, hi: int, start: int, by: int) -> None:
    """Append the runs of the old tokens lo to hi - 1, now at `start` and `by` lines
    further down."""
    k = bisect_right(old.at, lo) - 1
    add_run(shifts, start, old.by[k] + by)
    k += 1
    while k < len(old.at) and old.at[k] < hi:
        add_run(shifts, old.at[k] - lo + start, old.by[k] + by)
        k += 1


def line_of(tokens: list[Token], shifts: Shifts, i: int) -> int:
    """Token i's first line."""
    return tokens[i][2] + shifts.by[bisect_right(shifts.at, i) - 1]


_line = itemgetter(2)


def first_from_line(tokens: list[Token], shifts: Shifts, line: int) -> int:
    """The index of the first token on or after `line`."""
    at, by = shifts
    if len(at) == 1:
        return bisect_left(tokens, line - by[0], key=_line)
    # The last run whose first token lies before the line holds the token looked for, or
    # the token looked for begins the next run.
    k = bisect_left(range(len(at)), line, key=lambda k: tokens[at[k]][2] + by[k]) - 1
    if k < 0:
        return 0
    end = at[k + 1] if k + 1 < len(at) else len(tokens)
    return bisect_left(tokens, line - by[k], at[k], end, key=_line)


def settle(tokens: list[Token], shifts: Shifts, lo: int, hi: int) -> None:
    """Rebuild tokens lo to hi - 1 with their lines, in place."""
    at, by = shifts
    lo, hi = max(lo, 0), min(hi, len(tokens))
    if lo >= hi:
        return
    first = bisect_right(at, lo) - 1
    end = bisect_left(at, hi)
    for k in range(first, end):
        if by[k]:
            a = max(at[k], lo)
            b = min(at[k + 1] if k + 1 < len(at) else hi, hi)
            tokens[a:b] = shifted(tokens[a:b], by[k])
    runs_at = [at[first]] if at[first] < lo else []
    runs_by = [by[first]] if at[first] < lo else []
    runs_at.append(lo)
    runs_by.append(0)
    if hi < len(tokens) and (end == len(at) or at[end] > hi):
        runs_at.append(hi)
        runs_by.append(by[end - 1])
    at[first:end] = runs_at
    by[first:end] = runs_by
    _merge(shifts, max(0, first - 1), first + len(runs_at) + 1)


def _merge(shifts: Shifts, lo: int, hi: int) -> None:
    """Join neighbouring runs from index lo to hi that add the same."""
    at, by = shifts
    k = max(lo, 1)
    while k < min(hi, len(at)):
        if by[k] == by[k - 1]:
            del at[k], by[k]
            hi -= 1
        else:
            k += 1


def settle_all(tokens: list[Token], shifts: Shifts) -> None:
    settle(tokens, shifts, 0, len(tokens))

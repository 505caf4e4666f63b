"""Where a changed text's tokens differ from the version before's, for the readers that
read a text in one pass from its start (Python, Ruby) and go on from a state they saved.

Such a reader saves its state every so many tokens. A changed version is read from the
last state saved before its first changed token; once past its last change, at each state
the old read saved there, it compares its own with the old one, the old's lines moved as
the tokens that gave them moved, and where they agree the rest of the old read is taken
over, its lines moved the same way."""

from __future__ import annotations

from bisect import bisect_left, bisect_right
from typing import Any, Callable, NamedTuple, Sequence

from .lexer import Token
from .lines import Shifts
from .walker import Function, Kept


# Beyond every line and token.
FAR = 1 << 62


class Part(NamedTuple):
    """`length` tokens from `old` (old numbering) kept at `new`, `lines` lines further down;
    the old ones stand on lines `first_line` to `last_line`."""

    new: int
    old: int
    length: int
    lines: int
    first_line: int
    last_line: int


class Change(NamedTuple):
    """The first `same` tokens are the old ones (their lines end by line `same_line`);
    `parts` are the stretches kept after them, in order; when `tail` >= 0 the last one
    runs to the end of both versions from `tail` (`old_tail` in the old numbering)."""

    same: int
    same_line: int
    tail: int
    old_tail: int
    parts: tuple[Part, ...] = ()

    def line(self, old_line: int) -> int | None:
        """Where an old line value stands now; None for one a changed token may have given."""
        if old_line <= self.same_line:
            return old_line
        parts = self.parts
        k = bisect_right(parts, old_line, key=_first_line) - 1
        if k >= 0 and old_line <= parts[k].last_line:
            return old_line + parts[k].lines
        return None

    def moved(self, old_line: int) -> int:
        """`line` of a value the old read gave past a point where the reads agree: it comes
        from the state that agreed, or from a kept token after it."""
        line = self.line(old_line)
        assert line is not None
        return line


def _first_line(part: Part) -> int:
    return part.first_line


class Candidates:
    """The states an old read saved inside the kept stretches of a change, in order, where
    a read of the new version may agree with it: the one looked at (`k`, in stretch `p`)
    and its token in the new numbering (`at`, FAR when none is left). With `lead` 1 a
    state on the first token of a stretch is passed over (its token before is not kept)."""

    def __init__(self, old_at: list[int], change: Change, lead: int) -> None:
        self.old_at = old_at
        self.parts = change.parts
        self.lead = lead
        self.ends = change.tail >= 0  # the last stretch runs to the end
        self.p = 0
        self.k = 0
        self.at = FAR
        self._seek()

    def _seek(self) -> None:
        at, parts = self.old_at, self.parts
        while self.p < len(parts):
            part = parts[self.p]
            self.k = max(self.k, bisect_left(at, part.old + self.lead))
            if self.k < len(at) and at[self.k] < part.old + part.length:
                self.at = at[self.k] + part.new - part.old
                return
            self.p += 1
        self.at = FAR

    def next(self) -> None:
        """Look at the state after the one looked at."""
        self.k += 1
        self._seek()

    def to_end(self) -> bool:
        """Whether the stretch of the state looked at runs to the end."""
        return self.ends and self.p == len(self.parts) - 1

    def delta(self) -> int:
        part = self.parts[self.p]
        return part.new - part.old

    def last_in_part(self, reach: list[int] | None) -> int:
        """The last saved state from the one looked at on, inside its stretch, from which
        the old read went on reading only the stretch (by `reach`, the furthest token it
        had read, when given)."""
        part = self.parts[self.p]
        end = part.old + part.length
        last = bisect_left(self.old_at, end)
        if reach is not None:
            last = min(last, bisect_left(reach, end))
        return max(self.k, last - 1)


def change_of(
    tokens: Sequence[Token],
    shifts: Shifts,
    old: Sequence[Token],
    old_shifts: Shifts,
    kept: list[Kept],
    first: int,
    last: int,
) -> Change:
    """The change between two versions' tokens (their lines put right by their shifts),
    from the stretches the new one kept (the first one at the start). The text before line
    `first` and from line `last` on (new numbering) is the old text: a rescanned token there
    that equals the old one is taken as kept (its line's indentation is the old one too)."""
    same = kept[0].length if kept and kept[0].new == 0 and kept[0].old == 0 else 0
    while same < len(tokens) and same < len(old):
        t = _placed(tokens, shifts, same)
        if t.end_line >= first or t != _placed(old, old_shifts, same):
            break
        same += 1
    same_line = _placed(old, old_shifts, same - 1).end_line if same else 0
    parts = [
        _part(k, old, old_shifts)
        for k in kept[1:]
        if k.length and k.new >= same and _placed(old, old_shifts, k.old).line > same_line
    ]
    tail = kept[-1] if len(kept) > 1 else None
    if (
        tail is None
        or not parts
        or parts[-1].new != tail.new
        or tail.new + tail.length != len(tokens)
        or tail.old + tail.length != len(old)
    ):
        return Change(same, same_line, -1, -1, tuple(parts))
    new, was, lines = tail.new, tail.old, tail.lines
    floor = parts[-2].new + parts[-2].length if len(parts) > 1 else same
    old_floor = parts[-2].old + parts[-2].length if len(parts) > 1 else same
    while new > floor and was > old_floor:
        t, o = _placed(tokens, shifts, new - 1), _placed(old, old_shifts, was - 1)
        if t.line < last or t != (o[0], o[1], o[2] + lines, o[3] + lines):
            break
        new -= 1
        was -= 1
    first_line = _placed(old, old_shifts, was).line
    if first_line <= (parts[-2].last_line if len(parts) > 1 else same_line):
        return Change(same, same_line, -1, -1, tuple(parts[:-1]))
    parts[-1] = Part(new, was, len(tokens) - new, lines, first_line, FAR)
    return Change(same, same_line, new, was, tuple(parts))


def _part(kept: Kept, old: Sequence[Token], old_shifts: Shifts) -> Part:
    first = _placed(old, old_shifts, kept.old).line
    last = _placed(old, old_shifts, kept.old + kept.length - 1).end_line
    return Part(kept.new, kept.old, kept.length, kept.lines, first, last)


def _placed(tokens: Sequence[Token], shifts: Shifts, i: int) -> Token:
    """Token i with its lines put right."""
    t = tokens[i]
    by = shifts.by[bisect_right(shifts.at, i) - 1]
    return t if not by else Token(t[0], t[1], t[2] + by, t[3] + by)


def append_read(
    done: Any,
    old: Any,
    k: int,
    last: int,
    delta: int,
    moved: Callable[[int], int],
    moved_state: Callable[[tuple, Callable[[int], int]], tuple],
) -> None:
    """Append to the read `done` the old read's saved states k to last - 1 and the
    functions closed from state k to state `last` (to the end when it is the number of
    states), their tokens `delta` on and their lines `moved`. Both reads hold `closed`,
    `at`, `closed_by` and `states`."""
    closed = len(done.closed) - old.closed_by[k]
    upto = old.closed_by[last] if last < len(old.at) else len(old.closed)
    done.closed.extend(
        Function(f.name, moved(f.first), moved(f.last), f.cc, f.depth)
        for f in old.closed[old.closed_by[k] : upto]
    )
    done.at.extend(map(delta.__add__, old.at[k:last]))
    done.closed_by.extend(map(closed.__add__, old.closed_by[k:last]))
    done.states.extend(moved_state(state, moved) for state in old.states[k:last])

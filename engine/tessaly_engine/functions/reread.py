"""Where a changed text's tokens differ from the version before's, for the readers that
read a text in one pass from its start (Python, Ruby) and go on from a state they saved.

Such a reader saves its state every so many tokens. A changed version is read from the
last state saved before its first changed token; once past its last change, at each state
the old read saved there, it compares its own with the old one, the old's lines moved as
the tokens that gave them moved, and where they agree the rest of the old read is taken
over, its lines moved the same way."""

from __future__ import annotations

from bisect import bisect_right
from typing import NamedTuple, Sequence

from .lexer import Token
from .lines import Shifts
from .walker import Kept


class Change(NamedTuple):
    """The first `same` tokens are the old ones (their lines end by line `same_line`);
    when `tail` >= 0 the tokens from `tail` on are the old ones from `old_tail` on, `lines`
    lines further down (the old ones begin on line `tail_line`)."""

    same: int
    same_line: int
    tail: int
    old_tail: int
    tail_line: int
    lines: int

    def line(self, old_line: int) -> int | None:
        """Where an old line value stands now; None for one a changed token may have given."""
        if old_line <= self.same_line:
            return old_line
        if self.tail >= 0 and old_line >= self.tail_line:
            return old_line + self.lines
        return None

    def moved(self, old_line: int) -> int:
        """`line` of a value the old read gave past the point where the reads agree: it
        comes from a state that agreed, or from a token after it."""
        return old_line if old_line <= self.same_line else old_line + self.lines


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
    tail = kept[-1] if kept else None
    if (
        tail is None
        or tail.length == 0
        or tail.new + tail.length != len(tokens)
        or tail.old + tail.length != len(old)
        or tail.new < same
        or (tail.new == 0 and tail.old == 0)
    ):
        return Change(same, same_line, -1, -1, 0, 0)
    new, was, lines = tail.new, tail.old, tail.lines
    while new > same and was > same:
        t, o = _placed(tokens, shifts, new - 1), _placed(old, old_shifts, was - 1)
        if t.line < last or t != (o[0], o[1], o[2] + lines, o[3] + lines):
            break
        new -= 1
        was -= 1
    tail_line = _placed(old, old_shifts, was).line
    if tail_line <= same_line:  # the two ranges of lines must not meet
        return Change(same, same_line, -1, -1, 0, 0)
    return Change(same, same_line, new, was, tail_line, lines)


def _placed(tokens: Sequence[Token], shifts: Shifts, i: int) -> Token:
    """Token i with its lines put right."""
    t = tokens[i]
    by = shifts.by[bisect_right(shifts.at, i) - 1]
    return t if not by else Token(t[0], t[1], t[2] + by, t[3] + by)

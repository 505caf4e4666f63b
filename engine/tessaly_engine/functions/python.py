"""Python: `def` and `async def` at any level (methods, nested functions); lambdas count
inside the function that holds them. Blocks are indentation levels."""

from __future__ import annotations

from bisect import bisect_left
from typing import NamedTuple

from .lexer import ID, PUNCT, Lexer, Token, line_comment, quoted
from .lines import Shifts, settle
from .reread import Change
from .walker import Brackets, Function, pair

LEXER = Lexer(
    [
        (r"#", line_comment()),
        (r"(?i:[rbuf]{0,2})'''", quoted("'''")),
        (r'(?i:[rbuf]{0,2})"""', quoted('"""')),
        (r"(?i:[rbuf]{0,2})'", quoted("'", multiline=False)),
        (r'(?i:[rbuf]{0,2})"', quoted('"', multiline=False)),
    ]
)

DECISIONS = frozenset({"if", "elif", "for", "while", "except", "and", "or"})


# Tokens between two saved states of a read (at the next logical line start).
SPACING = 64
# Tokens whose lines are put right at a time as a read goes.
SETTLED = 256


def _indent(line: str) -> int:
    """Column of the line's first non-blank character, tabs to 8."""
    lead = line[: len(line) - len(line.lstrip(" \t\f"))]
    if "\t" not in lead and "\f" not in lead:
        return len(lead)
    col = 0
    for c in lead:
        if c == " ":
            col += 1
        elif c == "\t":
            col = (col // 8 + 1) * 8
        else:
            col = 0
    return col


def _logical_lines(tokens: list[Token], begin: int, shifts: Shifts | None):
    """(first token, end token) of each logical line from token `begin`, which starts one:
    a new line outside brackets, not continued by a backslash. With `shifts`, the lines of
    the tokens up to the end token are put right as it goes."""
    depth = 0
    start = begin
    settled = begin if shifts is not None else len(tokens)
    for i in range(begin, len(tokens)):
        if i >= settled:
            assert shifts is not None
            settled = i + SETTLED
            settle(tokens, shifts, i, settled)
        t = tokens[i]
        if (
            i > begin
            and depth == 0
            and t.line != tokens[i - 1].end_line
            and tokens[i - 1].text != "\\"
        ):
            yield start, i
            start = i
        if t.kind == PUNCT:
            if t.text in "([{":
                depth += 1
            elif t.text in ")]}":
                depth -= 1
    if len(tokens) > begin:
        yield start, len(tokens)


class _Open:
    __slots__ = ("name", "first", "indent", "cc", "body_level", "depth", "last")

    def __init__(self, name: str, first: int, indent: int, last: int) -> None:
        self.name = name
        self.first = first
        self.indent = indent
        self.cc = 1
        self.body_level = -1
        self.depth = 0
        self.last = last

    def saved(self) -> tuple:
        return (self.name, self.first, self.indent, self.cc, self.body_level, self.depth, self.last)


def _restored(state: tuple) -> _Open:
    f = _Open(state[0], state[1], state[2], state[6])
    f.cc, f.body_level, f.depth = state[3], state[4], state[5]
    return f


def _header_end(tokens: list[Token], start: int, end: int) -> int:
    """Index after the `:` that ends a def's signature."""
    depth = 0
    for i in range(start, end):
        s = tokens[i].text
        if tokens[i].kind != PUNCT:
            continue
        if s in "([{":
            depth += 1
        elif s in ")]}":
            depth -= 1
        elif s == ":" and depth == 0:
            return i + 1
    return end


class Read(NamedTuple):
    """What reading the next version needs: the functions in the order they closed, and
    the states saved at logical line starts (the token, the functions closed by then, the
    open functions and the indentation levels)."""

    closed: list[Function]
    at: list[int]
    closed_by: list[int]
    states: list[tuple]


def find(tokens: list[Token], text: str) -> list[Function] | None:
    if pair(tokens) is None:
        return None
    return read(tokens, None, text, None)[0]


def read(
    tokens: list[Token],
    shifts: Shifts | None,
    text: str,
    brackets: Brackets | None,
    old: Read | None = None,
    change: Change | None = None,
) -> tuple[list[Function], Read]:
    """The functions of tokens whose brackets balance (where they stand is not needed), and
    what the next version is read from; with the version before's read and the change from
    it, read from the last state it saved before the change, up to where the states agree
    again. `shifts` put right the lines of the tokens read (None: they carry their own)."""
    begin = 0
    if old is not None and change is not None:
        begin = bisect_left(old.at, change.same) - 1
    meet = (
        _Meet(old, change) if old is not None and change is not None and change.tail >= 0 else None
    )
    if old is None or change is None or begin < 0:
        run = _Run(tokens, shifts, text, [], [], Read([], [], [], []))
        run.read(0, meet)
    else:
        state = old.states[begin]
        run = _Run(
            tokens,
            shifts,
            text,
            [_restored(f) for f in state[0]],
            list(state[1]),
            Read(
                old.closed[: old.closed_by[begin]],
                old.at[:begin],
                old.closed_by[:begin],
                old.states[:begin],
            ),
        )
        run.read(old.at[begin], meet)
    return sorted(run.done.closed, key=_last), run.done


def _last(f: Function) -> int:
    return f.last


class _Meet:
    """The old read's saved states past the last change, and taking the rest over."""

    def __init__(self, old: Read, change: Change) -> None:
        self.old = old
        self.change = change
        self.delta = change.tail - change.old_tail
        self.k = bisect_left(old.at, change.old_tail)

    def next_at(self) -> int:
        """The next saved state's token, in the new numbering (past the end when none)."""
        old = self.old
        return old.at[self.k] + self.delta if self.k < len(old.at) else 1 << 62

    def agrees(self, open_: list[_Open], levels: list[int]) -> bool:
        """Whether the state at the next saved one's token is the old one there (then the
        following one is looked at next)."""
        old_open, old_levels = self.old.states[self.k]
        if tuple(levels) != old_levels or len(open_) != len(old_open):
            return False
        line = self.change.line
        for f, was in zip(open_, old_open):
            if f.saved() != (was[0], line(was[1]), *was[2:6], line(was[6])):
                return False
        return True

    def take(self, done: Read) -> None:
        """Append the rest of the old read, from the saved state looked at, to `done`."""
        old, k, moved = self.old, self.k, self.change.moved
        closed = len(done.closed) - old.closed_by[k]
        done.closed.extend(
            Function(f.name, moved(f.first), moved(f.last), f.cc, f.depth)
            for f in old.closed[old.closed_by[k] :]
        )
        done.at.extend(map(self.delta.__add__, old.at[k:]))
        done.closed_by.extend(map(closed.__add__, old.closed_by[k:]))
        done.states.extend(
            (tuple((s[0], moved(s[1]), *s[2:6], moved(s[6])) for s in frames), levels)
            for frames, levels in old.states[k:]
        )


class _Run:
    """One read from a logical line start on: the open functions and levels, and the read
    so far (`done`), which it saves states into."""

    def __init__(
        self,
        tokens: list[Token],
        shifts: Shifts | None,
        text: str,
        open_: list[_Open],
        levels: list[int],
        done: Read,
    ) -> None:
        self.tokens = tokens
        self.shifts = shifts
        self.lines = text.split("\n")
        self.open = open_
        self.levels = levels
        self.done = done

    def _close(self, f: _Open) -> None:
        self.done.closed.append(Function(f.name, f.first, f.last, f.cc, f.depth))
        if self.open:
            self.open[-1].last = max(self.open[-1].last, f.last)

    def read(self, begin: int, meet: _Meet | None) -> None:
        tokens, open_, levels, done = self.tokens, self.open, self.levels, self.done
        saved = -SPACING
        meet_at = meet.next_at() if meet is not None else 1 << 62
        for start, end in _logical_lines(tokens, begin, self.shifts):
            if start >= meet_at and meet is not None:
                while meet_at < start:
                    meet.k += 1
                    meet_at = meet.next_at()
                if meet_at == start:
                    if meet.agrees(open_, levels):
                        meet.take(done)
                        return
                    meet.k += 1
                    meet_at = meet.next_at()
            if start - saved >= SPACING:
                saved = start
                done.at.append(start)
                done.closed_by.append(len(done.closed))
                done.states.append((tuple(f.saved() for f in open_), tuple(levels)))
            self._line(start, end)
        while open_:
            self._close(open_.pop())

    def _line(self, start: int, end: int) -> None:
        tokens, open_, levels = self.tokens, self.open, self.levels
        first = tokens[start]
        indent = _indent(self.lines[first.line - 1])
        while open_ and open_[-1].indent >= indent:
            self._close(open_.pop())
        while levels and levels[-1] > indent:
            levels.pop()
        if not levels or levels[-1] < indent:
            levels.append(indent)
        level = len(levels) - 1
        current = open_[-1] if open_ else None
        last_line = tokens[end - 1].end_line
        if current is not None:
            if current.body_level < 0:
                current.body_level = level
            current.depth = max(current.depth, level - current.body_level)
            current.last = max(current.last, last_line)
        k = start + 1 if first.text == "async" else start
        body_from = start
        if tokens[k].text == "def" and k + 1 < end and tokens[k + 1].kind == ID:
            fn = _Open(tokens[k + 1].text, first.line, indent, last_line)
            body_from = _header_end(tokens, k + 2, end)
            open_.append(fn)
            current = fn
            if body_from < end:
                # A body on the def line itself: `def f(): return x`.
                fn.body_level = level + 1
        if current is None:
            return
        for i in range(body_from, end):
            t = tokens[i]
            if t.kind == ID and t.text in DECISIONS:
                current.cc += 1
        if first.text == "case" and tokens[end - 1].text == ":" and end - start > 2:
            if not (tokens[start + 1].text == "_" and end - start == 3):
                current.cc += 1


def reader(language: str):
    from .languages import Reader

    return Reader(LEXER, find, resume=read)

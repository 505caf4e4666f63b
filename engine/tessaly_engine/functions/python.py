"""Python: `def` and `async def` at any level (methods, nested functions); lambdas count
inside the function that holds them. Blocks are indentation levels."""

from __future__ import annotations

from bisect import bisect_left
from typing import Callable, NamedTuple

from .lexer import ID, PUNCT, Lexer, Token, line_comment, quoted
from .lines import Shifts, settle
from .reread import Candidates, Change, append_read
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
    meet = _Meet(old, change) if old is not None and change is not None else None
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
    """The old read's saved states in the kept stretches, and taking the old read over."""

    def __init__(self, old: Read, change: Change) -> None:
        self.old = old
        self.change = change
        self.states = Candidates(old.at, change, 0)

    def agrees(self, open_: list[_Open], levels: list[int]) -> bool:
        """Whether the state is the old one looked at."""
        old_open, old_levels = self.old.states[self.states.k]
        if tuple(levels) != old_levels or len(open_) != len(old_open):
            return False
        line = self.change.line
        for f, was in zip(open_, old_open):
            if f.saved() != (was[0], line(was[1]), *was[2:6], line(was[6])):
                return False
        return True

    def take(self, done: Read) -> tuple | None:
        """Append the old read from the state looked at to `done`: to the end where its
        stretch runs to the end (None), else up to the last state saved in the stretch,
        which is returned (moved) for the read to go on from, at `states.at`."""
        old, states = self.old, self.states
        k, delta = states.k, states.delta()
        last = len(old.at) if states.to_end() else states.last_in_part(None)
        append_read(done, old, k, last, delta, self.change.moved, _moved_state)
        if last == len(old.at):
            return None
        states.k = last
        states.at = old.at[last] + delta
        return _moved_state(old.states[last], self.change.moved)


def _moved_state(state: tuple, moved: Callable[[int], int]) -> tuple:
    frames, levels = state
    return tuple((s[0], moved(s[1]), *s[2:6], moved(s[6])) for s in frames), levels


# How a stretch of a read ended, when not at a state to go on from.
_AT_END = -1
_TAKEN = -2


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
        while begin >= 0:
            begin = self._read_from(begin, meet)
        if begin == _AT_END:
            while self.open:
                self._close(self.open.pop())

    def _read_from(self, begin: int, meet: _Meet | None) -> int:
        """Read from the logical line at `begin` to the end (then _AT_END) or until the old
        read is taken over: to its end (then _TAKEN), or up to a state it saved, whose token
        is returned."""
        tokens, open_, levels, done = self.tokens, self.open, self.levels, self.done
        saved = -SPACING
        states = meet.states if meet is not None else None
        for start, end in _logical_lines(tokens, begin, self.shifts):
            if states is not None and start >= states.at:
                assert meet is not None
                while states.at < start:
                    states.next()
                if states.at == start:
                    if meet.agrees(open_, levels):
                        state = meet.take(done)
                        if state is None:
                            return _TAKEN
                        at = states.at
                        open_[:] = [_restored(f) for f in state[0]]
                        levels[:] = state[1]
                        states.next()
                        return at
                    states.next()
            if start - saved >= SPACING:
                saved = start
                done.at.append(start)
                done.closed_by.append(len(done.closed))
                done.states.append((tuple(f.saved() for f in open_), tuple(levels)))
            self._line(start, end)
        return _AT_END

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

"""Ruby: `def` methods (also `def self.name`), closed by `end`; blocks (`do ... end`,
`{ ... }`) and lambdas count inside the method that holds them."""

from __future__ import annotations

import re
from bisect import bisect_left
from typing import Callable, NamedTuple, Sequence

from .lexer import (
    ID,
    NUM,
    PUNCT,
    STR,
    Lexer,
    Token,
    interpolated,
    line_comment,
    quoted,
    regex_literal_end,
    skip_balanced,
)
from .lines import Shifts, line_of, settle
from .reread import FAR, Candidates, Change, append_read
from .walker import Brackets, Frame, Function, Partners, pair

OPENERS = frozenset(
    {"def", "class", "module", "if", "unless", "while", "until", "case", "for", "begin", "do"}
)
MODIFIABLE = frozenset({"if", "unless", "while", "until"})
LOOPS = frozenset({"while", "until", "for"})
DECISIONS = frozenset(
    {"if", "elsif", "unless", "while", "until", "for", "when", "rescue", "and", "or"}
)
KEYWORDS = frozenset(
    "alias and begin break case class def defined do else elsif end ensure false for if in module "
    "next nil not or redo rescue retry return self super then true undef unless until when while "
    "yield".split()
)
# Tokens after which a keyword starts a statement rather than modifying one.
STATEMENT_LEAD = frozenset(
    {
        ";",
        "=",
        "(",
        "[",
        "{",
        ",",
        "||",
        "&&",
        "||=",
        "&&=",
        "+=",
        "-=",
        "*=",
        "|=",
        "?",
        "=>",
        "<<",
        "!",
        "|",
    }
)
STATEMENT_LEAD_WORDS = frozenset({"then", "do", "else", "and", "or", "not", "begin", "in"})


def _operand_end(prev: Token | None) -> bool:
    if prev is None:
        return False
    if prev.kind == ID:
        return prev.text not in KEYWORDS or prev.text in ("end", "self", "true", "false", "nil")
    if prev.kind in (NUM, STR):
        return True
    return prev.kind == PUNCT and prev.text in (")", "]", "}")


_PAIRS = {"(": ")", "[": "]", "{": "}", "<": ">"}


def _line_start(text: str, start: int) -> bool:
    """Whether only blanks stand before `start` on its line: a line ending in a name or a
    number ends its statement, so what follows starts an operand."""
    nl = text.rfind("\n", 0, start)
    return not text[nl + 1 : start].strip()


def _percent(text: str, start: int, end: int, prev: Token | None):
    """%w[...], %q(...), %r{...} and friends, where an operand may start (else modulo)."""
    if _operand_end(prev) and not _line_start(text, start):
        return None
    opener = text[end - 1]
    closer = _PAIRS.get(opener)
    if closer is None:
        return quoted(opener)(text, start, end, prev)
    return STR, skip_balanced(text, end, opener, closer)


def _regex(text: str, start: int, end: int, prev: Token | None):
    if _operand_end(prev) and not _line_start(text, start):
        return None
    stop = regex_literal_end(text, end, str.isalpha)
    return None if stop is None else (STR, stop)


def _embedded_doc(text: str, start: int, end: int, prev: Token | None):
    if start > 0 and text[start - 1] != "\n":
        return None
    stop = re.compile(r"^=end\b.*$", re.M).search(text, end)
    return None, -1 if stop is None else stop.end()


LEXER: Lexer = Lexer(
    [
        (r"#", line_comment()),
        (r"=begin\b", _embedded_doc),
        (r'"', interpolated('"', "#{", lambda: LEXER)),
        (r"'", quoted("'")),
        (r"`", interpolated("`", "#{", lambda: LEXER)),
        (r"%[qQwWiIrsx]?[(\[{<|!/]", _percent),
        (r"/(?![=\s])", _regex),
    ],
    ident=r"[^\W\d]\w*(?:[?!](?![=~]))?",
)

_HEREDOC = re.compile(r"<<([~-]?)(?:([\"'`])(\w+)\2|([A-Z_][A-Z_0-9]*))")


def _blank_heredocs(text: str) -> str:
    """Heredoc bodies start on the line after their marker, in the middle of an expression
    the tokenizer is still reading; each body line becomes an empty string literal (the
    line stays code, the text cannot unbalance anything)."""
    if "<<" not in text:
        return text
    # Only the lines holding a marker and their bodies are looked at one by one (a marker
    # never spans a line end): the rest of the text is copied in pieces.
    pieces: list[str] = []
    done = 0  # the text before this is in `pieces`
    search = _HEREDOC.search
    m = search(text)
    while m is not None:
        start = text.rfind("\n", 0, m.start()) + 1
        stop = text.find("\n", m.end())
        if stop < 0:
            break  # no line follows the marker's
        line = text[start:stop]
        markers = [k for k in _HEREDOC.finditer(line) if "#" not in line[: k.start()]]
        pos = stop + 1
        for marker in markers:
            label = marker.group(3) or marker.group(4)
            squiggly = bool(marker.group(1))
            pieces.append(text[done:pos])
            while pos <= len(text):  # a line starts at pos (maybe the empty last one)
                end = text.find("\n", pos)
                end = len(text) if end < 0 else end
                body = text[pos:end]
                pieces.append("''")
                pieces.append(text[end : end + 1])
                pos = end + 1
                if (body.strip() if squiggly else body) == label:
                    break
            done = pos
        m = search(text, pos)
    if not pieces:
        return text
    pieces.append(text[done:])
    return "".join(pieces)


class _RubyLexer:
    # The text the scanner reads, and the scanner itself (for scanning a changed text again).
    prepare = staticmethod(_blank_heredocs)
    core = LEXER

    def scan(self, text: str):
        return LEXER.scan(_blank_heredocs(text))


def _def_name(tokens: list[Token], i: int, line: Callable[[int], int]) -> tuple[str, int]:
    """Name of the method defined at `def` token i, and the index after the name (`line`:
    a token's line)."""
    j = i + 1
    n = len(tokens)
    if j + 2 < n and tokens[j + 1].text == "." and line(j) == line(j + 2):
        j += 2
    if j >= n:
        return "", j
    name = tokens[j].text
    k = j + 1
    # Operator methods: `def ==(other)`, `def []=(k, v)`, `def <=>(o)`.
    while (
        k < n
        and tokens[k].kind == PUNCT
        and tokens[k].text not in ("(", ";")
        and line(k) == line(j)
        and tokens[j].kind == PUNCT
    ):
        name += tokens[k].text
        k += 1
    if (
        k < n
        and tokens[k].text == "="
        and line(k) == line(j)
        and tokens[j].kind == ID
        and tokens[k - 1] is tokens[j]
    ):
        # A setter `def name=(v)` unless a space makes it an endless method; both read as
        # tokens `name` `=`: a following `(` on the same line means a setter.
        if k + 1 < n and tokens[k + 1].text == "(":
            name += "="
            k += 1
    return name, k


def _endless(
    tokens: list[Token], k: int, partner: Sequence[int], line: Callable[[int], int]
) -> tuple[bool, int]:
    """`def name(args) = expression`: a method without `end`; and the furthest token read."""
    n = len(tokens)
    if k < n and tokens[k].text == "(" and partner[k] > k:
        k = partner[k] + 1
    return k < n and tokens[k].text == "=" and line(k) == line(k - 1), k


# Tokens between two saved states of a read.
SPACING = 64


class Read(NamedTuple):
    """What reading the next version needs: the functions in the order they closed, and
    the states saved every so many tokens: the token, the functions closed by then, the
    open methods and blocks, the token before and the line of a loop awaiting its `do`,
    and the furthest token the read had looked at."""

    closed: list[Function]
    at: list[int]
    closed_by: list[int]
    states: list[tuple]
    reach: list[int]


def find(tokens: list[Token], text: str) -> list[Function] | None:
    partner = pair(tokens)
    if partner is None:
        return None
    found = _read(tokens, None, partner, None, None)
    return None if found is None else found[0]


def read(
    tokens: list[Token],
    shifts: Shifts,
    text: str,
    brackets: Brackets,
    old: Read | None = None,
    change: Change | None = None,
) -> tuple[list[Function] | None, Read | None]:
    """The functions of tokens whose brackets balance, and what the next version is read
    from; with the version before's read and the change from it, read from the last state
    it saved before the change, up to where the states agree again. `shifts` put right
    the lines of the tokens read."""
    found = _read(tokens, shifts, Partners(len(tokens), brackets), old, change)
    return (None, None) if found is None else found


def _read(
    tokens: list[Token],
    shifts: Shifts | None,
    partner: Sequence[int],
    old: Read | None,
    change: Change | None,
) -> tuple[list[Function], Read] | None:
    begin = -1
    if old is not None and change is not None:
        # The last state saved before the first change, from which no rule had read it.
        begin = bisect_left(old.at, change.same) - 1
        while begin > 0 and old.reach[begin] >= change.same:
            begin -= 1
    meet = _Meet(old, change) if old is not None and change is not None else None
    if old is None or change is None or begin < 0:
        run = _Run(tokens, shifts, partner, Read([], [], [], [], []))
        done = run.read(0, meet)
    else:
        frames, stack, run_prev, loop_line = old.states[begin]
        run = _Run(
            tokens,
            shifts,
            partner,
            Read(
                old.closed[: old.closed_by[begin]],
                old.at[:begin],
                old.closed_by[:begin],
                old.states[:begin],
                old.reach[:begin],
            ),
        )
        run.restore(frames, stack, run_prev, loop_line, old.reach[begin])
        done = run.read(old.at[begin], meet)
    if not done:
        return None
    return sorted(run.done.closed, key=_last), run.done


def _last(f: Function) -> int:
    return f.last


def _saved_frame(f: Frame) -> tuple:
    return (f.name, f.first, f.cc, f.open, f.depth)


class _Meet:
    """The old read's saved states in the kept stretches, and taking the old read over."""

    def __init__(self, old: Read, change: Change) -> None:
        self.old = old
        self.change = change
        # The token before a state must be a kept one too.
        self.states = Candidates(old.at, change, 1)

    def agrees(self, state: tuple) -> bool:
        """Whether `state` is the old one looked at."""
        frames, stack, prev, loop_line = state
        old_frames, old_stack, old_prev, old_loop = self.old.states[self.states.k]
        line = self.change.line
        if stack != old_stack or len(frames) != len(old_frames) or loop_line != line(old_loop):
            return False
        if (prev is None) != (old_prev is None):
            return False
        if prev is not None and prev != (
            old_prev[0],
            old_prev[1],
            line(old_prev[2]),
            line(old_prev[3]),
        ):
            return False
        return all(f == (was[0], line(was[1]), *was[2:]) for f, was in zip(frames, old_frames))

    def take(self, done: Read) -> tuple | None:
        """Append the old read from the state looked at to `done`: to the end where its
        stretch runs to the end (None), else up to the last state saved in the stretch
        from which it read only the stretch, returned (moved, with its reach) for the read
        to go on from, at `states.at`."""
        old, states, moved = self.old, self.states, self.change.moved
        k, delta = states.k, states.delta()
        last = len(old.at) if states.to_end() else states.last_in_part(old.reach)
        append_read(done, old, k, last, delta, moved, _moved_state)
        if last == len(old.at):
            done.reach.extend(map(delta.__add__, old.reach[k:]))
            return None
        # A state inside the stretch may have read past it: where to is not known.
        part = states.parts[states.p]
        end = part.old + part.length
        done.reach.extend(r + delta if r < end else FAR for r in old.reach[k:last])
        states.k = last
        states.at = old.at[last] + delta
        return (*_moved_state(old.states[last], moved), old.reach[last] + delta)


def _moved_state(state: tuple, moved: Callable[[int], int]) -> tuple:
    frames, stack, prev, loop_line = state
    return (
        tuple((f[0], moved(f[1]), *f[2:]) for f in frames),
        stack,
        None if prev is None else Token(prev[0], prev[1], moved(prev[2]), moved(prev[3])),
        moved(loop_line),
    )


# How a stretch of a read ended, when not at a state to go on from.
_AT_END = -1
_TAKEN = -2
_FAILED = -3


class _Run:
    """One read from a token on: its state, and the read so far (`done`), which it saves
    states into."""

    def __init__(
        self, tokens: list[Token], shifts: Shifts | None, partner: Sequence[int], done: Read
    ) -> None:
        self.tokens = tokens
        self.shifts = shifts
        self.partner = partner
        self.done = done
        self.frames: list[Frame] = []
        # Open blocks: (kind, frame opened or None); kind "end" or "{".
        self.stack: list[tuple[str, Frame | None]] = []
        self.prev: Token | None = None
        self.loop_line = -1  # line of a loop opener whose `do` belongs to it
        self.reach = 0

    def restore(self, frames: tuple, stack: tuple, prev: Token | None, loop_line: int, reach: int):
        self.frames = []
        for name, first, cc, open_, depth in frames:
            f = Frame(name, first)
            f.cc, f.open, f.depth = cc, open_, depth
            self.frames.append(f)
        opened = iter(self.frames)
        self.stack = [(kind, next(opened) if holds else None) for kind, holds in stack]
        self.prev, self.loop_line, self.reach = prev, loop_line, reach

    def _state(self) -> tuple:
        return (
            tuple(map(_saved_frame, self.frames)),
            tuple((kind, f is not None) for kind, f in self.stack),
            self.prev,
            self.loop_line,
        )

    def _line(self, i: int) -> int:
        shifts = self.shifts
        return self.tokens[i][2] if shifts is None else line_of(self.tokens, shifts, i)

    def read(self, begin: int, meet: _Meet | None) -> bool:
        """Read from token `begin` (taking the old read over where `meet` agrees), putting
        right the lines of the tokens it reads; False when the text does not read (an `end`
        or `}` that closes nothing, or blocks left open)."""
        while begin >= 0:
            begin = self._read_from(begin, meet)
        return begin == _TAKEN or (begin == _AT_END and not self.stack)

    def _read_from(self, begin: int, meet: _Meet | None) -> int:
        """Read from token `begin` to the end (then _AT_END), to a token that does not read
        (_FAILED), or until the old read is taken over: to its end (_TAKEN), or up to a
        state it saved, whose token is returned."""
        tokens, partner, done, shifts = self.tokens, self.partner, self.done, self.shifts
        line = self._line
        out, frames, stack = done.closed, self.frames, self.stack
        prev, loop_line, reach = self.prev, self.loop_line, self.reach
        saved = -SPACING
        states = meet.states if meet is not None else None
        meet_at = states.at if states is not None else FAR
        mark = begin
        n = len(tokens)
        for i in range(begin, n):
            if i >= mark:
                self.prev, self.loop_line = prev, loop_line
                if i == meet_at and meet is not None and states is not None:
                    if meet.agrees(self._state()):
                        state = meet.take(done)
                        if state is None:
                            return _TAKEN
                        at = states.at
                        self.restore(*state)
                        states.next()
                        return at
                    states.next()
                    meet_at = states.at
                if i - saved >= SPACING:
                    saved = i
                    done.at.append(i)
                    done.closed_by.append(len(out))
                    done.states.append(self._state())
                    done.reach.append(max(i, reach))
                mark = min(meet_at, saved + SPACING)
                if shifts is not None:  # up to the token after the next slow step's
                    settle(tokens, shifts, i, mark + 1)
            t = tokens[i]
            frame = frames[-1] if frames else None
            s = t.text
            # `x.class`, `Foo::if`, the symbol `:end` and the hash key `class:` are names.
            after_dot = (
                prev is not None and prev.text in (".", "&.", "::", ":") and prev.line == t.line
            )
            if (
                not after_dot
                and i + 1 < n
                and tokens[i + 1].text == ":"
                and tokens[i + 1].line == t.line
            ):
                after_dot = t.text not in ("else", "then")
            if t.kind == ID and not after_dot:
                starts = (
                    prev is None
                    or prev.end_line < t.line
                    or prev.text in STATEMENT_LEAD
                    or prev.text in STATEMENT_LEAD_WORDS
                )
                if s in DECISIONS and frame is not None:
                    frame.cc += 1
                if s == "end":
                    if not stack or stack[-1][0] != "end":
                        return _FAILED
                    _, opened = stack.pop()
                    if opened is not None:
                        f = frames.pop()
                        out.append(Function(f.name, f.first, t.line, f.cc, f.depth))
                    elif frame is not None:
                        frame.open -= 1
                elif s in OPENERS and (s not in MODIFIABLE or starts):
                    if s == "do" and t.line == loop_line:
                        loop_line = -1
                    elif s == "def":
                        name, k = _def_name(tokens, i, line)
                        endless, read_to = _endless(tokens, k, partner, line)
                        reach = max(reach, k + 1, read_to)
                        if not endless:
                            f = Frame(name, t.line)
                            frames.append(f)
                            stack.append(("end", f))
                    else:
                        stack.append(("end", None))
                        if frame is not None:
                            frame.open += 1
                            frame.depth = max(frame.depth, frame.open)
                        if s in LOOPS:
                            loop_line = t.line
            elif t.kind == PUNCT:
                if s == "{":
                    stack.append(("{", None))
                    if frame is not None:
                        frame.open += 1
                        frame.depth = max(frame.depth, frame.open)
                elif s == "}":
                    if not stack or stack[-1][0] != "{":
                        return _FAILED
                    stack.pop()
                    if frame is not None:
                        frame.open -= 1
                elif frame is not None and s in ("&&", "||"):
                    frame.cc += 1
                elif frame is not None and s == "?" and _operand_end(prev):
                    frame.cc += 1
            prev = t
        return _AT_END


def reader(language: str):
    from .languages import Reader

    return Reader(_RubyLexer(), find, resume=read)

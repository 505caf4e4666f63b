"""Shared reader for languages whose blocks are braces.

A language supplies how a function starts (`detect`) and which tokens are decision points;
the walker pairs the brackets once (an unbalanced file is refused), then walks the tokens
with a stack of open groups, keeping one frame per function whose body is open. Every
decision point and every block is charged to the innermost open function, so closures,
lambdas and anonymous functions count inside the function that holds them, while a
nested named function is a function of its own.
"""

from __future__ import annotations

from bisect import bisect_left, bisect_right
from collections import deque
from itertools import compress, count, repeat
from operator import add, itemgetter
from dataclasses import dataclass, field
from typing import Callable, Iterable, NamedTuple, Sequence

from .lexer import ID, NUM, PUNCT, STR, Token
from .lines import Shifts, settle

OPEN = {"(": ")", "[": "]", "{": "}"}
CLOSE = {")": "(", "]": "[", "}": "{"}


class Function(NamedTuple):
    name: str
    first: int
    last: int
    cc: int
    depth: int


class Found(NamedTuple):
    """A function whose body opens at token `body`; `handlers` are the `{` of the blocks
    that belong to it after the body (the `catch` blocks of a C++ function-try-block)."""

    body: int
    name: str
    first: int
    handlers: tuple[int, ...] = ()


class Skip(NamedTuple):
    """Tokens up to and including `to` hold no code of their own (a macro definition)."""

    to: int


Detect = Callable[[list[Token], int, list[int], bool], "Found | Skip | None"]


_BRACKETS = frozenset(OPEN) | frozenset(CLOSE)


class Brackets(NamedTuple):
    """The bracket tokens of a text: their token indices, ascending, and for each the index
    (into `at`) of its partner."""

    at: list[int]
    mate: list[int]


def pair(tokens: list[Token]) -> list[int] | None:
    """The partner index of every bracket token (-1 for other tokens); None when the
    brackets do not balance."""
    brackets = pair_brackets(tokens)
    return None if brackets is None else partners(len(tokens), brackets)


def partners(n: int, brackets: Brackets) -> list[int]:
    """The partner index of every bracket token of n tokens (-1 for other tokens), set
    without a Python step per token."""
    partner = [-1] * n
    deque(map(partner.__setitem__, brackets.at, map(brackets.at.__getitem__, brackets.mate)), 0)
    return partner


class Partners(list):
    """The partner index of every bracket token (-1 for other tokens), each looked up in
    the pairs when asked: a walk over a few stretches of a long text asks for few, and
    setting them all would cost a pass over the text."""

    def __init__(self, n: int, brackets: Brackets) -> None:
        super().__init__()
        self._n = n
        self._at = brackets.at
        self._mate = brackets.mate

    def __getitem__(self, i):
        if i < 0:
            i += self._n  # as a list counts from its end
        at = self._at
        k = bisect_left(at, i)
        return at[self._mate[k]] if k < len(at) and at[k] == i else -1

    def __len__(self) -> int:
        return self._n


def pair_brackets(tokens: list[Token]) -> Brackets | None:
    """The brackets of the tokens, paired; None when they do not balance."""
    # Only punctuation tokens have a bracket as their whole text; they are picked out
    # without a Python step per token.
    at = list(compress(count(), map(_BRACKETS.__contains__, map(itemgetter(1), tokens))))
    mate = [-1] * len(at)
    stack: list[int] = []
    return Brackets(at, mate) if _match(tokens, at, mate, 0, len(at), stack) and not stack else None


def _match(
    tokens: list[Token], at: list[int], mate: list[int], lo: int, hi: int, stack: list[int]
) -> bool:
    """Pair the brackets at[lo:hi] with the open ones on `stack` (indices into `at`);
    False on a closing bracket that does not match."""
    push = stack.append
    for k in range(lo, hi):
        s = tokens[at[k]][1]
        if s in OPEN:
            push(k)
        elif not stack or tokens[at[stack[-1]]][1] != CLOSE[s]:
            return False
        else:
            j = stack.pop()
            mate[k] = j
            mate[j] = k
    return True


def repair(tokens: list[Token], old: Brackets, kept: list[Kept]) -> Brackets | None:
    """The brackets of a changed text from those of the text before: a pair inside a kept
    stretch of tokens is moved over whole (slices, no Python step per bracket), and only
    the brackets of the changed tokens and those whose partner lies outside their stretch
    are paired again. None when the brackets do not balance."""
    at: list[int] = []
    mate: list[int] = []
    stack: list[int] = []
    done = 0  # tokens up to here are placed

    def fresh(end: int) -> bool:
        lo = len(at)
        region = tokens[done:end]
        picked = compress(count(done), map(_BRACKETS.__contains__, map(itemgetter(1), region)))
        at.extend(picked)
        mate.extend(repeat(-1, len(at) - lo))
        return _match(tokens, at, mate, lo, len(at), stack)

    for piece in kept:
        if not fresh(piece.new):
            return None
        a = bisect_left(old.at, piece.old)
        b = bisect_left(old.at, piece.old + piece.length)
        base = len(at)
        at.extend(map(add, old.at[a:b], repeat(piece.new - piece.old)))
        mate.extend(map(add, old.mate[a:b], repeat(base - a)))
        # The pairs of the stretch keep their partners; the brackets whose partner lay
        # outside it are met at its top level, stepping over every pair inside it.
        k = a
        while k < b:
            m = old.mate[k]
            if m > k:
                if m < b:
                    k = m + 1
                    continue
                stack.append(k - a + base)
            elif not stack or tokens[at[stack[-1]]][1] != CLOSE[tokens[at[k - a + base]][1]]:
                return None
            else:
                j = stack.pop()
                mate[k - a + base] = j
                mate[j] = k - a + base
            k += 1
        done = piece.new + piece.length
    if not fresh(len(tokens)) or stack:
        return None
    return Brackets(at, mate)


def _balanced(tokens: list[Token], partner: list[int], i: int, j: int) -> bool:
    """Whether tokens i to j - 1 hold whole bracket pairs only."""
    while i < j:
        s = tokens[i][1]
        if s in OPEN:
            i = partner[i]
            if i >= j:
                return False
        elif s in CLOSE:
            return False
        i += 1
    return True


# Tokens after which `&&`, `||` or `?` is an operator between two operands rather than
# the start of an expression (`|| x` is an empty closure in Rust, `&&x` a double borrow).
# `?` ends an operand in Rust (`f()? && g()`); elsewhere `?` is never followed by these.
# Before one of them `++` and `--` are postfix (`i++ || t`).
OPERAND_END_PUNCT = frozenset({")", "]", "?", "++", "--"})


@dataclass
class BraceLanguage:
    detect: Detect
    triggers: frozenset[str]  # token texts at which `detect` is asked
    decisions: frozenset[str]  # keywords adding one path each
    keywords: frozenset[str]  # words that never end an operand
    logical: frozenset[str] = frozenset({"&&", "||"})
    ternary: bool = False
    ternary_needs_colon: bool = False  # `?` also marks optional types: look for its `:`
    case_labels: frozenset[str] = frozenset()  # counted inside a switch block
    switches: frozenset[str] = frozenset()  # keywords whose next block holds case labels
    arm_blocks: frozenset[str] = frozenset()  # keywords whose next block holds arms
    arm_token: str = ""  # token ending an arm's pattern in such a block
    arm_labels: frozenset[str] = frozenset()  # or words starting an arm (Swift)
    exclude: dict[str, Callable[[list[Token], int], bool]] = field(default_factory=dict)
    # The words and punctuation the walk looks at; it passes over every other token first.
    words: frozenset[str] = field(init=False)
    marks: frozenset[str] = field(init=False)

    def __post_init__(self) -> None:
        self.words = (
            self.triggers
            | self.decisions
            | self.switches
            | self.arm_blocks
            | self.case_labels
            | self.arm_labels
        )
        self.marks = (
            self.triggers
            | self.logical
            | frozenset(OPEN)
            | frozenset(CLOSE)
            | {"?", self.arm_token}
        )


class Frame:
    """A function being read: its name, first line, complexity so far and block depth."""

    __slots__ = ("name", "first", "cc", "open", "depth", "body", "handlers")

    def __init__(
        self, name: str, first: int, body: int = -1, handlers: tuple[int, ...] = ()
    ) -> None:
        self.name = name
        self.first = first
        self.cc = 1
        self.open = 0
        self.depth = 0
        self.body = body
        self.handlers = handlers


# How far a language's rules may look from the token they are asked at: a result can only
# change where a text changed within these distances, which is what lets a changed version
# be walked again only around its changes.
REACH = 600
BACK = 400
# Tokens between two saved states of the walk.
SPACING = 64
# Tokens whose lines are put right at a time ahead of the walk.
SETTLE = 256


class Walked(NamedTuple):
    """A walk's results and the states it can be resumed from."""

    functions: list[Function]  # in the order their bodies closed
    bodies: list[int]  # token index of each one's body
    at: list[int]  # token indices of the saved states, ascending; at each:
    closed: list[int]  # the functions closed so far,
    frames: list[tuple]  # the open functions' states,
    groups: list[tuple]  # the open groups' states
    roles: list[tuple]  # and the roles waiting for a block


def _frame_state(f: Frame) -> tuple:
    return (f.name, f.first, f.cc, f.open, f.depth, f.body)


def _group_states(groups: list[list], frames: list[Frame]) -> tuple:
    return tuple((frames.index(g[0]) if g[0] is not None else -1, g[1], g[2]) for g in groups)


def _operand_end(tok: Token | None, keywords: frozenset[str]) -> bool:
    if tok is None:
        return False
    if tok.kind == ID:
        return tok.text not in keywords
    if tok.kind in (NUM, STR):
        return True
    return tok.kind == PUNCT and tok.text in OPERAND_END_PUNCT


def _is_ternary(tokens: list[Token], i: int, partner: list[int], needs_colon: bool) -> bool:
    nxt = tokens[i + 1] if i + 1 < len(tokens) else None
    if nxt is None or (
        nxt.kind == PUNCT and nxt.text in (".", ":", ")", ",", ";", "=", ">", "]", "}")
    ):
        return False
    if not needs_colon:
        return True
    j = i + 1
    limit = min(len(tokens), i + 64)
    while j < limit:
        t = tokens[j]
        if t.kind == PUNCT:
            if t.text == ":":
                return True
            if t.text in ("(", "[", "{"):
                j = partner[j]
            elif t.text in (";", ")", "]", "}", ","):
                return False
        j += 1
    return False


def walk(tokens: list[Token], lang: BraceLanguage) -> list[Function] | None:
    partner = pair(tokens)
    if partner is None:
        return None
    return ordered(walk_tokens(tokens, partner, lang))


_last_line = itemgetter(2)


def ordered(walked: Walked) -> list[Function]:
    """Functions by last line; on the same last line, the inner (closed first) first."""
    return sorted(walked.functions, key=_last_line)


class Kept(NamedTuple):
    """Tokens a changed text kept from the text before: `length` tokens from `old` (old
    numbering) stand at `new`, `lines` lines further down."""

    new: int
    old: int
    length: int
    lines: int


def walk_tokens(tokens: list[Token], partner: list[int], lang: BraceLanguage) -> Walked:
    """Walk the whole text."""
    walked = Walked([], [], [], [], [], [], [])
    _Walk(tokens, partner, lang, walked, (), (), (), None).run(0, None)
    return walked


def rewalk(
    tokens: list[Token],
    partner: list[int],
    lang: BraceLanguage,
    old: Walked,
    kept: list[Kept],
    shifts: Shifts,
) -> Walked:
    """The walk of a changed text: walked again only around its changes, and taken over
    from the walk of the text before (`old`) in the stretches it kept (`kept`, in order,
    the first holding the unchanged start, if any). The lines of the tokens it reads are
    put right by `shifts` as it goes."""
    first = kept[0].length if kept and kept[0].new == 0 else 0
    k = bisect_right(old.at, first - REACH) - 1
    walked = Walked([], [], [], [], [], [], [])
    resumed: tuple | None
    if k < 0:
        resumed = (0, (), (), ())
    else:
        closed = old.closed[k]
        walked.functions.extend(old.functions[:closed])
        walked.bodies.extend(old.bodies[:closed])
        walked.at.extend(old.at[:k])
        walked.closed.extend(old.closed[:k])
        walked.frames.extend(old.frames[:k])
        walked.groups.extend(old.groups[:k])
        walked.roles.extend(old.roles[:k])
        resumed = (old.at[k], old.frames[k], old.groups[k], old.roles[k])
    rejoin = _Rejoin(old, kept, len(tokens))
    while resumed is not None:
        start, frames, groups, roles = resumed
        walk = _Walk(tokens, partner, lang, walked, frames, groups, roles, shifts)
        resumed = walk.run(start, rejoin)
    return walked


class _Rejoin:
    """Where the walk of a changed text meets the old walk again, and taking over the old
    walk's results from there."""

    def __init__(self, old: Walked, kept: list[Kept], n: int) -> None:
        self.old = old
        self.n = n
        # Stretches long enough to rejoin in, and the saved state before which the old
        # results may be taken (far enough before the next change), or the end.
        self.spans: list[tuple[Kept, int]] = []
        for piece in kept:
            if piece.length < BACK:
                continue
            if piece.new + piece.length >= n:
                last = len(old.at)  # to the end
            else:
                last = bisect_right(old.at, piece.old + piece.length - REACH) - 1
            self.spans.append((piece, last))
        self.next = 0

    def next_at(self, i: int) -> int:
        """The first token from i on where the walk may rejoin: where the old walk saved a
        state it may be taken over from, in a stretch's rejoining part."""
        spans, old_at = self.spans, self.old.at
        for piece, last in spans[self.next :]:
            end = piece.new + piece.length
            lo = max(i, piece.new + BACK)
            if lo < end:
                k = bisect_left(old_at, lo - piece.new + piece.old)
                if k < last and old_at[k] + piece.new - piece.old < end:
                    return old_at[k] + piece.new - piece.old
        return self.n

    def where(self, i: int) -> tuple[Kept, int] | None:
        """The stretch whose rejoining part holds token i (new numbering), if any."""
        spans = self.spans
        while self.next < len(spans) and i >= spans[self.next][0].new + spans[self.next][0].length:
            self.next += 1
        if self.next == len(spans):
            return None
        piece, last = spans[self.next]
        return spans[self.next] if i >= piece.new + BACK else None

    def saved_at(self, i: int, piece: Kept, last: int) -> int:
        """The old walk's saved state at token i (new numbering) before state `last`, or -1."""
        old_at = self.old.at
        was = i - piece.new + piece.old
        k = bisect_left(old_at, was)
        return k if k < len(old_at) and old_at[k] == was and k < last else -1

    def take(self, walked: Walked, k: int, last: int, piece: Kept, frames: list[Frame]):
        """Append the old results from saved state k up to saved state `last` (or the end),
        moved into the new text; returns where and in which state to walk on (None at the end)."""
        old = self.old
        at = old.at[k]
        dt, dl = piece.new - piece.old, piece.lines
        # The functions open here began before it (their first lines stay) and were opened
        # again by the new walk (their bodies are the new walk's); every later one moves.
        bodies = {state[5]: f.body for state, f in zip(old.frames[k], frames)}
        done = old.closed[k]
        until = old.closed[last] if last < len(old.at) else len(old.functions)
        base = len(walked.functions)
        walked.functions.extend(_moved_functions(old.functions[done:until], dl))
        walked.bodies.extend(map(dt.__add__, old.bodies[done:until]))
        for body, new_body in bodies.items():
            try:
                index = old.bodies.index(body, done, until)
            except ValueError:
                continue  # still open at state `last`
            f = old.functions[index]
            walked.functions[base + index - done] = f._replace(last=f.last + dl)
            walked.bodies[base + index - done] = new_body

        def moved(states: tuple) -> tuple:
            return tuple(
                (nm, fi + dl, cc, op, dp, b + dt) if b >= at else (nm, fi, cc, op, dp, bodies[b])
                for nm, fi, cc, op, dp, b in states
            )

        walked.at.extend(map(dt.__add__, old.at[k:last]))
        walked.closed.extend(map((base - done).__add__, old.closed[k:last]))
        walked.frames.extend([moved(s) if s else s for s in old.frames[k:last]])
        walked.groups.extend(old.groups[k:last])
        walked.roles.extend(old.roles[k:last])
        if last >= len(old.at):
            return None
        return old.at[last] + dt, moved(old.frames[last]), old.groups[last], old.roles[last]


def _moved_functions(functions: list[Function], lines: int) -> Iterable[Function]:
    """The functions `lines` lines further down, built without a Python step per function."""
    if not lines:
        return functions
    names, firsts, lasts, ccs, depths = (map(itemgetter(k), functions) for k in range(5))
    moved = zip(names, map(lines.__add__, firsts), map(lines.__add__, lasts), ccs, depths)
    return map(tuple.__new__, repeat(Function), moved)


class _Walk:
    """One walk of the tokens from a given state on, appending to `walked`: a stack of the
    open groups (each bracket pair), one frame per function whose body is open."""

    def __init__(
        self,
        tokens: list[Token],
        partner: list[int],
        lang: BraceLanguage,
        walked: Walked,
        frame_states: Sequence[tuple],
        group_states: Sequence[tuple],
        roles: Sequence[tuple[int, int]],
        shifts: Shifts | None,
    ) -> None:
        self.tokens = tokens
        self.partner = partner
        self.lang = lang
        self.walked = walked
        self.shifts = shifts
        self.frames: list[Frame] = []
        for name, first, cc, open_, depth, body in frame_states:
            f = Frame(name, first, body)
            f.cc, f.open, f.depth = cc, open_, depth
            self.frames.append(f)
        # Open groups: [frame opened by it or None, role, arm count]
        # role 0 plain, 1 holds case labels, 2 holds arms.
        self.groups: list[list] = [
            [self.frames[f] if f >= 0 else None, role, count] for f, role, count in group_states
        ]
        self.pending_roles: list[tuple[int, int]] = list(roles)  # (group depth, role)
        self.pending_bodies: dict[int, tuple[str, int, tuple[int, ...]]] = {}
        self.handlers: dict[int, Frame] = {}  # `{` of a handler block -> its function

    def run(self, start: int, rejoin: _Rejoin | None) -> tuple | None:
        """Walk from token `start` to the end or, with `rejoin`, to where the old walk is
        taken over; returns where and in which state to walk on then (None at the end)."""
        tokens = self.tokens
        triggers, words, marks = self.lang.triggers, self.lang.words, self.lang.marks
        n = len(tokens)
        i = start
        prev: Token | None = tokens[i - 1] if i > 0 else None
        next_save = i
        rejoin_next = rejoin.next_at(i) if rejoin is not None else n
        ready = self._settle(i - BACK - SPACING, i)
        while i < n:
            t = tokens[i]
            kind = t[0]
            text = t[1]
            if (
                (kind == ID and text not in words)
                or (kind == PUNCT and text not in marks)
                or kind not in (ID, PUNCT)
            ):
                prev = t
                i += 1
                continue
            if i >= ready:
                ready = self._settle(ready, i)
                t = tokens[i]
            if i >= rejoin_next and rejoin is not None and not self.handlers:
                here = rejoin.where(i)
                rejoin_next = rejoin.next_at(i)
                if here is not None:
                    piece, last = here
                    k = self._meets(rejoin, i, piece, last)
                    if k >= 0:
                        return rejoin.take(self.walked, k, last, piece, self.frames)
            if i >= next_save and self._save(i):
                next_save = i + SPACING
            if text in triggers:
                at = self._detect(i)
                if at < 0:  # skipped to -at
                    i = -at
                    prev = tokens[i - 1]
                    continue
                if at > i:
                    i = at
                    t = tokens[i]
                    text = t.text
            frame = self.frames[-1] if self.frames else None
            if t.kind == ID:
                self._word(i, text, frame)
            elif t.kind == PUNCT:
                if text in OPEN:
                    self._open(i, text, frame)
                elif text in CLOSE:
                    self._close(t, text, frame)
                elif frame is not None:
                    self._operator(i, text, frame, prev)
            prev = t
            i += 1
        return None

    def _settle(self, lo: int, i: int) -> int:
        """Put right the lines of the tokens from lo to somewhat beyond token i; returns
        the token from which that must be done again. The rules read the lines of the
        token they are asked at and of tokens up to BACK before it, never after it."""
        if self.shifts is None:
            return len(self.tokens)
        settle(self.tokens, self.shifts, lo, i + SETTLE)
        return i + SETTLE

    def _meets(self, rejoin: _Rejoin, i: int, piece: Kept, last: int) -> int:
        """The old walk's saved state that the walk's state at token i equals, or -1."""
        k = rejoin.saved_at(i, piece, last)
        old = rejoin.old
        if k >= 0 and (
            old.roles[k] == tuple(self.pending_roles)
            and old.groups[k] == _group_states(self.groups, self.frames)
            and [f[:5] for f in old.frames[k]] == [_frame_state(f)[:5] for f in self.frames]
        ):
            return k
        return -1

    def _save(self, i: int) -> bool:
        """Save the state at token i to resume from; not while a function waits for its
        handler blocks."""
        if self.handlers or any(f.handlers for f in self.frames):
            return False
        walked = self.walked
        walked.at.append(i)
        walked.closed.append(len(walked.functions))
        walked.frames.append(tuple(_frame_state(f) for f in self.frames))
        walked.groups.append(_group_states(self.groups, self.frames))
        walked.roles.append(tuple(self.pending_roles))
        return True

    def _detect(self, i: int) -> int:
        """Ask the language whether a function starts at token i: the token to go on at (the
        body, when the signature holds no code of the enclosing function), or minus the
        token after a stretch that holds no code."""
        tokens, partner = self.tokens, self.partner
        found = self.lang.detect(tokens, i, partner, bool(self.frames))
        if isinstance(found, Skip):
            return -(found.to + 1)
        if found is None or (
            found.body < i
            or tokens[found.body][1] != "{"
            or not _balanced(tokens, partner, i, found.body)
        ):
            return i  # a body must open at the level of its signature
        self.pending_bodies[found.body] = (found.name, found.first, found.handlers)
        return found.body

    def _word(self, i: int, text: str, frame: Frame | None) -> None:
        lang = self.lang
        tokens = self.tokens
        if text in lang.decisions and frame is not None and _rule_ok(lang.exclude, text, tokens, i):
            frame.cc += 1
        if text in lang.switches or text in lang.arm_blocks:
            role = 1 if text in lang.switches else 2
            if role == 1 and lang.arm_token and i + 1 < len(tokens) and tokens[i + 1][1] == "{":
                role = 2  # a switch expression (`x switch { a => b, _ => c }`) has arms
            self.pending_roles.append((len(self.groups), role))
        elif frame is not None and self.groups:
            g = self.groups[-1]
            if g[1] == 1 and text in lang.case_labels:
                if _rule_ok(lang.exclude, text, tokens, i):
                    frame.cc += 1
            elif g[1] == 2 and text in lang.arm_labels:
                g[2] += 1

    def _open(self, i: int, text: str, frame: Frame | None) -> None:
        role = 0
        pending_roles = self.pending_roles
        if text == "{" and pending_roles and pending_roles[-1][0] == len(self.groups):
            role = pending_roles.pop()[1]
        opened = None
        if i in self.pending_bodies:
            name, first, after = self.pending_bodies.pop(i)
            opened = Frame(name, first, i, after)
            self.frames.append(opened)
        elif i in self.handlers:
            opened = self.handlers.pop(i)  # a handler block is part of the body
        elif text == "{" and frame is not None:
            frame.open += 1
            if frame.open > frame.depth:
                frame.depth = frame.open
        self.groups.append([opened, role, 0])

    def _close(self, t: Token, text: str, frame: Frame | None) -> None:
        g = self.groups.pop()
        if g[1] == 2 and frame is not None:
            frame.cc += max(0, g[2] - 1)
        if g[0] is not None:
            assert frame is not None  # the group opened a frame: the innermost one
            if frame.handlers:
                self.handlers[frame.handlers[0]] = frame
                frame.handlers = frame.handlers[1:]
            else:
                f = self.frames.pop()
                self.walked.functions.append(Function(f.name, f.first, t.line, f.cc, f.depth))
                self.walked.bodies.append(f.body)
        elif text == "}" and frame is not None:
            frame.open -= 1
        pending_roles = self.pending_roles
        while pending_roles and pending_roles[-1][0] > len(self.groups):
            pending_roles.pop()

    def _operator(self, i: int, text: str, frame: Frame, prev: Token | None) -> None:
        lang = self.lang
        if text in lang.logical:
            if _operand_end(prev, lang.keywords):
                frame.cc += 1
        elif text == "?" and lang.ternary:
            if _operand_end(prev, lang.keywords) and _is_ternary(
                self.tokens, i, self.partner, lang.ternary_needs_colon
            ):
                frame.cc += 1
        elif text == lang.arm_token and self.groups and self.groups[-1][1] == 2:
            self.groups[-1][2] += 1


def _rule_ok(exclude: dict, text: str, tokens: list[Token], i: int) -> bool:
    rule = exclude.get(text)
    return rule is None or not rule(tokens, i)

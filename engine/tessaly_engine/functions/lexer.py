"""Shared tokenizer core: one linear scan per file, configured per language.

A language gives its comment and string forms as `openers`: a regular expression for
the opening text and a handler that finds where the construct ends. Everything else is
whitespace, identifiers, numbers and punctuation. The scan yields tokens and a flag per
line (code, comment) for the line counts.

Every handler moves strictly forward with str.find or short loops, so the scan is linear
in the size of the text; an unterminated comment or string raises LexError.
"""

from __future__ import annotations

import re
from functools import cached_property
from typing import Any, Callable, Iterator, NamedTuple, Protocol, cast

ID = "id"
NUM = "num"
STR = "str"
PUNCT = "p"
LIFETIME = "lt"

CODE = 1
COMMENT = 2


class LexError(Exception):
    """The text does not tokenize (an unterminated comment or string)."""


class Token(NamedTuple):
    kind: str
    text: str
    line: int
    end_line: int


class Lexed(NamedTuple):
    tokens: list[Token]
    # flags[n] for line n (1-based): CODE and/or COMMENT bits; blank lines stay 0.
    flags: bytearray
    # inside[n] is 1 when a comment, string or other construct runs on from an earlier
    # line into line n: the scan can be resumed at the start of every other line.
    inside: bytearray


# Called at each line start the scan reaches while resuming: (line, position, tokens so
# far, previous token) -> whether the rest is known (the scan then stops there).
Rejoin = Callable[[int, int, int, "Token | None"], bool]


# A handler gets (text, start, end of the opener, previous token) and returns
# (kind, end[, tokens of embedded code, lines counted from the start's line]) with kind
# None for a comment, a kind starting with "_" for code that yields
# no token (a preprocessor line), or None when the opener is not one after all
# (the scan then falls back to the ordinary token rules).
# A handler answers (kind, end) or (kind, end, tokens of an interpolation), or None.
Handler = Callable[[str, int, int, "Token | None"], "tuple[Any, ...] | None"]


class _Match(Protocol):
    """A match of a lexer's patterns, which take any character at any position: one always
    comes, and with a named group."""

    lastgroup: str

    def start(self, group: str | int = 0, /) -> int:
        ...

    def end(self) -> int:
        ...

    def group(self, group: str | int = 0, /) -> str:
        ...


_Matcher = Callable[[str, int], _Match]

PUNCTUATION = (
    r">>=|<<=|\.\.\.|\.\.=|\?\?=|::|->|=>|==|!=|<=|>=|&&|\|\||\+\+|--|\+=|-=|\*=|/=|%=|\^=|&=|\|="
    r"|\?\?|\?\.|\.\.|[^\s]"
)


class Lexer:
    def __init__(
        self,
        openers: list[tuple[str, Handler]],
        ident: str = r"[^\W\d]\w*",
        number: str = r"\d(?:[\w]|\.\d)*",
        punctuation: str = PUNCTUATION,
    ) -> None:
        parts = [r"(?P<ws>\s+)"]
        self.handlers: dict[str, Handler] = {}
        for n, (pattern, handler) in enumerate(openers):
            name = f"h{n}"
            parts.append(f"(?P<{name}>{pattern})")
            self.handlers[name] = handler
        tail = [f"(?P<id>{ident})", f"(?P<num>{number})", f"(?P<p>{punctuation})"]
        # Compiled when first used: most runs read few of the languages known, and the
        # large alternations cost more to compile than a small file costs to scan.
        self._fallback_pattern = "|".join([r"(?P<ws>\s+)", *tail])
        self._master_pattern = "|".join(parts + tail)

    @cached_property
    def _fallback(self) -> re.Pattern[str]:
        return re.compile(self._fallback_pattern)

    @cached_property
    def _master(self) -> re.Pattern[str]:
        return re.compile(self._master_pattern)

    @cached_property
    def _scan(self) -> re.Pattern[str]:
        # The scan takes the blanks before a token in the same match; only runs with a
        # line end (which move the line count) are matched on their own.
        return re.compile(r"[ \t]*(?:" + self._master_pattern + ")")

    def read_code(
        self, text: str, pos: int, open_: str, close: str, origin: int
    ) -> tuple[int, list[Token]]:
        """From inside an open bracket (an interpolation), the position after its closing
        bracket and the tokens before it, their lines counted from the line of `origin`
        (0 for that line); the position is -1 when the bracket never closes."""
        match = cast(_Matcher, self._master.match)
        handlers = self.handlers
        tokens: list[Token] = []
        depth = 1
        n = len(text)
        line = text.count("\n", origin, pos)
        prev: Token | None = None
        while pos < n:
            m = match(text, pos)
            group = m.lastgroup
            end = m.end()
            if group == "ws":
                line += text.count("\n", pos, end)
                pos = end
                continue
            if group[0] == "h":
                result = handlers[group](text, pos, end, prev)
                if result is None:
                    m = cast(_Matcher, self._fallback.match)(text, pos)
                    group = m.lastgroup
                    end = m.end()
                else:
                    kind, end = result[0], result[1]
                    if end < 0:
                        return -1, tokens
                    last = line + text.count("\n", pos, end)
                    if kind is not None and kind[0] != "_":
                        prev = Token(kind, text[pos : min(end, pos + 64)], line, last)
                        tokens.append(prev)
                        if len(result) > 2:
                            tokens.append(Token(PUNCT, "(", line, line))
                            tokens += [
                                Token(t.kind, t.text, t.line + line, t.end_line + line)
                                for t in result[2]
                            ]
                            tokens.append(Token(PUNCT, ")", last, last))
                    line = last
                    pos = end
                    continue
            s = m.group()
            if group == "p":
                if s == open_:
                    depth += 1
                elif s == close:
                    depth -= 1
                    if depth == 0:
                        return end, tokens
            prev = Token(group, s, line, line)
            tokens.append(prev)
            pos = end
        return -1, tokens

    def scan(self, text: str) -> Lexed:
        flags = bytearray(text.count("\n") + 2)
        inside = bytearray(len(flags))
        tokens: list[Token] = []
        self.resume(text, 0, 1, None, tokens, flags, inside)
        return Lexed(tokens, *_trimmed(text, flags, inside))

    def resume(
        self,
        text: str,
        pos: int,
        line: int,
        prev: Token | None,
        tokens: list[Token],
        flags: bytearray,
        inside: bytearray,
        rejoin: Rejoin | None = None,
        rejoin_from: int = 0,
    ) -> int:
        """Scan from `pos`, the start of `line`, appending to `tokens` and setting `flags`
        and `inside`. With `rejoin`, asked at each line start from line `rejoin_from` on,
        stops where it answers yes and returns that line; otherwise returns 0 at the end."""
        append = tokens.append
        scan = self._scan.finditer
        n = len(text)
        new = tuple.__new__  # builds a Token without the class call's overhead
        if rejoin is None:
            rejoin, rejoin_from = _never, n + 2  # a line number never reached
        # The matches follow each other without a gap (the patterns take any character), so
        # one iteration runs until a handler moves the scan on past its match.
        while pos < n:
            for m in cast(Iterator[_Match], scan(text, pos)):
                group = m.lastgroup
                if group == "ws":
                    crossed = text.count("\n", m.start(), m.end())
                    if crossed:
                        line += crossed
                        if line >= rejoin_from and rejoin(line, m.end(), len(tokens), prev):
                            return line
                elif group[0] == "h":
                    pos, line, prev = self._handle(
                        text, m, group, line, prev, tokens, flags, inside
                    )
                    break
                else:
                    prev = new(Token, (group, m.group(group), line, line))
                    append(prev)
                    flags[line] |= CODE
            else:
                return 0
        return 0

    def _handle(
        self,
        text: str,
        m: _Match,
        group: str,
        line: int,
        prev: Token | None,
        tokens: list[Token],
        flags: bytearray,
        inside: bytearray,
    ) -> tuple[int, int, Token | None]:
        """A construct's opener matched: its token(s) appended; the position after it, the
        line it ends on and the token before what follows."""
        start = m.start(group)
        result = self.handlers[group](text, start, m.end(), prev)
        new = tuple.__new__
        if result is None:
            fallback = cast(_Matcher, self._fallback.match)(text, start)
            prev = new(Token, (fallback.lastgroup, fallback.group(), line, line))
            tokens.append(prev)
            flags[line] |= CODE
            return fallback.end(), line, prev
        kind, end = result[0], result[1]
        if end < 0:
            raise LexError(f"unterminated construct at line {line}")
        last = line + text.count("\n", start, end)
        bit = COMMENT if kind is None else CODE
        for ln in range(line, last + 1):
            flags[ln] |= bit
        for ln in range(line + 1, last + 1):
            inside[ln] = 1
        if kind is not None and kind[0] != "_":
            prev = new(
                Token,
                (
                    kind,
                    text[start:end] if end - start <= 64 else text[start : start + 64],
                    line,
                    last,
                ),
            )
            tokens.append(prev)
            if len(result) > 2:
                # The code of an interpolation, after its string, held in a pair of
                # parentheses so that it joins no outer construct.
                tokens.append(new(Token, (PUNCT, "(", line, line)))
                tokens += [
                    Token(t.kind, t.text, t.line + line, t.end_line + line) for t in result[2]
                ]
                prev = new(Token, (PUNCT, ")", last, last))
                tokens.append(prev)
        return end, last, prev


def _never(_line: int, _pos: int, _count: int, _prev: Token | None) -> bool:
    return False


def _trimmed(text: str, flags: bytearray, inside: bytearray) -> tuple[bytearray, bytearray]:
    # A final newline ends the last line; it does not start another one.
    lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
    del flags[lines + 1 :]
    del inside[lines + 1 :]
    return flags, inside


# --- handler builders ---------------------------------------------------------------


def line_comment() -> Handler:
    def handle(text: str, start: int, end: int, prev: Token | None) -> tuple[str | None, int]:
        stop = text.find("\n", end)
        return None, len(text) if stop < 0 else stop

    return handle


def block_comment(close: str, open_: str | None = None) -> Handler:
    """A block comment; with open_ given, comments nest (each open_ needs its own close)."""

    def handle(text: str, start: int, end: int, prev: Token | None) -> tuple[str | None, int]:
        if open_ is None:
            stop = text.find(close, end)
            return None, -1 if stop < 0 else stop + len(close)
        depth = 1
        pos = end
        while True:
            c = text.find(close, pos)
            if c < 0:
                return None, -1
            o = text.find(open_, pos, c)
            if o >= 0:
                depth += 1
                pos = o + len(open_)
                continue
            depth -= 1
            pos = c + len(close)
            if depth == 0:
                return None, pos

    return handle


def _escaped(text: str, at: int, floor: int) -> bool:
    """Whether the character at `at` is preceded by an odd run of backslashes."""
    k = at - 1
    while k >= floor and text[k] == "\\":
        k -= 1
    return (at - 1 - k) % 2 == 1


def quoted(quote: str, escapes: bool = True, multiline: bool = True, kind: str = STR) -> Handler:
    """A string closed by `quote`. Single-line strings end at the line end when unclosed
    (a stray apostrophe in text the language does not lex must not swallow the file); an
    escaped line end continues them."""
    stop = re.compile(re.escape(quote) if multiline else re.escape(quote) + "|\n")

    def handle(text: str, start: int, end: int, prev: Token | None) -> tuple[str | None, int]:
        pos = end
        while True:
            m = stop.search(text, pos)
            if m is None:
                return kind, -1 if multiline else len(text)
            at = m.start()
            if escapes and _escaped(text, at, end):
                pos = at + 1
                continue
            if m.group() == "\n":
                if text[at - 1 : at] == "\r" and escapes and _escaped(text, at - 1, end):
                    pos = at + 1
                    continue
                return kind, at
            return kind, m.end()

    return handle


def doubled_quote(quote: str = '"') -> Handler:
    """A string where the quote is escaped by doubling it (C# verbatim, SQL, Pascal)."""

    def handle(text: str, start: int, end: int, prev: Token | None) -> tuple[str | None, int]:
        pos = end
        while True:
            q = text.find(quote, pos)
            if q < 0:
                return STR, -1
            if text.startswith(quote, q + 1):
                pos = q + 2
                continue
            return STR, q + 1

    return handle


def interpolated(
    quote: str, open_: str, lexer: "Callable[[], Lexer]", escapes: bool = True
) -> Handler:
    """A string with embedded expressions (`${...}`, `#{...}`, `\\(...)`). The expression is
    read by the language's own lexer (`lexer()`, looked up when first needed), so its
    strings, comments and regular expressions cannot end the outer string; its tokens
    follow the string's token, in parentheses (a decision inside `${a ? b : c}` counts)."""
    # Alternatives in this order: at `\\(` the opener wins over a plain escape.
    parts = [re.escape(quote), re.escape(open_)] + ([r"\\"] if escapes else [])
    stop = re.compile("|".join(parts), re.S)
    close = {"{": "}", "(": ")", "[": "]"}[open_[-1]]

    def handle(text: str, start: int, end: int, prev: Token | None):
        pos = end
        inner: list[Token] = []
        while True:
            m = stop.search(text, pos)
            if m is None:
                return STR, -1
            found = m.group()
            if found == quote:
                return (STR, m.end(), inner) if inner else (STR, m.end())
            if found == open_:
                pos, tokens = lexer().read_code(text, m.end(), open_[-1], close, start)
                if pos < 0:
                    return STR, -1
                inner += tokens
                continue
            pos = m.start() + 2  # an escaped character

    return handle


def skip_balanced(text: str, pos: int, open_: str, close: str) -> int:
    """From inside an open bracket, the position after its closing bracket, stepping over
    backslash escapes (Ruby's %w[...] literals)."""
    depth = 1
    n = len(text)
    while pos < n:
        c = text[pos]
        if c == "\\":
            pos += 2
            continue
        if c == close:
            depth -= 1
            if depth == 0:
                return pos + 1
        elif c == open_:
            depth += 1
        pos += 1
    return -1


def regex_literal_end(text: str, pos: int, is_flag) -> int | None:
    """From inside a `/.../flags` literal, the position after its flags; None when the line
    ends first (then the `/` was a division). Escapes and `[...]` classes hide a `/`."""
    in_class = False
    n = len(text)
    while pos < n:
        c = text[pos]
        if c == "\n":
            return None
        if c == "\\":
            pos += 2
            continue
        if c == "[":
            in_class = True
        elif c == "]":
            in_class = False
        elif c == "/" and not in_class:
            pos += 1
            while pos < n and is_flag(text[pos]):
                pos += 1
            return pos
        pos += 1
    return None

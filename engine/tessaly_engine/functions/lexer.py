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
from typing import Callable, NamedTuple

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


# A handler gets (text, start, end of the opener, previous token) and returns
# (kind, end) with kind None for a comment, a kind starting with "_" for code that yields
# no token (a preprocessor line), or None when the opener is not one after all
# (the scan then falls back to the ordinary token rules).
Handler = Callable[[str, int, int, "Token | None"], "tuple[str | None, int] | None"]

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
        self._fallback = re.compile(
            "|".join([r"(?P<ws>\s+)", f"(?P<id>{ident})", f"(?P<num>{number})", f"(?P<p>{punctuation})"])
        )
        parts += [f"(?P<id>{ident})", f"(?P<num>{number})", f"(?P<p>{punctuation})"]
        self._master = re.compile("|".join(parts))

    def scan(self, text: str) -> Lexed:
        tokens: list[Token] = []
        append = tokens.append
        flags = bytearray(text.count("\n") + 2)
        match = self._master.match
        handlers = self.handlers
        pos = 0
        line = 1
        n = len(text)
        prev: Token | None = None
        while pos < n:
            m = match(text, pos)
            group = m.lastgroup
            end = m.end()
            if group == "ws":
                line += text.count("\n", pos, end)
            elif group[0] == "h":
                result = handlers[group](text, pos, end, prev)
                if result is None:
                    m = self._fallback.match(text, pos)
                    group = m.lastgroup
                    end = m.end()
                    prev = Token(group, m.group(), line, line)
                    append(prev)
                    flags[line] |= CODE
                else:
                    kind, end = result
                    if end < 0:
                        raise LexError(f"unterminated construct at line {line}")
                    last = line + text.count("\n", pos, end)
                    bit = COMMENT if kind is None else CODE
                    for ln in range(line, last + 1):
                        flags[ln] |= bit
                    if kind is not None and kind[0] != "_":
                        prev = Token(kind, text[pos:end] if end - pos <= 64 else text[pos : pos + 64], line, last)
                        append(prev)
                    line = last
            else:
                prev = Token(group, m.group(), line, line)
                append(prev)
                flags[line] |= CODE
            pos = end
        # A final newline ends the last line; it does not start another one.
        lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        del flags[lines + 1 :]
        return Lexed(tokens, flags)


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
    (a stray apostrophe in text the language does not lex must not swallow the file)."""

    def handle(text: str, start: int, end: int, prev: Token | None) -> tuple[str | None, int]:
        pos = end
        while True:
            q = text.find(quote, pos)
            if not multiline:
                nl = text.find("\n", pos)
                if nl >= 0 and (q < 0 or nl < q):
                    return kind, nl
                if q < 0:
                    return kind, len(text)
            elif q < 0:
                return kind, -1
            if escapes and _escaped(text, q, end):
                pos = q + 1
                continue
            return kind, q + len(quote)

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


def interpolated(quote: str, open_: str, close: str, nested: Callable[[str, int], int]) -> Handler:
    """A string with embedded expressions (`${...}`, `#{...}`, `\\(...)`): the expression is
    skipped by `nested`, which knows the language's own strings, so quotes inside it do not
    end the outer string."""

    def handle(text: str, start: int, end: int, prev: Token | None) -> tuple[str | None, int]:
        return STR, skip_interpolated(text, end, quote, open_, close, nested)

    return handle


def skip_interpolated(
    text: str, pos: int, quote: str, open_: str, close: str, nested: Callable[[str, int], int]
) -> int:
    n = len(text)
    first = quote[0]
    lead = open_[0]
    while pos < n:
        q = text.find(first, pos)
        o = text.find(open_, pos)
        b = text.find("\\", pos)
        candidates = [x for x in (q, o, b) if x >= 0]
        if not candidates:
            return -1
        at = min(candidates)
        if at == b and (lead != "\\" or not text.startswith(open_, b)):
            pos = b + 2
            continue
        if at == q and text.startswith(quote, q):
            return q + len(quote)
        if at == o:
            pos = skip_balanced(text, o + len(open_), open_[-1], close, nested)
            if pos < 0:
                return -1
            continue
        pos = at + 1
    return -1


def skip_balanced(text: str, pos: int, open_: str, close: str, nested: Callable[[str, int], int]) -> int:
    """From inside an open bracket, the position after its closing bracket; `nested` returns
    the end of a string starting at a position (or the position itself when none starts)."""
    depth = 1
    n = len(text)
    while pos < n:
        c = text[pos]
        if c == close:
            depth -= 1
            pos += 1
            if depth == 0:
                return pos
        elif c == open_:
            depth += 1
            pos += 1
        else:
            after = nested(text, pos)
            if after < 0:
                return -1
            pos = after if after > pos else pos + 1
    return -1


def simple_strings(quotes: str) -> Callable[[str, int], int]:
    """String skipper for expressions inside interpolations: plain escaped strings."""

    def nested(text: str, pos: int) -> int:
        q = text[pos]
        if q not in quotes:
            return pos
        i = pos + 1
        while True:
            j = text.find(q, i)
            if j < 0:
                return -1
            if _escaped(text, j, pos + 1):
                i = j + 1
                continue
            return j + 1

    return nested

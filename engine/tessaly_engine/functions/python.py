"""Python: `def` and `async def` at any level (methods, nested functions); lambdas count
inside the function that holds them. Blocks are indentation levels."""

from __future__ import annotations

from .lexer import ID, PUNCT, Lexer, Token, line_comment, quoted
from .walker import Function, pair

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


def _indents(text: str) -> list[int]:
    """Column of the first non-blank character of each line (1-based index), tabs to 8."""
    out = [0]
    for line in text.split("\n"):
        col = 0
        for c in line:
            if c == " ":
                col += 1
            elif c == "\t":
                col = (col // 8 + 1) * 8
            elif c == "\f":
                col = 0
            else:
                break
        out.append(col)
    return out


def _logical_lines(tokens: list[Token]) -> list[tuple[int, int]]:
    """(first token, end token) of each logical line: a new line outside brackets, not
    continued by a backslash."""
    lines: list[tuple[int, int]] = []
    depth = 0
    start = 0
    for i, t in enumerate(tokens):
        if i > 0 and depth == 0 and t.line != tokens[i - 1].end_line and tokens[i - 1].text != "\\":
            lines.append((start, i))
            start = i
        if t.kind == PUNCT:
            if t.text in "([{":
                depth += 1
            elif t.text in ")]}":
                depth -= 1
    if tokens:
        lines.append((start, len(tokens)))
    return lines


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


def find(tokens: list[Token], text: str) -> list[Function] | None:
    if pair(tokens) is None:
        return None
    indents = _indents(text)
    out: list[Function] = []
    open_: list[_Open] = []
    levels: list[int] = []

    def close(f: _Open) -> None:
        out.append(Function(f.name, f.first, f.last, f.cc, f.depth))
        if open_:
            open_[-1].last = max(open_[-1].last, f.last)

    for start, end in _logical_lines(tokens):
        first = tokens[start]
        indent = indents[first.line]
        while open_ and open_[-1].indent >= indent:
            close(open_.pop())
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
            continue
        for i in range(body_from, end):
            t = tokens[i]
            if t.kind == ID and t.text in DECISIONS:
                current.cc += 1
        if first.text == "case" and tokens[end - 1].text == ":" and end - start > 2:
            if not (tokens[start + 1].text == "_" and end - start == 3):
                current.cc += 1
    while open_:
        close(open_.pop())
    out.sort(key=lambda f: f.last)
    return out


def reader(language: str):
    from .languages import Reader

    return Reader(LEXER, find)

"""Ruby: `def` methods (also `def self.name`), closed by `end`; blocks (`do ... end`,
`{ ... }`) and lambdas count inside the method that holds them."""

from __future__ import annotations

import re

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
from .walker import Frame, Function, pair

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


def _def_name(tokens: list[Token], i: int) -> tuple[str, int]:
    """Name of the method defined at `def` token i, and the index after the name."""
    j = i + 1
    n = len(tokens)
    if j + 2 < n and tokens[j + 1].text == "." and tokens[j].line == tokens[j + 2].line:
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
        and tokens[k].line == tokens[j].line
        and tokens[j].kind == PUNCT
    ):
        name += tokens[k].text
        k += 1
    if (
        k < n
        and tokens[k].text == "="
        and tokens[k].line == tokens[j].line
        and tokens[j].kind == ID
        and tokens[k - 1] is tokens[j]
    ):
        # A setter `def name=(v)` unless a space makes it an endless method; both read as
        # tokens `name` `=`: a following `(` on the same line means a setter.
        if k + 1 < n and tokens[k + 1].text == "(":
            name += "="
            k += 1
    return name, k


def _endless(tokens: list[Token], k: int, partner: list[int]) -> bool:
    """`def name(args) = expression`: a method without `end`."""
    n = len(tokens)
    if k < n and tokens[k].text == "(" and partner[k] > k:
        k = partner[k] + 1
    return k < n and tokens[k].text == "=" and tokens[k].line == tokens[k - 1].line


def find(tokens: list[Token], text: str) -> list[Function] | None:
    partner = pair(tokens)
    if partner is None:
        return None
    out: list[Function] = []
    frames: list[Frame] = []
    # Open blocks: (kind, frame opened or None); kind "end" or "{".
    stack: list[tuple[str, Frame | None]] = []
    prev: Token | None = None
    loop_line = -1  # line of a loop opener whose `do` belongs to it
    for i, t in enumerate(tokens):
        frame = frames[-1] if frames else None
        s = t.text
        # `x.class`, `Foo::if`, the symbol `:end` and the hash key `class:` are names.
        after_dot = prev is not None and prev.text in (".", "&.", "::", ":") and prev.line == t.line
        if (
            not after_dot
            and i + 1 < len(tokens)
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
                    return None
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
                    name, k = _def_name(tokens, i)
                    if not _endless(tokens, k, partner):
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
                    return None
                stack.pop()
                if frame is not None:
                    frame.open -= 1
            elif frame is not None and s in ("&&", "||"):
                frame.cc += 1
            elif frame is not None and s == "?" and _operand_end(prev):
                frame.cc += 1
        prev = t
    if stack:
        return None
    out.sort(key=lambda f: f.last)
    return out


def reader(language: str):
    from .languages import Reader

    return Reader(_RubyLexer(), find)

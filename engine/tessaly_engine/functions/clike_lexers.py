"""Tokenizers of the C-family languages: their comments, strings, raw strings,
interpolations, regular expression literals (JavaScript), heredocs and page text (PHP)
and preprocessor lines (C, C++, C#)."""

from __future__ import annotations

from .lexer import (
    ID,
    PUNCT,
    STR,
    Lexer,
    Token,
    block_comment,
    doubled_quote,
    interpolated,
    line_comment,
    quoted,
    regex_literal_end,
)


def _directive_end(text: str, end: int) -> int:
    pos = end
    while True:
        stop = text.find("\n", pos)
        if stop < 0:
            return len(text)
        if text[stop - 1] == "\\" or (text[stop - 1] == "\r" and text[stop - 2] == "\\"):
            pos = stop + 1
            continue
        return stop


def _skip_alternatives(text: str, pos: int) -> int:
    """From an `#else` or `#elif`, the end of the matching `#endif` line: only the first
    branch of a conditional is read, as alternative branches often repeat an opening
    line (two signatures for one body)."""
    depth = 1
    n = len(text)
    while pos < n:
        stop = text.find("\n", pos)
        line_end = n if stop < 0 else stop
        line = text[pos:line_end].lstrip()
        if line.startswith("#"):
            word = line[1:].lstrip()[:6]
            if word.startswith("if"):
                depth += 1
            elif word.startswith("endif"):
                depth -= 1
                if depth == 0:
                    return line_end
        pos = line_end + 1
    return n


def _preprocessor(text: str, start: int, end: int, prev: Token | None):
    """A `#` directive at the start of a line, with its backslash continuations: code that
    yields no tokens, so conditional branches cannot unbalance the braces."""
    nl = text.rfind("\n", 0, start)
    if text[nl + 1 : start].strip():
        return None
    word = text[end : end + 16].lstrip()
    if word.startswith("else") or word.startswith("elif"):
        return "_pp", _skip_alternatives(text, _directive_end(text, end) + 1)
    pos = end
    while True:
        stop = text.find("\n", pos)
        if stop < 0:
            return "_pp", len(text)
        if text[stop - 1] == "\\" or (text[stop - 1] == "\r" and text[stop - 2] == "\\"):
            pos = stop + 1
            continue
        # A block comment opened on the directive line runs on past it.
        c = text.find("/*", end, stop)
        if c >= 0 and text.find("*/", c + 2, stop) < 0:
            close = text.find("*/", c + 2)
            if close < 0:
                return "_pp", -1
            pos = close + 2
            continue
        return "_pp", stop


def _cpp_raw(text: str, start: int, end: int, prev: Token | None):
    # R"delim( ... )delim"
    paren = text.find("(", end, end + 17)
    if paren < 0:
        return None
    close = ")" + text[end:paren] + '"'
    stop = text.find(close, paren)
    return STR, -1 if stop < 0 else stop + len(close)


_C_COMMON = [
    (r"//", line_comment()),
    (r"/\*", block_comment("*/")),
    (r"#", _preprocessor),
]
C_LEXER: Lexer = Lexer(
    _C_COMMON + [(r'"', quoted('"', multiline=False)), (r"'", quoted("'", multiline=False))],
)
CPP_LEXER: Lexer = Lexer(
    _C_COMMON
    + [
        (r'(?:u8|[uUL])?R"', _cpp_raw),
        (r'"', quoted('"', multiline=False)),
        (r"'", quoted("'", multiline=False)),
    ],
    number=r"\d(?:[\w']|\.\d)*",  # digit separators: 1'000'000
)

CSHARP_LEXER: Lexer = Lexer(
    _C_COMMON
    + [
        (r'"""', quoted('"""', escapes=False)),
        (r'(?:\$@|@\$|@)"', doubled_quote('"')),
        (r'\$"', interpolated('"', "{", lambda: CSHARP_LEXER)),
        (r'"', quoted('"', multiline=False)),
        (r"'", quoted("'", multiline=False)),
    ]
)
JAVA_LEXER: Lexer = Lexer(
    [
        (r"//", line_comment()),
        (r"/\*", block_comment("*/")),
        (r'"""', quoted('"""')),
        (r'"', quoted('"', multiline=False)),
        (r"'", quoted("'", multiline=False)),
    ]
)


JS_KEYWORDS = frozenset(
    "await break case catch class const continue debugger default delete do else export extends "
    "finally for function if import in instanceof let new of return super switch throw try "
    "typeof var void while with yield async static get set from as module declare".split()
)


def _js_regex(text: str, start: int, end: int, prev: Token | None):
    """A regular expression literal, where an operand may start (not after one, and not
    the `</` of a closing JSX tag)."""
    if text[start - 1 : start] == "<":
        return None
    if prev is not None and (
        (prev.kind == ID and prev.text not in JS_KEYWORDS)
        or prev.kind in ("num", STR)
        or (prev.kind == PUNCT and prev.text in (")", "]", "}"))
    ):
        return None
    stop = regex_literal_end(text, end, lambda c: c.isalnum() or c == "_")
    return None if stop is None else (STR, stop)


def _js_string(quote: str):
    """A string, unless it directly follows an operand: in code that cannot happen, so
    the quote is an apostrophe in the text of a JSX element (`<p>Don't</p>`)."""
    read = quoted(quote, multiline=False)

    def handle(text: str, start: int, end: int, prev: Token | None):
        if prev is not None and (
            (prev.kind == ID and prev.text not in JS_KEYWORDS) or prev.kind in ("num", STR)
        ):
            return None
        return read(text, start, end, prev)

    return handle


JS_LEXER: Lexer = Lexer(
    [
        (r"//", line_comment()),
        (r"/\*", block_comment("*/")),
        (r"/(?![/*=])", _js_regex),
        (r'"', _js_string('"')),
        (r"'", _js_string("'")),
        (r"`", interpolated("`", "${", lambda: JS_LEXER)),
    ]
)


def _php_heredoc(text: str, start: int, end: int, prev: Token | None):
    nl = text.find("\n", end)
    if nl < 0:
        return None
    label = text[end:nl].strip().strip("'\"")
    if not label.isidentifier():
        return None
    pos = nl + 1
    while True:
        stop = text.find("\n", pos)
        line = text[pos : len(text) if stop < 0 else stop].strip()
        if line.startswith(label) and not line[len(label) : len(label) + 1].isalnum():
            return STR, pos + text[pos:].index(label) + len(label)
        if stop < 0:
            return STR, -1
        pos = stop + 1


def _php_outside(text: str, start: int, end: int, prev: Token | None):
    """Text between `?>` and the next `<?`: page content, no PHP tokens."""
    stop = text.find("<?", end)
    if stop < 0:
        return "_html", len(text)
    return "_html", stop


PHP_LEXER: Lexer = Lexer(
    [
        (r"//", line_comment()),
        (r"#(?!\[)", line_comment()),
        (r"/\*", block_comment("*/")),
        (r"<<<", _php_heredoc),
        (r"\?>", _php_outside),
        (r"<\?(?:php|=)?", lambda text, s, e, p: ("_open", e)),
        (r'"', quoted('"')),
        (r"'", quoted("'")),
    ]
)
GO_LEXER: Lexer = Lexer(
    [
        (r"//", line_comment()),
        (r"/\*", block_comment("*/")),
        (r'"', quoted('"', multiline=False)),
        (r"'", quoted("'", multiline=False)),
        (r"`", quoted("`", escapes=False)),
    ]
)


def _raw_kotlin(text: str, start: int, end: int, prev: Token | None):
    # Raw strings have no escapes, only ${} templates.
    pos = end
    inner: list[Token] = []
    while True:
        q = text.find('"""', pos)
        o = text.find("${", pos)
        if q < 0:
            return STR, -1
        if 0 <= o < q:
            pos, tokens = KOTLIN_LEXER.read_code(text, o + 2, "{", "}", start)
            if pos < 0:
                return STR, -1
            inner += tokens
            continue
        # A raw string may end in more quotes than three: they belong to it.
        while text.startswith('"', q + 3):
            q += 1
        return (STR, q + 3, inner) if inner else (STR, q + 3)


KOTLIN_LEXER: Lexer = Lexer(
    [
        (r"//", line_comment()),
        (r"/\*", block_comment("*/", "/*")),
        (r'"""', _raw_kotlin),
        (r'"', interpolated('"', "${", lambda: KOTLIN_LEXER)),
        (r"'", quoted("'", multiline=False)),
    ]
)


def _swift_raw(text: str, start: int, end: int, prev: Token | None):
    # #"..."# (any number of hashes, optionally triple-quoted): no escapes without hashes.
    hashes = text.count("#", start, end)
    quote = text[start + hashes : end]
    close = quote + "#" * hashes
    stop = text.find(close, end)
    return STR, -1 if stop < 0 else stop + len(close)


SWIFT_LEXER: Lexer = Lexer(
    [
        (r"//", line_comment()),
        (r"/\*", block_comment("*/", "/*")),
        (r'#+(?:"""|")', _swift_raw),
        (r'"""', interpolated('"""', "\\(", lambda: SWIFT_LEXER)),
        (r'"', interpolated('"', "\\(", lambda: SWIFT_LEXER)),
    ]
)

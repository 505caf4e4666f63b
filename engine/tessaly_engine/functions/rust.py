"""Rust: `fn` items with a body (free functions, methods of `impl` and `trait` blocks,
nested functions); closures count inside the function that holds them."""

from __future__ import annotations

from .lexer import ID, LIFETIME, PUNCT, STR, Lexer, Token, block_comment, line_comment, quoted
from .walker import REACH, BraceLanguage, Found, Skip, walk

# Words after which `&&` or `||` starts an operand (`move || x`); `.await` ends one.
KEYWORDS = frozenset(
    "as async break const continue crate dyn else enum extern fn for if impl in let loop "
    "match mod move mut pub ref return static struct trait type unsafe use where while yield".split()
)
MODIFIERS = frozenset({"pub", "const", "async", "unsafe", "extern", "default"})


def _raw_string(text: str, start: int, end: int, prev: Token | None):
    # The opener is r, br or cr, then hashes, then the quote.
    hashes = end - 1 - text.index("r", start) - 1
    close = '"' + "#" * hashes
    stop = text.find(close, end)
    return "str", -1 if stop < 0 else stop + len(close)


def _char_or_lifetime(text: str, start: int, end: int, prev: Token | None):
    # `end` is just after the apostrophe (or after b').
    n = len(text)
    if end < n and text[end] == "\\":
        stop = text.find("'", end + 2)
        nl = text.find("\n", end)
        if stop < 0 or (0 <= nl < stop):
            return "str", -1
        return "str", stop + 1
    if end + 1 < n and text[end + 1] == "'" and text[end] != "\n":
        return "str", end + 2
    if text[start] == "b":
        return "str", -1
    # A lifetime or loop label: the apostrophe and the identifier after it.
    k = end
    while k < n and (text[k].isalnum() or text[k] == "_"):
        k += 1
    if k == end:
        return None
    return LIFETIME, k


LEXER = Lexer(
    [
        (r"//", line_comment()),
        (r"/\*", block_comment("*/", "/*")),
        (r'[bc]?r#*"', _raw_string),
        (r'[bc]?"', quoted('"')),
        (r"b?'", _char_or_lifetime),
    ],
    ident=r"r#[^\W\d]\w*|[^\W\d]\w*",
)


def _first_line(tokens: list[Token], i: int) -> int:
    """Line of the first qualifier before `fn` (`pub(crate) async unsafe extern "C" fn`)."""
    k = i - 1
    while k >= 0 and k > i - 64:
        t = tokens[k]
        if (t.kind == ID and t.text in MODIFIERS) or (
            t.kind == STR and k > 0 and tokens[k - 1].text == "extern"
        ):
            k -= 1
            continue
        if t.kind == PUNCT and t.text == ")":
            j = k - 1
            while j > k - 8 and j >= 0 and tokens[j].text != "(":
                j -= 1
            if j > 0 and tokens[j].text == "(" and tokens[j - 1].text == "pub":
                k = j - 1
                continue
        break
    return tokens[k + 1].line


def _detect(tokens: list[Token], i: int, partner: list[int], in_function: bool):
    t = tokens[i]
    n = len(tokens)
    if t.text == "macro_rules":
        # macro_rules! name { ... }: its rules are templates, not code.
        if i + 1 < n and tokens[i + 1].text == "!":
            j = i + 2
            while j < n and j < i + 8 and tokens[j].text not in ("{", "(", "["):
                j += 1
            if j < n and tokens[j].text in ("{", "(", "["):
                return Skip(partner[j])
        return None
    # `fn` followed by a name; `fn(` is a function pointer type.
    if i + 1 >= n or tokens[i + 1].kind != ID:
        return None
    if i > 0 and tokens[i - 1].text in (".", "::"):
        return None
    j = i + 2
    while j < n and j < i + REACH:
        s = tokens[j]
        if s.kind == PUNCT:
            if s.text == "{":
                name = tokens[i + 1].text
                return Found(j, name[2:] if name.startswith("r#") else name, _first_line(tokens, i))
            if s.text in ("(", "["):
                j = partner[j]
            elif s.text in (";", "}", ")", "]"):
                return None
        j += 1
    return None


def _for_is_loop(tokens: list[Token], i: int) -> bool:
    """`impl Trait for Type` and `for<'a>` bounds are not loops."""
    nxt = tokens[i + 1] if i + 1 < len(tokens) else None
    if nxt is not None and nxt.text == "<":
        return False
    prev = tokens[i - 1] if i > 0 else None
    if prev is None:
        return True
    if prev.kind == ID and prev.text not in ("else", "return", "break", "in", "move"):
        return False
    return not (prev.kind == PUNCT and prev.text in (">", ")"))


LANGUAGE = BraceLanguage(
    detect=_detect,
    triggers=frozenset({"fn", "macro_rules"}),
    # A `match` is one decision, however many arms it has: a match over an enum's variants is one
    # choice of path, as an `if` is, and counting arms would rank plain dispatch as complex code.
    decisions=frozenset({"if", "while", "for", "match"}),
    keywords=KEYWORDS,
    exclude={"for": lambda tokens, i: not _for_is_loop(tokens, i)},
)


def reader(language: str):
    from .languages import Reader

    return Reader(LEXER, lambda tokens, text: walk(tokens, LANGUAGE), LANGUAGE)

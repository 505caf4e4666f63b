"""C-family languages: C, C++, C#, Java, JavaScript, TypeScript, PHP, Go, Kotlin, Swift.

Two ways a function starts. Languages with a function keyword (Go `func`, Kotlin `fun`,
Swift `func`/`init`, PHP and JavaScript `function`) are read from the keyword. C, C++,
C#, Java and the methods of JavaScript classes and object literals are read from their
signature: a name, its parameter list, an allowed tail (qualifiers, a return type, an
initializer list) and the opening brace. Lambdas, closures and anonymous functions count
inside the function that holds them; JavaScript arrow functions and function expressions
bound to a name (`const f = () => {`, `f: function () {`) are functions of their own.
"""

from __future__ import annotations

from typing import Any

from .clike_lexers import (
    C_LEXER,
    CPP_LEXER,
    CSHARP_LEXER,
    GO_LEXER,
    JAVA_LEXER,
    JS_LEXER,
    KOTLIN_LEXER,
    PHP_LEXER,
    SWIFT_LEXER,
)
from .lexer import ID, PUNCT, STR, Lexer, Token
from .walker import BACK, REACH, BraceLanguage, Found, walk

# Keywords that take a parenthesised part, per language: before `(` they never name a
# function. A word that is a keyword only elsewhere (`match`, `when`, `yield`, `with`,
# `lock`, `using`, `super`) names methods freely.
_CONTROL_ALL = "if for while switch catch return new throw case else do"
_CONTROL_WORDS = {
    "c": _CONTROL_ALL + " sizeof alignof _Alignof _Generic _Static_assert static_assert defined "
    "__attribute__ typeof __typeof__ asm __asm__",
    "cpp": _CONTROL_ALL
    + " sizeof alignof decltype delete static_assert defined __attribute__ noexcept "
    "requires constexpr co_await co_return co_yield typeid alignas asm __asm__",
    "java": _CONTROL_ALL + " synchronized assert this super",
    "csharp": _CONTROL_ALL
    + " foreach typeof sizeof nameof default checked unchecked lock using fixed "
    "base this when stackalloc",
    "javascript": _CONTROL_ALL + " typeof void function import",
}
CONTROL = {language: frozenset(words.split()) for language, words in _CONTROL_WORDS.items()}
CONTROL["typescript"] = CONTROL["javascript"]
# Words that end a declaration's walk back to its first line (statements and keywords of any
# of these languages; a method named like one still starts at its own line).
_STATEMENT_WORDS = frozenset().union(*CONTROL.values()) | frozenset(
    "using lock fixed synchronized with await yield in of super this base when assert elif elseif "
    "match function".split()
)

# Words that may take a parenthesised argument in the tail of a signature.
TAIL_CALLS = frozenset({"noexcept", "throw", "__attribute__", "requires", "decltype", "alignas"})
DECLARES_TYPE = frozenset(
    {"new", "class", "struct", "record", "interface", "enum", "extends", "implements", "union"}
)
# `->` only in C++ (a trailing return type): in Java it is a `case … when (…) ->` arm.
TAIL_PUNCT = frozenset({":", ".", ",", "::", "<", ">", "*", "&", "&&", "|", "?", "!", "^"})


def _name_before(tokens: list[Token], k: int) -> int:
    """Index of the name before a parameter list ending at k (the `(` is at k + 1),
    stepping over generic arguments (`name<T>(`); -1 when there is none."""
    if tokens[k].text == ">":
        depth = 0
        j = k
        while j >= 0 and j > k - 48:
            s = tokens[j].text
            if s == ">":
                depth += 1
            elif s == "<":
                depth -= 1
                if depth == 0:
                    k = j - 1
                    break
            elif s in (";", "{", "}", "(", ")"):
                return -1
            j -= 1
        else:
            return -1
    if k < 0 or tokens[k].kind != ID:
        return -1
    return k


# Tokens that may stand before a function's name in its declaration (return type, storage
# class, template head); `,` only inside angle brackets.
_DECLARATION_PUNCT = frozenset({"*", "&", "&&", "::", "<", ">", "~"})


def _declaration_line(tokens: list[Token], k: int) -> int:
    """Line where the declaration of the function named at k begins: its return type,
    qualifiers and template head, not its attributes or annotations."""
    angle = 0
    j = k - 1
    while j >= 0 and j > k - 40:
        t = tokens[j]
        if t.kind == ID:
            if j > 0 and tokens[j - 1].text == "@":
                break
            if (
                t.text in _STATEMENT_WORDS
                or t.text in ("else", "public", "private", "protected")
                and j + 1 < len(tokens)
                and tokens[j + 1].text == ":"
            ):
                break
        elif t.kind == PUNCT:
            s = t.text
            if s == ">":
                angle += 1
            elif s == "<":
                angle -= 1
                if angle < 0:
                    break
            elif s == "]" and j > 0 and tokens[j - 1].text == "[":
                j -= 2
                continue
            elif s == "," and angle > 0:
                pass
            elif s not in _DECLARATION_PUNCT:
                break
        else:
            break
        j -= 1
    if angle != 0:
        return tokens[k].line
    return tokens[j + 1].line


def _handlers(tokens: list[Token], partner: list[int], close: int, cap: int) -> tuple[int, ...]:
    """The `{` of each `catch (...) { }` right after the block closing at `close` (the
    handlers of a C++ function-try-block)."""
    out: list[int] = []
    j = close + 1
    while j + 2 < cap and tokens[j].text == "catch" and tokens[j + 1].text == "(":
        brace = partner[j + 1] + 1
        if brace >= cap or tokens[brace].text != "{":
            break
        out.append(brace)
        j = partner[brace] + 1
    return tuple(out)


def _signature(language: str, nested: bool, walk_back: bool = True):
    cpp = language == "cpp"
    control = CONTROL[language]
    tail_punct = TAIL_PUNCT | {"->"} if cpp else TAIL_PUNCT
    # A JavaScript method's tail is at most a type (`): T {`); any other word after the
    # parameters means a call ended its statement without a semicolon (`hook(n)` `try {`).
    words_need_colon = language in ("javascript", "typescript")

    def detect(tokens: list[Token], i: int, partner: list[int], in_function: bool):
        if tokens[i].text != "(" or (in_function and not nested):
            return None
        k = _name_before(tokens, i - 1) if i > 0 else -1
        if k < 0:
            return None
        name_tok = tokens[k]
        name = name_tok.text
        before = tokens[k - 1] if k > 0 else None
        if name in control or name in TAIL_CALLS:
            return None
        if before is not None:
            if before.text in DECLARES_TYPE or before.text in (".", "->", "?.", "!"):
                return None
        first = _declaration_line(tokens, k) if walk_back else name_tok.line
        if before is not None and before.text == "~":
            name = "~" + name
        # Tail after the parameter list.
        j = partner[i] + 1
        n = len(tokens)
        cap = min(n, i + REACH)
        limit = min(cap, j + 80)
        seen_colon = False
        try_block = False
        while j < limit:
            t = tokens[j]
            if t.kind == PUNCT:
                s = t.text
                if s == "{":
                    if cpp and seen_colon and tokens[j - 1].kind == ID and not try_block:
                        j = partner[j] + 1  # brace initialiser of a member
                        continue
                    if try_block and partner[j] < cap:
                        return Found(j, name, first, _handlers(tokens, partner, partner[j], cap))
                    return Found(j, name, first)
                if s == "(":
                    prev = tokens[j - 1]
                    if prev.text in TAIL_CALLS or (seen_colon and prev.kind == ID):
                        j = partner[j] + 1
                        continue
                    return None
                if s == "[":
                    j = partner[j] + 1
                    continue
                if s == ":":
                    seen_colon = True
                elif s not in tail_punct:
                    return None
            elif t.kind == ID:
                if words_need_colon and not seen_colon:
                    return None
                if cpp and t.text == "try":
                    try_block = True
                nxt = tokens[j + 1] if j + 1 < n else None
                if (
                    nxt is not None
                    and nxt.text == "("
                    and t.text not in TAIL_CALLS
                    and not seen_colon
                ):
                    return None
            elif t.kind == STR and not cpp:
                return None
            j += 1
        return None

    return detect


def _operator_detect(base):
    """C++ `operator==(...)` and friends, then the ordinary signature rule."""

    def detect(tokens: list[Token], i: int, partner: list[int], in_function: bool):
        if tokens[i].text == "operator" and not in_function:
            j = i + 1
            while j < len(tokens) and j < i + 4 and tokens[j].text != "(":
                j += 1
            if (
                j < len(tokens)
                and tokens[j].text == "("
                and j == i + 1
                and tokens[j + 1].text == ")"
            ):
                j = partner[j] + 1  # operator()(...)
            if j < len(tokens) and tokens[j].text == "(":
                found = base(_Renamed(tokens, i, j - 1), j, partner, in_function)
                if found is not None:
                    op = tokens[i + 1 : j]
                    name = "operator" + (
                        "".join(t.text for t in op)
                        if op and op[0].kind != ID
                        else " " + " ".join(t.text for t in op)
                    )
                    return Found(found.body, name, tokens[i].line)
            return None
        return base(tokens, i, partner, in_function)

    return detect


class _Renamed(list):
    """The token list with the tokens from `start` (the `operator` keyword) to `at` read as
    that keyword: `operator->*` as one name."""

    def __init__(self, tokens: list[Token], start: int, at: int) -> None:
        super().__init__()
        self._tokens = tokens
        self._start = start
        self._at = at
        self._name = Token(ID, "operator", tokens[at].line, tokens[at].line)

    def __getitem__(self, index):
        if index == self._at:
            return self._name
        if self._start <= index < self._at:
            return self._tokens[self._start]
        return self._tokens[index]

    def __len__(self) -> int:
        return len(self._tokens)


def _scan_body(
    tokens: list[Token],
    j: int,
    partner: list[int],
    stops: frozenset[str],
    cap: int,
    limit: int = 120,
):
    """From j, the index of the body's `{` at the same level (before `cap`), or -1 when a
    `;`, `=`, a closing bracket or a stop word comes first (a declaration without a body)."""
    n = len(tokens)
    end = min(n, j + limit, cap)
    while j < end:
        t = tokens[j]
        if t.kind == PUNCT:
            s = t.text
            if s == "{":
                return j
            if s in ("(", "["):
                j = partner[j]
            elif s in (";", "=", "}", ")", "]", "=>"):
                return -1
        elif t.kind == ID and t.text in stops:
            return -1
        j += 1
    return -1


def _binding_name(tokens: list[Token], k: int) -> Token | None:
    """The name an expression starting after index k is bound to: `name =`, `name:`,
    `name = async`, `const name =`; None for an argument or any other place."""
    if k >= 0 and tokens[k].text == "async":
        k -= 1
    if k < 1 or tokens[k - 1].kind not in (ID, STR):
        return None
    if tokens[k].text == "=":
        return tokens[k - 1]
    # `name:` binds only as a member of an object literal, not as the `:` of `c ? a : b`.
    if tokens[k].text == ":" and (k < 2 or tokens[k - 2].text in ("{", ",")):
        return tokens[k - 1]
    return None


# Keywords that name the function themselves (`init(...)`, `constructor(...)`).
SELF_NAMED = frozenset({"init", "deinit", "subscript", "constructor"})


def _keyword(keywords: frozenset[str], stops: frozenset[str], language: str):
    go = language == "go"
    swift = language == "swift"
    named_expressions = language in ("javascript", "typescript", "php")

    def detect(tokens: list[Token], i: int, partner: list[int], in_function: bool):
        t = tokens[i]
        n = len(tokens)
        if i > 0 and tokens[i - 1].text in (".", "?."):
            return None
        if t.text == "=>":
            return _arrow(tokens, i, partner)
        if t.text not in keywords:
            return None
        j = i + 1
        if j < n and tokens[j].text in ("*", "&"):
            j += 1
        if j >= n:
            return None
        name_tok = tokens[j]
        if t.text in SELF_NAMED:
            name_tok = t
            j = i + 1
            if j < n and tokens[j].text in ("?", "!"):
                j += 1
        elif go and name_tok.text == "(":
            # A method receiver, or a function literal.
            after = partner[j] + 1
            if (
                after < i + REACH - 1
                and after < n
                and tokens[after].kind == ID
                and after + 1 < n
                and tokens[after + 1].text in ("(", "[")
            ):
                name_tok = tokens[after]
                j = after + 1
            else:
                return None
        elif name_tok.text == "(":
            if not named_expressions:
                return None
            bound = _binding_name(tokens, i - 1)
            if bound is None:
                return None
            body = _scan_body(tokens, j, partner, stops, i + REACH)
            return Found(body, bound.text.strip("'\""), bound.line) if body >= 0 else None
        elif name_tok.kind == ID or name_tok.text == "<" or (swift and name_tok.kind == PUNCT):
            # Kotlin `fun <T> Receiver.name(`: the name is the last word before `(`.
            k = j
            while k < n and k < j + 40 and tokens[k].text != "(":
                if tokens[k].text in ("{", "}", ";", "="):
                    return None
                k += 1
            if k >= n or tokens[k].text != "(":
                return None
            if tokens[k - 1].kind == ID or swift:
                name_tok = tokens[k - 1] if tokens[k - 1].kind == ID else name_tok
                if swift and tokens[k - 1].text == ">":
                    name_tok = tokens[j]
            if name_tok.kind != ID and not swift:
                return None
            j = k
        else:
            return None
        body = _scan_body(tokens, j, partner, stops, i + REACH)
        if body < 0:
            return None
        first = t.line
        return Found(body, name_tok.text, first)

    return detect


def _arrow(tokens: list[Token], i: int, partner: list[int]):
    """`name = (a, b) => {`, `name = async x => {`, `name: (): T => {`."""
    if i + 1 >= len(tokens) or tokens[i + 1].text != "{":
        return None
    k = i - 1
    if tokens[k].text != ")":
        before = tokens[k - 1] if k > 0 else None
        if (
            tokens[k].kind == ID
            and before is not None
            and (
                before.text in ("=", "async")
                or (before.text == ":" and k > 1 and tokens[k - 2].kind in (ID, STR))
            )
        ):
            # A single bare parameter: `name = x => {`.
            bound = _binding_name(tokens, k - 1)
            return Found(i + 1, bound.text, bound.line) if bound is not None else None
        # A typed return (`): T =>`), looked for within this expression only.
        j = k
        while j > i - 24 and j > 0 and not (tokens[j].text == ":" and tokens[j - 1].text == ")"):
            if tokens[j].text in (";", "{", "}", "="):
                return None
            j -= 1
        if j > 0 and tokens[j].text == ":" and tokens[j - 1].text == ")":
            k = j - 1
        else:
            return None
    start = partner[k]
    if start <= 0 or start < i - BACK + 8:
        return None
    s = start - 1
    if tokens[s].text == ">":
        # Generic parameters `<T>(x: T) =>`.
        while s > i - BACK + 8 and tokens[s].text != "<":
            s -= 1
        s -= 1
    bound = _binding_name(tokens, s)
    if bound is None:
        return None
    return Found(i + 1, bound.text.strip("'\""), bound.line)


def _enclosing_name(tokens: list[Token], i: int, partner: list[int]) -> str:
    """Name before the block that holds token i (the property of an accessor)."""
    k = i - 1
    while k >= 0 and k > i - 400:
        s = tokens[k].text
        if s == "}" and partner[k] >= 0:
            k = partner[k] - 1
            continue
        if s == "{":
            j = k - 1
            while j > i - 400 and tokens[j].kind != ID and tokens[j].text in (">", ")", "]", "?"):
                j = partner[j] - 1 if tokens[j].text in (")", "]") else j - 1
            return tokens[j].text if j > i - 400 and tokens[j].kind == ID else ""
        k -= 1
    return ""


ACCESSORS = frozenset({"get", "set", "init", "add", "remove"})


def _csharp_accessor(tokens: list[Token], i: int, partner: list[int], in_function: bool):
    """`get { ... }` and the other accessors of a property: functions named Property.get."""
    if tokens[i].text not in ACCESSORS or i + 1 >= len(tokens) or tokens[i + 1].text != "{":
        return None
    if i > 0 and tokens[i - 1].text not in ("{", "}", ";", "]") and tokens[i - 1].kind != ID:
        return None
    prop = _enclosing_name(tokens, i, partner)
    return Found(i + 1, f"{prop}.{tokens[i].text}" if prop else tokens[i].text, tokens[i].line)


def _kotlin_accessor(tokens: list[Token], i: int, partner: list[int], in_function: bool):
    """`get() { ... }` and `set(value) { ... }` of a property."""
    t = tokens[i]
    n = len(tokens)
    if (
        t.text not in ("get", "set")
        or i + 1 >= n
        or tokens[i + 1].text != "("
        or (i > 0 and tokens[i - 1].text == ".")
    ):
        return None
    body = _scan_body(tokens, i + 1, partner, _STOPS_KOTLIN, i + REACH, limit=30)
    if body < 0:
        return None
    prop = ""
    for k in range(i - 1, max(-1, i - 40), -1):
        if tokens[k].text in ("val", "var") and k + 1 < n and tokens[k + 1].kind == ID:
            prop = tokens[k + 1].text
            break
    return Found(body, f"{prop}.{t.text}" if prop else t.text, t.line)


_PROPERTY_TYPE_PUNCT = frozenset({":", "<", ">", "?", "!", ".", ",", "&", "->"})


def _swift_property(tokens: list[Token], i: int, partner: list[int], in_function: bool):
    """A computed property `var name: Type { ... }` outside functions; a protocol's
    `{ get set }` requirement is not one."""
    n = len(tokens)
    if (
        tokens[i].text != "var"
        or in_function
        or i + 2 >= n
        or tokens[i + 1].kind != ID
        or tokens[i + 2].text != ":"
    ):
        return None
    j = i + 3
    while j < n and j < i + 60:
        t = tokens[j]
        if t.kind == PUNCT:
            if t.text == "{":
                # A requirement holds a few accessor words only; the check reads no further.
                inner = tokens[j + 1 : partner[j]] if partner[j] - j <= 8 else tokens[j + 1 : j + 2]
                if all(
                    x.text in ("get", "set", "mutating", "nonmutating", "async", "throws")
                    for x in inner
                ):
                    return None
                return Found(j, tokens[i + 1].text, tokens[i].line)
            if t.text in ("(", "["):
                j = partner[j]
            elif t.text not in _PROPERTY_TYPE_PUNCT:
                return None
        elif t.kind == ID and t.text in _STOPS_SWIFT:
            return None
        j += 1
    return None


class _Combined:
    def __init__(self, *detects) -> None:
        self.detects = detects

    def __call__(self, tokens, i, partner, in_function):
        for d in self.detects:
            found = d(tokens, i, partner, in_function)
            if found is not None:
                return found
        return None


# --- languages --------------------------------------------------------------------------

OPERAND_KEYWORDS = frozenset(
    "return case in of typeof instanceof new delete throw await yield and or not else do if "
    "while for when is as auto const int char long short unsigned signed float double bool "
    "void static volatile mut let var val func fun fn".split()
)

_STOPS_KOTLIN = frozenset(
    "fun val var class object interface init constructor companion override private public "
    "internal protected abstract open suspend inline operator infix data enum sealed".split()
)
_STOPS_SWIFT = frozenset(
    "func var let init deinit subscript case class struct enum protocol extension typealias "
    "associatedtype static private public internal fileprivate open override mutating".split()
)
_STOPS_GO = frozenset({"type", "var", "const", "import", "package"})
_STOPS_JS = frozenset({"function", "class", "const", "let", "var", "import", "export"})


def _language(language: str) -> tuple[Lexer, BraceLanguage]:
    common: dict[str, Any] = dict(keywords=OPERAND_KEYWORDS)
    switch: dict[str, Any] = dict(
        case_labels=frozenset({"case"}), switches=frozenset({"switch", "select"})
    )
    if language in ("c", "cpp"):
        cpp = language == "cpp"
        sig = _signature(language, nested=False)
        return (CPP_LEXER if cpp else C_LEXER), BraceLanguage(
            detect=_operator_detect(sig) if cpp else sig,
            triggers=frozenset({"(", "operator"} if cpp else {"("}),
            decisions=frozenset({"if", "for", "while", "catch"} if cpp else {"if", "for", "while"}),
            ternary=True,
            **switch,
            **common,
        )
    if language in ("java", "csharp"):
        csharp = language == "csharp"
        return (CSHARP_LEXER if csharp else JAVA_LEXER), BraceLanguage(
            detect=_Combined(_signature(language, nested=True), _csharp_accessor)
            if csharp
            else _signature(language, nested=True),
            triggers=frozenset({"("} | (ACCESSORS if csharp else set())),
            decisions=frozenset({"if", "for", "foreach", "while", "catch"}),
            ternary=True,
            ternary_needs_colon=csharp,
            arm_token="=>" if csharp else "",
            **switch,
            **common,
        )
    if language in ("javascript", "typescript"):
        return JS_LEXER, BraceLanguage(
            detect=_Combined(
                _keyword(frozenset({"function"}), _STOPS_JS, language),
                _signature(language, nested=True, walk_back=False),
            ),
            triggers=frozenset({"function", "(", "=>"}),
            decisions=frozenset({"if", "for", "while", "catch"}),
            ternary=True,
            ternary_needs_colon=language == "typescript",
            **switch,
            **common,
        )
    if language == "php":
        return PHP_LEXER, BraceLanguage(
            detect=_keyword(frozenset({"function"}), frozenset(), language),
            triggers=frozenset({"function"}),
            decisions=frozenset({"if", "elseif", "for", "foreach", "while", "catch", "and", "or"}),
            ternary=True,
            ternary_needs_colon=True,
            arm_blocks=frozenset({"match"}),
            arm_token="=>",
            **switch,
            **common,
        )
    if language == "go":
        return GO_LEXER, BraceLanguage(
            detect=_keyword(frozenset({"func"}), _STOPS_GO, language),
            triggers=frozenset({"func"}),
            decisions=frozenset({"if", "for"}),
            **switch,
            **common,
        )
    if language == "kotlin":
        return KOTLIN_LEXER, BraceLanguage(
            detect=_Combined(
                _keyword(frozenset({"fun", "constructor"}), _STOPS_KOTLIN, language),
                _kotlin_accessor,
            ),
            triggers=frozenset({"fun", "constructor", "get", "set"}),
            decisions=frozenset({"if", "for", "while", "catch"}),
            arm_blocks=frozenset({"when"}),
            arm_token="->",
            **common,
        )
    if language == "swift":
        return SWIFT_LEXER, BraceLanguage(
            detect=_Combined(
                _keyword(
                    frozenset({"func", "init", "deinit", "subscript"}), _STOPS_SWIFT, language
                ),
                _swift_property,
            ),
            triggers=frozenset({"func", "init", "deinit", "subscript", "var"}),
            decisions=frozenset({"if", "guard", "for", "while", "catch"}),
            ternary=True,
            ternary_needs_colon=True,
            arm_blocks=frozenset({"switch"}),
            arm_labels=frozenset({"case", "default"}),
            **common,
        )
    raise KeyError(language)


def reader(language: str):
    from .languages import Reader

    lexer, lang = _language(language)
    return Reader(lexer, lambda tokens, text: walk(tokens, lang), lang)

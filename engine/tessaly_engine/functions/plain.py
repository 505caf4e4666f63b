"""Lexers for languages whose functions are not parsed: enough to tell code, comment and
blank lines apart."""

from __future__ import annotations

from .lexer import Lexer, block_comment, doubled_quote, line_comment, quoted

_hash = Lexer([(r"#", line_comment()), (r'"', quoted('"')), (r"'", quoted("'", escapes=False))])
_c_style = Lexer(
    [
        (r"//", line_comment()),
        (r"/\*", block_comment("*/")),
        (r'"', quoted('"', multiline=False)),
        (r"'", quoted("'", multiline=False)),
    ]
)
_toml = Lexer(
    [
        (r"#", line_comment()),
        (r'"""', quoted('"""')),
        (r"'''", quoted("'''", escapes=False)),
        (r'"', quoted('"', multiline=False)),
        (r"'", quoted("'", escapes=False, multiline=False)),
    ]
)

_dash_dash = Lexer([(r"--", line_comment()), (r'"', quoted('"', multiline=False))])
_ml = Lexer([(r"\(\*", block_comment("*)")), (r'"', quoted('"'))])

LEXERS = {
    "yacc": _c_style,
    "lex": _c_style,
    "jq": _hash,
    "awk": _hash,
    "tcl": _hash,
    "powershell": _hash,
    "fish": _hash,
    "elixir": _hash,
    "julia": _hash,
    "nim": _hash,
    "crystal": _hash,
    "nix": _hash,
    "cmake": _hash,
    "graphql": _hash,
    "terraform": _hash,
    "erlang": Lexer([(r"%", line_comment()), (r'"', quoted('"'))]),
    "haskell": _dash_dash,
    "elm": _dash_dash,
    "ocaml": _ml,
    "fsharp": _c_style,
    "clojure": Lexer([(r";", line_comment()), (r'"', quoted('"'))]),
    "groovy": _c_style,
    "solidity": _c_style,
    "protobuf": _c_style,
    "shell": _hash,
    "r": _hash,
    "perl": _hash,
    "yaml": Lexer([(r"#", line_comment()), (r'"', quoted('"', multiline=False))]),
    "toml": _toml,
    "lua": Lexer(
        [
            (r"--\[\[", block_comment("]]")),
            (r"--", line_comment()),
            (r'"', quoted('"', multiline=False)),
            (r"'", quoted("'", multiline=False)),
            (r"\[\[", quoted("]]", escapes=False)),
        ]
    ),
    "scala": _c_style,
    "dart": _c_style,
    "objectivec": _c_style,
    "zig": Lexer([(r"//", line_comment()), (r'"', quoted('"', multiline=False))]),
    "sql": Lexer(
        [(r"--", line_comment()), (r"/\*", block_comment("*/")), (r"'", doubled_quote("'"))]
    ),
    "css": Lexer([(r"/\*", block_comment("*/")), (r'"', quoted('"')), (r"'", quoted("'"))]),
    "json": Lexer([(r'"', quoted('"'))]),
    "html": Lexer([(r"<!--", block_comment("-->"))]),
    "xml": Lexer([(r"<!--", block_comment("-->"))]),
    "markdown": Lexer([(r"<!--", block_comment("-->"))]),
}

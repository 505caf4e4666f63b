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

LEXERS = {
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

"""Which language a path is in, whether it counts as code, and its reader."""

from __future__ import annotations

import importlib
import posixpath
from typing import Callable, NamedTuple

from .lexer import Lexer, Token

EXTENSIONS = {
    "rust": ".rs",
    "c": ".c .h",
    "cpp": ".cc .cpp .cxx .c++ .hpp .hh .hxx .h++ .ipp .tpp .inl",
    "csharp": ".cs",
    "go": ".go",
    "java": ".java",
    "kotlin": ".kt .kts",
    "swift": ".swift",
    "javascript": ".js .mjs .cjs .jsx",
    "typescript": ".ts .mts .cts .tsx",
    "python": ".py .pyi .pyw",
    "ruby": ".rb .rake .gemspec",
    "php": ".php",
    "shell": ".sh .bash .zsh .ksh",
    "r": ".r",
    "perl": ".pl .pm",
    "lua": ".lua",
    "scala": ".scala .sc",
    "dart": ".dart",
    "objectivec": ".m .mm",
    "zig": ".zig",
    "sql": ".sql",
    # Recognised, but data or markup rather than code:
    "toml": ".toml",
    "yaml": ".yml .yaml",
    "json": ".json",
    "markdown": ".md .markdown",
    "html": ".html .htm",
    "css": ".css .scss",
    "xml": ".xml",
}
FILENAMES = {"rakefile": "ruby", "gemfile": "ruby"}
NOT_CODE = frozenset({"toml", "yaml", "json", "markdown", "html", "css", "xml"})

_BY_EXTENSION = {ext: lang for lang, exts in EXTENSIONS.items() for ext in exts.split()}

# Language -> module holding its LEXER and, when its functions are parsed, find().
_MODULES = {
    "rust": "rust",
    "c": "clike",
    "cpp": "clike",
    "csharp": "clike",
    "go": "clike",
    "java": "clike",
    "kotlin": "clike",
    "swift": "clike",
    "javascript": "clike",
    "typescript": "clike",
    "php": "clike",
    "python": "python",
    "ruby": "ruby",
}


def language_of(path: str) -> str | None:
    """Lowercase language name by file name or extension; None when not recognised."""
    base = posixpath.basename(path)
    if base.lower() in FILENAMES:
        return FILENAMES[base.lower()]
    ext = posixpath.splitext(base)[1].lower()
    return _BY_EXTENSION.get(ext)


def is_code(language: str | None) -> bool:
    """Whether files of the language count as code (lines of code, quality measures)."""
    return language is not None and language not in NOT_CODE


class Reader(NamedTuple):
    lexer: Lexer
    find: "Callable[[list[Token], str], list | None] | None"


_readers: dict[str, Reader | None] = {}


def reader_for(language: str | None) -> Reader | None:
    if language is None:
        return None
    if language not in _readers:
        module_name = _MODULES.get(language)
        if module_name is None:
            from . import plain

            lexer = plain.LEXERS.get(language)
            _readers[language] = Reader(lexer, None) if lexer is not None else None
        else:
            module = importlib.import_module(f".{module_name}", __package__)
            make = getattr(module, "reader", None)
            _readers[language] = make(language) if make is not None else None
    return _readers[language]

"""Which language a path is in, whether it counts as code, and its reader."""

from __future__ import annotations

import importlib
import posixpath
import re
from typing import Any, Callable, NamedTuple, Protocol

from .lexer import Lexed, Token
from .walker import BraceLanguage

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
    # Counted by their lines only.
    "yacc": ".y .yy .ypp",
    "lex": ".l .ll .lex",
    "jq": ".jq",
    "awk": ".awk",
    "tcl": ".tcl",
    "powershell": ".ps1 .psm1",
    "fish": ".fish",
    "elixir": ".ex .exs",
    "erlang": ".erl .hrl",
    "haskell": ".hs",
    "elm": ".elm",
    "ocaml": ".ml .mli",
    "fsharp": ".fs .fsi .fsx",
    "clojure": ".clj .cljs .cljc",
    "julia": ".jl",
    "nim": ".nim",
    "crystal": ".cr",
    "groovy": ".groovy .gradle",
    "solidity": ".sol",
    "assembly": ".s .asm",
    "vue": ".vue",
    "svelte": ".svelte",
    "protobuf": ".proto",
    "graphql": ".graphql .gql",
    "terraform": ".tf",
    "nix": ".nix",
    "cmake": ".cmake",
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


# Interpreters a `#!` line may name, by the name of the program without its version.
INTERPRETERS = {
    "python": "python",
    "ruby": "ruby",
    "node": "javascript",
    "nodejs": "javascript",
    "php": "php",
    "sh": "shell",
    "bash": "shell",
    "dash": "shell",
    "zsh": "shell",
    "ksh": "shell",
    "mksh": "shell",
    "perl": "perl",
    "lua": "lua",
    "luajit": "lua",
    "rscript": "r",
}
_VERSIONED = re.compile(r"^([a-z]+?)[0-9.]*$")


def interpreter_language(first_line: str) -> str | None:
    """The language of the interpreter a `#!` line names (`#!/usr/bin/env -S python3 -u`)."""
    if not first_line.startswith("#!"):
        return None
    words = first_line[2:].split()
    if words and posixpath.basename(words[0]) == "env":
        # env's options and variable settings come before the program.
        words = [w for w in words[1:] if not w.startswith("-") and "=" not in w]
    if not words:
        return None
    m = _VERSIONED.match(posixpath.basename(words[0]).lower())
    return INTERPRETERS.get(m.group(1)) if m else None


def language_of(path: str, text: str | None = None) -> str | None:
    """Lowercase language name by file name or extension, or for a name without an
    extension by the `#!` line starting `text`; None when not recognised."""
    base = posixpath.basename(path)
    if base.lower() in FILENAMES:
        return FILENAMES[base.lower()]
    ext = posixpath.splitext(base)[1].lower()
    if not ext and text is not None:
        return interpreter_language(text[: text.find("\n")] if "\n" in text[:1024] else text[:1024])
    return _BY_EXTENSION.get(ext)


def is_code(language: str | None) -> bool:
    """Whether files of the language count as code (lines of code, quality measures)."""
    return language is not None and language not in NOT_CODE


class Scanner(Protocol):
    """What reads a text into tokens: a Lexer, or one that prepares the text for it first."""

    def scan(self, text: str) -> Lexed:
        ...


class Reader(NamedTuple):
    lexer: Scanner
    find: "Callable[[list[Token], str], list | None] | None"
    # The walker's rules for a brace language, which can walk a changed text again from
    # near its changes; None for the readers that read a whole text at a time.
    brace: "BraceLanguage | None" = None
    # For a reader that reads a whole text: (balanced tokens, text, the version before's
    # read or None, the change from it) -> (functions, this version's read), reading only
    # from before the change to where the reads agree again.
    resume: "Callable[..., tuple[list | None, Any]] | None" = None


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

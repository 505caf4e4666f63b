"""Function finder: per language, the functions of a source text with their cyclomatic
complexity and nesting depth, and the code and comment lines of the text.

One reader module per language family behind `find_functions`; all share the tokenizer
core (`lexer`) and, for brace languages, the block walker (`walker`).
"""

from __future__ import annotations

from typing import NamedTuple

from .languages import interpreter_language, language_of, is_code, reader_for
from .lexer import CODE, COMMENT, LexError
from .walker import Function

__all__ = [
    "Function",
    "find_functions",
    "parses",
    "parses_language",
    "language_of",
    "interpreter_language",
    "is_code",
    "analyse",
    "Analysis",
    "CODE",
    "COMMENT",
]


class Analysis(NamedTuple):
    language: str | None
    # None when the language's functions are not parsed or the text does not tokenize.
    functions: list[Function] | None
    # Per line (index 1 to the number of lines): CODE and/or COMMENT bits; None when the
    # language is unknown or the text does not tokenize.
    flags: bytearray | None
    tokens: list | None


def analyse(path: str, text: str) -> Analysis:
    language = language_of(path, text)
    reader = reader_for(language)
    if reader is None:
        return Analysis(language, None, None, None)
    try:
        lexed = reader.lexer.scan(text)
        functions = reader.find(lexed.tokens, text) if reader.find is not None else None
    except (LexError, RecursionError):
        return Analysis(language, None, None, None)
    return Analysis(language, functions, lexed.flags, lexed.tokens)


def parses(path: str, text: str | None = None) -> bool:
    """Whether functions are found for files of this path's language (a result cached by
    blob must also be keyed by this: one blob may sit under a parsed and an unparsed name)."""
    return parses_language(language_of(path, text))


def parses_language(language: str | None) -> bool:
    reader = reader_for(language)
    return reader is not None and reader.find is not None


def find_functions(path: str, text: str) -> list[Function] | None:
    """The functions of `text`, ordered by last line (a nested function before the one
    holding it); None when the language is not parsed or the text fails to tokenize."""
    return analyse(path, text).functions

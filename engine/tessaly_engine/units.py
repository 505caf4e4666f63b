"""Which files of a repository are units: text files in a format the engine recognises."""

from __future__ import annotations

import posixpath

from typing import Callable, Iterable

from . import gitio
from .areas import DOC_EXTENSIONS, TEST_DIRS
from .functions import interpreter_language, language_of

# Settings formats beside those the function finder names (TOML, YAML, JSON, XML).
SETTINGS_EXTENSIONS = frozenset({".ini", ".cfg", ".conf", ".properties"})


def is_unit(path: str, language_of: Callable[[str], str | None] = language_of) -> bool:
    """Whether changes of this path count: a source language, documentation or settings
    format, or a file with an extension in a tests folder.

    Names without such an extension (Makefile, LICENSE, .gitignore) and unknown formats
    (lock files, editor settings, data) are left out, like binary files: they are not what
    the history is about, and their lines would only blur the figures of the files that are."""
    if language_of(path) is not None:
        return True
    folders, base = posixpath.split(path)
    ext = posixpath.splitext(base)[1].lower()
    if ext in DOC_EXTENSIONS or ext in SETTINGS_EXTENSIONS:
        return True
    # A test suite's own cases and data (`tests/basic.test`, `testdata/x.golden`) are tests,
    # whatever their format.
    return bool(ext) and any(f.lower() in TEST_DIRS for f in folders.split("/") if f)


def script_languages(
    files: Iterable[tuple[str, str]], read: Callable[[str], bytes]
) -> dict[str, str]:
    """Path -> language of the files (blob id, path) without an extension whose first line
    is a `#!` naming an interpreter the function finder knows (a program `bin/tool`)."""
    out: dict[str, str] = {}
    for sha, path in files:
        base = posixpath.basename(path)
        if posixpath.splitext(base)[1] or language_of(path) is not None:
            continue
        head = read(sha)[:256]
        if head.startswith(b"#!"):
            language = interpreter_language(head.split(b"\n", 1)[0].decode("utf-8", "replace"))
            if language is not None:
                out[path] = language
    return out


def path_key(path: str) -> bytes:
    """Units are ordered by the byte order of their ids, as readers see them."""
    return gitio.path_id(path).encode("utf-8")

"""Which files of a repository are units: text files in a format the engine recognises."""

from __future__ import annotations

import posixpath

from .areas import DOC_EXTENSIONS
from .functions import language_of

# Settings formats beside those the function finder names (TOML, YAML, JSON, XML).
SETTINGS_EXTENSIONS = frozenset({".ini", ".cfg", ".conf", ".properties"})


def is_unit(path: str) -> bool:
    """Whether changes of this path count: a source language, documentation or settings format.

    Names without such an extension (Makefile, LICENSE, .gitignore) and unknown formats
    (lock files, editor settings, data) are left out, like binary files: they are not what
    the history is about, and their lines would only blur the figures of the files that are."""
    if language_of(path) is not None:
        return True
    ext = posixpath.splitext(posixpath.basename(path))[1].lower()
    return ext in DOC_EXTENSIONS or ext in SETTINGS_EXTENSIONS

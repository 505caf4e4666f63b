"""Lines of text as git counts them, and what the engine compares them by."""

from __future__ import annotations

import re
from typing import AnyStr


def split_lines(text: str) -> list[str]:
    """Lines as git counts them, without their line ends ("\n" or "\r\n").

    Only "\n" ends a line; a final line end adds no empty line, and a "\r" that is not
    followed by "\n" stays part of its line."""
    if not text:
        return []
    parts = text.split("\n")
    last = parts.pop()
    if "\r" in text:
        parts = [p[:-1] if p.endswith("\r") else p for p in parts]
    if last:
        parts.append(last)
    return parts


def decode(data: bytes) -> str:
    return data.decode("utf-8", "replace")


def squeeze(line: AnyStr) -> AnyStr:
    """A line without any white space: two lines equal after this differ in white space only."""
    return line[:0].join(line.split())


_ASCII_WORD = re.compile(rb"[0-9A-Za-z]")


def movable(norm: bytes | str) -> bool:
    """Whether a line can be recognised elsewhere: it holds a letter or digit. One blank line
    or lone "}" is as good as any other, so finding one again says nothing of where it went."""
    if isinstance(norm, bytes):
        if _ASCII_WORD.search(norm):
            return True
        if norm.isascii():
            return False
        norm = decode(norm)
    return any(c.isalnum() for c in norm)


def is_binary(data: bytes) -> bool:
    # git's own rule: a NUL byte in the first 8000 bytes.
    return b"\x00" in data[:8000]

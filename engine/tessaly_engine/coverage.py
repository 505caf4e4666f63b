"""How much of the history's changed text the measurement counts, and the kinds of file it
leaves out: a reader sees whether a figure stands for the whole work or a part of it."""

from __future__ import annotations

import posixpath
from typing import Callable, Iterable

from .history import FileDiff
from .stats import round_half_up
from .units import is_unit

# The largest kinds left out that the document names.
_NAMED = 5


def kind_of(path: str) -> str:
    """A file's kind as a reader knows it: its extension in lower case (".test"), or its
    name when it has none ("Makefile", ".gitignore")."""
    base = posixpath.basename(path)
    ext = posixpath.splitext(base)[1]
    return ext.lower() if ext else base


class Coverage:
    """Lines added and deleted in the text changes of the window's commits, all files and
    those of units."""

    def __init__(self, parts: list | None = None) -> None:
        """From the `parts` a run kept, or from nothing."""
        self.total, self.counted, left_out = parts if parts is not None else (0, 0, [])
        self.left_out: dict[str, int] = dict(left_out)

    def parts(self) -> list:
        """What a run that goes on from this one needs: [total, counted, [[kind, lines]...]]."""
        return [self.total, self.counted, sorted([k, n] for k, n in self.left_out.items())]

    def add(self, files: Iterable[FileDiff], language: Callable[[str], str | None]) -> None:
        for fd in files:
            if fd.binary:
                continue
            lines = fd.add + fd.dele
            self.total += lines
            if is_unit(fd.path, language):
                self.counted += lines
            elif lines:
                kind = kind_of(fd.path)
                self.left_out[kind] = self.left_out.get(kind, 0) + lines

    def block(self) -> dict:
        """`lines`: the changed lines of every text file; `counted`: the share of them in
        units; `left_out`: the largest kinds of the rest as [kind, share], largest first."""
        largest = sorted(self.left_out.items(), key=lambda item: (-item[1], item[0]))[:_NAMED]
        return {
            "lines": self.total,
            "counted": _share(self.counted, self.total),
            "left_out": [[kind, _share(lines, self.total)] for kind, lines in largest],
        }


def _share(part: int, whole: int) -> float:
    return round_half_up(part / whole, 3) if whole else 1.0

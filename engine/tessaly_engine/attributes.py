"""The repository's own word on which files are copies of outside code or generated:
`linguist-vendored` and `linguist-generated` in its attributes files."""

from __future__ import annotations

import subprocess
from typing import Iterable

from . import gitio

ATTRIBUTES = ("linguist-vendored", "linguist-generated")


def linguist_marks(repo: str, paths: Iterable[str]) -> dict[str, bool]:
    """Per path that an attribute names: True when either attribute is set (vendored or
    generated), False when `linguist-vendored` is turned off (a folder the rules would
    take as vendored is the project's own). Paths neither attribute names are left out.

    Asks git, so the attributes are read where git reads them for the diffs."""
    paths = list(paths)
    if not paths:
        return {}
    data = b"".join(p.encode("utf-8", "surrogateescape") + b"\x00" for p in paths)
    try:
        proc = subprocess.run(
            gitio.git_command(repo, ["check-attr", "-z", "--stdin", *ATTRIBUTES]),
            input=data,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
    except OSError:
        return {}
    if proc.returncode != 0:
        return {}
    fields = proc.stdout.split(b"\x00")
    marks: dict[str, bool] = {}
    for k in range(0, len(fields) - 2, 3):
        path, attribute, value = gitio.decode_path(fields[k]), fields[k + 1], fields[k + 2]
        if value in (b"unspecified", b""):
            continue
        on = value in (b"set", b"true")
        if on:
            marks[path] = True
        elif attribute == b"linguist-vendored" and path not in marks:
            marks[path] = False
    return marks

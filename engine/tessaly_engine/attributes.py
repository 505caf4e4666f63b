"""The repository's own attributes (`.gitattributes`), as of one commit.

git takes attributes from a work tree and its index, so a checked-out copy, a bare clone and
a copy with uncommitted edits of one history would count different files as binary. The
engine's git runs on a work tree of its own (see `gitio.Repository`): placing there the
attribute files of one commit makes git apply exactly those, by its own rules."""

from __future__ import annotations

import os
import posixpath
from typing import Callable, Iterable, Sequence

from . import gitio

FILE_NAME = ".gitattributes"


def _safe_parts(path: str) -> list[str] | None:
    """The folders and name of a tree path, or None when it could leave the work tree."""
    parts = path.split("/")
    if any(p in ("", ".", "..") or p.lower() == ".git" or "\\" in p or ":" in p for p in parts):
        return None
    return parts


def place_attribute_files(
    repo: gitio.Repository, files: Iterable[tuple[str, str]], read: Callable[[str], bytes | None]
) -> int:
    """Write the `.gitattributes` among a commit's files, (blob id, path), into the work tree
    the engine's git reads them from; returns how many were placed."""
    placed = 0
    for sha, path in files:
        if posixpath.basename(path) != FILE_NAME:
            continue
        parts = _safe_parts(path)
        data = read(sha)
        if parts is None or data is None:
            continue
        target = os.path.join(repo.work_tree, *parts)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        placed += 1
    return placed


def attributes(
    repo: gitio.Repository, paths: Sequence[str], names: Sequence[str]
) -> dict[str, dict[str, str]]:
    """The attributes `names` of each path as git gives them from the placed files: "set",
    "unset" or the value; attributes that are unspecified are left out."""
    if not paths or not names:
        return {}
    feed = b"".join(p.encode("utf-8", "surrogateescape") + b"\0" for p in paths)
    out = gitio.run(repo, ["check-attr", "-z", "--stdin", *names], input=feed)
    fields = out.split(b"\0")
    found: dict[str, dict[str, str]] = {}
    for i in range(0, len(fields) - 2, 3):
        path = gitio.decode_path(fields[i])
        value = fields[i + 2].decode("utf-8", "replace")
        if value != "unspecified":
            found.setdefault(path, {})[fields[i + 1].decode("utf-8", "replace")] = value
    return found


LINGUIST = ("linguist-vendored", "linguist-generated")


def linguist_marks(repo: gitio.Repository, paths: Iterable[str]) -> dict[str, bool]:
    """Per path that an attribute names: True when either attribute is set (vendored or
    generated), False when `linguist-vendored` is turned off (a folder the rules would
    take as vendored is the project's own). Paths neither attribute names are left out."""
    try:
        found = attributes(repo, list(paths), LINGUIST)
    except gitio.GitError:
        return {}
    marks: dict[str, bool] = {}
    for path, values in found.items():
        if any(values.get(a) in ("set", "true") for a in LINGUIST):
            marks[path] = True
        elif values.get("linguist-vendored") not in (None, ""):
            marks[path] = False
    return marks

"""Measuring again from where a kept measurement ended.

A run asked to keep its state (`--keep-state`) writes, beside its page, what its diff pass
ended in: the trees of the commits a later commit can build on (each file's text and line
origins), the text each unit's code history shows last, the running figures of the tracker and
the per-commit and per-unit parts of the document. Given that state and the kept code
histories (`--resume DIR`), a run reads only the plan's commits after the ones the state
covers and writes what a whole run would write.

The state is trusted only where a whole run would have done the same work: the same engine
(a digest of its own source), the same options, a plan that begins with the saved one (the
history only grew), the same files' kinds (the attributes, script languages and kinds the end
tree decides for every unit) and new commits that build only on kept trees. Anything else,
and a state that is missing, damaged or of another format, gives a whole run and one line
saying why. The file is read as hostile: it is checked whole before anything of it is used."""

from __future__ import annotations

import json
import os
import sys
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

from .spool import Ref, Spool
from .tracking import Tracker, Version, _Shown

FORMAT = 2
STATE_NAME = "resume-state.json.gz"
# A state is a few times the size of the texts it carries; anything larger is not ours.
_LARGEST = 4 << 30
_NO_LINKS = getattr(os, "O_NOFOLLOW", 0)


class Stale(Exception):
    """The saved state cannot be used; the message says why, for the one line."""


def engine_digest() -> str:
    """A digest of the engine's own modules: a state is only read by the engine that wrote it."""
    import hashlib  # only a run that keeps or takes up a state needs it

    here = Path(__file__).resolve().parent
    digest = hashlib.sha256(f"{sys.version_info[0]}.{sys.version_info[1]}".encode())
    try:
        for path in sorted(here.rglob("*.py")):
            digest.update(path.relative_to(here).as_posix().encode() + b"\0")
            digest.update(path.read_bytes() + b"\0")
    except OSError:
        return ""  # an engine that cannot read itself never resumes
    return digest.hexdigest()


def plan_digest(plan: list[tuple[str, list[str]]]) -> str:
    import hashlib

    digest = hashlib.sha256()
    for sha, parents in plan:
        digest.update((sha + " " + " ".join(parents) + "\n").encode())
    return digest.hexdigest()


@dataclass
class Context:
    """What the end tree decides for the work on every commit: which files are binary (the
    attribute files) and which are units of which language (the script languages)."""

    attributes: list[list[str]]
    scripts: dict[str, str]


# -- writing ------------------------------------------------------------------------------


class _Texts:
    """Each text once, however many versions share it."""

    def __init__(self) -> None:
        self.by_id: dict[int, int] = {}
        self.by_text: dict[tuple[str, ...], int] = {}
        self.texts: list[list[str]] = []

    def index(self, lines: list[str] | None) -> int:
        if lines is None:
            return -1
        found = self.by_id.get(id(lines))
        if found is None:
            key = tuple(lines)
            found = self.by_text.get(key)
            if found is None:
                found = self.by_text[key] = len(self.texts)
                self.texts.append(lines)
            self.by_id[id(lines)] = found
        return found


def _flat_runs(version: Version) -> list[int] | None:
    if version.origins is None:
        return None
    return [n for run in version.runs() for n in run]


def state_parts(
    *,
    name: str,
    with_histories: bool,
    plan: list[tuple[str, list[str]]],
    context: Context,
    tracker: Tracker,
    run: Any,
    kind: Callable[[str], str],
    merged: dict[str, int | None],
    coverage: list,
) -> dict:
    """The state of a finished diff pass, before the document is made from it."""
    texts = _Texts()
    heads = {
        sha: {
            path: [v.sha, texts.index(v.lines), _flat_runs(v), v.last_k, v.size, v.count]
            for path, v in tree.items()
        }
        for sha, tree in tracker.heads.items()
    }
    shown = {path: [s.sha, texts.index(s.lines)] for path, s in tracker.shown.items()}
    return {
        "format": FORMAT,
        "engine": engine_digest(),
        "name": name,
        "histories": with_histories,
        "plan": {"count": len(plan), "digest": plan_digest(plan)},
        "attributes": context.attributes,
        "scripts": context.scripts,
        "texts": texts.texts,
        "heads": heads,
        "shown": shown,
        "added_by": tracker.added_by,
        "code_added_by": tracker.code_added_by,
        "rewritten": [sorted(r.items()) for r in tracker.rewritten],
        "charged": sorted(tracker.charged.items()),
        "units": run.units,
        "kinds": [kind(p) for p in run.units],
        "tots": run.tots,
        "first": run.first,
        "fixes": run.fixes,
        "commits": run.commits,
        "complexity": run.complexity,
        # What merges after the last commit did, for the next commit to carry.
        "merged": sorted([path, count] for path, count in merged.items()),
        "coverage": coverage,
    }


def encode_state(text: str, histories: list[tuple[int, int]]) -> bytes:
    """The state file from the parts' JSON text: with the length and CRC-32 of each code
    history written beside it, so that a resumed run knows them for the ones it wrote."""
    import gzip  # only a run that keeps a state needs it

    code = json.dumps([list(h) for h in histories], separators=(",", ":"))
    return gzip.compress((text[:-1] + ',"code":' + code + "}").encode("ascii"), 3, mtime=0)


# -- reading ------------------------------------------------------------------------------


def load_state(folder: str) -> dict:
    """The state kept in `folder`, checked for its shape; Stale when there is none to use."""
    import gzip

    path = Path(folder) / STATE_NAME
    try:
        with gzip.open(path, "rb") as f:
            raw = f.read(_LARGEST + 1)
    except FileNotFoundError as err:
        raise Stale(f"{folder} holds no saved state") from err
    except (OSError, EOFError, zlib.error) as err:
        raise Stale("the saved state is damaged") from err
    if len(raw) > _LARGEST:
        raise Stale("the saved state is damaged")
    try:
        state = json.loads(raw)
    except (ValueError, RecursionError) as err:
        raise Stale("the saved state is damaged") from err
    if not isinstance(state, dict) or state.get("format") != FORMAT:
        raise Stale("the saved state is of another format")
    if not _well_formed(state):
        raise Stale("the saved state is damaged")
    return state


def _is_int(v: Any) -> bool:
    return type(v) is int  # not a bool


def _ints(v: Any) -> bool:
    return type(v) is list and all(type(x) is int for x in v)


def _strs(v: Any) -> bool:
    return type(v) is list and all(type(x) is str for x in v)


def _pairs(v: Any) -> bool:
    return type(v) is list and all(
        type(p) is list and len(p) == 2 and type(p[0]) is int and type(p[1]) is int for p in v
    )


def _coverage(v: Any) -> bool:
    return (
        isinstance(v, list)
        and len(v) == 3
        and _is_int(v[0])
        and _is_int(v[1])
        and isinstance(v[2], list)
        and all(
            isinstance(p, list) and len(p) == 2 and isinstance(p[0], str) and _is_int(p[1])
            for p in v[2]
        )
    )


def _well_formed(s: dict) -> bool:
    """Every field of the shape the restore below relies on; the values are checked there."""
    try:
        texts = s["texts"]
        n_texts = len(texts)
        units = s["units"]
        n = len(s["commits"])
        ok = (
            isinstance(s["engine"], str)
            and isinstance(s["name"], str)
            and isinstance(s["histories"], bool)
            and _is_int(s["plan"]["count"])
            and isinstance(s["plan"]["digest"], str)
            and isinstance(s["attributes"], list)
            and all(_strs(a) and len(a) == 2 for a in s["attributes"])
            and isinstance(s["scripts"], dict)
            and all(isinstance(v, str) for v in s["scripts"].values())
            and isinstance(texts, list)
            and all(_strs(t) for t in texts)
            and isinstance(s["heads"], dict)
            and isinstance(s["shown"], dict)
            and _strs(units)
            and len(set(units)) == len(units)
            and _strs(s["kinds"])
            and len(s["kinds"]) == len(units)
            and _ints(s["tots"])
            and len(s["tots"]) == len(units)
            and _ints(s["first"])
            and len(s["first"]) == len(units)
            and isinstance(s["fixes"], list)
            and all(isinstance(f, bool) for f in s["fixes"])
            and len(s["fixes"]) == n
            and all(isinstance(c, dict) for c in s["commits"])
            and isinstance(s["complexity"], list)
            and len(s["complexity"]) == n
            and all(isinstance(e, dict) for e in s["complexity"])
            and _ints(s["added_by"])
            and len(s["added_by"]) == n
            and _ints(s["code_added_by"])
            and len(s["code_added_by"]) == n
            and isinstance(s["rewritten"], list)
            and len(s["rewritten"]) == n
            and all(_pairs(r) for r in s["rewritten"])
            and _pairs(s["charged"])
            and _pairs(s["code"])
            and _coverage(s["coverage"])
            and isinstance(s["merged"], list)
            and all(
                isinstance(m, list)
                and len(m) == 2
                and isinstance(m[0], str)
                and (m[1] is None or _is_int(m[1]))
                for m in s["merged"]
            )
        )
        if not ok:
            return False
        for tree in s["heads"].values():
            if not isinstance(tree, dict):
                return False
            for v in tree.values():
                if not (isinstance(v, list) and len(v) == 6 and isinstance(v[0], str)):
                    return False
                if not (v[5] is None or _is_int(v[5])):
                    return False
                if not (_is_int(v[1]) and -1 <= v[1] < n_texts and _is_int(v[3]) and _is_int(v[4])):
                    return False
                if (v[1] == -1) != (v[2] is None) or (v[2] is not None and not _ints(v[2])):
                    return False
        for v in s["shown"].values():
            if not (
                isinstance(v, list) and len(v) == 2 and (v[0] is None or isinstance(v[0], str))
            ):
                return False
            if not (_is_int(v[1]) and -1 <= v[1] < n_texts):
                return False
        return True
    except (KeyError, TypeError):
        return False


def _version(v: list, texts: list[list[str]]) -> Version:
    if v[1] == -1:
        return Version(v[0], None, None, v[3], v[4], count=v[5])
    flat = v[2]
    if len(flat) % 2:
        raise Stale("the saved state is damaged")
    runs = [(flat[i], flat[i + 1]) for i in range(0, len(flat), 2)]
    origins = [value for value, count in runs for _ in range(count)]
    lines = texts[v[1]]
    if len(origins) != len(lines) or any(count <= 0 for _, count in runs):
        raise Stale("the saved state is damaged")
    return Version(v[0], lines, origins, v[3], v[4], runs)


def check_plan(
    state: dict, plan: list[tuple[str, list[str]]], name: str, with_histories: bool
) -> int:
    """How many commits of `plan` the state covers; Stale when it cannot be taken up."""
    if state["engine"] != engine_digest() or not state["engine"]:
        raise Stale("the saved state was written by another version of the engine")
    if state["name"] != name or state["histories"] != with_histories:
        raise Stale("the saved state was measured with other options")
    covered = state["plan"]["count"]
    if covered < 1 or covered > len(plan) or plan_digest(plan[:covered]) != state["plan"]["digest"]:
        raise Stale("the history was rewritten since the last measurement")
    return covered


def check_context(state: dict, context: Context, kind: Callable[[str], str]) -> None:
    if state["attributes"] != context.attributes or state["scripts"] != context.scripts:
        raise Stale("the new commits change which files are binary or in which language")
    if any(kind(p) != k for p, k in zip(state["units"], state["kinds"])):
        raise Stale("the new commits change what kind of file some files are")


@dataclass
class TrackerParts:
    heads: dict[str, dict[str, Version]]
    shown: dict[str, _Shown]
    state: dict


def tracker_parts(state: dict, rest: list[tuple[str, list[str]]]) -> TrackerParts:
    """The saved trees and texts, for the commits `rest` after the covered ones; Stale when
    one of them builds on a tree the state did not keep."""
    texts = state["texts"]
    heads = {
        sha: {p: _version(v, texts) for p, v in tree.items()}
        for sha, tree in state["heads"].items()
    }
    later = {sha for sha, _parents in rest}
    for _sha, parents in rest:
        for parent in parents:
            if parent not in later and parent not in heads:
                raise Stale(
                    "the new commits build on a commit older than the last measurement's end"
                )
    shown = {
        path: _Shown(v[0], None if v[1] == -1 else texts[v[1]])
        for path, v in state["shown"].items()
    }
    return TrackerParts(heads, shown, state)


def restore_tracker(parts: TrackerParts, tracker: Tracker) -> None:
    """Give `tracker`, made for the commits after the covered ones, the saved trees and figures."""
    state = parts.state
    tracker.heads = parts.heads
    tracker.shown = parts.shown
    tracker.added_by = list(state["added_by"])
    tracker.code_added_by = list(state["code_added_by"])
    tracker.rewritten = [dict((o, c) for o, c in r) for r in state["rewritten"]]
    for origin, count in state["charged"]:
        tracker.charged[origin] = count


def kept_histories(
    state: dict,
    folder: str,
    path_id: Callable[[str], str],
    json_text: Callable[[Any], str],
    spool: Spool,
) -> list[Ref]:
    """Each saved unit's code-history snapshots, the comma-joined JSON texts its kept file
    holds, copied into `spool`; Stale when a file is missing or not the one the state was
    written with."""
    code = state["code"]
    if len(code) != len(state["units"]):
        raise Stale("the saved state is damaged")
    out = []
    for u, (path, (size, crc)) in enumerate(zip(state["units"], code)):
        head = ('{"path":' + json_text(path_id(path)) + ',"snaps":[').encode("utf-8")
        try:
            # A link there is no history of ours (the folder is one anything may write in).
            fd = os.open(os.path.join(folder, "code", f"{u}.json"), os.O_RDONLY | _NO_LINKS)
            with os.fdopen(fd, "rb") as f:
                start = f.read(len(head))
                body, got = spool.copy_in(f, max(0, size - len(head) - 2), zlib.crc32(start))
                tail = f.read(3)
        except OSError as err:
            raise Stale("the kept code histories are missing") from err
        if (
            len(start) + body[1] + len(tail) != size
            or zlib.crc32(tail, got) != crc
            or start != head
            or tail != b"]}"
        ):
            raise Stale("the kept code histories are not the ones the state was saved with")
        out.append(body)
    return out

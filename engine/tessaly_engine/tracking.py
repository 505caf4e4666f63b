"""Following every line of every unit through the window.

For each text change of a unit the tracker fetches the new contents, derives each line's
origin (the commit that last changed it in substance) from the commit's own diff applied
to the parent version's origins, and records what the commit added and removed. Lines a
commit deletes and adds again with the same non-blank characters (re-indented in place, or
moved within or across its files) keep their origin and count as neither added nor rewritten.
"""

from __future__ import annotations

import difflib
import re
from array import array
from collections import OrderedDict, defaultdict, deque
from dataclasses import dataclass, field
from typing import Callable

from . import gitio
from .gitio import BlobReader
from .history import CommitRecord, FileDiff

# Files above either limit are skipped: their text is not carried and their lines are not followed.
MAX_BYTES = 1 << 20
MAX_LINES = 30_000
# Recent versions per path whose origins stay in memory, for children of older versions.
_VERSIONS_KEPT = 32
# Above this many lines the text matcher may ignore very common lines (braces, blank lines)
# as anchors, which keeps it from going quadratic; the edits stay correct, if less tight.
_EXACT_MATCH_LINES = 4000
# Versions made by merges are traced to their merge with one git process each, at most
# this many times a run: a history of many content merges must not cost a process each.
_MERGE_LOOKUPS = 1000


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


def squeeze(line: bytes | str) -> bytes | str:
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


@dataclass
class UnitChange:
    """The outcome of one commit for one unit."""

    path: str
    add: int
    dele: int
    hunks: int
    lines: list[str] | None  # the text after the commit; None when gone or skipped
    skipped: bool
    origins: list[int] = field(default_factory=list)
    added: list[int] = field(default_factory=list)  # 1-based new line numbers
    removed: list[tuple[int, list[str]]] = field(default_factory=list)  # (after, lines)
    edit: list[tuple[int, int, list[str]]] | None = None  # None: give the full text
    sha: str | None = None


@dataclass
class _UnitState:
    sha: str | None = None
    lines: list[str] | None = None
    origins: list[int] | None = None
    last_k: int = -1


class Tracker:
    """Keeps the state needed to turn each commit's diff into per-unit results.

    `kind(path)` is "code", "tests", "docs" or "tooling": lines of code and tests count for
    the rewrite figures, lines of code alone for survival. `with_edits` asks for the
    code-history edit lists (not needed when no histories are written)."""

    def __init__(self, repo: str, blobs: BlobReader, kind: Callable[[str], str], with_edits: bool):
        self.repo = repo
        self.blobs = blobs
        self.kind = kind
        self.with_edits = with_edits
        self.units: dict[str, _UnitState] = {}
        self.versions: dict[str, OrderedDict[str, array]] = defaultdict(OrderedDict)
        self.too_large: set[str] = set()
        self.merge_lookups = 0
        self.added_by: list[int] = []
        self.code_added_by: list[int] = []
        self.rewritten: list[dict[int, int]] = []

    # -- origins of a stored or reconstructed version -------------------------------------

    def _remember(self, path: str, sha: str, origins: list[int]) -> None:
        kept = self.versions[path]
        kept[sha] = array("i", origins)
        kept.move_to_end(sha)
        while len(kept) > _VERSIONS_KEPT:
            kept.popitem(last=False)

    def _text(self, sha: str) -> tuple[list[str] | None, bytes]:
        data = self.blobs.read(sha)
        if len(data) > MAX_BYTES or is_binary(data):
            return None, data
        lines = split_lines(decode(data))
        if len(lines) > MAX_LINES:
            return None, data
        return lines, data

    def tracked(self, path: str) -> bool:
        return self.kind(path) in ("code", "tests")

    def origins_of(
        self, path: str, sha: str, k: int, lines: list[str] | None = None, rev: str | None = None
    ) -> list[int] | None:
        """Origins of a version of `path` in the history of `rev`.

        A version no commit of the window wrote was made by a merge: its lines are matched
        against the versions that merge joined, then against the unit's latest text."""
        known = self.versions[path].get(sha)
        if known is not None:
            return list(known)
        if sha in self.too_large:
            return None
        if lines is None:
            lines, _ = self._text(sha)
            if lines is None:
                self.too_large.add(sha)
                return None
        state = self.units.get(path)
        candidates = self._merged_versions(path, rev) if rev else []
        if state and state.lines is not None and state.origins is not None:
            candidates.append((state.lines, state.origins))
        fallback = state.last_k if state and state.last_k >= 0 else k
        origins = _carry_origins(candidates, lines, fallback)
        self._remember(path, sha, origins)
        return origins

    def _merged_versions(self, path: str, rev: str) -> list[tuple[list[str], list[int]]]:
        """Known versions of `path` in the parents of the latest merge before `rev` that changed it."""
        if "\n" in path or self.merge_lookups >= _MERGE_LOOKUPS:
            # A path cat-file cannot name on its line-based input, or the budget is spent:
            # the unit's latest text alone has to do.
            return []
        self.merge_lookups += 1
        merge = gitio.run(
            self.repo, ["rev-list", "-1", "--merges", rev, "--", path], check=False, quiet=True
        ).decode().strip()
        out = []
        for n in range(1, 9):
            found = self.blobs.lookup(f"{merge}^{n}:{path}") if merge else None
            if found is None:
                break
            psha, data = found
            origins = self.versions[path].get(psha)
            if origins is not None and not is_binary(data):
                out.append((split_lines(decode(data)), list(origins)))
        return out

    # -- one commit ------------------------------------------------------------------------

    def commit(self, k: int, record: CommitRecord) -> list[UnitChange]:
        """Process commit k; returns one result per text change, in the record's order."""
        self.parent = record.parents[0] if record.parents else None
        work = []
        pool_same: dict[tuple[str, bytes], deque] = defaultdict(deque)
        for fd in record.files:
            if fd.binary:
                continue
            work.append(self._walk(k, fd, pool_same))
        self.added_by.append(0)
        self.code_added_by.append(0)
        self.rewritten.append({})
        self._resolve(k, work, pool_same)
        return [w.change for w in work]

    def _walk(self, k: int, fd: FileDiff, pool: dict) -> "_Work":
        state = self.units.setdefault(fd.path, _UnitState())
        new_lines: list[str] | None = None
        skipped = False
        if fd.new_sha is not None:
            # The usual case: the parent's version is the text at hand, and the patch gives
            # the new one; otherwise (or if the patch does not fit) read the blob.
            if state.lines is not None and state.sha == fd.old_sha and fd.old_sha is not None:
                new_lines = _patched(state.lines, fd.hunks)
            if new_lines is None:
                new_lines, data = self._text(fd.new_sha)
                if new_lines is None:
                    skipped = True
                    self.too_large.add(fd.new_sha)
                elif not data:
                    new_lines = None  # an empty file has no text
            elif not new_lines:
                new_lines = None
        old_origins: list[int] | None = []
        if fd.old_sha is not None:
            old_origins = self.origins_of(fd.path, fd.old_sha, k, rev=self.parent)
        follow = old_origins is not None and not skipped
        change = UnitChange(fd.path, fd.add, fd.dele, len(fd.hunks), new_lines, skipped, sha=fd.new_sha)
        work = _Work(fd, change, state, follow)
        if follow:
            work.walk(k, old_origins or [], pool)
        else:
            work.walk_counts_only()
        return work

    def _resolve(self, k: int, work: list["_Work"], pool: dict) -> None:
        # An added line takes the origin of an equal deleted line: of the same file first,
        # then of any file of the commit (a moved line).
        for w in work:
            for idx, norm, can_move in w.pending:
                if can_move:
                    _take(w, idx, pool.get((w.change.path, norm)))
        leftovers: dict[bytes, deque] = defaultdict(deque)
        for (_path, norm), queue in pool.items():
            leftovers[norm].extend(queue)
        for w in work:
            for idx, norm, can_move in w.pending:
                if can_move and w.origins[idx] is None:
                    _take(w, idx, leftovers.get(norm))
        # A line without a letter or digit moves only with the lines around it.
        for w in work:
            w.extend_moves()
        for w in work:
            fresh = 0
            for idx, _norm, _can_move in w.pending:
                if w.origins[idx] is None:
                    w.origins[idx] = k
                    fresh += 1
            kind = self.kind(w.change.path)
            if kind in ("code", "tests"):
                self.added_by[k] += fresh
            if kind == "code":
                self.code_added_by[k] += fresh
        rewritten = self.rewritten[k]
        for w in work:
            if not self.tracked(w.change.path):
                continue
            for (_pos, origin, _norm), used in zip(w.dels, w.used):
                if not used and origin < k:
                    rewritten[origin] = rewritten.get(origin, 0) + 1
        for w in work:
            w.finish(k, self)


def _take(w: "_Work", idx: int, queue: deque | None) -> None:
    """Give added line `idx` of `w` the origin of the first deleted line in `queue` still unused."""
    while queue:
        src, i = queue.popleft()
        if not src.used[i]:
            src.used[i] = True
            w.origins[idx] = src.dels[i][1]
            w.sources[idx] = (src, i)
            return


class _Work:
    """One unit's diff while its commit is being resolved."""

    def __init__(self, fd: FileDiff, change: UnitChange, state: _UnitState, follow: bool):
        self.fd = fd
        self.change = change
        self.state = state
        self.follow = follow
        self.origins: list = []
        # Lines left to match a line elsewhere in the commit, without their white space:
        # added ones as (index, text, whether it can move on its own), deleted ones as
        # (old position, origin, text) with whether an added line took their origin.
        self.pending: list[tuple[int, bytes, bool]] = []
        self.dels: list[tuple[int, int, bytes]] = []
        self.used: list[bool] = []
        # Added line -> the deleted line (its work, its index in `dels`) it was moved from.
        self.sources: dict[int, tuple["_Work", int]] = {}
        self.blocks: list[tuple[int, int, int, int]] = []  # old start/end, new start/end (0-based)

    def walk(self, k: int, old: list[int], pool: dict) -> None:
        origins = self.origins
        old_pos = 0
        new_pos = 0
        removed = self.change.removed
        added = self.change.added
        for h in self.fd.hunks:
            start = h.old_start - 1 if h.old_count > 0 else h.old_start
            origins.extend(old[old_pos:start])
            new_pos += start - old_pos
            old_pos = start
            block: list[int] | None = None
            dels: list[tuple[int, int, bytes]] = []
            adds: list[tuple[int, bytes]] = []
            for line in h.lines:
                tag = line[:1]
                if tag == b" ":
                    if block:
                        self._close(block, old_pos, new_pos)
                        self._pair(dels, adds, pool)
                        block = None
                    origins.append(old[old_pos] if old_pos < len(old) else k)
                    old_pos += 1
                    new_pos += 1
                elif tag == b"-":
                    if block is None:
                        block = [old_pos, new_pos]
                    text = _patch_text(line)
                    if removed and removed[-1][0] == new_pos:
                        removed[-1][1].append(text)
                    else:
                        removed.append((new_pos, [text]))
                    dels.append((old_pos, old[old_pos] if old_pos < len(old) else k, squeeze(line[1:])))
                    old_pos += 1
                elif tag == b"+":
                    if block is None:
                        block = [old_pos, new_pos]
                    adds.append((len(origins), squeeze(line[1:])))
                    origins.append(None)
                    new_pos += 1
                    added.append(new_pos)
            if block:
                self._close(block, old_pos, new_pos)
                self._pair(dels, adds, pool)
        origins.extend(old[old_pos:])

    def _pair(self, dels: list[tuple[int, int, bytes]], adds: list[tuple[int, bytes]], pool: dict) -> None:
        """Settle one edited spot: deleted and added lines that, white space aside, line up
        in order (as `diff -w` pairs them) were only re-indented and keep their origins, blank
        lines and braces included; the others are left to match a moved line elsewhere."""
        paired_dels: set[int] = set()
        if dels and adds:
            for m in _matcher([d[2] for d in dels], [a[1] for a in adds]).get_matching_blocks():
                for d in range(m.size):
                    self.origins[adds[m.b + d][0]] = dels[m.a + d][1]
                    paired_dels.add(m.a + d)
        path = self.fd.path
        for i, entry in enumerate(dels):
            if i not in paired_dels:
                if movable(entry[2]):
                    pool[(path, entry[2])].append((self, len(self.dels)))
                self.dels.append(entry)
                self.used.append(False)
        for idx, norm in adds:
            if self.origins[idx] is None:
                self.pending.append((idx, norm, movable(norm)))
        dels.clear()
        adds.clear()

    def extend_moves(self) -> None:
        """Carry the lines that cannot move on their own (blank lines, braces) along with a
        moved neighbour: after it, and then before it, when the line next to the neighbour's
        source is equal and still unused."""
        for step in (1, -1):
            order = self.pending if step == 1 else reversed(self.pending)
            for idx, norm, can_move in order:
                if can_move or self.origins[idx] is not None:
                    continue
                near = self.sources.get(idx - step)
                if near is None:
                    continue
                src, i = near
                j = i + step
                if 0 <= j < len(src.dels) and not src.used[j] and src.dels[j][0] == src.dels[i][0] + step \
                        and src.dels[j][2] == norm:
                    src.used[j] = True
                    self.origins[idx] = src.dels[j][1]
                    self.sources[idx] = (src, j)

    def walk_counts_only(self) -> None:
        new_pos = 0
        old_pos = 0
        for h in self.fd.hunks:
            start = h.old_start - 1 if h.old_count > 0 else h.old_start
            new_pos += start - old_pos
            old_pos = start
            for line in h.lines:
                tag = line[:1]
                if tag == b" ":
                    old_pos += 1
                    new_pos += 1
                elif tag == b"-":
                    removed = self.change.removed
                    if removed and removed[-1][0] == new_pos:
                        removed[-1][1].append(_patch_text(line))
                    else:
                        removed.append((new_pos, [_patch_text(line)]))
                    old_pos += 1
                elif tag == b"+":
                    new_pos += 1
                    self.change.added.append(new_pos)

    def _close(self, block: list[int], old_pos: int, new_pos: int) -> None:
        self.blocks.append((block[0], old_pos, block[1], new_pos))

    def finish(self, k: int, tracker: Tracker) -> None:
        change, state = self.change, self.state
        lines = change.lines
        if lines is not None:
            if not self.follow or len(self.origins) != len(lines):
                # Not followed, or the patch disagrees with the stored text: match texts instead.
                base = [(state.lines, state.origins)] if state.lines is not None and state.origins is not None else []
                origins = _carry_origins(base, lines, k)
            else:
                origins = self.origins
            change.origins = origins
            if tracker.with_edits and state.lines is not None:
                change.edit = self._edit(state, lines)
            tracker._remember(change.path, change.sha, origins)  # type: ignore[arg-type]
            state.origins = origins
        else:
            state.origins = None
        state.lines = lines
        state.sha = change.sha if lines is not None else None
        state.last_k = k

    def _edit(self, state: _UnitState, new: list[str]) -> list[tuple[int, int, list[str]]]:
        prev = state.lines or []
        if state.sha == self.fd.old_sha and self.follow:
            edit = [(os_, oe, new[ns:ne]) for os_, oe, ns, ne in self.blocks]
            if _apply(prev, edit) == new:
                return edit
        return diff_edit(prev, new)


def _patch_text(line: bytes) -> str:
    body = line[1:]
    if body.endswith(b"\r\n"):
        body = body[:-2]
    elif body.endswith(b"\n"):
        body = body[:-1]
    return decode(body)


def _patched(old: list[str], hunks: list) -> list[str] | None:
    """The new text from the old one and the patch; None when the patch does not fit it
    or the result may be over the size limit (then the blob decides)."""
    out: list[str] = []
    pos = 0
    for h in hunks:
        start = h.old_start - 1 if h.old_count > 0 else h.old_start
        if start < pos or start > len(old):
            return None
        out.extend(old[pos:start])
        pos = start
        prev = b""
        for line in h.lines:
            tag = line[:1]
            if tag == b"+":
                out.append(_patch_text(line))
            elif tag == b"\\" and prev[:1] == b"+":
                # The file's last line has no line end, so a "\r" on it is its own.
                out[-1] = decode(prev[1:-1] if prev.endswith(b"\n") else prev[1:])
            elif tag == b" " or tag == b"-":
                if pos >= len(old) or old[pos] != _patch_text(line):
                    return None
                if tag == b" ":
                    out.append(old[pos])
                pos += 1
            prev = line
    out.extend(old[pos:])
    # Up to 4 bytes a character: only a text that is surely within the limit is kept.
    if len(out) > MAX_LINES or (sum(map(len, out)) + len(out)) * 4 > MAX_BYTES:
        return None
    return out


def _apply(prev: list[str], edit: list[tuple[int, int, list[str]]]) -> list[str]:
    out = list(prev)
    for start, end, repl in reversed(edit):
        out[start:end] = repl
    return out


def _matcher(a: list, b: list) -> difflib.SequenceMatcher:
    return difflib.SequenceMatcher(None, a, b, autojunk=len(a) + len(b) > _EXACT_MATCH_LINES)


def diff_edit(prev: list[str], new: list[str]) -> list[tuple[int, int, list[str]]]:
    """An edit list turning `prev` into `new`, from a line diff of the two texts."""
    head = 0
    limit = min(len(prev), len(new))
    while head < limit and prev[head] == new[head]:
        head += 1
    tail = 0
    while tail < limit - head and prev[-1 - tail] == new[-1 - tail]:
        tail += 1
    a = prev[head : len(prev) - tail]
    b = new[head : len(new) - tail]
    out = []
    for tag, i1, i2, j1, j2 in _matcher(a, b).get_opcodes():
        if tag != "equal":
            out.append((head + i1, head + i2, b[j1:j2]))
    return out


def _carry_origins(candidates: list[tuple[list[str], list[int]]], lines: list[str], fallback: int) -> list[int]:
    """Origins for `lines` by matching them, white space aside, against known versions in turn;
    lines found in none get `fallback`."""
    b = [squeeze(x) for x in lines]
    out: list[int] = [fallback] * len(lines)
    matched = [False] * len(lines)
    spare: dict = defaultdict(deque)
    for base_lines, base_origins in candidates:
        a = [squeeze(x) for x in base_lines]
        used = [False] * len(a)
        for block in _matcher(a, b).get_matching_blocks():
            for d in range(block.size):
                if not matched[block.b + d]:
                    out[block.b + d] = base_origins[block.a + d]
                    matched[block.b + d] = True
                used[block.a + d] = True
        for i, norm in enumerate(a):
            if not used[i]:
                spare[norm].append(base_origins[i])
    for j, norm in enumerate(b):
        if not matched[j] and spare.get(norm) and movable(norm):
            out[j] = spare[norm].popleft()
    return out

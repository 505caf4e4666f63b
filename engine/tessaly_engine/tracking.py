"""Following every line of every unit through the window.

For each text change of a unit the tracker fetches the new contents, derives each line's
origin (the commit that last changed it in substance) from the commit's own diff applied
to the parent version's origins, and records what the commit added and removed. Lines a
commit deletes and adds again with the same non-blank characters (re-indented in place, or
moved within or across its files) keep their origin and count as neither added nor rewritten.
"""

from __future__ import annotations

import sys
from collections import defaultdict, deque
from dataclasses import dataclass, field
from bisect import bisect_right
from itertools import accumulate, groupby
from operator import itemgetter
from typing import Callable, Sequence

from .areas import CODE, TESTS
from .gitio import BlobReader
from .history import MAX_BYTES, MAX_LINES, CommitRecord, FileDiff, Hunk
from .patches import (
    ADDED,
    CONTEXT,
    DELETED,
    SAME,
    apply_patch,
    edit_fits,
    line_matcher,
    patch_runs,
    patch_text,
)
from .texts import decode, is_binary, movable, split_lines, squeeze

# Run-length origins: [(origin, count), ...], one count per stretch of equal origins.
Runs = list[tuple[int, int]]


@dataclass
class UnitChange:
    """The outcome of one commit for one unit."""

    path: str
    add: int
    dele: int
    hunks: int
    lines: list[str] | None  # the text after the commit; None when gone or skipped
    skipped: bool
    runs: Runs = field(default_factory=list)
    added: list[int] = field(default_factory=list)  # 1-based new line numbers
    removed: list[tuple[int, list[str]]] = field(default_factory=list)  # (after, lines)
    edit: list[tuple[int, int, list[str]]] | None = None  # None: give the full text
    # The previous snapshot's text and this one's when the edit between them is to be found
    # by comparing them whole (the previous one is not the parent's version).
    compare: tuple[list[str], list[str]] | None = None
    sha: str | None = None
    tot: int | None = None  # lines in the commit's tree; None when git could not tell


class Version:
    """One version of a file in some commit's tree: its text and each line's origin.

    `lines` and `origins` are None when the version is not followed (over the size limit,
    binary, or unreadable). `last_k` is the latest commit of the window that changed the
    file in this version's history: the origin of lines a merge wrote itself. `size` is the
    blob's size in bytes, so a patched text is known to be within the limit. `count` is its
    number of lines, known from the diffs even when the text is not kept (None for a binary
    version, or one git could not read)."""

    __slots__ = ("sha", "lines", "origins", "last_k", "size", "_runs", "count")

    def __init__(
        self,
        sha: str,
        lines: list[str] | None,
        origins: list[int] | None,
        last_k: int,
        size: int = 0,
        runs: Runs | None = None,
        count: int | None = None,
    ):
        self.sha = sha
        self.lines = lines
        self.origins = origins
        self.last_k = last_k
        self.size = size
        self._runs = runs
        self.count = len(lines) if lines is not None else count

    def runs(self) -> Runs:
        """The origins run-length encoded, made once when first asked for."""
        if self._runs is None:
            self._runs = runs(self.origins or [])
        return self._runs


# What a created file is patched from.
_NOTHING = Version("", [], [], -1)


def count_after(old: Version | None, fd: FileDiff) -> int | None:
    """The number of lines of the version a diff leads to, from the version it starts from; None
    when that is not known (a binary or unreadable side)."""
    if fd.new_sha is None:
        return 0
    if fd.binary or fd.unreadable:
        return None
    if fd.old_sha is None:
        return fd.add
    if old is None or old.count is None:
        return None
    return max(0, old.count + fd.add - fd.dele)


def runs(values: list[int]) -> Runs:
    """Run-length form [(value, count), ...] of a list."""
    return [(v, len(list(group))) for v, group in groupby(values)]


def splice_runs(old: Runs, blocks: list[tuple[int, int, int, int]], new: list[int]) -> Runs:
    """The run-length origins of a new text from the old text's runs and the edited spots
    (old start/end, new start/end) whose new origins are in `new`: the runs between the
    spots are shared, so the cost follows the runs and the edit, not the file's length."""
    ends = list(accumulate(map(itemgetter(1), old)))
    out: Runs = []

    def push(value: int, count: int) -> None:
        if count:
            if out and out[-1][0] == value:
                out[-1] = (value, out[-1][1] + count)
            else:
                out.append((value, count))

    def keep(lo: int, hi: int) -> None:
        """Old lines lo to hi - 1, unchanged."""
        if lo >= hi:
            return
        a, b = bisect_right(ends, lo), bisect_right(ends, hi - 1)
        if a == b:
            push(old[a][0], hi - lo)
            return
        push(old[a][0], ends[a] - lo)
        if b > a + 1:
            push(*old[a + 1])
            out.extend(old[a + 2 : b])
        push(old[b][0], hi - ends[b - 1])

    pos = 0
    for old_start, old_end, new_start, new_end in blocks:
        keep(pos, old_start)
        for value, group in groupby(new[new_start:new_end]):
            push(value, len(list(group)))
        pos = old_end
    keep(pos, ends[-1] if ends else 0)
    return out


@dataclass
class _Shown:
    """The text of a unit's latest code-history snapshot, for the next snapshot's edit."""

    sha: str | None = None
    lines: list[str] | None = None


class Tracker:
    """Keeps the state needed to turn each commit's diff into per-unit results.

    Every commit that a later commit of the plan builds on keeps its tree's versions (path ->
    Version) until its last child is done, so a version is known exactly, on whatever
    branch and however old, and nothing is kept that no later commit can need. Merges pass
    through too: the versions they make come from their diffs against each parent.

    `kind(path)` is the path's kind (areas.CODE, TESTS, DOCS or TOOLING): lines of code and tests count for
    the rewrite figures, lines of code alone for survival. `with_edits` asks for the
    code-history edit lists (not needed when no histories are written). `plan` lists every
    (commit, parents) to be processed, in order; the trees of `final` and of `kept` are kept to
    the end."""

    def __init__(
        self,
        blobs: BlobReader,
        kind: Callable[[str], str],
        with_edits: bool,
        plan: list[tuple[str, list[str]]],
        final: str,
        kept: frozenset[str] = frozenset(),
    ):
        self.blobs = blobs
        self.kind = kind
        self.with_edits = with_edits
        self.final = final
        # Trees kept to the end beside the final one: those commits after the plan build on.
        self.kept = kept | {final}
        self.children_left: dict[str, int] = defaultdict(int)
        for _sha, parents in plan:
            for parent in parents:
                self.children_left[parent] += 1
        self.heads: dict[str, dict[str, Version]] = {}
        self.shown: dict[str, _Shown] = {}
        self.added_by: list[int] = []
        self.code_added_by: list[int] = []
        self.rewritten: list[dict[int, int]] = []
        # Per origin, lines already charged as rewritten: never more than the commit added.
        self.charged: dict[int, int] = defaultdict(int)

    # -- trees of the commits still needed -------------------------------------------------

    def _tree_of(self, parent: str | None) -> dict[str, Version]:
        """The parent's tree for a child to change: handed over by its last child, copied before."""
        tree = self.heads.get(parent) if parent else None
        if parent is None or tree is None:
            return {}
        if self._release(parent):
            return tree
        return dict(tree)

    def _release(self, parent: str) -> bool:
        """One child of `parent` is done; True when the parent's tree is no longer kept."""
        self.children_left[parent] -= 1
        if self.children_left[parent] > 0 or parent in self.kept:
            return False
        self.heads.pop(parent, None)
        return True

    def _keep(self, sha: str, tree: dict[str, Version]) -> None:
        if self.children_left.get(sha, 0) > 0 or sha in self.kept:
            self.heads[sha] = tree

    def counts(self, sha: str) -> dict[str, int | None]:
        """The number of lines of every unit in a kept commit's tree."""
        return {path: v.count for path, v in self.heads.get(sha, {}).items()}

    def final_origins(self, path: str, sha: str) -> list[int] | None:
        """Origins of the version `sha` of `path` in the final tree; None when not followed."""
        version = self.heads.get(self.final, {}).get(path)
        return version.origins if version is not None and version.sha == sha else None

    def _text(self, sha: str, path: str) -> tuple[list[str] | None, int]:
        """A blob's lines (None when it is over the size limit, binary or unreadable) and size."""
        found = self.blobs.lookup(sha, MAX_BYTES)
        if found is None:
            shown = path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
            sys.stderr.write(f"git could not read {sha} ({shown}); that version is skipped\n")
            return None, 0
        data = found[1]
        if data is None or is_binary(data):
            return None, MAX_BYTES + 1 if data is None else len(data)
        lines = split_lines(decode(data))
        return (lines if len(lines) <= MAX_LINES else None), len(data)

    def _new_text(self, old: Version | None, fd: FileDiff) -> tuple[list[str] | None, int, bool]:
        """The text after the change (None when the new version is not followed), its size, and
        whether it is the parent's text with the patch applied; the blob is read only when the
        patch does not fit the parent's text."""
        assert fd.new_sha is not None
        if fd.over_limit:
            return None, MAX_BYTES + 1, False
        if old is not None and old.lines is not None:
            patched = apply_patch(old.lines, fd.hunks)
            if patched is not None:
                lines, delta = patched
                size = old.size + delta
                return (
                    (lines if size <= MAX_BYTES and len(lines) <= MAX_LINES else None),
                    size,
                    True,
                )
        text, size = self._text(fd.new_sha, fd.path)
        return text, size, False

    # -- merges ----------------------------------------------------------------------------

    def merge(self, record: CommitRecord) -> dict[str, int | None]:
        """Take in the versions a merge made: each line from a parent whose diff keeps it.

        Returns the merge's own effect: the number of lines (0: gone) of every path in which it
        differs from one of its parents, None where that is not known."""
        tree = self._tree_of(record.parents[0])
        trees = [self.heads.get(p, {}) for p in record.parents[1:]]
        others = [{fd.path: fd for fd in files} for files in record.others]
        # The versions a side's diff removes whole: where a branch moved a file, the other
        # branch's edits of it reach the merge under the new path.
        moved = _MovedLines(
            [tree.get(fd.path) for fd in record.files if fd.new_sha is None]
            + [
                t.get(fd.path)
                for t, files in zip(trees, record.others)
                for fd in files
                if fd.new_sha is None
            ]
        )
        for fd in record.files:
            if fd.new_sha is None:
                tree.pop(fd.path, None)
                continue
            same = next(
                (
                    t[fd.path]
                    for t, diff in zip(trees, others)
                    if fd.path not in diff and fd.path in t and t[fd.path].sha == fd.new_sha
                ),
                None,
            )
            if same is not None:
                tree[fd.path] = same  # the merge took this parent's version whole
            else:
                old = tree.get(fd.path) if fd.old_sha else None
                sides = [(old if old is not None and old.sha == fd.old_sha else None, fd)]
                for t, diff in zip(trees, others):
                    ofd = diff.get(fd.path)
                    if ofd is not None and ofd.old_sha is not None:
                        v = t.get(fd.path)
                        sides.append((v if v is not None and v.sha == ofd.old_sha else None, ofd))
                tree[fd.path] = self._merged(fd, sides, moved)
        effect: dict[str, int | None] = {}
        for fd in [*record.files, *(fd for files in record.others for fd in files)]:
            version = tree.get(fd.path)
            effect[fd.path] = 0 if version is None else version.count
        for parent in record.parents[1:]:
            self._release(parent)
        self._keep(record.sha, tree)
        return effect

    def _merged(
        self, fd: FileDiff, sides: list[tuple[Version | None, FileDiff]], moved: "_MovedLines"
    ) -> Version:
        assert fd.new_sha is not None
        last_k = max((v.last_k for v, _ in sides if v is not None), default=-1)
        lines, size, _patched_text = (
            (None, 0, False) if fd.binary or fd.unreadable else self._new_text(sides[0][0], fd)
        )
        if lines is None:
            return Version(fd.new_sha, None, None, last_k, size, count=count_after(sides[0][0], fd))
        origins: list[int | None] = [None] * len(lines)
        spare: dict[str, deque] = defaultdict(deque)
        for version, side in sides:
            if version is None or version.origins is None or side.binary:
                continue
            kept, gone = _carried(version.origins, side.hunks)
            if len(kept) != len(lines):
                continue  # the patch does not fit the known text
            for i, o in enumerate(kept):
                if origins[i] is None:
                    origins[i] = o
            for norm, origin in gone:
                spare[norm].append(origin)
        # Lines no parent has where they stand: one a parent lost elsewhere (white space
        # aside), in this file or in a file a side moved away, else a line the merge wrote.
        for i, o in enumerate(origins):
            if o is None:
                norm = squeeze(lines[i])
                if not movable(norm):
                    origins[i] = max(last_k, 0)
                    continue
                queue = spare.get(norm)
                found = queue.popleft() if queue else moved.take(norm)
                origins[i] = max(last_k, 0) if found is None else found
        return Version(fd.new_sha, lines, origins, last_k, size)  # type: ignore[arg-type]

    # -- one commit of the window ------------------------------------------------------------

    def commit(self, k: int, record: CommitRecord) -> list[UnitChange]:
        """Process commit k; returns one result per text change, in the record's order."""
        tree = self._tree_of(record.parents[0] if record.parents else None)
        work = []
        pool: dict[tuple[str, bytes], deque] = defaultdict(deque)
        for fd in record.files:
            if fd.binary:
                if fd.new_sha is None:
                    tree.pop(fd.path, None)
                else:
                    tree[fd.path] = Version(fd.new_sha, None, None, k)
                continue
            old = tree.get(fd.path) if fd.old_sha is not None else _NOTHING
            work.append(
                self._walk(
                    k,
                    fd,
                    old if old is _NOTHING or (old is not None and old.sha == fd.old_sha) else None,
                    pool,
                )
            )
        self.added_by.append(0)
        self.code_added_by.append(0)
        self.rewritten.append({})
        self._resolve(k, work, pool)
        for w in work:
            w.finish(k, self, tree)
            # A moved line names the work it came from, maybe this one: no cycle is left.
            w.sources.clear()
        self._keep(record.sha, tree)
        return [w.change for w in work]

    def _walk(self, k: int, fd: FileDiff, old: Version | None, pool: dict) -> "_Work":
        new_lines, size, patched = None, 0, False
        tot = count_after(old, fd)
        if fd.unreadable and fd.new_sha is not None:
            # No patch: the blob alone tells the text (if git can read this one).
            new_lines, size = self._text(fd.new_sha, fd.path)
            old = None
        elif fd.new_sha is not None:
            new_lines, size, patched = self._new_text(old, fd)
        skipped = fd.new_sha is not None and new_lines is None
        # A created file is followed from nothing; a change only from a followed version.
        follow = not skipped and old is not None and old.origins is not None
        change = UnitChange(
            fd.path, fd.add, fd.dele, len(fd.hunks), new_lines or None, skipped, sha=fd.new_sha
        )
        change.tot = len(new_lines) if new_lines is not None else tot
        work = _Work(fd, change, new_lines, follow, size, patched)
        if follow:
            assert old is not None and old.origins is not None
            work.old = old
            work.walk(k, old.origins, pool)
        else:
            work.walk_counts_only()
        return work

    def _resolve(self, k: int, work: list["_Work"], pool: dict) -> None:
        # An added line takes the origin of an equal deleted line: of the same file first,
        # then of any file of the commit (a moved line).
        for w in work:
            for idx, norm, can_move in w.pending:
                if can_move:
                    _take(w, idx, norm, pool.get((w.change.path, norm)))
        leftovers: dict[bytes, deque] = defaultdict(deque)
        for (_path, norm), queue in pool.items():
            leftovers[norm].extend(queue)
        for w in work:
            for idx, norm, can_move in w.pending:
                if can_move and w.origins[idx] is None:
                    _take(w, idx, norm, leftovers.get(norm))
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
            if kind == CODE or kind == TESTS:
                self.added_by[k] += fresh
            if kind == CODE:
                self.code_added_by[k] += fresh
        rewritten = self.rewritten[k]
        for w in work:
            if self.kind(w.change.path) not in (CODE, TESTS):
                continue
            for (_pos, origin, _norm), used in zip(w.dels, w.used):
                # A commit is charged at most the lines it added: a line it wrote elsewhere
                # (docs moved into code) or one deleted again on another branch is no more.
                if not used and origin < k and self.charged[origin] < self.added_by[origin]:
                    self.charged[origin] += 1
                    rewritten[origin] = rewritten.get(origin, 0) + 1


class _MovedLines:
    """The lines of the versions a merge's sides remove whole, by their text without white
    space, each giving its origin once; gathered when first asked for."""

    def __init__(self, versions: list[Version | None]):
        self.versions = versions
        self.pool: dict[str | bytes, deque] | None = None

    def take(self, norm: str | bytes) -> int | None:
        if self.pool is None:
            self.pool = defaultdict(deque)
            for v in self.versions:
                if v is not None and v.lines is not None and v.origins is not None:
                    for line, origin in zip(v.lines, v.origins):
                        self.pool[squeeze(line)].append(origin)
        queue = self.pool.get(norm)
        return queue.popleft() if queue else None


def _carried(old: list[int], hunks: list[Hunk]) -> tuple[list[int | None], list[tuple[str, int]]]:
    """The origins a diff keeps, one per new line (None for an added line), and the deleted
    lines that could have moved, as (text without white space, origin)."""
    kept: list[int | None] = []
    gone: list[tuple[str, int]] = []
    for tag, at, _to, count, lines in patch_runs(hunks, len(old)):
        if tag == SAME:
            kept.extend(old[at : at + count])
        elif tag == CONTEXT:
            kept.extend(_stretch(old, at, count, None))
        elif tag == DELETED:
            for pos, line in enumerate(lines, at):
                norm = squeeze(patch_text(line))
                if pos < len(old) and movable(norm):
                    gone.append((norm, old[pos]))
        elif tag == ADDED:
            kept.extend([None] * count)
    return kept, gone


# How many equal deleted lines are weighed for one added line: enough for any real move,
# and a file of a thousand equal lines stays linear.
_CANDIDATES = 64


def _take(w: "_Work", idx: int, norm: bytes, queue: deque | None) -> None:
    """Give added line `idx` of `w` the origin of an equal deleted line in `queue` still unused:
    the first one whose neighbour moved along with it (the line before or after it is equal to
    the added line's neighbour), else the first one."""
    if not queue:
        return
    while queue and queue[0][0].used[queue[0][1]]:
        queue.popleft()
    if not queue:
        return
    chosen = 0
    before, after = w.pending_norm.get(idx - 1), w.pending_norm.get(idx + 1)
    if before is not None or after is not None:
        for n, (src, i) in enumerate(queue):
            if n >= _CANDIDATES:
                break
            if not src.used[i] and (src.next_to(i, -1, before) or src.next_to(i, 1, after)):
                chosen = n
                break
    src, i = queue[chosen]
    del queue[chosen]
    src.used[i] = True
    w.origins[idx] = src.dels[i][1]
    w.sources[idx] = (src, i)


class _Work:
    """One unit's diff while its commit is being resolved."""

    def __init__(
        self,
        fd: FileDiff,
        change: UnitChange,
        lines: list[str] | None,
        follow: bool,
        size: int,
        patched: bool,
    ):
        self.fd = fd
        self.change = change
        self.lines = lines  # the new text ([] for an empty file); None when not followed
        self.follow = follow
        self.size = size
        self.patched = patched  # the text is the parent's with this diff applied
        self.old: Version | None = None  # the parent's version, when followed
        self.origins: list = []
        # Lines left to match a line elsewhere in the commit, without their white space:
        # added ones as (index, text, whether it can move on its own), deleted ones as
        # (old position, origin, text) with whether an added line took their origin.
        self.pending: list[tuple[int, bytes, bool]] = []
        self.pending_norm: dict[int, bytes] = {}
        self.dels: list[tuple[int, int, bytes]] = []
        self.used: list[bool] = []
        # Added line -> the deleted line (its work, its index in `dels`) it was moved from.
        self.sources: dict[int, tuple["_Work", int]] = {}
        self.blocks: list[tuple[int, int, int, int]] = []  # old start/end, new start/end (0-based)

    def walk(self, k: int, old: list[int], pool: dict) -> None:
        origins = self.origins
        removed = self.change.removed
        added = self.change.added
        # The edited spot being read: where it starts in the old and new texts, and its lines.
        block: tuple[int, int] | None = None
        dels: list[tuple[int, int, bytes]] = []
        adds: list[tuple[int, bytes]] = []
        for tag, at, to, count, lines in patch_runs(self.fd.hunks, len(old)):
            if tag == DELETED:
                if block is None:
                    block = (at, to)
                _note_removed(removed, to, lines)
                dels.extend(
                    (pos, old[pos] if pos < len(old) else k, squeeze(line[1:]))
                    for pos, line in enumerate(lines, at)
                )
            elif tag == ADDED:
                if block is None:
                    block = (at, to)
                adds.extend((i, squeeze(line[1:])) for i, line in enumerate(lines, len(origins)))
                origins.extend([None] * count)
                added.extend(range(to + 1, to + count + 1))
            elif tag == SAME or tag == CONTEXT:
                if block is not None:
                    self._settle(block, dels, adds, pool)
                    block = None
                origins.extend(old[at : at + count] if tag == SAME else _stretch(old, at, count, k))

    def _settle(
        self,
        block: tuple[int, int],
        dels: list[tuple[int, int, bytes]],
        adds: list[tuple[int, bytes]],
        pool: dict,
    ) -> None:
        """Close the edited spot that starts at `block` (old and new position) and pair its
        deleted and added lines."""
        old_start, new_start = block
        self.blocks.append((old_start, old_start + len(dels), new_start, new_start + len(adds)))
        self._pair(dels, adds, pool)

    def _pair(
        self, dels: list[tuple[int, int, bytes]], adds: list[tuple[int, bytes]], pool: dict
    ) -> None:
        """Settle one edited spot: deleted and added lines that, white space aside, line up
        in order (as `diff -w` pairs them) were only re-indented and keep their origins, blank
        lines and braces included; the others are left to match a moved line elsewhere."""
        paired_dels: set[int] = set()
        if len(dels) == 1 and len(adds) == 1:
            # The most common spot, one line for one: the matcher would only compare them.
            if dels[0][2] == adds[0][1]:
                self.origins[adds[0][0]] = dels[0][1]
                paired_dels.add(0)
        elif dels and adds:
            for m in line_matcher([d[2] for d in dels], [a[1] for a in adds]).get_matching_blocks():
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
                self.pending_norm[idx] = norm
        dels.clear()
        adds.clear()

    def next_to(self, i: int, step: int, norm: bytes | None) -> bool:
        """Whether the deleted line next to deleted line i (step -1: before, 1: after) stood
        right beside it and reads `norm`."""
        j = i + step
        return (
            norm is not None
            and 0 <= j < len(self.dels)
            and self.dels[j][0] == self.dels[i][0] + step
            and self.dels[j][2] == norm
        )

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
                if (
                    0 <= j < len(src.dels)
                    and not src.used[j]
                    and src.dels[j][0] == src.dels[i][0] + step
                    and src.dels[j][2] == norm
                ):
                    src.used[j] = True
                    self.origins[idx] = src.dels[j][1]
                    self.sources[idx] = (src, j)

    def walk_counts_only(self) -> None:
        for tag, _at, to, count, lines in patch_runs(self.fd.hunks, 0):
            if tag == DELETED:
                _note_removed(self.change.removed, to, lines)
            elif tag == ADDED:
                self.change.added.extend(range(to + 1, to + count + 1))

    def finish(self, k: int, tracker: Tracker, tree: dict[str, Version]) -> None:
        change, lines, path = self.change, self.lines, self.fd.path
        if self.fd.new_sha is None:
            tree.pop(path, None)
        elif lines is None:
            tree[path] = Version(self.fd.new_sha, None, None, k, self.size, count=change.tot)
        else:
            # Not followed (the parent's version was not), or a patch that disagrees with the
            # text: every line is the commit's own.
            version = Version(self.fd.new_sha, lines, self.origins, k, self.size)
            if not self.follow or len(self.origins) != len(lines):
                version = Version(self.fd.new_sha, lines, [k] * len(lines), k, self.size)
            elif tracker.with_edits and self.old is not None:
                version = Version(
                    self.fd.new_sha,
                    lines,
                    self.origins,
                    k,
                    self.size,
                    splice_runs(self.old.runs(), self.blocks, self.origins),
                )
            if tracker.with_edits:
                change.runs = version.runs()
            tree[path] = version
        shown = tracker.shown.setdefault(path, _Shown())
        if tracker.with_edits and change.lines is not None and shown.lines is not None:
            change.edit = self._edit(shown.sha, shown.lines, change.lines)
            if change.edit is None:
                # Branches interleaved in the commit order, or a merge in between: the texts
                # are compared whole, wherever a core is free (`diff_edit`).
                change.compare = (shown.lines, change.lines)
        shown.lines = change.lines
        shown.sha = self.fd.new_sha if change.lines is not None else None

    def _edit(
        self, shown_sha: str | None, prev: list[str], new: list[str]
    ) -> list[tuple[int, int, list[str]]] | None:
        """The diff's own edited spots when the previous snapshot is the parent's version."""
        if shown_sha == self.fd.old_sha and self.follow:
            edit = [(os_, oe, new[ns:ne]) for os_, oe, ns, ne in self.blocks]
            if self.patched or edit_fits(prev, edit, new):
                return edit
        return None


def _stretch(values: list, at: int, count: int, fill) -> list:
    """`count` values from `at` on, with `fill` for those past the end."""
    out = values[at : at + count]
    if len(out) < count:
        out.extend([fill] * (count - len(out)))
    return out


def _note_removed(removed: list[tuple[int, list[str]]], after: int, lines: Sequence[bytes]) -> None:
    """Add deleted patch lines to the removed runs: to the last run when it stands at the same
    place, else as a new run."""
    texts = [patch_text(line) for line in lines]
    if removed and removed[-1][0] == after:
        removed[-1][1].extend(texts)
    else:
        removed.append((after, texts))

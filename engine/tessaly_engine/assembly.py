"""The measurement document, assembled from the commits as they stream by."""

from __future__ import annotations

from collections import deque
from concurrent.futures import Future
from datetime import datetime
from typing import Iterator, Union

from . import gitio
from .analyser import Analyser, edit_json
from .areas import CODE, FIRST_AREA, TESTS, TOOLING, area_table, kind_of_area
from .correction import correction_block, says_fix, validation_block
from .jsontext import compact_json
from .signature import signature_block
from .spool import Ref, Spool, joined
from .tracking import Tracker, UnitChange
from .units import path_key


def parse_time(t: str) -> datetime:
    return datetime.fromisoformat(t)


# A snapshot set aside in the spool: whole, or the places of its text up to its functions
# followed, once its functions are known, by the place of its function list (None: none
# found).
Snapshot = Union[Ref, list]


class Assembly:
    """Accumulates the document's per-commit and per-unit parts as commits stream by."""

    def __init__(self, area, spool: Spool | None, analyser: Analyser):
        self.area = area
        # The code histories' snapshots wait there; None when no histories are written.
        self.spool = spool
        self.with_histories = spool is not None
        self.units: list[str] = []
        self.index: dict[str, int] = {}
        self.tots: list[int] = []
        self.first: list[int] = []
        self.analyser = analyser
        # Per commit: (unit, its analysis key when it has text, its snapshot) awaiting functions.
        self.pending: list[list[tuple[int, tuple[str, str | None] | None, Snapshot | None]]] = []
        self.commits: list[dict] = []
        self.paths: list[list[str]] = []
        self.shas: list[str] = []
        self.fixes: list[bool] = []
        self.complexity: list[dict] = []
        self.histories: list[tuple[str, list[Snapshot]]] = []
        # Snapshots whose edit is being found elsewhere, in commit order, with its future.
        self.edits: deque[tuple[list, Future]] = deque()
        # The commits before this one come from a saved state, whole.
        self.start = 0

    def take_up(self, state: dict, histories: list[Ref]) -> None:
        """The saved parts of a measurement to go on from; `histories` holds where each unit's
        kept snapshots, joined, were set aside."""
        self.units = list(state["units"])
        self.index = {p: u for u, p in enumerate(self.units)}
        self.tots = list(state["tots"])
        self.first = list(state["first"])
        self.fixes = list(state["fixes"])
        self.commits = state["commits"]
        self.complexity = state["complexity"]
        self.histories = [
            (gitio.path_id(p), [h] if self.with_histories and h[1] else [])
            for p, h in zip(self.units, histories or [(0, 0)] * len(self.units))
        ]
        self.start = len(self.commits)

    def _unit(self, path: str, k: int) -> int:
        u = self.index.get(path)
        if u is None:
            u = self.index[path] = len(self.units)
            self.units.append(path)
            self.tots.append(0)
            self.first.append(k)
            self.histories.append((gitio.path_id(path), []))
        return u

    def _merged(self, k: int, counts: dict[str, int | None], skip: set[str]) -> list[list[int]]:
        """[unit, lines] of every unit whose shown length `counts` (path -> lines, 0 when gone)
        changes, leaving out the paths in `skip`; a path that merges alone brought into being
        becomes a unit here."""
        out = []
        for path in sorted(counts, key=path_key):
            count = counts[path]
            if count is None or path in skip or (path not in self.index and count == 0):
                continue
            u = self._unit(path, k)
            if self.tots[u] != count:
                self.tots[u] = count
                out.append([u, count])
        return out

    def add_commit(
        self, k: int, record, results: list[UnitChange], merged: dict[str, int | None]
    ) -> None:
        """Commit k's own changes, after the effect `merged` (path -> lines) of the merges
        since the commit before it on the units the commit does not change itself."""
        results.sort(key=lambda r: path_key(r.path))
        carried = self._merged(k, merged, {r.path for r in results})
        changes = []
        pending: list[tuple[int, tuple[str, str | None] | None, Snapshot | None]] = []
        hunks = 0
        for r in results:
            u = self._unit(r.path, k)
            # The length in the commit's own tree, not a running count: branches that changed
            # the file apart would make that drift from it.
            tot = r.tot if r.tot is not None else max(0, self.tots[u] + r.add - r.dele)
            self.tots[u] = tot
            changes.append([u, r.add, r.dele, tot])
            hunks += r.hunks
            key = None
            if r.lines is not None and r.sha is not None:
                key = self.analyser.submit(r.sha, r.path, r.lines)
            snap: Snapshot | None = None
            if self.spool is not None:
                snap = self._set_aside(k, r, self.spool)
                self.histories[u][1].append(snap)
            pending.append((u, key, snap))
        self._take_edits(wait=False)
        self.pending.append(pending)
        self.paths.append([r.path for r in results])
        self.shas.append(record.sha)
        self.fixes.append(says_fix(record.subject, record.body))
        self.commits.append(
            {
                "h": record.sha[:7],
                "t": record.time,
                "s": record.subject,
                "kind": TOOLING,
                "files": len(changes),
                "add": sum(c[1] for c in changes),
                "del": sum(c[2] for c in changes),
                "cos": 0,
                "hunks": hunks,
                "young": 0,
                "tc": 0,
                "msg": len(record.body),
                "gap": None,
                "changes": changes,
            }
        )
        if carried:
            self.commits[-1]["merged"] = carried

    def end_at(self, counts: dict[str, int | None]) -> None:
        """Bring every unit to its length in the end tree after the last commit: the units it
        changes by their tot (merges after it may have changed them again), the others by
        what merges left."""
        last = self.commits[-1]
        wanted = {path: counts.get(path, 0) for path in self.units}
        touched = set()
        for change in last["changes"]:
            path = self.units[change[0]]
            touched.add(path)
            count = wanted[path]
            if count is not None:
                change[3] = self.tots[change[0]] = count
        extra = self._merged(len(self.commits) - 1, wanted, touched)
        if extra:
            both = {u: t for u, t in last.get("merged", [])}
            both.update((u, t) for u, t in extra)
            last["merged"] = [
                [u, t] for u, t in sorted(both.items(), key=lambda e: path_key(self.units[e[0]]))
            ]

    def _set_aside(self, k: int, r: UnitChange, spool: Spool) -> Snapshot:
        text = snapshot(k, r)
        if isinstance(text, str):
            return spool.put(text)
        if r.compare is None:
            return [spool.put(text[0])]
        snap = [spool.put(text[0]), None, spool.put(text[1])]
        self.edits.append((snap, self.analyser.elsewhere(edit_json, *r.compare)))
        return snap

    def _take_edits(self, wait: bool) -> None:
        """Set aside the edits found, in order; with `wait`, all of them."""
        assert self.spool is not None or not self.edits
        while self.edits and (wait or self.edits[0][1].done()):
            snap, future = self.edits.popleft()
            snap[1] = self.spool.put(self.analyser.outcome(future))  # type: ignore[union-attr]

    def functions(self, step) -> None:
        """Complexity entries and the snapshots' function lists, once every blob is analysed."""
        self._take_edits(wait=True)
        triples: dict[int, list | None] = {}
        for saved in self.complexity:  # where the saved commits left each unit
            for u, triple in saved.items():
                triples[int(u)] = triple
        for k, pending in enumerate(self.pending, self.start):
            step.advance(k)
            entry: dict[str, list | None] = {}
            for u, key, snap in pending:
                found = self.analyser.get(key) if key is not None else None
                triple = found[0] if found is not None else None
                if triple != triples.get(u):
                    entry[str(u)] = triple
                    triples[u] = triple
                if isinstance(snap, list):
                    snap.append(found[1] if found is not None else None)
            self.complexity.append(entry)
        self.pending = []

    def whitespace(self, counts: dict[str, dict[str, int]]) -> None:
        for commit, paths, sha in zip(self.commits[self.start :], self.paths, self.shas):
            ws = counts.get(sha, {})
            plain = commit["add"] + commit["del"]
            ignoring = sum(ws.get(p, 0) for p in paths)
            commit["cos"] = max(0, plain - ignoring)

    def document(
        self, name: str, short: str, tracker: Tracker, survivors: dict[int, int], quality: dict
    ) -> dict:
        area_of_unit = [self.area(p) for p in self.units]
        code_counts: dict[str, int] = {}
        for a in area_of_unit:
            if kind_of_area(a) == CODE:
                code_counts[a] = code_counts.get(a, 0) + 1
        areas = area_table(code_counts)
        # Changes count by their area, those of every code area under the first one's name.
        code_names = {a["name"] for a in areas if kind_of_area(a["name"]) == CODE}
        category = [FIRST_AREA if a in code_names else a for a in area_of_unit]
        self._commit_figures(category)
        units = [{"id": gitio.path_id(p), "area": a} for p, a in zip(self.units, area_of_unit)]
        is_code = [c == FIRST_AREA for c in category]
        is_tests = [c == TESTS for c in category]
        return {
            "repo": name,
            "units": units,
            "areas": areas,
            "commits": self.commits,
            "signature": signature_block(self.commits),
            "complexity": self.complexity,
            "complexity_as_changes": True,
            "validation": validation_block(
                name, self.commits, self.fixes, is_code, is_tests, tracker.code_added_by, survivors
            ),
            "quality": quality,
            "correction": correction_block(short, tracker.added_by, tracker.rewritten),
        }

    def _commit_figures(self, category: list[str]) -> None:
        """The figures of each commit that depend on its units' areas and on the commit before:
        its kind (the category most of its changed lines are in), whether it changes code and
        tests together, the lines it deletes from units up to ten commits old, and the minutes
        since the commit before it."""
        prev_time: datetime | None = None
        for k, commit in enumerate(self.commits):
            sums: dict[str, int] = {}
            young = 0
            for u, add, dele, _tot in commit["changes"]:
                sums[category[u]] = sums.get(category[u], 0) + add + dele
                if 1 <= k - self.first[u] <= 10:
                    young += dele
            best = max(sums.values(), default=0)
            commit["kind"] = next(c for c, v in sums.items() if v == best) if best > 0 else TOOLING
            commit["tc"] = 1 if FIRST_AREA in sums and TESTS in sums else 0
            commit["young"] = young
            t = parse_time(commit["t"])
            commit["gap"] = None if prev_time is None else (t - prev_time).total_seconds() / 60
            prev_time = t


def history_pieces(path: str, snaps: list[Snapshot], spool: Spool) -> Iterator[bytes]:
    """A code history's UTF-8 text, in pieces, from its path and its snapshots in the spool."""
    return joined(_history_parts(path, snaps, spool))


def _history_parts(path: str, snaps: list[Snapshot], spool: Spool) -> Iterator[bytes]:
    yield ('{"path":' + compact_json(path) + ',"snaps":[').encode("utf-8")
    for n, snap in enumerate(snaps):
        if n:
            yield b","
        if isinstance(snap, tuple):
            yield from spool.pieces(snap)
            continue
        for part in snap[:-1]:
            yield from spool.pieces(part)
        yield b',"fns":'
        if snap[-1] is None:
            yield b"[]"
        else:
            yield from spool.pieces(snap[-1])
        yield b"}"
    yield b"]}"


def snapshot(k: int, r: UnitChange) -> str | list[str]:
    """A snapshot's JSON text; one with text is a list, completed by its functions: of one
    text, or of the two around its edit list where that is found by comparing whole texts."""
    if r.skipped:
        return compact_json({"k": k, "skipped": True})
    if r.lines is None:
        return compact_json({"k": k, "gone": True})
    rest = compact_json(
        {
            "added": r.added,
            "removed": [{"after": after, "lines": lines} for after, lines in r.removed],
        }
    )
    rest = ',"origin":' + _RUN_TEXTS.json(r.runs) + "," + rest[1:-1]
    head = compact_json({"k": k})[:-1]
    if r.compare is not None:
        return [head + ',"edit":', rest]
    if r.edit is None:
        body = compact_json({"lines": r.lines})
    else:
        body = compact_json({"edit": [[s, e, repl] for s, e, repl in r.edit]})
    # "fns" follows once the functions are found.
    return [head + "," + body[1:-1] + rest]


class _RunTexts(dict):
    """The JSON text of origin runs. Every snapshot of a file lists its runs again, mostly
    the same ones: each run's text is made once (within a bound) rather than each time."""

    _MOST = 1 << 17

    def __missing__(self, run: tuple[int, int]) -> str:
        if len(self) >= self._MOST:
            self.clear()
        text = self[run] = "[%d,%d]" % run
        return text

    def json(self, runs: list[tuple[int, int]]) -> str:
        return "[" + ",".join(map(self.__getitem__, runs)) + "]"


_RUN_TEXTS = _RunTexts()

"""The measuring pipeline: window, one diff pass, per-unit results, then the statistics."""

from __future__ import annotations

import json
import os
import threading
import zlib
from concurrent.futures import FIRST_COMPLETED, Future, wait
from dataclasses import dataclass, field
from datetime import datetime

from . import gitio, resume
from .areas import TESTS, area_table, plan_areas
from .attributes import linguist_marks, place_attribute_files
from .correction import correction_block, says_fix, validation_block
from .functions import language_of, parses_language
from .functions.incremental import Finder
from .coverage import Coverage
from .history import read_commits, read_whitespace_counts
from .progress import Progress
from .quality import compute_quality
from .signature import signature_block
from .stats import round_half_up
from .tracking import MAX_BYTES, Tracker, UnitChange, decode, is_binary, split_lines
from .units import is_unit, script_languages
from .workers import Broken, Pool

_REGULAR = {"100644", "100755", "100664"}


class MeasureError(Exception):
    """A failure with a message for the user."""


@dataclass
class Measurement:
    document: dict
    # Per unit: its path and its snapshots as JSON texts (see `history_json`).
    histories: list[tuple[str, list]] = field(default_factory=list)
    # The state to go on from next time, as JSON text, when asked to keep it.
    state: str | None = None


def window(
    repo: gitio.Repository, max_commits: int | None
) -> tuple[list[str], list[tuple[str, list[str]]], frozenset[str]]:
    """The window (the non-merge commits reachable from HEAD, parents before children, oldest
    first), the plan: every commit up to the window's last, merges included, with its
    parents, and the commits of the plan that commits after it build on. Each commit of the
    plan comes after all of its parents. A whole history's plan runs to HEAD, so merges after
    its last non-merge commit count too; the plan's last commit is the one whose tree the
    window ends at."""
    head = gitio.run(
        repo, ["rev-parse", "--verify", "--quiet", "HEAD^{commit}"], check=False, quiet=True
    )
    if not head.strip():
        named = gitio.run(
            repo, ["rev-parse", "--verify", "--quiet", "HEAD"], check=False, quiet=True
        ).strip()
        if named:
            raise MeasureError(
                f"git cannot read the commit {named.decode()} that HEAD names: the repository is damaged or incomplete"
            )
        raise MeasureError("the repository has no commits yet")
    out = gitio.run(repo, ["rev-list", "--reverse", "--topo-order", "--parents", "HEAD"]).decode()
    plan = [(line[:40], line[41:].split()) for line in out.splitlines() if line]
    shas = [sha for sha, parents in plan if len(parents) <= 1]
    if not shas:
        raise MeasureError("the repository's history has no commits other than merges")
    if max_commits is None or max_commits >= len(shas):
        return shas, plan, frozenset()
    shas = shas[:max_commits]
    last = next(i for i in range(len(plan) - 1, -1, -1) if plan[i][0] == shas[-1])
    within = {sha for sha, _parents in plan[: last + 1]}
    beyond = frozenset(p for _sha, parents in plan[last + 1 :] for p in parents if p in within)
    return shas, plan[: last + 1], beyond


def tree_files(repo: gitio.Repository, commit: str) -> list[tuple[str, str]]:
    """(blob id, path) of the regular files in a commit's tree."""
    out = gitio.run(repo, ["ls-tree", "-r", "-z", "--full-tree", commit])
    files = []
    for entry in out.split(b"\x00"):
        if not entry:
            continue
        meta, path = entry.split(b"\t", 1)
        mode, kind, sha = meta.decode().split(" ")
        if kind == "blob" and mode in _REGULAR:
            files.append((sha, gitio.decode_path(path)))
    return files


def triple_of(fns: list) -> list:
    if not fns:
        return [0, 0, 0]
    ccs = [f.cc for f in fns]
    longs = sum(1 for f in fns if f.last - f.first + 1 > 50)
    return [max(ccs), round_half_up(sum(ccs) / len(ccs), 1), longs]


def path_key(path: str) -> bytes:
    """Units are ordered by the byte order of their ids, as readers see them."""
    return gitio.path_id(path).encode("utf-8")


def parse_time(t: str) -> datetime:
    return datetime.fromisoformat(t)


def measure(
    repo: gitio.Repository,
    name: str,
    *,
    max_commits: int | None,
    with_histories: bool,
    progress: Progress,
    saved: Saved | None = None,
    keep_state: bool = False,
) -> Measurement:
    """Measure the window; with `saved`, from where that kept measurement ended when it can
    (else from scratch, saying why). `keep_state` keeps the state for the next time."""
    shas, walk, beyond = window(repo, max_commits)
    n = len(shas)
    end = walk[-1][0]
    final = tree_files(repo, end)
    blobs = gitio.BlobReader(repo)
    try:
        # git decides which files are binary by the attributes as of the window's end.
        place_attribute_files(repo, final, blobs.read)
        scripts, language = _languages(final, blobs)
    except BaseException:
        blobs.close()
        raise
    context = resume.Context(
        sorted([p, sha] for sha, p in final if p.rsplit("/", 1)[-1] == ".gitattributes"), scripts
    )
    paths = [p for _, p in final]
    marks = (
        linguist_marks(repo, paths)
        if any(p.rsplit("/", 1)[-1] == ".gitattributes" for p in paths)
        else None
    )
    plan = plan_areas(paths, language, marks)
    area_cache: dict[str, str] = {}

    def area(path: str) -> str:
        a = area_cache.get(path)
        if a is None:
            a = area_cache[path] = plan.area_of(path)
        return a

    def kind(path: str) -> str:
        a = area(path)
        return a if a in (TESTS, "docs", "tooling") else "code"

    progress.say(f"[window] {n} commits")
    whitespace: dict[str, dict[str, int]] = {}
    ws_error: list[BaseException] = []
    ws_seen = [0]

    def read_ws(measured: list[str]) -> None:
        try:
            whitespace.update(read_whitespace_counts(repo, measured, ws_seen))
        except BaseException as err:  # re-raised on the main thread
            ws_error.append(err)

    short = name.split(" ", 1)[0].rsplit("/", 1)[-1]
    run = _Run(area, with_histories, repo)
    covered, kept = _take_up(saved, walk, name, with_histories, context, kind, run, progress)
    # Only the commits this run measures: a resumed run has the others' counts.
    ws_thread = threading.Thread(target=read_ws, args=(shas[run.start :],), daemon=True)
    ws_thread.start()
    try:
        # The code files at the end of the window: the quality measures run on them in a
        # worker during the whole diff pass; their lines' origins give the survival figures.
        code_final = [(sha, p) for sha, p in final if kind(p) == "code"]
        step = progress.step("files", len(code_final))
        files: list[tuple[str, str]] = []
        for i, (sha, path) in enumerate(code_final):
            found = blobs.lookup(sha, MAX_BYTES)
            if found is not None and found[1] is not None and not is_binary(found[1]):
                files.append((path, decode(found[1])))
            step.advance(i + 1)
        step.finish()
        # A run that goes on from a kept state has met the kept history's text already: its
        # workers start at once, and the quality measures run beside the new commits' work.
        size = sum(len(t) for _p, t in files)
        quality = run.analyser.later(
            compute_quality, short, files, size=max(size, _POOL_TEXT) if covered else size
        )
        del files

        rest = walk[covered:]
        tracker = Tracker(blobs, kind, with_histories, rest, end, beyond)
        if kept is not None:
            resume.restore_tracker(kept, tracker)
        step = progress.step("commits", n)
        k = len(run.commits)
        # What the merges since the last commit did, for the next commit to carry.
        merged: dict[str, int | None] = dict(kept.state["merged"]) if kept is not None else {}
        seen_end = not rest  # a state that covers the whole plan ended at its end
        coverage = Coverage(kept.state["coverage"] if kept is not None else None)
        for record in read_commits(repo, rest, lambda sha: _over_limit(blobs, sha)):
            seen_end = record.sha == end
            if not record.is_merge:
                coverage.add(record.files, language)
            # Files that are not units count nowhere, not even as the source of a moved line.
            record.files = [fd for fd in record.files if is_unit(fd.path, language)]
            if record.is_merge:
                record.others = [
                    [fd for fd in files if is_unit(fd.path, language)] for files in record.others
                ]
                merged.update(tracker.merge(record))
                continue
            run.add_commit(k, record, tracker.commit(k, record), merged)
            merged = {}
            k += 1
            step.advance(k)
        step.finish()
        if len(run.commits) != n or not seen_end:
            raise MeasureError(f"git gave {len(run.commits)} of the {n} commits")

        step = progress.step("whitespace", n)
        while ws_thread.is_alive():
            ws_thread.join(0.1)
            step.advance(run.start + ws_seen[0])
        if ws_error:
            raise ws_error[0]
        step.finish()
        run.whitespace(whitespace)
        survivors: dict[int, int] = {}
        for sha, path in code_final:
            for origin in tracker.final_origins(path, sha) or []:
                survivors[origin] = survivors.get(origin, 0) + 1
        step = progress.step("functions", n)
        run.functions(step)
        step.finish()
        state = (
            resume.state_parts(
                name=name,
                with_histories=with_histories,
                plan=walk,
                context=context,
                tracker=tracker,
                run=run,
                kind=kind,
                merged=merged,
                coverage=coverage.parts(),
            )
            if keep_state
            else None
        )
        quality_block = quality()
    finally:
        blobs.close()
        run.analyser.close()

    # Made from the state's parts before the document changes the commits in place.
    state_text = json.dumps(state, separators=(",", ":")) if state is not None else None
    # Whatever the last commit's own changes leave unlike the window's end tree (merges after
    # it, or branches a cut window does not bring together): the end shows that tree. A
    # measurement taken up later goes on from the state before this.
    run.end_at(tracker.counts(end))
    document = run.document(name, short, tracker, survivors, quality_block)
    document["coverage"] = coverage.block()
    return Measurement(document, run.histories, state_text)


def _languages(final: list[tuple[str, str]], blobs: gitio.BlobReader):
    """The languages of programs without an extension, by the `#!` line of their version at
    the end of the window, and the language of a path: by its name, or by that line."""
    scripts = script_languages(final, lambda sha: blobs.read(sha, MAX_BYTES) or b"")
    # Asked several times for every path of every commit: each is worked out once.
    known: dict[str, str | None] = {}

    def language(path: str) -> str | None:
        if path not in known:
            known[path] = language_of(path) or scripts.get(path)
        return known[path]

    return scripts, language


@dataclass
class Saved:
    """A kept measurement to go on from: its checked state and its folder."""

    state: dict
    folder: str


def _take_up(
    saved: Saved | None,
    walk: list[tuple[str, list[str]]],
    name: str,
    with_histories: bool,
    context: resume.Context,
    kind,
    run: "_Run",
    progress: Progress,
) -> tuple[int, resume.TrackerParts | None]:
    """How many commits of the plan the saved state covers, with `run` given its parts, and
    the tracker's; nothing for a whole run, which a state that cannot be used says in one line."""
    if saved is None:
        return 0, None
    state = saved.state
    try:
        covered = resume.check_plan(state, walk, name, with_histories)
        resume.check_context(state, context, kind)
        parts = resume.tracker_parts(state, walk[covered:])
        histories = (
            resume.kept_histories(state, saved.folder, gitio.path_id, _json)
            if with_histories
            else []
        )
    except resume.Stale as why:
        progress.say(f"[resume] measuring from scratch: {why}")
        return 0, None
    run.take_up(state, histories)
    progress.say(f"[resume] {len(run.commits)} commits kept, the rest read anew")
    return covered, parts


def _over_limit(blobs: gitio.BlobReader, sha: str) -> bool:
    """Whether a blob is over the size limit (or missing), without holding its contents."""
    found = blobs.lookup(sha, MAX_BYTES)
    return found is None or found[1] is None


def _find(path: str, text: str) -> tuple[list, str] | None:
    """The unit's complexity triple and its function list as JSON text; None when unparsed.

    Runs in a worker: only these small results travel back and stay in memory. The
    versions of a path go to one worker in runs, and it finds each from the one before."""
    fns = _FINDER.find(path, text)
    if fns is None:
        return None
    return triple_of(fns), _json([[f.name, f.first, f.last, f.cc] for f in fns])


_blob_readers: dict[str, gitio.BlobReader] = {}


def _find_blob(repo: gitio.Repository, sha: str, path: str) -> tuple[list, str] | None:
    """`_find` on a blob the worker reads itself: the text need not travel to it."""
    reader = _blob_readers.get(repo.git_dir)
    if reader is None:
        reader = _blob_readers[repo.git_dir] = gitio.BlobReader(repo)
    found = reader.lookup(sha)
    if found is None or found[1] is None:
        return None
    return _find(path, "\n".join(split_lines(decode(found[1]))) + "\n")


def _find_blobs(
    repo: gitio.Repository, items: list[tuple[str, str]]
) -> list[tuple[list, str] | None]:
    """`_find_blob` on each (blob, path) in order: one request for many small files."""
    return [_find_blob(repo, sha, path) for sha, path in items]


# The functions of the versions this process was given, per path.
_FINDER = Finder()

# Blobs asked of a worker in one request: a small file costs less to find than to ask for.
_BLOBS_PER_REQUEST = 64


class _Part:
    """A result that is one item of a request for many blobs; `future` is None while the
    request still gathers blobs."""

    __slots__ = ("future", "index")

    def __init__(self, index: int) -> None:
        self.future: Future | None = None
        self.index = index


# Consecutive versions of a path found in one worker. Finding the first of a run costs about a
# whole reading; the others cost only what changed.
_VERSIONS_PER_WORKER = 32

# Text to analyse before worker processes are worth starting (they cost about 100 ms).
_POOL_TEXT = 1 << 19


class _Analyser:
    """Finds each distinct blob's functions once, in worker processes when there are cores to spare."""

    def __init__(self, repo: gitio.Repository) -> None:
        self.repo = repo
        # The cores this process may run on (fewer than the machine's in a container).
        if hasattr(os, "sched_getaffinity"):
            cores = len(os.sched_getaffinity(0))
        else:
            cores = os.cpu_count() or 1
        # One core is left for the engine itself, except on two cores, where the engine
        # mostly waits for the workers anyway.
        self.workers = min(8, max(2, cores - 1)) if cores >= 2 else 1
        # Texts waiting for a worker stay in memory: keep only a few per worker queued.
        self.limit = 4 * self.workers
        self.busy: set[Future] = set()
        self.args: dict[Future, tuple] = {}
        self.languages: dict[str, bool] = {}
        # One single-process pool per worker, so that a run of a path's versions meets in one
        # worker, in order.
        self.pools: list[Pool] = []
        self.versions: dict[str, int] = {}
        self.started: list[Pool] = []
        self.text_seen = 0
        # Work handed to `later` before the workers run: [fn, args, its future once sent].
        self.waiting: list[list] = []
        self.broken = self.workers < 2
        # By blob and language: one blob may sit under names of different languages.
        self.results: dict[tuple[str, str | None], _Part | tuple[list, str] | None] = {}
        # Per worker, the blobs gathered for its next request, with their parts.
        self.gathered: dict[int, list[tuple[str, str, _Part]]] = {}
        # The answers of requests for many blobs, once asked for.
        self.answers: dict[Future, list] = {}

    def _pooled(self, size: int) -> bool:
        """Whether work on `size` more characters of text goes to the workers: they are started
        once enough text has been seen, so a small repository never pays for them."""
        if not self.pools and not self.broken:
            self.text_seen += size
            if self.text_seen >= _POOL_TEXT:
                self.started = self.pools = [Pool(1) for _ in range(self.workers)]
                for job in self.waiting:
                    job[2] = self._spawn(job[0], *job[1])
                self.waiting = [job for job in self.waiting if job[2] is None]
        return bool(self.pools)

    def submit(self, sha: str, path: str, lines: list[str]) -> tuple[str, str | None]:
        """Start finding the functions of a blob under a path; returns the key of the result."""
        language = language_of(path, lines[0] if lines else "")
        key = (sha, language)
        if key in self.results:
            return key
        if not self._parsed(language):
            self.results[key] = None
            return key
        pooled = bool(self.pools) or self._pooled(sum(map(len, lines)) + len(lines))
        if pooled and self.pools:
            worker = self._route(path) % len(self.pools)
            gathered = self.gathered.setdefault(worker, [])
            part = _Part(len(gathered))
            gathered.append((sha, path, part))
            self.results[key] = part
            if len(gathered) >= _BLOBS_PER_REQUEST:
                self._ask(worker)
        else:
            self.results[key] = _find(path, "\n".join(lines) + "\n")
        return key

    def _ask(self, worker: int) -> None:
        """Send the blobs gathered for a worker as one request (found here when no worker is
        left)."""
        gathered = self.gathered.pop(worker, [])
        items = [(sha, path) for sha, path, _part in gathered]
        future = self._spawn(_find_blobs, self.repo, items, route=worker)
        if future is None:
            future = Future()
            future.set_result(_find_blobs(self.repo, items))
        for _sha, _path, part in gathered:
            part.future = future

    def _route(self, path: str) -> int:
        """The worker for the next version of a path. Runs of consecutive versions meet in one
        worker, which finds each from the one before; the next run goes to the next worker, so
        a file changed by every commit still keeps all the workers busy."""
        version = self.versions.get(path, 0)
        self.versions[path] = version + 1
        return zlib.crc32(path_key(path)) + version // _VERSIONS_PER_WORKER

    def _parsed(self, language: str | None) -> bool:
        """Whether the language has its functions parsed. Asked once per language."""
        if language is None:
            return False
        if language not in self.languages:
            self.languages[language] = parses_language(language)
        return self.languages[language]

    def _spawn(self, fn, *args, route: int = 0) -> Future | None:
        """Hand fn(*args) to worker `route` (modulo their number); None when there is no
        working pool."""
        if not self.pools:
            return None
        if len(self.busy) >= self.limit:
            done, self.busy = wait(self.busy, return_when=FIRST_COMPLETED)
            for f in done:
                if f.exception() is None:
                    self.args.pop(f, None)  # kept only to redo the work of a failed worker
        while self.pools:
            pool = self.pools[route % len(self.pools)]
            try:
                future = pool.submit(fn, *args)
            except Broken:
                # That worker died: the others take its share, and once none is left the
                # engine does the rest itself.
                self.pools = [p for p in self.pools if p is not pool]
                continue
            self.busy.add(future)
            self.args[future] = (fn, args)
            return future
        self.broken = True
        return None

    def _result(self, future: Future):
        try:
            return future.result()
        except Broken:
            # A worker died (killed, or could not start): do its work here instead.
            fn, args = self.args[future]
            return fn(*args)
        finally:
            self.args.pop(future, None)

    def later(self, fn, *args, size: int):
        """Run fn(*args), work on `size` bytes of text, in a worker: at once when the workers
        run, else as soon as they start; if they never do, here when its result is asked
        for. Returns a function giving its result."""
        job: list = [fn, args, self._spawn(fn, *args) if self.pools or self._pooled(size) else None]
        if job[2] is None:
            self.waiting.append(job)

        def result():
            if job in self.waiting:
                self.waiting.remove(job)
            return self._result(job[2]) if job[2] is not None else fn(*args)

        return result

    def get(self, key: tuple[str, str | None]) -> tuple[list, str] | None:
        value = self.results[key]
        if not isinstance(value, _Part):
            return value
        if value.future is None:
            for worker in list(self.gathered):
                self._ask(worker)
        assert value.future is not None
        answers = self.answers.get(value.future)
        if answers is None:
            answers = self.answers[value.future] = self._result(value.future)
        found: tuple[list, str] | None = answers[value.index]
        self.results[key] = found
        return found

    def close(self) -> None:
        for pool in self.started:
            pool.shutdown()
        self.started = self.pools = []
        # A worker's work redone here may have opened a reader in this process.
        for reader in _blob_readers.values():
            reader.close()
        _blob_readers.clear()
        _FINDER.clear()


class _Run:
    """Accumulates the document's per-commit and per-unit parts as commits stream by."""

    def __init__(self, area, with_histories: bool, repo: gitio.Repository):
        self.area = area
        self.with_histories = with_histories
        self.units: list[str] = []
        self.index: dict[str, int] = {}
        self.tots: list[int] = []
        self.first: list[int] = []
        self.analyser = _Analyser(repo)
        # Per commit: (unit, its analysis key when it has text, its snapshot) awaiting functions.
        self.pending: list[list[tuple[int, tuple[str, str | None] | None, str | list | None]]] = []
        self.commits: list[dict] = []
        self.paths: list[list[str]] = []
        self.shas: list[str] = []
        self.fixes: list[bool] = []
        self.complexity: list[dict] = []
        self.histories: list[tuple[str, list]] = []
        # The commits before this one come from a saved state, whole.
        self.start = 0

    def take_up(self, state: dict, histories: list[str]) -> None:
        """The saved parts of a measurement to go on from; `histories` holds each unit's kept
        snapshots, joined."""
        self.units = list(state["units"])
        self.index = {p: u for u, p in enumerate(self.units)}
        self.tots = list(state["tots"])
        self.first = list(state["first"])
        self.fixes = list(state["fixes"])
        self.commits = state["commits"]
        self.complexity = state["complexity"]
        self.histories = [
            (gitio.path_id(p), [h] if self.with_histories else [])
            for p, h in zip(self.units, histories or [""] * len(self.units))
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
        pending: list[tuple[int, tuple[str, str | None] | None, str | list | None]] = []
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
            snap = None
            if self.with_histories:
                # Kept as JSON text from the start: far smaller than the objects.
                snap = _snapshot(k, r)
                self.histories[u][1].append(snap)
            pending.append((u, key, snap))
        self.pending.append(pending)
        self.paths.append([r.path for r in results])
        self.shas.append(record.sha)
        self.fixes.append(says_fix(record.subject, record.body))
        self.commits.append(
            {
                "h": record.sha[:7],
                "t": record.time,
                "s": record.subject,
                "kind": "tooling",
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

    def functions(self, step) -> None:
        """Complexity entries and the snapshots' function lists, once every blob is analysed."""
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
                    snap[0] += ',"fns":' + (found[1] if found is not None else "[]") + "}"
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
            if a not in (TESTS, "docs", "tooling"):
                code_counts[a] = code_counts.get(a, 0) + 1
        areas = area_table(code_counts)
        code_names = {a["name"] for a in areas[:-3]}
        prev_time: datetime | None = None
        for k, commit in enumerate(self.commits):
            sums: dict[str, int] = {}
            has_tests = has_code = False
            young = 0
            for u, add, dele, _tot in commit["changes"]:
                a = area_of_unit[u]
                cat = "core" if a in code_names else a
                has_code |= cat == "core"
                has_tests |= cat == TESTS
                sums[cat] = sums.get(cat, 0) + add + dele
                if 1 <= k - self.first[u] <= 10:
                    young += dele
            best = max(sums.values(), default=0)
            commit["kind"] = (
                next((c for c, v in sums.items() if v == best), "tooling")
                if best > 0
                else "tooling"
            )
            commit["tc"] = 1 if has_code and has_tests else 0
            commit["young"] = young
            t = parse_time(commit["t"])
            commit["gap"] = None if prev_time is None else (t - prev_time).total_seconds() / 60
            prev_time = t
        units = [{"id": gitio.path_id(p), "area": a} for p, a in zip(self.units, area_of_unit)]
        is_code = [a in code_names for a in area_of_unit]
        is_tests = [a == TESTS for a in area_of_unit]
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


def _json(value) -> str:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def history_json(path: str, snaps: list) -> str:
    """A code history's text from its path and snapshot texts."""
    parts = [s if isinstance(s, str) else s[0] for s in snaps]
    return '{"path":' + _json(path) + ',"snaps":[' + ",".join(parts) + "]}"


def _snapshot(k: int, r: UnitChange) -> str | list[str]:
    """A snapshot's JSON text; one with text is a one-item list, completed by its functions."""
    if r.skipped:
        return _json({"k": k, "skipped": True})
    if r.lines is None:
        return _json({"k": k, "gone": True})
    snap: dict = {"k": k}
    if r.edit is None:
        snap["lines"] = r.lines
    else:
        snap["edit"] = [[s, e, repl] for s, e, repl in r.edit]
    snap["origin"] = r.runs
    snap["added"] = r.added
    snap["removed"] = [{"after": after, "lines": lines} for after, lines in r.removed]
    return [_json(snap)[:-1]]  # "fns" follows once the functions are found

"""The measuring pipeline: window, one diff pass, per-unit results, then the statistics."""

from __future__ import annotations

import json
import threading
from dataclasses import dataclass, field
from functools import partial
from typing import Iterator

from . import gitio, resume
from .analyser import POOL_TEXT, Analyser
from .areas import CODE, kind_of_area, plan_areas
from .assembly import Assembly, Snapshot
from .attributes import linguist_marks, place_attribute_files
from .functions import language_of
from .collector import collector_paused
from .coverage import Coverage
from .history import MAX_BYTES, CommitRecord, read_commits, read_whitespace_counts
from .history_reader import Reader, over_limit
from .jsontext import compact_json
from .progress import Progress
from .quality import compute_quality
from .spool import Spool
from .texts import decode, is_binary
from .tracking import Tracker
from .workers import can_fork
from .units import is_unit, script_languages

_REGULAR = {"100644", "100755", "100664"}


class MeasureError(Exception):
    """A failure with a message for the user."""


@dataclass
class Measurement:
    document: dict
    # Per unit: its path and its snapshots in `spool` (see `history_pieces`).
    histories: list[tuple[str, list[Snapshot]]] = field(default_factory=list)
    # The state to go on from next time, as JSON text, when asked to keep it.
    state: str | None = None
    # Where the code histories wait to be written; closed by the one who writes them.
    spool: Spool | None = None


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
    spool = Spool() if with_histories else None
    analyser: Analyser | None = None
    reader: Reader | None = None
    finished = False
    try:
        paths = _EndTree(repo, final, blobs)
        progress.say(f"[window] {n} commits")
        short = name.split(" ", 1)[0].rsplit("/", 1)[-1]
        # Asked before the workers' threads run: the history's reader is forked as they are.
        forking = can_fork()
        analyser = Analyser(repo, spool.put if spool is not None else None)
        run = Assembly(paths.area, spool, analyser)
        covered, kept = _take_up(
            saved, walk, name, with_histories, paths.context, paths.kind, run, progress
        )
        too_large = partial(over_limit, blobs)
        if forking and analyser.workers > 1:
            reader = Reader(repo, walk[covered:], too_large)
            records = reader.records()
        else:
            records = read_commits(repo, walk[covered:], too_large)
        # Only the commits this run measures: a resumed run has the others' counts.
        whitespace = _WhitespacePass(repo, shas[run.start :])
        # The code files at the end of the window: the quality measures run on them in a
        # worker during the whole diff pass; their lines' origins give the survival figures.
        code_final = [(sha, p) for sha, p in final if paths.kind(p) == CODE]
        quality = _quality_later(
            analyser, short, _code_texts(blobs, code_final, progress), covered > 0
        )
        tracker = Tracker(blobs, paths.kind, with_histories, walk[covered:], end, beyond)
        if kept is not None:
            resume.restore_tracker(kept, tracker)
        step = progress.step("commits", n)
        # Following the lines builds many small objects beside the versions kept of every
        # file: collections while it runs would only walk that whole heap again and again.
        # What it leaves behind is no cycle (the tracker breaks its own).
        with collector_paused():
            merged, coverage = _diff_pass(
                records, walk[covered:], n, tracker, run, kept, paths.language, step
            )
        run.whitespace(whitespace.counts(progress.step("whitespace", n), run.start))
        survivors = _survivors(tracker, code_final)
        step = progress.step("functions", n)
        run.functions(step)
        step.finish()
        state = (
            resume.state_parts(
                name=name,
                with_histories=with_histories,
                plan=walk,
                context=paths.context,
                tracker=tracker,
                run=run,
                kind=paths.kind,
                merged=merged,
                coverage=coverage.parts(),
            )
            if keep_state
            else None
        )
        quality_block = quality()
        finished = True
    finally:
        blobs.close()
        if reader is not None:
            reader.close()
        if analyser is not None:
            analyser.close()
        if spool is not None and not finished:
            spool.close()

    # Made from the state's parts before the document changes the commits in place.
    state_text = json.dumps(state, separators=(",", ":")) if state is not None else None
    # Whatever the last commit's own changes leave unlike the window's end tree (merges after
    # it, or branches a cut window does not bring together): the end shows that tree. A
    # measurement taken up later goes on from the state before this.
    run.end_at(tracker.counts(end))
    document = run.document(name, short, tracker, survivors, quality_block)
    document["coverage"] = coverage.block()
    return Measurement(document, run.histories, state_text, spool)


class _EndTree:
    """What the tree at the end of the window says of every path: its language, its area and
    its kind, and the context a kept state must share to be taken up."""

    def __init__(
        self, repo: gitio.Repository, final: list[tuple[str, str]], blobs: gitio.BlobReader
    ) -> None:
        # git decides which files are binary by the attributes as of the window's end.
        place_attribute_files(repo, final, blobs.read)
        scripts, self.language = _languages(final, blobs)
        attributes = sorted(
            [p, sha] for sha, p in final if p.rsplit("/", 1)[-1] == ".gitattributes"
        )
        self.context = resume.Context(attributes, scripts)
        paths = [p for _, p in final]
        marks = linguist_marks(repo, paths) if attributes else None
        self._plan = plan_areas(paths, self.language, marks)
        self._areas: dict[str, str] = {}

    def area(self, path: str) -> str:
        a = self._areas.get(path)
        if a is None:
            a = self._areas[path] = self._plan.area_of(path)
        return a

    def kind(self, path: str) -> str:
        return kind_of_area(self.area(path))


class _WhitespacePass:
    """The `-w` counts of the commits, read by a thread of their own during the diff pass."""

    def __init__(self, repo: gitio.Repository, shas: list[str]) -> None:
        self._counts: dict[str, dict[str, int]] = {}
        self._seen = [0]
        self._error: list[BaseException] = []
        self._thread = threading.Thread(target=self._read, args=(repo, shas), daemon=True)
        self._thread.start()

    def _read(self, repo: gitio.Repository, shas: list[str]) -> None:
        try:
            self._counts.update(read_whitespace_counts(repo, shas, self._seen))
        except BaseException as err:  # re-raised on the main thread
            self._error.append(err)

    def counts(self, step, before: int) -> dict[str, dict[str, int]]:
        """The counts once read, counting `before` commits done already on the way."""
        while self._thread.is_alive():
            self._thread.join(0.1)
            step.advance(before + self._seen[0])
        if self._error:
            raise self._error[0]
        step.finish()
        return self._counts


def _code_texts(
    blobs: gitio.BlobReader, code_final: list[tuple[str, str]], progress: Progress
) -> list[tuple[str, str]]:
    """(path, text) of the code files at the end of the window that are text within the limit."""
    step = progress.step("files", len(code_final))
    files: list[tuple[str, str]] = []
    for i, (sha, path) in enumerate(code_final):
        found = blobs.lookup(sha, MAX_BYTES)
        if found is not None and found[1] is not None and not is_binary(found[1]):
            files.append((path, decode(found[1])))
        step.advance(i + 1)
    step.finish()
    return files


def _quality_later(analyser: Analyser, short: str, files: list[tuple[str, str]], resumed: bool):
    """The quality measures of the end tree, started in a worker; returns a function giving them.

    A run that goes on from a kept state has met the kept history's text already: its workers
    start at once, and the quality measures run beside the new commits' work."""
    size = sum(len(t) for _p, t in files)
    return analyser.later(
        compute_quality, short, files, size=max(size, POOL_TEXT) if resumed else size
    )


def _diff_pass(
    records: Iterator[CommitRecord],
    rest: list[tuple[str, list[str]]],
    n: int,
    tracker: Tracker,
    run: Assembly,
    kept: resume.TrackerParts | None,
    language,
    step,
) -> tuple[dict[str, int | None], Coverage]:
    """The plan's commits after the kept ones (`rest`, read as `records`) through the tracker,
    and the `n` commits of the window into the document. Returns what the merges since the
    last commit did, for the next commit to carry, and the coverage."""
    k = len(run.commits)
    end = rest[-1][0] if rest else None
    merged: dict[str, int | None] = dict(kept.state["merged"]) if kept is not None else {}
    seen_end = not rest  # a state that covers the whole plan ended at its end
    coverage = Coverage(kept.state["coverage"] if kept is not None else None)
    for record in records:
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
    return merged, coverage


def _survivors(tracker: Tracker, code_final: list[tuple[str, str]]) -> dict[int, int]:
    """Per commit, how many of its lines the code files at the end of the window still hold."""
    survivors: dict[int, int] = {}
    for sha, path in code_final:
        for origin in tracker.final_origins(path, sha) or []:
            survivors[origin] = survivors.get(origin, 0) + 1
    return survivors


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
    run: Assembly,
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
            resume.kept_histories(state, saved.folder, gitio.path_id, compact_json, run.spool)
            if run.spool is not None
            else []
        )
    except resume.Stale as why:
        progress.say(f"[resume] measuring from scratch: {why}")
        return 0, None
    run.take_up(state, histories)
    progress.say(f"[resume] {len(run.commits)} commits kept, the rest read anew")
    return covered, parts

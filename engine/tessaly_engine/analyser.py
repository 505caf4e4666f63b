"""Finding each version's functions, in worker processes when there are cores to spare.

The scheduler hands the versions of a path to one worker in runs, so that the worker finds
each version from the one before; the functions the workers run are defined here too."""

from __future__ import annotations

import os
from concurrent.futures import FIRST_COMPLETED, Future, wait
from typing import Callable

from . import gitio
from .collector import collector_paused
from .functions import language_of, parses_language
from .functions.incremental import Finder
from .jsontext import compact_json
from .patches import diff_edit
from .spool import Ref
from .stats import round_half_up
from .texts import decode, split_lines
from .workers import Broken, Pool, can_fork


def triple_of(fns: list) -> list:
    if not fns:
        return [0, 0, 0]
    ccs = [f.cc for f in fns]
    longs = sum(1 for f in fns if f.last - f.first + 1 > 50)
    return [max(ccs), round_half_up(sum(ccs) / len(ccs), 1), longs]


def _find(path: str, text: str) -> tuple[list, str] | None:
    """The unit's complexity triple and its function list as JSON text; None when unparsed.

    Runs in a worker: only these small results travel back and stay in memory. The
    versions of a path go to one worker in runs, and it finds each from the one before."""
    with collector_paused():
        fns = _FINDER.find(path, text)
        if fns is None:
            return None
        return triple_of(fns), compact_json([[f.name, f.first, f.last, f.cc] for f in fns])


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


def edit_json(prev: list[str], new: list[str]) -> str:
    """A code-history snapshot's edit list, as JSON text, from comparing two texts whole."""
    return compact_json([[s, e, repl] for s, e, repl in diff_edit(prev, new)])


# The functions of the versions this process was given, per path.
_FINDER = Finder()

# Blobs asked of a worker in one request: a small file costs less to find than to ask for.
_BLOBS_PER_REQUEST = 64
# Lines asked of a worker in one request: the answers wait in the engine until it takes
# them in, so those of long files come in several requests (fewer than a run's versions
# of a long file, which must not fill the requests under way on their own).
_LINES_PER_REQUEST = 200_000


class _Part:
    """A result that is one item of a request for many blobs; `future` is None while the
    request still gathers blobs."""

    __slots__ = ("future",)

    def __init__(self) -> None:
        self.future: Future | None = None


# Consecutive versions of a path found in one worker. Finding the first of a run costs about a
# whole reading; the others cost only what changed.
_VERSIONS_PER_WORKER = 32

# Text to analyse before new interpreters are worth starting as workers (they cost about
# 100 ms each; forked workers run from the start).
POOL_TEXT = 1 << 19


# A blob's result as kept: its complexity triple and where its function list was set aside
# (None when the lists are not wanted); None for a blob whose functions are not parsed.
Found = tuple[list, Ref | None] | None


class Analyser:
    """Finds each distinct blob's functions once, in worker processes when there are cores to spare.

    `keep` sets a function list's JSON text aside (the code histories'), so that the lists of
    a long history never all wait in memory; without it only the triples are kept."""

    def __init__(self, repo: gitio.Repository, keep: Callable[[str], Ref] | None = None) -> None:
        self.repo = repo
        self.keep = keep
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
        self.results: dict[tuple[str, str | None], _Part | Found] = {}
        # Per worker, the blobs gathered for its next request, with their keys.
        self.gathered: dict[int, list[tuple[str, str, tuple[str, str | None]]]] = {}
        self.gathered_lines: dict[int, int] = {}
        self.gathered_size: dict[int, int] = {}
        # Per worker, the requests sent to it and not yet done, and their characters of text.
        # A worker's thread notes each end in `finished` (a list's append and pop need no
        # lock); the counts are settled from it here, so no request is asked whether it is done.
        self.sent_count: dict[int, int] = {}
        self.sent_text: dict[int, int] = {}
        self.finished: list[tuple[int, int]] = []
        # The worker that finds the present run of each path's versions.
        self.homes: dict[str, int] = {}
        # The keys of each request sent for many blobs, in order, until its answer is taken in.
        self.requests: dict[Future, list[tuple[str, str | None]]] = {}
        # The worker the next job handed out by `elsewhere` goes to.
        self.turn = 0
        if not self.broken and can_fork():
            # Forked workers cost a few milliseconds: they run from the start, whatever the size.
            self._start_pools(forked=True)

    def _start_pools(self, forked: bool = False) -> None:
        self.started = self.pools = [Pool(1, forked) for _ in range(self.workers)]
        for pool in self.pools:
            try:
                pool.start()
            except Broken:
                pass  # its work goes to the others when it is handed out

    def _pooled(self, size: int) -> bool:
        """Whether work on `size` more characters of text goes to the workers: they are started
        once enough text has been seen, so a small repository never pays for them."""
        if not self.pools and not self.broken:
            self.text_seen += size
            if self.text_seen >= POOL_TEXT:
                self._start_pools()
                for job in self.waiting:
                    job[2] = self._spawn(job[0], *job[1], route=self._least_busy(), size=job[3])
                self.waiting = [job for job in self.waiting if job[2] is None]
        return bool(self.pools)

    def submit(self, sha: str, path: str, lines: list[str]) -> tuple[str, str | None]:
        """Start finding the functions of a blob under a path; returns the key of the result."""
        self._collect()
        if self._settle():
            self._feed()
        language = language_of(path, lines[0] if lines else "")
        key = (sha, language)
        if key in self.results:
            return key
        if not self._parsed(language):
            self.results[key] = None
            return key
        size = sum(map(len, lines)) + len(lines)
        if self.pools or self._pooled(size):
            worker = self._route(path) % len(self.pools)
            gathered = self.gathered.setdefault(worker, [])
            gathered.append((sha, path, key))
            self.results[key] = _Part()
            self.gathered_lines[worker] = self.gathered_lines.get(worker, 0) + len(lines)
            self.gathered_size[worker] = self.gathered_size.get(worker, 0) + size
            if (
                len(gathered) >= _BLOBS_PER_REQUEST
                or self.gathered_lines[worker] >= _LINES_PER_REQUEST
                or self._short_of_work(worker)
            ):
                self._ask(worker)
        else:
            self.results[key] = self._kept(_find(path, "\n".join(lines) + "\n"))
        return key

    def _kept(self, found: tuple[list, str] | None) -> Found:
        if found is None:
            return None
        return found[0], (self.keep(found[1]) if self.keep is not None else None)

    def _short_of_work(self, worker: int) -> bool:
        """Whether a worker has answered all it was sent: such a worker is sent what was
        gathered for it at once, the others get it in larger requests. (Keeping a second
        request under way too sent one blob a request on a long history, and the engine's
        own cost per request set its pace.)"""
        self._settle()
        return self.sent_count.get(worker, 0) == 0

    def _ask(self, worker: int) -> None:
        """Send the blobs gathered for a worker as one request (found here when no worker is
        left)."""
        self._collect()
        gathered = self.gathered.pop(worker, [])
        self.gathered_lines.pop(worker, None)
        size = self.gathered_size.pop(worker, 0)
        items = [(sha, path) for sha, path, _key in gathered]
        future = self._spawn(_find_blobs, self.repo, items, route=worker, size=size)
        if future is None:
            future = Future()
            future.set_result(_find_blobs(self.repo, items))
        keys = [key for _sha, _path, key in gathered]
        for key in keys:
            part = self.results[key]
            assert isinstance(part, _Part)
            part.future = future
        self.requests[future] = keys

    def _collect(self) -> None:
        """Take in the answers that have come: they are set aside, not held as they came."""
        for future in [f for f in self.requests if f.done()]:
            self._take(future)

    def _feed(self) -> None:
        """Send what was gathered for the workers running short of work."""
        for worker in [w for w in self.gathered if self._short_of_work(w)]:
            self._ask(worker)

    def _take(self, future: Future) -> None:
        """Take in one request's answers (waiting for them)."""
        answers = self._result(future)
        for key, found in zip(self.requests.pop(future), answers):
            self.results[key] = self._kept(found)

    def _route(self, path: str) -> int:
        """The worker for the next version of a path. Runs of consecutive versions meet in one
        worker, which finds each from the one before; each run begins on the worker with the
        least text waiting, so a file changed by every commit, or a few long files, still keep
        all the workers busy."""
        version = self.versions.get(path, 0)
        self.versions[path] = version + 1
        if version % _VERSIONS_PER_WORKER == 0 or path not in self.homes:
            self.homes[path] = self._least_busy()
        return self.homes[path]

    def _least_busy(self) -> int:
        """The worker with the least text sent or gathered for it and not yet done."""
        if not self.pools:
            return 0
        self._settle()
        return min(range(len(self.pools)), key=self._waiting_text)

    def _waiting_text(self, worker: int) -> int:
        return self.sent_text.get(worker, 0) + self.gathered_size.get(worker, 0)

    def _settle(self) -> bool:
        """Count off the requests that ended since last asked; whether any did."""
        if not self.finished:
            return False
        while self.finished:
            worker, size = self.finished.pop()
            self.sent_count[worker] -= 1
            self.sent_text[worker] -= size
        return True

    def _parsed(self, language: str | None) -> bool:
        """Whether the language has its functions parsed. Asked once per language."""
        if language is None:
            return False
        if language not in self.languages:
            self.languages[language] = parses_language(language)
        return self.languages[language]

    def _spawn(self, fn, *args, route: int = 0, size: int = 0) -> Future | None:
        """Hand fn(*args), work on `size` characters of text, to worker `route` (modulo their
        number); None when there is no working pool."""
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
            worker = route % len(self.pools)
            self.sent_count[worker] = self.sent_count.get(worker, 0) + 1
            self.sent_text[worker] = self.sent_text.get(worker, 0) + size
            future.add_done_callback(lambda _done: self.finished.append((worker, size)))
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
        job: list = [fn, args, None, size]
        if self.pools or self._pooled(size):
            job[2] = self._spawn(fn, *args, route=self._least_busy(), size=size)
        if job[2] is None:
            self.waiting.append(job)

        def result():
            if job in self.waiting:
                self.waiting.remove(job)
            return self._result(job[2]) if job[2] is not None else fn(*args)

        return result

    def elsewhere(self, fn, *args) -> Future:
        """fn(*args) in the next worker in turn when the workers run, else here at once; its
        result is taken with `outcome`."""
        self.turn += 1
        future = self._spawn(fn, *args, route=self.turn)
        if future is None:
            future = Future()
            future.set_result(fn(*args))
        return future

    def outcome(self, future: Future):
        return self._result(future)

    def get(self, key: tuple[str, str | None]) -> Found:
        value = self.results[key]
        if not isinstance(value, _Part):
            return value
        if value.future is None:
            for worker in list(self.gathered):
                self._ask(worker)
        assert value.future is not None
        if value.future in self.requests:
            self._take(value.future)
            self._collect()
        found = self.results[key]
        assert not isinstance(found, _Part)
        return found

    def close(self) -> None:
        for pool in self.started:
            pool.end()
        for pool in self.started:
            pool.wait()
        self.started = self.pools = []
        # A worker's work redone here may have opened a reader in this process.
        for reader in _blob_readers.values():
            reader.close()
        _blob_readers.clear()
        _FINDER.clear()

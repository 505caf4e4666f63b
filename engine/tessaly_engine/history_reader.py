"""The history's commits read in a process of its own, beside the engine.

Reading git's diffs (the patch lines of every commit, the merges' other sides) costs the
engine as much as following the lines does, and both would share one interpreter. A
worker process runs `read_commits` and hands the records over in batches, the next batch
being read while the engine follows the lines of the last one. Should the worker die, the
engine reads the rest itself."""

from __future__ import annotations

import io
import pickle
import sys
from concurrent.futures import Future
from typing import Callable, Iterator, Sequence

from . import gitio
from .history import MAX_BYTES, CommitRecord, read_commits
from .workers import Broken, Pool

# A batch ends after this many records, or once its patches hold this many lines.
_RECORDS_PER_BATCH = 64
_LINES_PER_BATCH = 50_000
_BATCHES_AHEAD = 4

# The worker's reading, set up by `_open`.
_reading: dict = {}


def over_limit(blobs: gitio.BlobReader, sha: str) -> bool:
    """Whether a blob is over the size limit (or missing), without holding its contents."""
    found = blobs.lookup(sha, MAX_BYTES)
    return found is None or found[1] is None


def _open(repo: gitio.Repository, plan: list[tuple[str, list[str]]]) -> None:
    """In the worker: start reading the plan's commits."""
    blobs = gitio.BlobReader(repo)
    # What git and the reading say on standard error goes to the engine with each batch.
    sys.stderr = io.StringIO()
    _reading.update(
        blobs=blobs, records=read_commits(repo, plan, lambda sha: over_limit(blobs, sha))
    )


def _batch() -> tuple[list[CommitRecord], str, BaseException | None, bool]:
    """In the worker: the next records, what was written on standard error meanwhile, the
    error that stopped the reading (if any), and whether the reading is over."""
    records: list[CommitRecord] = []
    if "records" not in _reading:
        return records, "", None, True
    lines = 0
    error: BaseException | None = None
    over = True
    try:
        for record in _reading["records"]:
            records.append(record)
            lines += sum(len(h.lines) for fd in record.files for h in fd.hunks)
            if len(records) >= _RECORDS_PER_BATCH or lines >= _LINES_PER_BATCH:
                over = False
                break
    except Exception as err:  # raised again in the engine, after what git said
        error = _portable(err)
    if over:
        _reading.pop("records").close()
        _reading.pop("blobs").close()
    said = sys.stderr.getvalue()  # type: ignore[attr-defined]
    sys.stderr = io.StringIO()
    return records, said, error, over


def _portable(err: Exception) -> Exception:
    """The error as the engine can take it back: one that cannot be rebuilt from its pickle
    (its class takes other arguments) would leave the engine waiting for the batch."""
    try:
        pickle.loads(pickle.dumps(err))
        return err
    except Exception:
        kind = gitio.GitError if isinstance(err, gitio.GitError) else RuntimeError
        return kind(str(err))


class Reader:
    """The plan's commits read by a worker forked before the engine runs threads of its own
    (see `workers.can_fork`), from the start; `records` yields them in order, as
    `read_commits` does."""

    def __init__(
        self,
        repo: gitio.Repository,
        plan: Sequence[tuple[str, list[str]]],
        too_large: Callable[[str], bool],
    ) -> None:
        self.repo = repo
        self.plan = list(plan)
        self.too_large = too_large
        self.pool = Pool(1, forked=True)
        # Batches asked for ahead: the worker reads on while the engine takes them.
        self.ahead: list[Future] = []
        self.opened: Future | None = None
        try:
            self.pool.start()
            self.opened = self.pool.submit(_open, repo, self.plan)
            self.ahead = [self.pool.submit(_batch) for _ in range(_BATCHES_AHEAD)]
        except Broken:
            self.opened = None

    def records(self) -> Iterator[CommitRecord]:
        done = 0
        try:
            if self.opened is None:
                raise Broken
            self.opened.result()
            while True:
                records, said, error, over = self.ahead.pop(0).result()
                if not over:
                    self.ahead.append(self.pool.submit(_batch))
                if said:
                    sys.stderr.write(said)
                    sys.stderr.flush()
                for record in records:
                    done += 1
                    yield record
                if error is not None:
                    raise error
                if over:
                    return
        except Broken:
            pass
        # The worker died: the engine reads the rest itself.
        yield from read_commits(self.repo, self.plan[done:], self.too_large)

    def close(self) -> None:
        self.pool.shutdown()

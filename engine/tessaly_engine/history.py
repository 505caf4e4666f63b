"""Reading the history's commits and their diffs from one streamed `git diff-tree --stdin` pass.

Merges come in the same pass with their diff against the first parent; their diffs against
the other parents are read beside it, so the versions they make are known from git's own
diffs."""

from __future__ import annotations

import io
import queue
import re
import sys
import threading
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Callable, Generator, Iterator, Sequence, TypeVar

from .dates import iso_time
from .gitio import GitError, Repository, Stream, decode_path, run, unquote_path

NULL_SHA = "0" * 40
_FILE_MODES = {"100644", "100755", "100664"}
_HEADER = b"\x00\x00C\x00"
_END = b"\x00E"
_HEADER_NULS = 8
# Dates in git's raw form, the committer's standing in for a missing author date.
_FORMAT = "--format=%x00%x00C%x00%H%x00%P%x00%ad|%cd%x00%s%x00%b%x00E"
_DIFF_OPTS = [
    "-r",
    "--root",
    "--always",
    "--no-renames",
    "--no-ext-diff",
    "--no-textconv",
    "--no-color",
]


@dataclass
class Hunk:
    old_start: int  # 1-based first old line (for an insertion: the line after which it goes)
    old_count: int
    new_start: int
    new_count: int
    lines: list[bytes] = field(
        default_factory=list
    )  # raw patch lines: b" x", b"+x", b"-x", b"\\ ..."


# Files above either limit are skipped: their text is not carried and their lines are not followed.
MAX_BYTES = 1 << 20
MAX_LINES = 30_000


@dataclass
class FileDiff:
    path: str
    old_sha: str | None  # None: no regular file before (created, or was a link/submodule)
    new_sha: str | None  # None: no regular file after (deleted, or became a link/submodule)
    binary: bool = False
    hunks: list[Hunk] = field(default_factory=list)
    unreadable: bool = (
        False  # git could not read a blob of it: no patch, the new version is skipped
    )
    add: int = 0
    dele: int = 0
    # The patch showed the version it leads to over the size limit (or it deletes one that
    # was): nothing needs its lines, so its hunks were counted but not kept.
    over_limit: bool = False


@dataclass
class _Block:
    """One file's patch as read: its hunks, and its added and deleted line counts."""

    binary: bool = False
    hunks: list[Hunk] = field(default_factory=list)
    add: int = 0
    dele: int = 0
    over_limit: bool = False


# The sums of patch lines past which `_over_limit` may hold.
_SIZE_LIMIT = MAX_BYTES + 1
_SPACE, _MINUS, _PLUS, _BACKSLASH = b" -+\\"


def _over_limit(size: int, lines: int) -> bool:
    # Patch lines are lines of the file with their line ends (one more byte at most, where
    # the file's last line has none), so these sums never exceed the file's own.
    return size > MAX_BYTES + 1 or lines > MAX_LINES


@dataclass
class CommitRecord:
    sha: str
    parents: list[str]
    time: str
    subject: str
    body: str
    files: list[FileDiff]  # against the first parent (a root commit: against nothing)
    # A merge's diffs against its other parents, in order; empty for other commits.
    others: list[list[FileDiff]] = field(default_factory=list)
    # git's output for it went on past its raw lines, so `files` lists every file even when
    # the output stops early.
    listed: bool = False

    @property
    def is_merge(self) -> bool:
        return len(self.parents) > 1


def _parse_hunk_header(line: bytes) -> Hunk:
    # b"@@ -a,b +c,d @@ ..."
    end = line.index(b" @@", 3)
    old, new = line[3:end].split(b" ")

    def rng(part: bytes) -> tuple[int, int]:
        if b"," in part:
            a, b = part[1:].split(b",")
            return int(a), int(b)
        return int(part[1:]), 1

    os_, oc = rng(old)
    ns, nc = rng(new)
    return Hunk(os_, oc, ns, nc)


class _Raw:
    __slots__ = ("old_mode", "new_mode", "old_sha", "new_sha", "status", "path")

    def __init__(self, line: bytes):
        meta, path = line.rstrip(b"\n").split(b"\t", 1)
        fields = meta[1:].split(b" ")
        self.old_mode = fields[0].decode()
        self.new_mode = fields[1].decode()
        self.old_sha = fields[2].decode()
        self.new_sha = fields[3].decode()
        self.status = fields[4].decode()
        self.path = decode_path(unquote_path(path))


Record = TypeVar("Record")
# git's words when a blob it needs is not there (a partial clone, a damaged repository).
_UNREADABLE = re.compile(r"unable to read ([0-9a-f]{40})")


def _records(
    repo: Repository,
    args: list[str],
    inputs: Sequence[str],
    parse: Callable[[Iterator[bytes]], Iterator[Record]],
    paths: Sequence[str] = (),
) -> Generator[tuple[Record, list[FileDiff]], None, None]:
    """One record per input line of `git diff-tree --stdin ARGS -- PATHS`, in order, each with
    the files left out of it. When git stops at a blob it cannot read, that line is asked again
    without the paths of that blob (the files left out), and the pass goes on from the next."""
    missing: set[str] = set()
    pos = 0
    while pos < len(inputs):
        stream = Stream(repo, ["diff-tree", "--stdin", *args, "--", *paths], inputs[pos:])
        record: Record | None = None
        try:
            parsed = parse(stream.lines())
            ahead = next(parsed, None)
            while ahead is not None:
                record, ahead = ahead, next(parsed, None)
                if ahead is None:
                    stream.finish()  # the last record is whole only when git ended well
                yield record, []
                pos += 1
            stream.finish()
            return
        except GitError as err:
            found = _UNREADABLE.search(str(err))
            if found is None:
                raise
            missing.add(found.group(1))
        finally:
            stream.kill()
        yield _without(
            repo, args, inputs[pos], parse, missing, paths, _listing(record, inputs[pos])
        )
        pos += 1


def _listing(record: object, line: str) -> list[FileDiff] | None:
    """The files of the input line git stopped at, from the raw lines of its own output, when
    they are there whole."""
    if isinstance(record, (CommitRecord, _Counts)) and record.listed:
        if record.sha == line.split()[0]:
            return [FileDiff(fd.path, fd.old_sha, fd.new_sha) for fd in record.files]
    return None


def _without(
    repo: Repository,
    args: list[str],
    line: str,
    parse: Callable[[Iterator[bytes]], Iterator[Record]],
    missing: set[str],
    paths: Sequence[str],
    files: list[FileDiff] | None,
) -> tuple[Record, list[FileDiff]]:
    """The record of one input line without the files whose blobs git cannot read; `files`
    lists the line's files, when known (else git is asked for the list)."""
    if files is None:
        listing = run(
            repo,
            ["diff-tree", "--stdin", *_DIFF_OPTS, "--raw", "--no-abbrev", _FORMAT, "--", *paths],
            input=f"{line}\n".encode(),
        )
        files = [fd for record in _parse(_lines(listing)) for fd in record.files]
    # Every blob of the commit git cannot read is found at once, so the diff is asked for
    # again only once, not once per missing blob.
    blobs = {sha for fd in files for sha in (fd.old_sha, fd.new_sha) if sha is not None}
    missing |= _absent(repo, blobs - missing)
    while True:
        left_out = [fd for fd in files if fd.old_sha in missing or fd.new_sha in missing]
        excluded = [f":(exclude,literal){fd.path}" for fd in left_out]
        try:
            out = run(
                repo,
                ["diff-tree", "--stdin", *args, "--", *paths, *excluded],
                input=f"{line}\n".encode(),
                quiet=True,
            )
        except GitError as err:
            found = _UNREADABLE.search(str(err))
            if found is None or found.group(1) in missing:
                raise
            missing.add(found.group(1))
            continue
        record = next(parse(_lines(out)), None)
        if record is None:
            raise GitError(f"git gave no diff for {line}")
        for fd in left_out:
            fd.unreadable, fd.hunks, fd.add, fd.dele = True, [], 0, 0
            shown = fd.path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
            sys.stderr.write(
                f"git could not read a version of {shown} in {line.split()[0]}; that version is skipped\n"
            )
        return record, left_out


def _lines(out: bytes) -> Iterator[bytes]:
    """git's output line by line as a stream gives it: only "\n" ends a line (a "\r" inside a
    patch line is part of it)."""
    return iter(io.BytesIO(out))


def _absent(repo: Repository, blobs: set[str]) -> set[str]:
    """The blobs among these that git has no readable object for."""
    wanted = sorted(b for b in blobs if b != NULL_SHA)
    if not wanted:
        return set()
    feed = "".join(f"{b}\n" for b in wanted).encode()
    out = run(repo, ["cat-file", "--batch-check"], input=feed, quiet=True)
    return {line.split()[0].decode() for line in out.splitlines() if line.endswith(b" missing")}


def read_commits(
    repo: Repository,
    plan: Sequence[tuple[str, list[str]]],
    too_large: Callable[[str], bool] = lambda _sha: False,
) -> Iterator[CommitRecord]:
    """Yield one record per (commit, parents) of the plan, in its order, with the diff against
    its first parent ("merge parent" on git's input for a merge, so that it comes with its
    own header, even an empty one) and, for a merge, against each other parent (see
    `_OtherSides`). A file git cannot read a blob of comes without its patch, marked
    `unreadable`. `too_large(blob)` tells whether a blob is over the size limit; it is asked
    only when a patch deletes more than the limit."""
    inputs = [f"{sha} {parents[0]}" if len(parents) > 1 else sha for sha, parents in plan]
    records = _records(repo, _PATCH_ARGS, inputs, lambda lines: _parse(lines, too_large))
    merges = [(sha, parents) for sha, parents in plan if len(parents) > 1]
    others = _OtherSides(repo, merges) if merges else None
    try:
        for sha, parents in plan:
            got = next(records, None)
            if got is None or got[0].sha != sha:
                return  # the caller finds commits missing
            record, left_out = got
            if left_out:
                record.files = sorted(
                    record.files + left_out,
                    key=lambda fd: fd.path.encode("utf-8", "surrogateescape"),
                )
            if len(parents) > 1:
                assert others is not None
                sides = others.next(sha)
                if sides is None:
                    return
                record.others = sides
                record.parents = list(parents)
            yield record
    finally:
        records.close()
        if others is not None:
            others.close()


_PATCH_ARGS = [*_DIFF_OPTS, "--raw", "--no-abbrev", "-p", "--date=raw", _FORMAT]
# git processes reading merges' patches at once.
_PATCH_READERS = 4
# A pathspec list longer than this asks for the whole diff instead (command lines are short
# on some systems).
_PATHSPEC_CHARS = 16_000


class _OtherSides:
    """Each merge's diffs against its other parents, read on a thread of their own beside the
    main pass, in the plan's order.

    A merge's versions need, of the other parents' diffs, only the paths each lists and the
    patches of the paths the first parent's diff also lists (where the merge differs from
    both): the rest of the merge's tree is its first parent's. So every parent's diff is
    listed without patches, and only those patches are asked for; against a long-lived
    branch the other parents' diffs are the bulk of a merge's."""

    def __init__(self, repo: Repository, merges: list[tuple[str, list[str]]]) -> None:
        self._queue: queue.Queue = queue.Queue(maxsize=16)
        self._stop = threading.Event()
        # Each merge that needs patches asks one short git process for them: a few at once,
        # so that the merges ahead are ready when the main pass reaches them.
        self._patches = ThreadPoolExecutor(_PATCH_READERS)
        self._thread = threading.Thread(target=self._read, args=(repo, merges), daemon=True)
        self._thread.start()

    def next(self, sha: str) -> list[list[FileDiff]] | None:
        """The diffs of merge `sha` against its other parents; None when git gave no more."""
        item = self._queue.get()
        if isinstance(item, BaseException):
            raise item
        if item is None or item[0] != sha:
            return None
        return [side.result() if isinstance(side, Future) else side for side in item[1]]

    def close(self) -> None:
        self._stop.set()
        while self._thread.is_alive():
            try:
                self._queue.get(timeout=0.05)
            except queue.Empty:
                pass
        self._patches.shutdown(cancel_futures=True)

    def _put(self, item) -> bool:
        while not self._stop.is_set():
            try:
                self._queue.put(item, timeout=0.05)
                return True
            except queue.Full:
                pass
        return False

    def _side(
        self, repo: Repository, sha: str, parent: str, listed: list[FileDiff], wanted: set[str]
    ) -> list[FileDiff] | Future:
        """A merge's diff against one parent, or the future of it where patches are needed."""
        if not any(fd.path in wanted for fd in listed):
            return listed
        return self._patches.submit(_with_patches, repo, sha, parent, listed, wanted)

    def _read(self, repo: Repository, merges: list[tuple[str, list[str]]]) -> None:
        inputs = [f"{sha} {parent}" for sha, parents in merges for parent in parents]
        listings = _records(repo, [*_DIFF_OPTS, "--raw", "--no-abbrev", _FORMAT], inputs, _parse)
        try:
            for sha, parents in merges:
                listed = [next(listings, None) for _ in parents]
                if any(got is None or got[0].sha != sha for got in listed):
                    break
                first = {fd.path for fd in listed[0][0].files}  # type: ignore[index]
                sides = [
                    self._side(repo, sha, parent, got[0].files, first)  # type: ignore[index]
                    for parent, got in zip(parents[1:], listed[1:])
                ]
                if not self._put((sha, sides)):
                    return
            self._put(None)
        except BaseException as err:  # raised again on the main thread
            self._put(err)
        finally:
            listings.close()


def _with_patches(
    repo: Repository, sha: str, parent: str, listed: list[FileDiff], wanted: set[str]
) -> list[FileDiff]:
    """A merge's diff against one parent as listed, with the patches of the paths in `wanted`."""
    paths = [fd.path for fd in listed if fd.path in wanted]
    if not paths:
        return listed
    spec = [f":(literal){p}" for p in paths]
    if sum(map(len, spec)) > _PATHSPEC_CHARS:
        spec = []
    # Only the merge's own version needs these patches, and it is followed only within the
    # size limit, so a patch's old side over the limit is never needed.
    patches = _records(
        repo, _PATCH_ARGS, [f"{sha} {parent}"], lambda ls: _parse(ls, lambda _b: True), spec
    )
    try:
        got = next(patches, None)
    finally:
        patches.close()
    if got is None:
        raise GitError(f"git gave no diff for {sha} {parent}")
    record, left_out = got
    patched = {fd.path: fd for fd in [*record.files, *left_out] if fd.path in wanted}
    return [patched.get(fd.path, fd) for fd in listed]


def _parse(
    lines: Iterator[bytes], too_large: Callable[[str], bool] = lambda _sha: False
) -> Iterator[CommitRecord]:
    pending: bytes | None = next(lines, None)
    while pending is not None:
        if not pending.startswith(_HEADER):
            pending = next(lines, None)
            continue
        header = pending
        # Messages hold no NUL, so the header is complete once all its separators are in.
        while header.count(b"\x00") < _HEADER_NULS:
            more = next(lines, None)
            if more is None:
                break
            header += more
        fields = header[len(_HEADER) : header.rindex(_END)].split(b"\x00")
        sha, parents, dates, subject, body = (f.decode("utf-8", "replace") for f in fields[:5])
        time = iso_time(*dates.split("|", 1))
        raws: list[_Raw] = []
        blocks: list[_Block] = []
        first_type_change = -1
        listed = False
        pending = next(lines, None)
        while pending is not None and not pending.startswith(_HEADER):
            if pending.startswith(b":"):
                raws.append(_Raw(pending))
                if first_type_change < 0 and raws[-1].status == "T":
                    first_type_change = len(raws) - 1
                pending = next(lines, None)
                # git lists every entry before it reads any blob for a patch.
                listed = pending is not None and not pending.startswith(b":")
            elif pending.startswith(b"diff --git "):
                # git lists every entry before the first patch; a type change has two patches.
                owner = _owner(raws, len(blocks), first_type_change)
                new_sha = (
                    owner.new_sha
                    if owner is not None and owner.new_mode in _FILE_MODES
                    else NULL_SHA
                )
                pending, block = _read_block(
                    lines, lambda: new_sha == NULL_SHA or too_large(new_sha)
                )
                blocks.append(block)
            else:
                pending = next(lines, None)
        files = _pair(raws, blocks)
        yield CommitRecord(sha, parents.split(), time, subject, body.strip(), files, listed=listed)


def _owner(raws: list[_Raw], block: int, first_type_change: int) -> _Raw | None:
    """The entry whose patch is the block-th one, unless a type change at or before it (the
    first at `first_type_change`, -1 for none) makes it unclear."""
    if block < len(raws) and (first_type_change < 0 or block < first_type_change):
        return raws[block]
    return None


def _read_block(
    lines: Iterator[bytes], new_too_large: Callable[[], bool]
) -> tuple[bytes | None, _Block]:
    """Read one file's patch after its "diff --git" line; return the next line and the block.

    Once the patch shows the new version over the size limit, or deletes more than the
    limit from an old one while the new one is over it or gone (`new_too_large`, asked
    once), its lines are only counted: a rewritten file of hundreds of megabytes costs no
    more memory than a small one. An old version over the limit replaced by one within it
    keeps its deleted lines: the code history lists them."""
    block = _Block()
    old_unneeded = False  # the new version is gone or over the limit: no deleted line is used
    asked = False
    new_size = new_lines = old_size = old_lines = add = dele = 0
    line = next(lines, None)
    while line is not None:
        if line.startswith(b"@@ "):
            hunk = _parse_hunk_header(line)
            block.hunks.append(hunk)
            left_old, left_new = hunk.old_count, hunk.new_count
            keep = None if block.over_limit else hunk.lines.append
            line = next(lines, None)
            # Every line of every patch passes here: tags are compared as bytes' values, and
            # the limits are looked at closely only once a sum nears them.
            while line is not None and (left_old > 0 or left_new > 0 or line[0] == _BACKSLASH):
                tag = line[0]
                if tag == _SPACE:
                    left_old -= 1
                    left_new -= 1
                    new_size += len(line) - 1
                    new_lines += 1
                    old_size += len(line) - 1
                    old_lines += 1
                elif tag == _MINUS:
                    left_old -= 1
                    dele += 1
                    old_size += len(line) - 1
                    old_lines += 1
                elif tag == _PLUS:
                    left_new -= 1
                    add += 1
                    new_size += len(line) - 1
                    new_lines += 1
                elif tag != _BACKSLASH:
                    break
                if keep is not None:
                    keep(line)
                    if (
                        old_size > _SIZE_LIMIT
                        or new_size > _SIZE_LIMIT
                        or old_lines > MAX_LINES
                        or new_lines > MAX_LINES
                    ):
                        if _over_limit(old_size, old_lines) and not asked:
                            asked = True
                            old_unneeded = old_unneeded or new_too_large()
                        if (
                            _over_limit(new_size, new_lines)
                            or old_unneeded
                            and _over_limit(old_size, old_lines)
                        ):
                            block.over_limit = True
                            keep = None
                            for h in block.hunks:
                                h.lines = []
                line = next(lines, None)
            continue
        if line.startswith(b"diff --git ") or line.startswith(_HEADER) or line.startswith(b":"):
            break
        if line.startswith(b"Binary files ") or line.startswith(b"GIT binary patch"):
            block.binary = True
        elif line.startswith(b"deleted file mode "):
            old_unneeded = True
        line = next(lines, None)
    block.add, block.dele = add, dele
    return line, block


def _pair(raws: list[_Raw], blocks: list[_Block]) -> list[FileDiff]:
    """Match patch blocks to raw entries by order; a type change has two blocks."""
    out: list[FileDiff] = []
    bi = 0
    for raw in raws:
        old_file = raw.old_mode in _FILE_MODES
        new_file = raw.new_mode in _FILE_MODES
        if raw.status == "T":
            gone_block = blocks[bi] if bi < len(blocks) else _Block()
            new_block = blocks[bi + 1] if bi + 1 < len(blocks) else _Block()
            bi += 2
            block = gone_block if old_file else new_block
        else:
            block = blocks[bi] if bi < len(blocks) else _Block()
            bi += 1
        if not old_file and not new_file:
            continue
        fd = FileDiff(
            raw.path,
            raw.old_sha if old_file and raw.old_sha != NULL_SHA else None,
            raw.new_sha if new_file and raw.new_sha != NULL_SHA else None,
            binary=block.binary,
            hunks=block.hunks,
            add=block.add,
            dele=block.dele,
            over_limit=block.over_limit,
        )
        out.append(fd)
    return out


def read_whitespace_counts(
    repo: Repository, shas: Sequence[str], seen: list[int] | None = None
) -> dict[str, dict[str, int]]:
    """Per commit, per path: lines added plus deleted when whitespace is ignored (`diff -w`).

    `seen[0]` counts the commits read so far, for progress shown by another thread."""
    result: dict[str, dict[str, int]] = {}
    for record, _left_out in _records(repo, _COUNT_ARGS, shas, _parse_counts):
        result[record.sha] = record.counts
        if seen is not None:
            seen[0] += 1
    return result


# The raw lines list a commit's files, so that a blob git cannot read costs no listing run.
_COUNT_ARGS = [*_DIFF_OPTS, "-w", "--raw", "--no-abbrev", "--numstat", "--format=%x00%H"]


@dataclass
class _Counts:
    """One commit's `-w` counts per path, with its raw lines as git wrote them."""

    sha: str
    counts: dict[str, int] = field(default_factory=dict)
    raws: list[bytes] = field(default_factory=list)

    @property
    def listed(self) -> bool:
        # git writes every raw line of a commit before it reads a blob to count its lines.
        return bool(self.raws)

    @property
    def files(self) -> list[FileDiff]:
        return _pair([_Raw(line) for line in self.raws], [])


def _parse_counts(lines: Iterator[bytes]) -> Iterator[_Counts]:
    current: _Counts | None = None
    for line in lines:
        if line.startswith(b"\x00"):
            if current is not None:
                yield current
            current = _Counts(line[1:].strip().decode())
            continue
        if current is None:
            continue
        if line.startswith(b":"):
            current.raws.append(line)
            continue
        parts = line.rstrip(b"\n").split(b"\t", 2)
        if len(parts) != 3 or parts[0] == b"-":
            continue
        path = decode_path(unquote_path(parts[2]))
        current.counts[path] = current.counts.get(path, 0) + int(parts[0]) + int(parts[1])
    if current is not None:
        yield current

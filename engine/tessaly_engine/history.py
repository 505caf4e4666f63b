"""Reading the history's commits and their diffs from one streamed `git diff-tree --stdin` pass.

Merges come in the same pass, with one diff against each parent, so the versions they make
are known from git's own diffs."""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass, field
from typing import Callable, Iterator, Sequence, TypeVar

from .dates import iso_time
from .gitio import GitError, Repository, Stream, decode_path, run, unquote_path

NULL_SHA = "0" * 40
_FILE_MODES = {"100644", "100755", "100664"}
_HEADER = b"\x00\x00C\x00"
_END = b"\x00E"
_HEADER_NULS = 8
# Dates in git's raw form, the committer's standing in for a missing author date.
_FORMAT = "--format=%x00%x00C%x00%H%x00%P%x00%ad|%cd%x00%s%x00%b%x00E"
_DIFF_OPTS = ["-r", "--root", "--always", "--no-renames", "--no-ext-diff", "--no-textconv", "--no-color"]


@dataclass
class Hunk:
    old_start: int  # 1-based first old line (for an insertion: the line after which it goes)
    old_count: int
    new_start: int
    new_count: int
    lines: list[bytes] = field(default_factory=list)  # raw patch lines: b" x", b"+x", b"-x", b"\\ ..."


@dataclass
class FileDiff:
    path: str
    old_sha: str | None  # None: no regular file before (created, or was a link/submodule)
    new_sha: str | None  # None: no regular file after (deleted, or became a link/submodule)
    binary: bool = False
    hunks: list[Hunk] = field(default_factory=list)
    unreadable: bool = False  # git could not read a blob of it: no patch, the new version is skipped
    add: int = 0
    dele: int = 0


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
    repo: Repository, args: list[str], inputs: Sequence[str], parse: Callable[[Iterator[bytes]], Iterator[Record]]
) -> Iterator[tuple[Record, list[FileDiff]]]:
    """One record per input line of `git diff-tree --stdin ARGS`, in order, each with the
    files left out of it. When git stops at a blob it cannot read, that line is asked again
    without the paths of that blob (the files left out), and the pass goes on from the next."""
    missing: set[str] = set()
    pos = 0
    while pos < len(inputs):
        stream = Stream(repo, ["diff-tree", "--stdin", *args], inputs[pos:])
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
        yield _without(repo, args, inputs[pos], parse, missing)
        pos += 1


def _without(
    repo: Repository, args: list[str], line: str, parse: Callable[[Iterator[bytes]], Iterator[Record]], missing: set[str]
) -> tuple[Record, list[FileDiff]]:
    """The record of one input line without the files whose blobs git cannot read."""
    listing = run(repo, ["diff-tree", "--stdin", *_DIFF_OPTS, "--raw", "--no-abbrev", _FORMAT], input=f"{line}\n".encode())
    files = [fd for record in _parse(iter(listing.splitlines(keepends=True))) for fd in record.files]
    while True:
        left_out = [fd for fd in files if fd.old_sha in missing or fd.new_sha in missing]
        paths = [f":(exclude,literal){fd.path}" for fd in left_out]
        try:
            out = run(repo, ["diff-tree", "--stdin", *args, "--", *paths], input=f"{line}\n".encode(), quiet=True)
        except GitError as err:
            found = _UNREADABLE.search(str(err))
            if found is None or found.group(1) in missing:
                raise
            missing.add(found.group(1))
            continue
        record = next(parse(iter(out.splitlines(keepends=True))), None)
        if record is None:
            raise GitError(f"git gave no diff for {line}")
        for fd in left_out:
            fd.unreadable, fd.hunks, fd.add, fd.dele = True, [], 0, 0
            shown = fd.path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
            sys.stderr.write(f"git could not read a version of {shown} in {line.split()[0]}; that version is skipped\n")
        return record, left_out


def read_commits(repo: Repository, plan: Sequence[tuple[str, list[str]]]) -> Iterator[CommitRecord]:
    """Yield one record per (commit, parents) of the plan, in its order, with the diff against
    each parent. A merge is asked for once per parent ("merge parent" on git's input), so
    every diff comes with its own header, even an empty one. A file git cannot read a blob
    of comes without its patch, marked `unreadable`."""
    inputs = [f"{sha} {parent}" if len(parents) > 1 else sha for sha, parents in plan for parent in parents or [""]]
    records = _records(repo, [*_DIFF_OPTS, "--raw", "--no-abbrev", "-p", "--date=raw", _FORMAT], inputs, _parse)

    def next_one(sha: str) -> CommitRecord | None:
        got = next(records, None)
        if got is None or got[0].sha != sha:
            return None
        record, left_out = got
        if left_out:
            record.files = sorted(record.files + left_out, key=lambda fd: fd.path.encode("utf-8", "surrogateescape"))
        return record

    for sha, parents in plan:
        record = next_one(sha)
        if record is None:
            return  # the caller finds commits missing
        if len(parents) > 1:
            others = [next_one(sha) for _ in parents[1:]]
            if any(o is None for o in others):
                return
            record.others = [o.files for o in others]  # type: ignore[union-attr]
            record.parents = list(parents)
        yield record


def _parse(lines: Iterator[bytes]) -> Iterator[CommitRecord]:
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
        blocks: list[tuple[bool, list[Hunk]]] = []
        pending = next(lines, None)
        while pending is not None and not pending.startswith(_HEADER):
            if pending.startswith(b":"):
                raws.append(_Raw(pending))
                pending = next(lines, None)
            elif pending.startswith(b"diff --git "):
                pending, block = _read_block(lines)
                blocks.append(block)
            else:
                pending = next(lines, None)
        yield CommitRecord(sha, parents.split(), time, subject, body.strip(), _pair(raws, blocks))


def _read_block(lines: Iterator[bytes]) -> tuple[bytes | None, tuple[bool, list[Hunk]]]:
    """Read one file's patch after its "diff --git" line; return the next line and the block."""
    binary = False
    hunks: list[Hunk] = []
    line = next(lines, None)
    while line is not None:
        if line.startswith(b"@@ "):
            hunk = _parse_hunk_header(line)
            left_old, left_new = hunk.old_count, hunk.new_count
            line = next(lines, None)
            while line is not None and (left_old > 0 or left_new > 0 or line.startswith(b"\\")):
                tag = line[:1]
                if tag == b" ":
                    left_old -= 1
                    left_new -= 1
                elif tag == b"-":
                    left_old -= 1
                elif tag == b"+":
                    left_new -= 1
                elif tag != b"\\":
                    break
                hunk.lines.append(line)
                line = next(lines, None)
            hunks.append(hunk)
            continue
        if line.startswith(b"diff --git ") or line.startswith(_HEADER) or line.startswith(b":"):
            break
        if line.startswith(b"Binary files ") or line.startswith(b"GIT binary patch"):
            binary = True
        line = next(lines, None)
    return line, (binary, hunks)


def _pair(raws: list[_Raw], blocks: list[tuple[bool, list[Hunk]]]) -> list[FileDiff]:
    """Match patch blocks to raw entries by order; a type change has two blocks."""
    out: list[FileDiff] = []
    bi = 0
    for raw in raws:
        old_file = raw.old_mode in _FILE_MODES
        new_file = raw.new_mode in _FILE_MODES
        if raw.status == "T":
            gone_block = blocks[bi] if bi < len(blocks) else (False, [])
            new_block = blocks[bi + 1] if bi + 1 < len(blocks) else (False, [])
            bi += 2
            block = gone_block if old_file else new_block
        else:
            block = blocks[bi] if bi < len(blocks) else (False, [])
            bi += 1
        if not old_file and not new_file:
            continue
        fd = FileDiff(
            raw.path,
            raw.old_sha if old_file and raw.old_sha != NULL_SHA else None,
            raw.new_sha if new_file and raw.new_sha != NULL_SHA else None,
            block[0],
            block[1],
        )
        for h in fd.hunks:
            for ln in h.lines:
                if ln[:1] == b"+":
                    fd.add += 1
                elif ln[:1] == b"-":
                    fd.dele += 1
        out.append(fd)
    return out


def read_whitespace_counts(
    repo: Repository, shas: Sequence[str], seen: list[int] | None = None
) -> dict[str, dict[str, int]]:
    """Per commit, per path: lines added plus deleted when whitespace is ignored (`diff -w`).

    `seen[0]` counts the commits read so far, for progress shown by another thread."""
    result: dict[str, dict[str, int]] = {}
    for (sha, counts), _left_out in _records(repo, [*_DIFF_OPTS, "-w", "--numstat", "--format=%x00%H"], shas, _parse_counts):
        result[sha] = counts
        if seen is not None:
            seen[0] += 1
    return result


def _parse_counts(lines: Iterator[bytes]) -> Iterator[tuple[str, dict[str, int]]]:
    current: tuple[str, dict[str, int]] | None = None
    for line in lines:
        if line.startswith(b"\x00"):
            if current is not None:
                yield current
            current = (line[1:].strip().decode(), {})
            continue
        parts = line.rstrip(b"\n").split(b"\t", 2)
        if current is None or len(parts) != 3 or parts[0] == b"-":
            continue
        path = decode_path(unquote_path(parts[2]))
        current[1][path] = current[1].get(path, 0) + int(parts[0]) + int(parts[1])
    if current is not None:
        yield current

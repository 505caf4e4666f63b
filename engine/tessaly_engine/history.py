"""Reading the history's commits and their diffs from one streamed `git diff-tree --stdin` pass.

Merges come in the same pass, with one diff against each parent, so the versions they make
are known from git's own diffs."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Iterator, Sequence

from .dates import iso_time
from .gitio import Repository, Stream, decode_path, unquote_path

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


def read_commits(repo: Repository, plan: Sequence[tuple[str, list[str]]]) -> Iterator[CommitRecord]:
    """Yield one record per (commit, parents) of the plan, in its order, with the diff against
    each parent. A merge is asked for once per parent ("merge parent" on git's input), so
    every diff comes with its own header, even an empty one."""
    def feed() -> Iterator[str]:
        for sha, parents in plan:
            if len(parents) > 1:
                for parent in parents:
                    yield f"{sha} {parent}"
            else:
                yield sha

    stream = Stream(repo, ["diff-tree", "--stdin", *_DIFF_OPTS, "--raw", "--no-abbrev", "-p", "--date=raw", _FORMAT], feed())
    try:
        parsed = _parse(stream.lines())
        for sha, parents in plan:
            record = next(parsed, None)
            if record is None or record.sha != sha:
                break  # the caller finds commits missing
            if len(parents) > 1:
                others = [next(parsed, None) for _ in parents[1:]]
                if any(o is None or o.sha != sha for o in others):
                    break
                record.others = [o.files for o in others]  # type: ignore[union-attr]
                record.parents = list(parents)
            yield record
        stream.finish()
    finally:
        stream.kill()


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
    stream = Stream(
        repo,
        ["diff-tree", "--stdin", *_DIFF_OPTS, "-w", "--numstat", "--format=%x00%H"],
        shas,
    )
    result: dict[str, dict[str, int]] = {}
    current: dict[str, int] = {}
    try:
        for line in stream.lines():
            if line.startswith(b"\x00"):
                current = result.setdefault(line[1:].strip().decode(), {})
                if seen is not None:
                    seen[0] += 1
                continue
            parts = line.rstrip(b"\n").split(b"\t", 2)
            if len(parts) != 3 or parts[0] == b"-":
                continue
            path = decode_path(unquote_path(parts[2]))
            current[path] = current.get(path, 0) + int(parts[0]) + int(parts[1])
        stream.finish()
    finally:
        stream.kill()
    return result

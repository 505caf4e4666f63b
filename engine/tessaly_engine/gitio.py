"""Running git: one long-lived process per stream, never one per commit or per file."""

from __future__ import annotations

import subprocess
import sys
import threading
from typing import IO, Iterable, Iterator, Sequence

# Settings that make git's output independent of the user's configuration.
_PINNED = (
    "-c", "core.quotePath=false",
    "-c", "diff.noprefix=false",
    "-c", "diff.mnemonicPrefix=false",
    "-c", "log.showSignature=false",
    "-c", "color.ui=never",
)


class GitError(Exception):
    """A git command failed; its own error lines have already gone to standard error."""


def git_command(repo: str, args: Sequence[str]) -> list[str]:
    return ["git", "-C", repo, *_PINNED, *args]


def _relay_stderr(text: bytes) -> None:
    if text:
        sys.stderr.write(text.decode("utf-8", "replace"))
        if not text.endswith(b"\n"):
            sys.stderr.write("\n")
        sys.stderr.flush()


def run(repo: str, args: Sequence[str], *, check: bool = True, quiet: bool = False) -> bytes:
    """Run git to completion and return its standard output."""
    try:
        proc = subprocess.run(
            git_command(repo, args),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
    except FileNotFoundError as err:
        raise GitError("git was not found on PATH") from err
    if proc.returncode != 0:
        if not quiet:
            _relay_stderr(proc.stderr)
        if check:
            raise GitError(f"git {args[0]} failed with status {proc.returncode}")
    return proc.stdout


class Stream:
    """A git process whose output is read line by line while its input is fed from a thread.

    Feeding from a separate thread keeps both pipes moving, so neither side can block on
    a full pipe. Standard error is collected by a thread and relayed on failure."""

    def __init__(self, repo: str, args: Sequence[str], feed: Iterable[str] | None = None):
        try:
            self.proc = subprocess.Popen(
                git_command(repo, args),
                stdin=subprocess.PIPE if feed is not None else subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                bufsize=1 << 16,
            )
        except FileNotFoundError as err:
            raise GitError("git was not found on PATH") from err
        self._args = args
        self._err = bytearray()
        self._threads = [threading.Thread(target=self._collect, daemon=True)]
        if feed is not None:
            self._threads.append(threading.Thread(target=self._feed, args=(feed,), daemon=True))
        for t in self._threads:
            t.start()

    def _collect(self) -> None:
        assert self.proc.stderr is not None
        for chunk in iter(lambda: self.proc.stderr.read(8192), b""):
            self._err += chunk

    def _feed(self, feed: Iterable[str]) -> None:
        stdin: IO[bytes] = self.proc.stdin  # type: ignore[assignment]
        try:
            for item in feed:
                stdin.write(item.encode() + b"\n")
            stdin.close()
        except (BrokenPipeError, OSError):
            pass

    @property
    def stdout(self) -> IO[bytes]:
        assert self.proc.stdout is not None
        return self.proc.stdout

    def lines(self) -> Iterator[bytes]:
        return iter(self.stdout.readline, b"")

    def finish(self) -> None:
        self.stdout.close()
        status = self.proc.wait()
        for t in self._threads:
            t.join()
        if status != 0:
            _relay_stderr(bytes(self._err))
            raise GitError(f"git {self._args[0]} failed with status {status}")

    def kill(self) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class BlobReader:
    """One `git cat-file --batch` process serving blob contents by id, request by request."""

    def __init__(self, repo: str):
        self.proc = subprocess.Popen(
            git_command(repo, ["cat-file", "--batch"]),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )

    def read(self, sha: str) -> bytes:
        found = self.lookup(sha)
        if found is None:
            raise GitError(f"cannot read object {sha}")
        return found[1]

    def lookup(self, name: str) -> tuple[str, bytes] | None:
        """(blob id, contents) of an object name such as an id or "commit:path"; None if absent."""
        stdin, stdout = self.proc.stdin, self.proc.stdout
        assert stdin is not None and stdout is not None
        stdin.write(name.encode("utf-8", "surrogateescape") + b"\n")
        stdin.flush()
        header = stdout.readline().rstrip(b"\n")
        if not header or header.endswith((b" missing", b" ambiguous")):
            return None
        sha, kind, size = header.rsplit(b" ", 2)
        data = stdout.read(int(size))
        stdout.read(1)  # the newline after the contents
        return (sha.decode(), data) if kind == b"blob" else None

    def close(self) -> None:
        if self.proc.poll() is None:
            try:
                assert self.proc.stdin is not None
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


_ESCAPES = {
    ord("a"): 7, ord("b"): 8, ord("t"): 9, ord("n"): 10,
    ord("v"): 11, ord("f"): 12, ord("r"): 13, ord('"'): 34, ord("\\"): 92,
}


def unquote_path(raw: bytes) -> bytes:
    """Undo git's C-style quoting of a path ("a\\tb", octal bytes); unquoted paths pass through."""
    if not (len(raw) >= 2 and raw[:1] == b'"' and raw[-1:] == b'"'):
        return raw
    out = bytearray()
    body = raw[1:-1]
    i = 0
    while i < len(body):
        c = body[i]
        if c != 92:
            out.append(c)
            i += 1
            continue
        nxt = body[i + 1]
        if 48 <= nxt <= 55:
            out.append(int(body[i + 1 : i + 4], 8))
            i += 4
        else:
            out.append(_ESCAPES.get(nxt, nxt))
            i += 2
    return bytes(out)


def decode_path(raw: bytes) -> str:
    # Paths are kept byte-exact so they can be handed back to git.
    return raw.decode("utf-8", "surrogateescape")

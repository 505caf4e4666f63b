"""Running git: one long-lived process per stream, never one per commit or per file.

Every git process runs with the user's and the system's configuration ignored and the
variables that point git elsewhere cleared, so what the engine reads depends only on the
repository; the settings the parsers rely on are also fixed on each command line, since a
repository's own configuration is still read."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
from dataclasses import dataclass, field
from typing import IO, Iterable, Iterator, Mapping, Sequence

# Settings that make git's output independent of any configuration.
_PINNED = (
    "-c",
    "core.quotePath=false",
    "-c",
    "core.bigFileThreshold=512m",
    "-c",
    f"core.attributesFile={os.devnull}",
    "-c",
    "diff.noprefix=false",
    "-c",
    "diff.mnemonicPrefix=false",
    "-c",
    "diff.suppressBlankEmpty=false",
    "-c",
    "diff.context=3",
    "-c",
    "diff.interHunkContext=0",
    "-c",
    "diff.algorithm=myers",
    "-c",
    "diff.indentHeuristic=true",
    "-c",
    "i18n.logOutputEncoding=UTF-8",
    "-c",
    "log.showSignature=false",
    "-c",
    "color.ui=never",
    # Memory: git maps pack files in windows of up to 1 GiB and caches 96 MiB of delta bases
    # per process by default, so each of the engine's long-lived readers would grow with
    # the repository. Small bounds cost no speed on a history read in order.
    "-c",
    "core.packedGitWindowSize=1m",
    "-c",
    "core.packedGitLimit=8m",
    "-c",
    "core.deltaBaseCacheLimit=8m",
)

# Variables that would make git read another repository, object store, index or
# configuration than the one named, or change what its diffs show.
_CLEARED = frozenset(
    {
        "GIT_DIR",
        "GIT_WORK_TREE",
        "GIT_OBJECT_DIRECTORY",
        "GIT_ALTERNATE_OBJECT_DIRECTORIES",
        "GIT_INDEX_FILE",
        "GIT_NAMESPACE",
        "GIT_COMMON_DIR",
        "GIT_CEILING_DIRECTORIES",
        "GIT_DISCOVERY_ACROSS_FILESYSTEM",
        "GIT_DIFF_OPTS",
        "GIT_EXTERNAL_DIFF",
        "GIT_ATTR_SOURCE",
        "GIT_GRAFT_FILE",
        "GIT_SHALLOW_FILE",
        "GIT_REPLACE_REF_BASE",
        "GIT_NO_REPLACE_OBJECTS",
        "GIT_LITERAL_PATHSPECS",
        "GIT_GLOB_PATHSPECS",
        "GIT_NOGLOB_PATHSPECS",
        "GIT_ICASE_PATHSPECS",
        "GIT_QUARANTINE_PATH",
    }
)

# What a clone may keep of the user's own settings: signing in and address rewriting.
CLONE_SETTINGS = ("credential.", "url.")

# A measured repository's settings may name programs for git to run. These win over any
# config file (settings passed in the environment come after every file), so none of a
# repository's programs runs: no file-system monitor (which the attribute and diff commands
# would start), no hook, no pager, no background maintenance.
_NO_PROGRAMS = (
    ("core.fsmonitor", "false"),
    ("core.hooksPath", os.devnull),
    ("core.pager", "cat"),
    ("gc.auto", "0"),
    ("maintenance.auto", "false"),
)

# Reading a repository on disk never needs the network. A partial clone fetches a missing
# object from the remote its config names, through a transport, helper, upload program or
# sign-in helper the same config chooses: no transport is allowed and no helper is kept.
# (A clone runs before any repository's config exists, so it keeps the user's own.)
_NO_FETCHING = (
    ("protocol.allow", "never"),
    *((f"protocol.{name}.allow", "never") for name in ("file", "git", "ssh", "http", "https")),
    *((f"protocol.{name}.allow", "never") for name in ("ftp", "ftps", "ext", "fd")),
    ("credential.helper", ""),
)

# Diff drivers chosen by the repository's attributes run programs only on request; say so
# on the command line, whatever git's defaults become.
_NO_DRIVERS = ("--no-ext-diff", "--no-textconv")


class GitError(Exception):
    """A git command failed; its own error lines have already gone to standard error."""


class GitMissing(GitError):
    def __init__(self) -> None:
        super().__init__("git was not found on PATH")


def environment(
    extra: Sequence[tuple[str, str]] = (), base: Mapping[str, str] | None = None
) -> dict[str, str]:
    """git's environment: the engine's own without the variables above, with no system or
    global configuration, and with `extra` settings passed the way `-c` would pass them."""
    source = os.environ if base is None else base
    env = {k: v for k, v in source.items() if k not in _CLEARED and not k.startswith("GIT_CONFIG")}
    env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull, GIT_ATTR_NOSYSTEM="1")
    settings = [*extra, *_NO_PROGRAMS]
    env["GIT_CONFIG_COUNT"] = str(len(settings))
    for i, (key, value) in enumerate(settings):
        env[f"GIT_CONFIG_KEY_{i}"] = key
        env[f"GIT_CONFIG_VALUE_{i}"] = value
    return env


def reading_environment(extra: Sequence[tuple[str, str]] = ()) -> dict[str, str]:
    """git's environment for reading a repository on disk: as above, and never fetching."""
    return environment([*extra, *_NO_FETCHING])


def user_settings(prefixes: Sequence[str]) -> list[tuple[str, str]]:
    """The user's system and global settings whose names begin with one of `prefixes`, in
    the order git reads them (system first)."""
    env = {
        k: v for k, v in os.environ.items() if k not in _CLEARED and not k.startswith("GIT_CONFIG_")
    }
    found: list[tuple[str, str]] = []
    for scope in ("--system", "--global"):
        try:
            proc = subprocess.run(
                ["git", "config", scope, "--includes", "--null", "--list"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL,
                env=env,
                cwd=os.path.abspath(os.sep),
            )
        except FileNotFoundError as err:
            raise GitMissing() from err
        for entry in proc.stdout.split(b"\x00"):
            key, _, value = entry.partition(b"\n")
            name = key.decode("utf-8", "surrogateescape")
            if name.lower().startswith(tuple(prefixes)):
                found.append((name, value.decode("utf-8", "surrogateescape")))
    return found


@dataclass(frozen=True)
class Repository:
    """A repository as the engine reads it: by its git folder, with a work tree of the
    engine's own that holds nothing but the attribute files it is given, and no index,
    so neither the user's checked-out files nor their staged changes count."""

    git_dir: str
    work_tree: str
    env: dict[str, str] = field(default_factory=dict, compare=False)

    def command(self, args: Sequence[str]) -> list[str]:
        drivers = _NO_DRIVERS if args and args[0] == "diff-tree" else ()
        return [
            "git",
            f"--git-dir={self.git_dir}",
            f"--work-tree={self.work_tree}",
            *_PINNED,
            *args[:1],
            *drivers,
            *args[1:],
        ]

    def spawn(self, args: Sequence[str], **options) -> subprocess.Popen:
        """Start git on this repository. It runs in the work tree: git reads the attribute
        files of the folder it runs in."""
        try:
            return subprocess.Popen(self.command(args), env=self.env, cwd=self.work_tree, **options)
        except FileNotFoundError as err:
            raise GitMissing() from err


def open_repository(git_dir: str, work_tree: str) -> Repository:
    env = reading_environment()
    env["GIT_INDEX_FILE"] = os.path.join(work_tree, ".no-index")
    return Repository(git_dir, work_tree, env)


# What the engine was doing when a git command failed, for the message that says so.
_ACTIVITY = {
    "rev-parse": "opening the repository",
    "rev-list": "listing the commits",
    "ls-tree": "reading the files of a commit",
    "diff-tree": "reading the commits' changes",
    "cat-file": "reading the files' contents",
    "check-attr": "reading the repository's attributes",
}


def failure(args: Sequence[str], status: int, stderr: bytes) -> GitError:
    """The error for a failed git command: what it was doing and git's last word on it."""
    activity = _ACTIVITY.get(args[0], f"running git {args[0]}")
    said = [line.strip() for line in stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    if status < 0:
        return GitError(f"git was stopped by signal {-status} while {activity}")
    reason = said[-1] if said else f"git {args[0]} ended with status {status}"
    return GitError(f"git failed while {activity}: {reason}")


def relay_stderr(text: bytes) -> None:
    if text:
        sys.stderr.write(text.decode("utf-8", "replace"))
        if not text.endswith(b"\n"):
            sys.stderr.write("\n")
        sys.stderr.flush()


def run(
    repo: Repository,
    args: Sequence[str],
    *,
    check: bool = True,
    quiet: bool = False,
    input: bytes | None = None,
) -> bytes:
    """Run git to completion and return its standard output."""
    proc = repo.spawn(
        args,
        stdin=subprocess.DEVNULL if input is None else subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    out, err = proc.communicate(input)
    if proc.returncode != 0:
        if not quiet:
            relay_stderr(err)
        if check:
            raise failure(args, proc.returncode, err)
    return out


class Stream:
    """A git process whose output is read line by line while its input is fed from a thread.

    Feeding from a separate thread keeps both pipes moving, so neither side can block on
    a full pipe. Standard error is collected by a thread and relayed on failure."""

    def __init__(self, repo: Repository, args: Sequence[str], feed: Iterable[str] | None = None):
        self.proc = repo.spawn(
            args,
            stdin=subprocess.PIPE if feed is not None else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            # Few large reads: each one lets the engine's other threads take the interpreter.
            bufsize=1 << 20,
        )
        self._args = args
        self._err = bytearray()
        self._threads = [threading.Thread(target=self._collect, daemon=True)]
        if feed is not None:
            self._threads.append(threading.Thread(target=self._feed, args=(feed,), daemon=True))
        for t in self._threads:
            t.start()

    def _collect(self) -> None:
        assert self.proc.stderr is not None
        read = self.proc.stderr.read
        for chunk in iter(lambda: read(8192), b""):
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
            relay_stderr(bytes(self._err))
            raise failure(self._args, status, bytes(self._err))

    def kill(self) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class BlobReader:
    """One `git cat-file --batch` process serving blob contents by id, request by request."""

    _CHUNK = 1 << 16

    def __init__(self, repo: Repository):
        self.proc = repo.spawn(
            ["cat-file", "--batch"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )

    def read(self, sha: str, limit: int | None = None) -> bytes | None:
        """A blob's contents; None, without holding them in memory, when over `limit` bytes."""
        found = self.lookup(sha, limit)
        if found is None:
            raise GitError(
                f"git could not read the object {sha}: the repository may be damaged or incomplete"
            )
        return found[1]

    def lookup(self, name: str, limit: int | None = None) -> tuple[str, bytes | None] | None:
        """(blob id, contents) of an object name such as an id or "commit:path"; None if absent.
        Contents over `limit` bytes are passed over and given as None."""
        stdin, stdout = self.proc.stdin, self.proc.stdout
        assert stdin is not None and stdout is not None
        try:
            stdin.write(name.encode("utf-8", "surrogateescape") + b"\n")
            stdin.flush()
            header = stdout.readline().rstrip(b"\n")
            if not header:
                raise EOFError
            if header.endswith((b" missing", b" ambiguous")):
                return None
            sha, kind, size_text = header.rsplit(b" ", 2)
            size = int(size_text)
            if limit is not None and size > limit:
                data = None
                left = size + 1
                while left:
                    chunk = stdout.read(min(left, self._CHUNK))
                    if not chunk:
                        raise EOFError
                    left -= len(chunk)
            else:
                data = stdout.read(size)
                if len(data) != size or stdout.read(1) != b"\n":
                    raise EOFError
        except (OSError, EOFError, ValueError) as err:
            raise self._died() from err
        return (sha.decode(), data) if kind == b"blob" else None

    def _died(self) -> GitError:
        self.proc.kill()
        status = self.proc.wait()
        assert self.proc.stderr is not None
        said = self.proc.stderr.read()
        relay_stderr(said)
        return failure(["cat-file"], status if status else 128, said)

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
    ord("a"): 7,
    ord("b"): 8,
    ord("t"): 9,
    ord("n"): 10,
    ord("v"): 11,
    ord("f"): 12,
    ord("r"): 13,
    ord('"'): 34,
    ord("\\"): 92,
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


_MARK = "\ufffd"


def path_id(path: str) -> str:
    """A path as text JSON can carry, reversibly: each byte that is not part of valid UTF-8
    becomes U+FFFD followed by its two hexadecimal digits (upper case), and a U+FFFD of the
    name itself is written twice. Names in valid UTF-8 without U+FFFD stay as they are."""
    if path.isascii():
        return path
    out = []
    for c in path:
        if "\udc80" <= c <= "\udcff":
            out.append(f"{_MARK}{ord(c) - 0xDC00:02X}")
        elif c == _MARK:
            out.append(_MARK * 2)
        else:
            out.append(c)
    return "".join(out)

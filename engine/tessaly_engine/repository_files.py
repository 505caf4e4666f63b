"""The files git reads as it opens and reads a repository, looked at before git is run: git
waits for ever on a pipe and never finishes reading a device, so a repository that puts one
where git reads its settings, refs or objects is refused with a sentence instead of hanging."""

from __future__ import annotations

import os
import stat
import subprocess

from . import gitio

# Read on opening a git folder, relative to it; then in the folder it shares with its other
# work trees (the same folder for most repositories).
_OPENING = ("HEAD", "commondir")
_COMMON = ("packed-refs", "shallow", "objects/info/alternates", "info/attributes", "info/grafts")
_DEEPEST_INCLUDE = 10  # as deep as git itself follows includes
_LARGEST_GIT_FILE = 1 << 16


def _not_plain(path: str) -> bool:
    """True for an entry that is there and is not a file (links followed, as git does)."""
    try:
        return not stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def _waits(mode: int) -> bool:
    return stat.S_ISFIFO(mode) or stat.S_ISCHR(mode) or stat.S_ISBLK(mode)


def _waiting_below(folder: str) -> str | None:
    """The first pipe or device in the tree below `folder` (links to one included): git opens
    each object and ref file it needs, and would wait on such a one. Folder links are not
    followed; what is not there is not looked for."""
    below = [folder]
    while below:
        try:
            with os.scandir(below.pop()) as entries:
                for entry in entries:
                    if entry.is_dir(follow_symlinks=False):
                        below.append(entry.path)
                    elif not entry.is_file() and _kind_waits(entry):
                        return os.path.normpath(entry.path)
        except OSError:
            continue
    return None


def _kind_waits(entry: os.DirEntry) -> bool:
    try:
        return _waits(entry.stat().st_mode)
    except OSError:
        return False  # a link that leads nowhere


def _git_folder(target: str) -> tuple[str | None, str | None]:
    """(git folder, None) of the repository holding `target` as git would find it, or
    (None, the entry git would wait on), or (None, None) when git will say what is wrong."""
    folder = os.path.abspath(target)
    while True:
        dot_git = os.path.join(folder, ".git")
        if os.path.isdir(dot_git):
            return dot_git, None
        if os.path.lexists(dot_git):
            if _not_plain(dot_git):
                return None, dot_git
            return _pointed_to(folder, dot_git), None
        if os.path.isfile(os.path.join(folder, "HEAD")) and os.path.isdir(
            os.path.join(folder, "objects")
        ):
            return folder, None
        parent = os.path.dirname(folder)
        if parent == folder:
            return None, None
        folder = parent


def _pointed_to(folder: str, git_file: str) -> str | None:
    """The folder a `.git` file names ("gitdir: {path}"), relative to the file's folder."""
    try:
        with open(git_file, "rb") as f:
            text = f.read(_LARGEST_GIT_FILE).decode("utf-8", "surrogateescape").strip()
    except OSError:
        return None
    if not text.startswith("gitdir:"):
        return None
    return os.path.join(folder, text[len("gitdir:") :].strip())


def _common_folder(git_dir: str) -> str:
    try:
        with open(os.path.join(git_dir, "commondir"), "rb") as f:
            named = f.read(_LARGEST_GIT_FILE).decode("utf-8", "surrogateescape").strip()
    except OSError:
        return git_dir
    return os.path.join(git_dir, named) if named else git_dir


def _includes(config: str) -> list[str]:
    """The files a (plain) config file includes, under any condition, as paths git opens.
    git reads the file itself, without following its includes and without looking for a
    repository around it."""
    env = gitio.environment()
    env["GIT_DIR"] = os.path.join(os.path.dirname(config), "no-such-repository")
    try:
        proc = subprocess.run(
            ["git", "config", "--file", config, "--no-includes", "--null", "--type=path"]
            + ["--get-regexp", r"^include(if\..*)?\.path$"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=env,
            cwd=os.path.dirname(config),
        )
    except FileNotFoundError as err:
        raise gitio.GitMissing() from err
    paths = []
    for entry in proc.stdout.split(b"\x00"):
        _, newline, value = entry.partition(b"\n")
        if newline and value:
            named = gitio.decode_path(value)
            paths.append(os.path.join(os.path.dirname(config), named))
    return paths


def _waiting_setting(config: str, depth: int = 0) -> str | None:
    """The first of `config` and the files it includes that git would never finish reading."""
    if _not_plain(config):
        return config
    if depth >= _DEEPEST_INCLUDE or not os.path.isfile(config):
        return None
    for included in _includes(config):
        if found := _waiting_setting(os.path.normpath(included), depth + 1):
            return found
    return None


def waiting_file(target: str) -> str | None:
    """The file that git, opening the repository at `target`, would never finish reading
    (a pipe, a device, a folder where a file belongs), or None when there is none."""
    git_dir, waiting = _git_folder(target)
    if git_dir is None:
        return waiting
    for name in _OPENING:
        if _not_plain(path := os.path.normpath(os.path.join(git_dir, name))):
            return path
    common = _common_folder(git_dir)
    for name in _COMMON:
        if _not_plain(path := os.path.normpath(os.path.join(common, name))):
            return path
    for folder in {
        os.path.join(common, "objects"),
        os.path.join(common, "refs"),
        os.path.join(git_dir, "refs"),
    }:
        if found := _waiting_below(folder):
            return found
    return _waiting_setting(os.path.normpath(os.path.join(common, "config"))) or (
        _waiting_setting(os.path.normpath(os.path.join(git_dir, "config.worktree")))
    )

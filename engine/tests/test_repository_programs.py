"""No setting of a measured repository makes git run a program: each setting that names a
command writes a marker file when it runs, and after a measurement there is none, whether the
setting sits in the repository's own config, in a file it includes, behind a `.git` file, or
is reached through a partial clone's fetch of a missing object. A config file git would wait
on for ever (a pipe, a device) is refused with a sentence instead."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

from gitrepo import Repo, run_engine
from test_command_line import host_env

# Each setting that names a program, with the name of the marker its command writes.
SETTINGS = [
    "core.fsmonitor",
    "core.sshCommand",
    "core.gitProxy",
    "core.askPass",
    "core.alternateRefsCommand",
    "core.pager",
    "core.editor",
    "sequence.editor",
    "pager.diff-tree",
    "pager.cat-file",
    "pager.rev-list",
    "diff.external",
    "diff.marked.command",
    "diff.marked.textconv",
    "filter.marked.clean",
    "filter.marked.smudge",
    "filter.marked.process",
    "merge.marked.driver",
    "gpg.program",
    "gpg.ssh.program",
    "gpg.x509.program",
    "gpg.ssh.defaultKeyCommand",
    "credential.helper",
    "interactive.diffFilter",
    "uploadpack.packObjectsHook",
    "remote.origin.uploadpack",
    "remote.origin.receivepack",
    "imap.tunnel",
    "web.browser",
    "browser.marked.cmd",
    "alias.diff-tree",
    "alias.cat-file",
]

HOOKS = [
    "pre-auto-gc",
    "post-checkout",
    "post-index-change",
    "fsmonitor-watchman",
    "reference-transaction",
    "pre-commit",
    "post-rewrite",
]


def _command(marks: Path, name: str) -> str:
    return f"echo ran >> '{marks / name}'; false"


def _settings_text(marks: Path) -> str:
    """A config file setting every command above, each writing its own marker."""
    lines = ["[core]", f"\thooksPath = {marks / 'hooks'}", "[gc]", "\tauto = 1"]
    for key in SETTINGS:
        section, _, name = key.rpartition(".")
        head, _, sub = section.partition(".")
        value = _command(marks, key)
        if key.startswith("alias."):
            value = "!" + value
        lines += [f'[{head} "{sub}"]' if sub else f"[{head}]", f'\t{name} = "{value}"']
    lines += ["[protocol]", "\tallow = always"]
    return "\n".join(lines) + "\n"


def _hooks(marks: Path, folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    for hook in HOOKS:
        script = folder / hook
        script.write_text(f"#!/bin/sh\n{_command(marks, 'hook ' + hook)}\n")
        script.chmod(0o755)


def _history(repo: Repo) -> None:
    repo.write(".gitattributes", "* diff=marked filter=marked merge=marked\n")
    repo.write("a.py", "a = 1\n")
    repo.commit("One")
    repo.write("a.py", "a = 2\nb = 3\n")
    repo.commit("Two")


def _in_config(tmp: Path, marks: Path) -> Path:
    repo = Repo(tmp / "repo")
    _history(repo)
    with (repo.path / ".git" / "config").open("a") as f:
        f.write(_settings_text(marks))
    return repo.path


def _in_an_include(tmp: Path, marks: Path) -> Path:
    repo = Repo(tmp / "repo")
    _history(repo)
    included = tmp / "included.config"
    included.write_text(_settings_text(marks))
    with (repo.path / ".git" / "config").open("a") as f:
        f.write(f"[include]\n\tpath = {included}\n")
    return repo.path


def _behind_a_git_file(tmp: Path, marks: Path) -> Path:
    repo = Path(_in_config(tmp, marks))
    (repo / ".git").rename(tmp / "elsewhere.git")
    (repo / ".git").write_text(f"gitdir: {tmp / 'elsewhere.git'}\n")
    return repo


def _partial_clone(tmp: Path, marks: Path) -> Path:
    """A clone without its blobs: reading one would fetch it from the origin it names."""
    server = Repo(tmp / "server")
    _history(server)
    server.git("config", "uploadpack.allowFilter", "true")
    clone = tmp / "clone"
    subprocess.run(
        ["git", "clone", "-q", "--no-checkout", "--filter=blob:none", server.path.as_uri(), clone],
        env=server.env,
        check=True,
        capture_output=True,
    )
    with (clone / ".git" / "config").open("a") as f:
        f.write(_settings_text(marks))
        f.write('[protocol "ext"]\n\tallow = always\n[protocol "file"]\n\tallow = always\n')
    return clone


def _partial_clone_of_a_command(tmp: Path, marks: Path) -> Path:
    """The same, with an origin whose address is a command."""
    clone = _partial_clone(tmp, marks)
    address = f"ext::sh -c echo% ran% >>% {marks / 'ext'}"
    subprocess.run(["git", "-C", clone, "config", "remote.origin.url", address], check=True)
    return clone


@pytest.mark.parametrize(
    "place",
    [_in_config, _in_an_include, _behind_a_git_file, _partial_clone, _partial_clone_of_a_command],
    ids=["config", "included file", "behind a .git file", "partial clone", "partial clone of ext"],
)
def test_no_setting_of_the_repository_runs_a_program(tmp_path, place):
    marks = tmp_path / "marks"
    marks.mkdir()
    _hooks(marks, marks / "hooks")
    target = place(tmp_path, marks)
    git_dir = Path(target) / ".git"
    if git_dir.is_dir():
        _hooks(marks, git_dir / "hooks")
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(target, out, env=host_env(tmp_path))
    ran = sorted(p.name for p in marks.iterdir() if p.is_file())
    assert ran == [], proc.stderr
    if "partial" not in place.__name__:  # its blobs cannot be had without running something
        assert proc.returncode == 0, proc.stderr


def _fifo(path: Path) -> None:
    os.mkfifo(path)


@pytest.mark.parametrize(
    "where",
    ["include", "config", "git file", "device include", "ref", "object"],
)
def test_a_config_git_would_wait_on_is_refused(tmp_path, where):
    repo = Repo(tmp_path / "repo")
    _history(repo)
    git = repo.path / ".git"
    if where == "include":
        _fifo(tmp_path / "pipe")
        (git / "config").write_text(
            (git / "config").read_text() + '[includeIf "onbranch:main"]\n\tpath = ../../pipe\n'
        )
        named = tmp_path / "pipe"
    elif where == "config":
        (git / "config").unlink()
        _fifo(git / "config")
        named = git / "config"
    elif where == "git file":
        git.rename(tmp_path / "elsewhere.git")
        _fifo(git)
        named = git
    elif where == "device include":
        with (git / "config").open("a") as f:
            f.write("[include]\n\tpath = /dev/zero\n")
        named = Path("/dev/zero")
    elif where == "ref":
        named = git / "refs" / "heads" / "main"
        named.unlink()
        _fifo(named)
    else:
        head = repo.git("rev-parse", "HEAD:a.py").strip()
        named = git / "objects" / head[:2] / head[2:]
        named.unlink()
        os.symlink(tmp_path / "pipe", named)
        _fifo(tmp_path / "pipe")
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(repo.path, out, env=host_env(tmp_path), timeout=60)
    last = [line for line in proc.stderr.splitlines() if line.strip()][-1]
    assert proc.returncode == 1
    assert last == (
        f"tessaly: {named} is not a plain file (a pipe or a device), "
        "and git would never finish reading it"
    ), proc.stderr

"""What the engine reads depends on the repository alone: not on the user's git settings,
the variables that point git elsewhere, the checked-out files or uncommitted edits. And
when git cannot read a repository, the last line says why."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from gitrepo import Repo, load, run_engine
from test_command_line import host_env


def _outputs(out: Path) -> dict[str, str]:
    files = [out / "measurement.json", *sorted((out / "code").iterdir())]
    return {p.name: p.read_text(encoding="utf-8") for p in files}


def _measure(target: Path, out: Path, env: dict[str, str]) -> dict[str, str]:
    out.mkdir(parents=True)
    proc = run_engine(target, out, env=env)
    assert proc.returncode == 0, proc.stderr
    return _outputs(out)


@pytest.fixture(scope="module")
def blank_lines_repo(tmp_path_factory):
    base = tmp_path_factory.mktemp("settings")
    repo = Repo(base / "repo")
    repo.write("m.py", "a\n\nb\n\nc\n")
    repo.write("lib.py", "".join(f"value_{i} = {i}\n" for i in range(20)))
    repo.commit("Première")
    repo.write("m.py", "a\n\nB\n\nc\n")
    repo.commit("Deuxième: ça marche")
    return repo


def _home_settings(tmp: Path) -> dict[str, str]:
    home = tmp / "home"
    home.mkdir()
    (home / ".gitconfig").write_text(
        "[diff]\n\tsuppressBlankEmpty = true\n"
        "[i18n]\n\tlogOutputEncoding = ISO-8859-1\n\tcommitEncoding = ISO-8859-1\n"
        "[core]\n\tbigFileThreshold = 10\n"
    )
    return {"HOME": str(home)}


def _settings_in_environment(tmp: Path) -> dict[str, str]:
    return {
        "GIT_CONFIG_PARAMETERS": "'diff.suppressblankempty'='true'",
        "GIT_CONFIG_COUNT": "1",
        "GIT_CONFIG_KEY_0": "core.bigFileThreshold",
        "GIT_CONFIG_VALUE_0": "10",
    }


def _pointing_elsewhere(tmp: Path) -> dict[str, str]:
    other = Repo(tmp / "other")
    other.write("x.py", "x = 1\n")
    other.commit("Other")
    git = other.path / ".git"
    return {
        "GIT_DIR": str(git),
        "GIT_WORK_TREE": str(other.path),
        "GIT_OBJECT_DIRECTORY": str(git / "objects"),
        "GIT_INDEX_FILE": str(git / "index"),
        "GIT_NAMESPACE": "elsewhere",
    }


@pytest.mark.parametrize(
    "settings",
    [_home_settings, _settings_in_environment, _pointing_elsewhere],
    ids=["settings in HOME", "settings in the environment", "variables naming another repository"],
)
def test_the_users_git_settings_change_nothing(blank_lines_repo, tmp_path, settings):
    plain = _measure(blank_lines_repo.path, tmp_path / "plain", host_env(tmp_path))
    doc = load(tmp_path / "plain")
    assert doc["commits"][1]["changes"] == [[1, 1, 1, 5]]
    assert doc["commits"][1]["s"] == "Deuxième: ça marche"
    env = host_env(tmp_path) | settings(tmp_path)
    assert _measure(blank_lines_repo.path, tmp_path / "set", env) == plain


def test_attributes_come_from_the_history_alone(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write(".gitattributes", "generated.py -diff\n")
    repo.write("app.py", "def f():\n    return 1\n")
    repo.write("generated.py", "TABLE = [1, 2, 3]\n")
    repo.write("data/raw.json", '{"a": 1}\n')
    repo.commit("Start")
    repo.write("app.py", "def f():\n    return 2\n")
    repo.write("generated.py", "TABLE = [1, 2, 3, 4]\n")
    repo.commit("More")
    bare = tmp_path / "clones" / "repo.git"
    subprocess.run(["git", "clone", "-q", "--bare", str(repo.path), str(bare)], check=True)
    env = host_env(tmp_path)
    expected = _measure(bare, tmp_path / "bare", env)
    assert [u["id"] for u in load(tmp_path / "bare")["units"]] == ["app.py", "data/raw.json"]

    assert _measure(repo.path, tmp_path / "work", env) == expected
    # Uncommitted attributes, checked out or staged, and the user's own attributes file count for nothing.
    repo.write(".gitattributes", "*.py -diff\n*.json -diff\n")
    assert _measure(repo.path, tmp_path / "edited", env) == expected
    repo.git("add", ".gitattributes")
    assert _measure(repo.path, tmp_path / "staged", env) == expected
    (tmp_path / ".config" / "git").mkdir(parents=True)
    (tmp_path / ".config" / "git" / "attributes").write_text("*.py -diff\n")
    assert (
        _measure(bare, tmp_path / "global", env | {"XDG_CONFIG_HOME": str(tmp_path / ".config")})
        == expected
    )


def _fake_git(tmp: Path, said: str) -> dict[str, str]:
    """A `git` on PATH that says `said` on standard error and fails."""
    folder = tmp / "fake-bin"
    folder.mkdir()
    script = folder / "git"
    script.write_text(f"#!/bin/sh\nprintf '%s\\n' {said!r} >&2\nexit 128\n")
    script.chmod(0o755)
    return {"PATH": f"{folder}{os.pathsep}{os.environ['PATH']}"}


def _give_away(folder: Path) -> None:
    """Make another user the owner of everything in the folder."""
    for root, dirs, files in os.walk(folder):
        for name in [*dirs, *files]:
            os.lchown(os.path.join(root, name), 12345, 12345)
    os.chown(folder, 12345, 12345)


def _lose_a_tree(repo: Repo) -> None:
    first = repo.window()[0]
    tree = repo.git("rev-parse", f"{first}^{{tree}}").strip()
    (repo.path / ".git" / "objects" / tree[:2] / tree[2:]).unlink()


@pytest.mark.parametrize(
    "case, last_line",
    [
        ("no git", "tessaly: git was not found on PATH"),
        ("not yours", "tessaly: git will not read {target}: the folder belongs to another user"),
        ("full disk", "tessaly: the disk is full: could not clone https://example.invalid/o/r.git"),
        ("damaged", "tessaly: git failed while reading the commits' changes: fatal: "),
        (
            "head lost",
            "tessaly: git cannot read the commit 1234567890123456789012345678901234567890 that HEAD names",
        ),
    ],
    ids=lambda value: value if " " not in value else None,
)
def test_failures_say_what_happened(tmp_path, case, last_line):
    repo = Repo(tmp_path / "repo")
    repo.write("a.py", "a = 1\n")
    repo.commit("One")
    repo.write("a.py", "a = 2\n")
    repo.commit("Two")
    env = host_env(tmp_path)
    target: str = str(repo.path)
    if case == "no git":
        env["PATH"] = str(tmp_path / "nothing-here")
    elif case == "not yours":
        if os.geteuid() != 0:
            pytest.skip("needs to give the folder to another user")
        _give_away(repo.path)
    elif case == "full disk":
        env |= _fake_git(tmp_path, "fatal: write error: No space left on device")
        target = "https://example.invalid/o/r.git"
    elif case == "damaged":
        _lose_a_tree(repo)
    else:
        (repo.path / ".git" / "refs" / "heads" / "main").write_text("1234567890" * 4 + "\n")
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(target, out, env=env)
    lines = [line for line in proc.stderr.splitlines() if line.strip()]
    assert proc.returncode == 1
    assert lines[-1].startswith(last_line.format(target=target)), proc.stderr
    assert "not a git repository" not in proc.stderr and "no commits" not in proc.stderr
    assert list(out.iterdir()) == []
    if case in ("not yours", "damaged"):
        assert len(lines) > 1 and not lines[0].startswith("tessaly:")  # git's own lines come first


def test_folders_the_user_trusts_stay_trusted(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs to give the folder to another user")
    repo = Repo(tmp_path / "repo")
    repo.write("a.py", "a = 1\n")
    repo.commit("One")
    copy = tmp_path / "theirs"
    shutil.copytree(repo.path, copy)
    _give_away(copy)
    home = tmp_path / "home"
    home.mkdir()
    (home / ".gitconfig").write_text(f"[safe]\n\tdirectory = {copy}\n")
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(copy, out, env=host_env(tmp_path) | {"HOME": str(home)})
    assert proc.returncode == 0, proc.stderr


def test_a_clone_keeps_the_users_address_rewriting(blank_lines_repo, tmp_path):
    """Sign-in helpers and `url.*.insteadOf` are what a clone may take from the user's settings."""
    env = host_env(tmp_path) | _home_settings(tmp_path)
    home = Path(env["HOME"])
    with (home / ".gitconfig").open("a") as f:
        f.write(
            f'[url "{blank_lines_repo.path.as_uri()}"]\n\tinsteadOf = https://example.invalid/owner/repo\n'
        )
    local = tmp_path / "local"
    local.mkdir()
    assert run_engine(blank_lines_repo.path, local, "--name", "owner/repo", env=env).returncode == 0
    cloned = _measure("https://example.invalid/owner/repo", tmp_path / "cloned", env)
    assert cloned == _outputs(local)

"""A run leaves a whole new set of files or the earlier one untouched, and a command line
it cannot follow ends with status 1 and one "tessaly: " line."""

from __future__ import annotations

import errno
import subprocess
from pathlib import Path

import pytest

from gitrepo import ENGINE, Repo, load, run_engine
from tessaly_engine import cli, outputs
from tessaly_engine.progress import Step


def _repo(path: Path, units: int) -> Repo:
    repo = Repo(path)
    for u in range(units):
        repo.write(f"src/m{u}.py", f"value = {u}\n")
    repo.commit("Start")
    return repo


def _contents(folder: Path) -> dict[str, bytes]:
    """Every file under the folder, hidden ones included, by its path there."""
    return {
        str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()
    }


@pytest.fixture(scope="module")
def repos(tmp_path_factory):
    base = tmp_path_factory.mktemp("outputs")
    return _repo(base / "three", 3), _repo(base / "one", 1)


def _main(repo: Repo, out: Path) -> int:
    return cli.main(
        [
            str(repo.path),
            "--out",
            str(out / "measurement.html"),
            "--keep-json",
            "--no-open",
            "--code-dir",
            str(out / "code"),
        ]
    )


@pytest.mark.parametrize(
    "args, says",
    [
        ([], "give a repository to measure, or --from-json FILE"),
        (["{repo}", "--max-commits", "0"], "--max-commits must be at least 1"),
        (["{repo}", "--max-commits", "many"], "--max-commits: invalid int value"),
        (["{repo}", "--unknown"], "unrecognized arguments: --unknown"),
        (["{repo}", "--out", "{out}"], "is a folder: --out names the page file"),
        (
            ["{repo}", "--out", "{out}/measurement.json", "--keep-json"],
            "names the measurement.json that --keep-json",
        ),
        (
            ["{repo}", "--out", "{out}/m.html", "--code-dir", "{out}/file"],
            "is not a folder: --code-dir",
        ),
    ],
    ids=[
        "no target",
        "no commits",
        "not a number",
        "unknown option",
        "page is a folder",
        "page is the document",
        "code folder is a file",
    ],
)
def test_command_lines_it_cannot_follow(repos, tmp_path, args, says):
    out = tmp_path / "out"
    out.mkdir()
    (out / "file").write_text("mine\n")
    argv = [a.format(repo=repos[0].path, out=out) for a in args]
    proc = subprocess.run(
        ["/usr/bin/python3", "-I", str(ENGINE), *argv, "--no-open"],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
    )
    assert proc.returncode == 1
    last = proc.stderr.splitlines()[-1]
    assert last.startswith("tessaly: ") and says in last, proc.stderr
    assert _contents(out) == {"file": b"mine\n"}


def test_measuring_again_replaces_the_whole_set(repos, tmp_path):
    three, one = repos
    out = tmp_path / "out"
    out.mkdir()
    assert run_engine(three.path, out).returncode == 0
    (out / "code" / "notes.txt").write_text("mine\n")
    assert run_engine(one.path, out).returncode == 0
    assert sorted(p.name for p in (out / "code").iterdir()) == ["0.json", "notes.txt"]
    assert load(out)["repo"] == "one"
    assert sorted(p.name for p in out.iterdir()) == ["code", "measurement.html", "measurement.json"]


def _fail_on_second_history(real):
    def fake_open(path, *args, **kwargs):
        if Path(path).name == "1.json":
            raise OSError(errno.ENOSPC, "No space left on device")
        return real(path, *args, **kwargs)

    return fake_open


def _stop_while_writing(real):
    def advance(self: Step, done: int) -> None:
        if self.prefix.startswith("[5/5] writing") and done == 2:
            raise KeyboardInterrupt
        real(self, done)

    return advance


def _fail_placing_the_page(real):
    def replace(src, dst):
        if Path(dst).name == "measurement.html" and Path(src).name == "page":
            raise OSError(errno.EACCES, "Permission denied")
        return real(src, dst)

    return replace


@pytest.mark.parametrize(
    "target, patch, status, last",
    [
        (
            outputs,
            ("open", _fail_on_second_history),
            1,
            "tessaly: the disk is full: could not write {out}/code/1.json",
        ),
        (Step, ("advance", _stop_while_writing), 130, "tessaly: stopped"),
        (
            outputs.os,
            ("replace", _fail_placing_the_page),
            1,
            "tessaly: could not write {out}/measurement.html",
        ),
    ],
    ids=["disk full in the code folder", "stopped while writing", "page cannot be placed"],
)
def test_a_failed_run_leaves_the_earlier_set_untouched(
    repos, tmp_path, monkeypatch, capsys, target, patch, status, last
):
    three, one = repos
    out = tmp_path / "out"
    assert _main(one, out) == 0
    before = _contents(out)
    name, wrap = patch
    monkeypatch.setattr(target, name, wrap(getattr(target, name, open)), raising=False)
    assert _main(three, out) == status
    assert capsys.readouterr().err.splitlines()[-1].startswith(last.format(out=out))
    assert _contents(out) == before

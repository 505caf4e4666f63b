"""The history read in a worker process: the same records as read in the engine, in order,
whatever happens to the worker."""

from __future__ import annotations

import sys

import pytest

from gitrepo import Repo
from tessaly_engine import gitio, history_reader
from tessaly_engine.history import read_commits
from tessaly_engine.history_reader import Reader

pytestmark = pytest.mark.skipif(
    not sys.platform.startswith("linux"), reason="the reader is forked on Linux only"
)


def _history(tmp_path) -> tuple[gitio.Repository, list[tuple[str, list[str]]]]:
    """A branch merged back, and a blob git cannot read."""
    repo = Repo(tmp_path / "repo")
    repo.write("a.rs", "fn a() {}\n")
    repo.write("b.rs", "fn b() {}\n")
    repo.commit("Start")
    repo.git("checkout", "-q", "-b", "side")
    repo.write("a.rs", "fn a() {}\nfn side() {}\n")
    repo.commit("Side")
    repo.git("checkout", "-q", "main")
    repo.write("a.rs", "fn main() {}\nfn a() {}\n")
    repo.write("b.rs", "fn b() {}\nfn b2() {}\n")
    repo.commit("Main")
    repo.git("merge", "-q", "--no-edit", "side")
    repo.write("b.rs", "fn b() {}\nfn b2() {}\nfn b3() {}\n")
    repo.commit("b grows")
    lost = repo.git("rev-parse", "HEAD~1:b.rs").strip()
    (repo.path / ".git" / "objects" / lost[:2] / lost[2:]).unlink()
    return repo.opened(tmp_path / "work"), repo.plan()


@pytest.mark.parametrize("killed", [False, True])
def test_records_come_as_read_in_the_engine_with_what_git_said(
    tmp_path, monkeypatch, capsys, killed
):
    repository, plan = _history(tmp_path)
    expected = list(read_commits(repository, plan))
    capsys.readouterr()
    monkeypatch.setattr(history_reader, "_RECORDS_PER_BATCH", 1)
    read_here: list[int] = []

    def here(repository, rest, too_large):
        read_here.append(len(rest))
        return read_commits(repository, rest, too_large)

    monkeypatch.setattr(history_reader, "read_commits", here)
    reader = Reader(repository, plan, lambda _sha: False)
    try:
        records = reader.records()
        got = [next(records)]
        if killed:  # the engine reads the rest itself
            reader.pool.processes[0].kill()
        got += list(records)
    finally:
        reader.close()
    assert got == expected
    assert bool(read_here) == killed and all(0 < n < len(plan) for n in read_here)
    assert [r.is_merge for r in got] == [False, False, False, True, False]
    assert "git could not read a version of b.rs" in capsys.readouterr().err


def test_an_error_in_the_reader_is_raised_in_the_engine(tmp_path, monkeypatch):
    repository, plan = _history(tmp_path)

    def failing(repository, rest, too_large):
        yield from list(read_commits(repository, rest, too_large))[:1]
        raise gitio.GitMissing()  # an error whose class takes no message

    monkeypatch.setattr(history_reader, "read_commits", failing)
    reader = Reader(repository, plan, lambda _sha: False)
    try:
        records = reader.records()
        assert next(records).sha == plan[0][0]
        with pytest.raises(gitio.GitError, match="git was not found"):
            next(records)
    finally:
        reader.close()

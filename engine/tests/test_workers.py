"""Function finding in worker processes: when they start, and what happens when one dies."""

from __future__ import annotations

import os
import select
import sys

import pytest

from gitrepo import Repo
from tessaly_engine import analyser as analysis, gitio, workers
from tessaly_engine.spool import Spool

linux_only = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="forks on Linux")


def _two_cores(monkeypatch) -> None:
    monkeypatch.setattr(os, "cpu_count", lambda: 2)
    monkeypatch.setattr(os, "sched_getaffinity", lambda _pid: {0, 1}, raising=False)


def _rust_blobs(tmp_path) -> tuple[gitio.Repository, dict, dict]:
    repo = Repo(tmp_path / "repo")
    texts = {"a": ["fn a() {}"], "b": ["fn b(x: bool) {", "    if x {}", "}"], "c": ["fn c() {}"]}
    for name, lines in texts.items():
        repo.write(f"{name}.rs", "\n".join(lines) + "\n")
    shas = {n: repo.git("hash-object", "-w", f"{n}.rs").strip() for n in texts}
    empty = tmp_path / "work"
    empty.mkdir()
    return gitio.open_repository(str(repo.path / ".git"), str(empty)), texts, shas


class _Unrebuildable(Exception):
    """An error whose pickle cannot be loaded: it holds a message its class does not take."""

    def __init__(self) -> None:
        super().__init__("no message expected")


def _raise_unrebuildable() -> None:
    raise _Unrebuildable()


@linux_only
def test_an_answer_that_cannot_be_read_gives_the_work_back_instead_of_hanging():
    pool = workers.Pool(1, forked=True)
    try:
        pool.start()
        answer = pool.submit(_raise_unrebuildable)
        with pytest.raises(workers.Broken):
            answer.result(timeout=10)
        with pytest.raises(workers.Broken):
            pool.submit(sum, [1])
    finally:
        pool.shutdown()


def _kill_workers(analyser: analysis.Analyser) -> None:
    for pool in analyser.pools:
        for process in pool.processes:
            process.kill()
            process.wait()


@linux_only
def test_forked_workers_run_from_the_start_and_hold_none_of_the_engines_files(
    tmp_path, monkeypatch
):
    _two_cores(monkeypatch)
    repository, texts, shas = _rust_blobs(tmp_path)
    # A pipe as the engine's git readers hold them: its reader sees the end only once no
    # worker holds the writing end too.
    read_end, write_end = os.pipe()
    spool = Spool()
    analyser = analysis.Analyser(repository, spool.put)
    try:
        assert len(analyser.pools) == 2 and all(p.forked for p in analyser.pools)
        assert not workers.can_fork()  # the pools' threads run: no more forks now
        os.close(write_end)
        assert select.select([read_end], [], [], 5)[0] and os.read(read_end, 1) == b""
        first = analyser.submit(shas["b"], "b.rs", texts["b"])
        assert analyser.later(sum, [1, 2], size=3)() == 3
        triple, kept = analyser.get(first)
        assert (triple, spool.read(kept).decode()) == ([2, 2, 0], '[["b",1,3,2]]')
        _kill_workers(analyser)
        second = analyser.submit(shas["c"], "c.rs", texts["c"])
        assert analyser.get(second)[0] == [1, 1, 0]  # found here, the workers being gone
    finally:
        os.close(read_end)
        analyser.close()
        spool.close()


def test_new_interpreters_start_for_enough_text_and_redo_the_work_of_a_dead_one(
    tmp_path, monkeypatch
):
    """Where workers cannot be forked they are new interpreters, started only once there
    is work enough to pay for them."""
    monkeypatch.setattr(analysis, "can_fork", lambda: False)
    monkeypatch.setattr(os, "cpu_count", lambda: 2)
    monkeypatch.setattr(os, "sched_getaffinity", lambda _pid: {0, 1}, raising=False)
    repository, texts, shas = _rust_blobs(tmp_path)
    spool = Spool()
    analyser = analysis.Analyser(repository, spool.put)

    def found(key):
        triple, kept = analyser.get(key)
        return triple, spool.read(kept).decode()

    try:
        first = analyser.submit(shas["a"], "a.rs", texts["a"])
        early = analyser.later(sum, [1, 2], size=3)
        assert not analyser.pools  # a few lines are found at once, in the engine
        assert found(first) == ([1, 1, 0], '[["a",1,1,1]]')
        monkeypatch.setattr(analysis, "POOL_TEXT", 0)
        second = analyser.submit(shas["b"], "b.rs", texts["b"])
        assert len(analyser.pools) == 2
        assert analyser.waiting == []  # work put off until the workers ran went to them
        assert early() == 3
        assert found(second) == ([2, 2, 0], '[["b",1,3,2]]')
        assert not any(pool.forked for pool in analyser.pools)
        _kill_workers(analyser)
        third = analyser.submit(shas["c"], "c.rs", texts["c"])
        quality = analyser.later(sum, [1, 2, 3], size=6)
        assert found(third) == ([1, 1, 0], '[["c",1,1,1]]')
        assert quality() == 6
    finally:
        analyser.close()
        spool.close()

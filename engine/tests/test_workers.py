"""Function finding in worker processes: when they start, and what happens when one dies."""

from __future__ import annotations

import os

from gitrepo import Repo
from tessaly_engine import analyser as analysis, gitio
from tessaly_engine.spool import Spool


def test_workers_start_for_enough_text_and_redo_the_work_of_a_dead_one(tmp_path, monkeypatch):
    monkeypatch.setattr(os, "cpu_count", lambda: 2)
    monkeypatch.setattr(os, "sched_getaffinity", lambda _pid: {0, 1}, raising=False)
    repo = Repo(tmp_path / "repo")
    texts = {"a": ["fn a() {}"], "b": ["fn b(x: bool) {", "    if x {}", "}"], "c": ["fn c() {}"]}
    for name, lines in texts.items():
        repo.write(f"{name}.rs", "\n".join(lines) + "\n")
    shas = {n: repo.git("hash-object", "-w", f"{n}.rs").strip() for n in texts}
    empty = tmp_path / "work"
    empty.mkdir()
    spool = Spool()
    analyser = analysis.Analyser(
        gitio.open_repository(str(repo.path / ".git"), str(empty)), spool.put
    )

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
        for pool in analyser.pools:
            for process in pool.processes:
                process.kill()
                process.wait()
        third = analyser.submit(shas["c"], "c.rs", texts["c"])
        quality = analyser.later(sum, [1, 2, 3], size=6)
        assert found(third) == ([1, 1, 0], '[["c",1,1,1]]')
        assert quality() == 6
    finally:
        analyser.close()
        spool.close()

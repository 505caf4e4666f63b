"""Function finding in worker processes, and what happens when a worker dies."""

from __future__ import annotations

import os

from tessaly_engine import measure


def test_work_of_a_dead_worker_is_redone_in_the_engine(monkeypatch):
    monkeypatch.setattr(os, "cpu_count", lambda: 2)
    monkeypatch.setattr(os, "sched_getaffinity", lambda _pid: {0, 1}, raising=False)
    analyser = measure._Analyser()
    assert analyser.pool is not None
    try:
        first = analyser.submit("a", "a.rs", ["fn a() {}"])
        assert analyser.get(first) == ([1, 1, 0], '[["a",1,1,1]]')
        for process in list(analyser.pool._processes.values()):
            process.kill()
        second = analyser.submit("b", "b.rs", ["fn b(x: bool) {", "    if x {}", "}"])
        quality = analyser.later(sum, [1, 2, 3])
        assert analyser.get(second) == ([2, 2, 0], '[["b",1,3,2]]')
        assert quality() == 6
    finally:
        analyser.close()

#!/usr/bin/env python3
"""Benchmark of measuring again: the synthetic history of the engine benchmark, 5,000 commits
kept with their state, then 10 more. Prints the wall time of a whole run of the 5,010, of the
engine's fixed start (a run of the first commit alone), of the run that goes on from the kept
5,000, and that run's ratio to the fixed start plus the 10 commits' share of the whole run
(the aim: under 2). Also checks that the two runs wrote the same files (a run that could not
go on from the state would show as a whole run's time)."""

from __future__ import annotations

import importlib.util
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
KEPT = 5000
NEW = 10


def _bench_engine():
    spec = importlib.util.spec_from_file_location("bench_engine", HERE / "bench-engine.py")
    assert spec and spec.loader
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def timed(engine, repo: Path, out: Path, limit: int, *extra: str) -> float:
    """Wall seconds of one engine run as the host starts it, keeping its state."""
    return engine.run_engine(engine.ENGINE, repo, out, limit, [], "--keep-state", *extra)[0]


def same_files(a: Path, b: Path) -> bool:
    names = sorted(p.relative_to(a) for p in a.rglob("*") if p.is_file())
    if names != sorted(p.relative_to(b) for p in b.rglob("*") if p.is_file()):
        return False
    return all((a / n).read_bytes() == (b / n).read_bytes() for n in names)


def main() -> None:
    engine = _bench_engine()
    with tempfile.TemporaryDirectory(prefix="tessaly-bench-resume-") as scratch:
        root = Path(scratch)
        repo = root / "synthetic"
        engine.synthetic(repo, KEPT + NEW)
        timed(engine, repo, root / "kept", KEPT)
        whole = timed(engine, repo, root / "whole", KEPT + NEW)
        start = timed(engine, repo, root / "start", 1)
        again = timed(engine, repo, root / "again", KEPT + NEW, "--resume", str(root / "kept"))
        share = whole * NEW / (KEPT + NEW)
        print(f"measure again: {KEPT:,} commits kept, {NEW} new")
        print(f"  whole run of {KEPT + NEW:,}   {whole:8.2f} s")
        print(f"  fixed start (1 commit)  {start:8.2f} s")
        print(f"  {NEW} commits' share       {share:8.2f} s")
        print(f"  measured again          {again:8.2f} s")
        print(f"  ratio to start + share  {again / (start + share):8.2f} (aim: under 2)")
        print(f"  same files as the whole run: {same_files(root / 'again', root / 'whole')}")


if __name__ == "__main__":
    main()

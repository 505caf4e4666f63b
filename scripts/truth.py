#!/usr/bin/env python3
"""Measures each whole history of the shared test repositories and checks the measurement
against git itself, without trusting the engine's own reading: per commit, the added and
deleted lines against git's numstat; every line origin against the blame-free invariant
(the origin commit is an ancestor and adds that text; lines a merge wrote itself are
counted apart); the document's rules and code histories; and each change's length and the
end state against the trees. Prints one line per repository; exits 1 when a check fails.

The repositories are found through TESSALY_SHARED or ../shared/ (`test-repos/*.bundle`)."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "engine" / "tests"), str(ROOT / "engine")]

from gitrepo import load, run_engine  # noqa: E402
from invariants import (  # noqa: E402
    check_origins,
    check_written,
    end_state,
    git_line_counts,
    window_end,
)

SHARED = Path(os.environ.get("TESSALY_SHARED") or ROOT.parent / "shared")


def _git(repo: Path, *args: str) -> str:
    return subprocess.run(
        ["git", "-C", str(repo), *args], capture_output=True, text=True, check=True
    ).stdout


def truth(bundle: Path, work: Path) -> tuple[str, bool]:
    """The line for one repository, and whether every check passed."""
    name = bundle.stem
    clone = work / f"{name}.git"
    subprocess.run(["git", "clone", "-q", "--bare", str(bundle), str(clone)], check=True)
    out = work / name
    out.mkdir()
    started = time.monotonic()
    proc = run_engine(clone, out)
    took = time.monotonic() - started
    if proc.returncode != 0:
        return f"{name}: the engine failed: {proc.stderr.strip().splitlines()[-1:]}", False
    doc = load(out)
    shas = _git(clone, "rev-list", "--reverse", "--topo-order", "--no-merges", "HEAD").split()
    merges = len(_git(clone, "rev-list", "--merges", "HEAD").split())
    commits = doc["commits"]
    git_counts = git_line_counts(str(clone), window_end(str(clone), shas))
    equal = sum(1 for c, g in zip(commits, git_counts) if (c["add"], c["del"]) == g)
    figures_ok = equal == len(commits) == len(git_counts)
    tally: dict[str, int] = {}
    broken = check_origins(out, str(clone), shas, tally)
    problems = check_written(out, str(clone), shas)
    end = [p for p in problems if p.startswith("end:")]
    other = [p for p in problems if not p.startswith("end:")]
    alive = sum(1 for t in end_state(doc) if t > 0)
    carried = sum(len(c.get("merged", [])) for c in commits)
    line = (
        f"{name}: {len(commits)} commits, {merges} merges, {took:.0f} s; "
        f"per-commit figures equal to git's {equal}/{len(git_counts)}; "
        f"origins breaking the invariant {len(broken)} of {tally.get('lines', 0)} lines "
        f"({tally.get('by_merges', 0)} written by merges); "
        f"end state {alive} units alive, {len(end)} unlike the end tree; "
        f"{carried} states carried from merges; other problems {len(other)}"
    )
    for problem in (broken + end + other)[:5]:
        line += f"\n    {problem}"
    coverage = doc.get("coverage")
    if isinstance(coverage, dict):
        line += f"\n    {json.dumps(coverage, ensure_ascii=False)}"
    return line, figures_ok and not broken and not problems


def main() -> int:
    bundles = sorted((SHARED / "test-repos").glob("*.bundle"))
    if not bundles:
        print(f"no test repositories in {SHARED / 'test-repos'} (set TESSALY_SHARED)")
        return 1
    ok = True
    with tempfile.TemporaryDirectory(prefix="tessaly-truth-") as tmp:
        for bundle in bundles:
            line, passed = truth(bundle, Path(tmp))
            print(line, flush=True)
            ok &= passed
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Benchmark of the measuring engine: the corpus bundles and a synthetic history of 5,000
commits. Prints, per repository, the engine's wall time, its peak memory, commits per
second, and the ratio of its time to `git log --reverse --no-merges -p --numstat` over
the same window."""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ENGINE = ROOT / "engine" / "tessaly.py"
SHARED = Path(os.environ.get("TESSALY_SHARED") or ROOT.parent / "shared")
CORPUS_WINDOW = 172
SYNTHETIC_COMMITS = 5000


def run_engine(repo: Path, out: Path, limit: int | None) -> tuple[float, float]:
    """Wall seconds and peak resident memory in MB of one engine run, as the host starts it."""
    out.mkdir(parents=True, exist_ok=True)
    args = [sys.executable, "-I", "-B", "-u", "-X", "utf8", str(ENGINE), str(repo),
            "--out", str(out / "measurement.html"), "--keep-json", "--no-open",
            "--code-dir", str(out / "code")]
    if limit:
        args += ["--max-commits", str(limit)]
    start = time.perf_counter()
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _pid, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace") if proc.stderr else ""
    if status != 0:
        raise SystemExit(f"engine failed on {repo}:\n{err}")
    return wall, usage.ru_maxrss / 1024  # Linux reports kilobytes; includes reaped workers


def window(repo: Path, limit: int | None) -> list[str]:
    out = subprocess.run(["git", "-C", str(repo), "rev-list", "--reverse", "--topo-order", "--no-merges", "HEAD"],
                         capture_output=True, text=True, check=True).stdout.split()
    return out[:limit] if limit else out


def git_log_seconds(repo: Path, shas: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(
        ["git", "-C", str(repo), "log", "--reverse", "--no-merges", "-p", "--numstat", "--no-walk=unsorted", "--stdin"],
        input="\n".join(shas).encode(), stdout=subprocess.DEVNULL, check=True,
    )
    return time.perf_counter() - start


def synthetic(path: Path, commits: int) -> None:
    """A repository with code, tests and docs, built by one `git fast-import`."""
    rng = random.Random(5000)
    subprocess.run(["git", "init", "-q", "-b", "main", str(path)], check=True)
    files: dict[str, list[str]] = {}

    def function(name: str) -> list[str]:
        body = [f"fn {name}(x: i32) -> i32 {{"]
        for i in range(rng.randint(2, 12)):
            body.append(f"    if x > {i} {{ return x * {rng.randint(1, 99)}; }}")
        return body + ["    x", "}", ""]

    for i in range(24):
        files[f"src/mod{i}.rs"] = [line for j in range(8) for line in function(f"f{i}_{j}")]
    for i in range(6):
        files[f"tests/t{i}.rs"] = [line for j in range(3) for line in function(f"t{i}_{j}")]
    files["README.md"] = [f"Line {i} of the readme." for i in range(40)]
    names = sorted(files)
    stream: list[bytes] = []

    def blob(lines: list[str]) -> bytes:
        data = ("\n".join(lines) + "\n").encode()
        return b"data %d\n%s\n" % (len(data), data)

    when = 1_700_000_000
    for k in range(commits):
        when += rng.choice([60, 300, 900, 3600, 20000])
        touched = names if k == 0 else rng.sample(names, rng.randint(1, 3))
        stream.append(b"commit refs/heads/main\n")
        stream.append(b"author A <a@example.invalid> %d +0100\ncommitter A <a@example.invalid> %d +0100\n" % (when, when))
        stream.append(blob([f"Change {k}"])[:-1] + b"\n")
        for name in touched:
            lines = files[name]
            if k:
                for _ in range(rng.randint(1, 4)):
                    at = rng.randrange(len(lines))
                    roll = rng.random()
                    # Files hover around a few hundred lines, as in most repositories.
                    if roll < 0.3 and len(lines) < 600:
                        lines[at:at] = function(f"n{k}_{at}")
                    elif roll < 0.6 and len(lines) > 40:
                        del lines[at : at + rng.randint(1, 12)]
                    else:
                        lines[at] = "    " + lines[at].strip() + f" // {k}"
            stream.append(b"M 100644 inline %s\n" % name.encode())
            stream.append(blob(lines))
        stream.append(b"\n")
    subprocess.run(["git", "-C", str(path), "fast-import", "--quiet"], input=b"".join(stream), check=True)
    subprocess.run(["git", "-C", str(path), "reset", "-q", "--hard", "main"], check=True)


def report(name: str, repo: Path, limit: int | None, scratch: Path) -> None:
    shas = window(repo, limit)
    wall, peak = run_engine(repo, scratch / f"out-{name}", limit)
    log = git_log_seconds(repo, shas)
    print(f"{name:<12} {len(shas):>7} {wall:>8.2f} {peak:>8.1f} {len(shas) / wall:>9.0f} {log:>8.2f} {wall / log:>7.1f}")


def main() -> None:
    sys.stdout.reconfigure(line_buffering=True)  # type: ignore[union-attr]
    print("engine: wall s, peak MB (largest process of the run, git included), commits/s, git log -p s, ratio")
    print(f"{'repository':<12} {'commits':>7} {'wall s':>8} {'peak MB':>8} {'commits/s':>9} {'git log':>8} {'ratio':>7}")
    with tempfile.TemporaryDirectory(prefix="tessaly-bench-") as tmp:
        scratch = Path(tmp)
        index = SHARED / "corpus" / "corpus.json"
        if index.is_file():
            for entry in json.loads(index.read_text(encoding="utf-8")):
                clone = scratch / entry["slug"]
                subprocess.run(["git", "clone", "-q", "--branch", entry["branch"],
                                str(SHARED / "corpus" / f"{entry['slug']}.bundle"), str(clone)], check=True)
                report(entry["slug"], clone, CORPUS_WINDOW, scratch)
        else:
            print(f"(no corpus at {SHARED / 'corpus'}; set TESSALY_SHARED)")
        synth = scratch / "synthetic"
        synthetic(synth, SYNTHETIC_COMMITS)
        report("synthetic", synth, None, scratch)


if __name__ == "__main__":
    main()

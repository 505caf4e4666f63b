#!/usr/bin/env python3
"""Benchmark of the measuring engine: the corpus bundles, the whole histories of the test
repositories, a synthetic history of 5,000 commits, and a growth case (3,000 commits each
changing a few lines of one 20,000-line file among a few hundred small ones, measured at
windows of 500, 1,500 and 3,000 commits: commits per second should not fall as the window
grows). Prints, per repository, the engine's wall time on all cores and pinned to one
(`taskset -c 0`), its peak memory summed over its process tree (workers and git children
included, sampled from /proc: resident sizes, and proportional ones, which count a page
that forked workers share with the engine once and not in each), commits per second, and the ratios of its times to the floor,
`git log -p --numstat --no-renames` over the same commits, run the same way in the same run.

`--engine DIR` (repeatable) also measures another copy of the engine folder, say an
older one kept aside, in the same run, so figures from before and after a change are
taken under the same load. `--only` and `--repos` pick a subset that runs in minutes."""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import typing
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ENGINE = ROOT / "engine" / "tessaly.py"
SHARED = Path(os.environ.get("TESSALY_SHARED") or ROOT.parent / "shared")
TEST_REPOS = ("click", "rack", "cobra", "ky", "zlib")
# How often the process tree's memory is read while the engine runs.
SAMPLE_SECONDS = 0.02
CORPUS_WINDOW = 172
SYNTHETIC_COMMITS = 5000
GROWTH_COMMITS = 3000
GROWTH_WINDOWS = (500, 1500, 3000)
# Pinned runs use the first core unless BENCH_ENGINE_CORE names another (so that two
# benchmarks on one machine do not share it); `taskset` comes with util-linux.
ONE_CORE = (
    ["taskset", "-c", os.environ.get("BENCH_ENGINE_CORE", "0")] if shutil.which("taskset") else None
)
COMPILE_ENGINE = ROOT / "scripts" / "compile-engine"


def run_engine(
    engine: Path, repo: Path, out: Path, limit: int | None, pin: list[str], *extra: str
) -> tuple[float, float, float, float]:
    """Wall seconds, peak resident and proportional memory in MB, summed over the engine's
    process tree, and
    CPU seconds (the engine's, its workers' and its git children's) of one engine run, as
    the host starts it (with `extra` arguments after the host's)."""
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True, exist_ok=True)
    args = [
        *pin,
        sys.executable,
        "-I",
        "-B",
        "-u",
        "-X",
        "utf8",
        str(engine),
        str(repo),
        "--out",
        str(out / "measurement.html"),
        "--keep-json",
        "--no-open",
        "--code-dir",
        str(out / "code"),
    ]
    if limit:
        args += ["--max-commits", str(limit)]
    args += extra
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(
            args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err
        )
        peak_rss = peak_pss = 0
        while True:
            rss, pss = tree_memory(proc.pid)
            peak_rss, peak_pss = max(peak_rss, rss), max(peak_pss, pss)
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(SAMPLE_SECONDS)
        wall = time.perf_counter() - start
        proc.returncode = status
        if status != 0:
            err.seek(0)
            raise SystemExit(f"engine failed on {repo}:\n{err.read().decode(errors='replace')}")
    return wall, peak_rss / 1024, peak_pss / 1024, usage.ru_utime + usage.ru_stime


def tree_memory(root: int) -> tuple[int, int]:
    """Resident and proportional kilobytes of `root` and all its descendants, read from
    /proc."""
    parents: dict[int, list[int]] = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"/proc/{entry.name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: the fields follow its last ")".
        ppid = int(stat[stat.rindex(b")") + 2 :].split()[1])
        parents.setdefault(ppid, []).append(int(entry.name))
    rss, pss, todo = 0, 0, [root]
    while todo:
        pid = todo.pop()
        todo += parents.get(pid, [])
        try:
            with open(f"/proc/{pid}/statm", "rb") as f:
                resident = int(f.read().split()[1]) * PAGE_KB
            with open(f"/proc/{pid}/smaps_rollup", "rb") as f:
                shares = next(line for line in f if line.startswith(b"Pss:"))
        except (OSError, StopIteration):
            continue
        rss += resident
        pss += int(shares.split()[1])
    return rss, pss


PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def window(repo: Path, limit: int | None) -> list[str]:
    out = subprocess.run(
        ["git", "-C", str(repo), "rev-list", "--reverse", "--topo-order", "--no-merges", "HEAD"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()
    return out[:limit] if limit else out


def git_log_seconds(repo: Path, shas: list[str], pin: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(
        [
            *pin,
            "git",
            "-C",
            str(repo),
            "log",
            "-p",
            "--numstat",
            "--no-renames",
            "--no-walk=unsorted",
            "--stdin",
        ],
        input="\n".join(shas).encode(),
        stdout=subprocess.DEVNULL,
        check=True,
    )
    return time.perf_counter() - start


def fast_import(path: Path) -> tuple[subprocess.Popen, typing.IO[bytes]]:
    """A `git fast-import` into a new repository, fed as the history is made: the history is
    never held whole here (the engine's forked child would count it in its peak memory)."""
    subprocess.run(["git", "init", "-q", "-b", "main", str(path)], check=True)
    importer = subprocess.Popen(
        ["git", "-C", str(path), "fast-import", "--quiet"], stdin=subprocess.PIPE
    )
    assert importer.stdin is not None
    return importer, importer.stdin


def finish_import(path: Path, importer: subprocess.Popen) -> None:
    assert importer.stdin is not None
    importer.stdin.close()
    if importer.wait() != 0:
        raise SystemExit("git fast-import failed")
    subprocess.run(["git", "-C", str(path), "reset", "-q", "--hard", "main"], check=True)


def synthetic(path: Path, commits: int) -> None:
    """A repository with code, tests and docs, built by one `git fast-import`."""
    rng = random.Random(5000)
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
    importer, stream = fast_import(path)

    def blob(lines: list[str]) -> bytes:
        data = ("\n".join(lines) + "\n").encode()
        return b"data %d\n%s\n" % (len(data), data)

    when = 1_700_000_000
    for k in range(commits):
        when += rng.choice([60, 300, 900, 3600, 20000])
        touched = names if k == 0 else rng.sample(names, rng.randint(1, 3))
        stream.write(b"commit refs/heads/main\n")
        stream.write(
            b"author A <a@example.invalid> %d +0100\ncommitter A <a@example.invalid> %d +0100\n"
            % (when, when)
        )
        stream.write(blob([f"Change {k}"])[:-1] + b"\n")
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
            stream.write(b"M 100644 inline %s\n" % name.encode())
            stream.write(blob(lines))
        stream.write(b"\n")
    finish_import(path, importer)


def growth(path: Path, commits: int) -> None:
    """One 20,000-line C file that every commit edits in a few places, beside 300 small files
    of which each commit also touches one."""
    rng = random.Random(3000)
    # Blocks of ten lines, one function each: edits keep the file valid C, so its functions
    # are found in every version.
    blocks = [
        [
            f"int f{i}(int x) {{",
            f"    if (x > {i}) {{",
            f"        return x * {i};",
            "    }",
            f"    return x + {i};",
            "}",
            f"/* block {i} */",
            f"static int v{i} = {i};",
            "",
            "",
        ]
        for i in range(2000)
    ]
    small = {
        f"lib/m{i:03}.py": [f"def g{i}_{j}(x):\n    return x + {j}\n" for j in range(6)]
        for i in range(300)
    }
    importer, stream = fast_import(path)

    def blob(text: str) -> bytes:
        data = text.encode()
        return b"data %d\n%s\n" % (len(data), data)

    when = 1_700_000_000
    for k in range(commits):
        when += rng.choice([60, 300, 900, 3600])
        stream.write(b"commit refs/heads/main\n")
        stream.write(
            b"author A <a@example.invalid> %d +0000\ncommitter A <a@example.invalid> %d +0000\n"
            % (when, when)
        )
        stream.write(blob(f"Change {k}")[:-1] + b"\n")
        if k == 0:
            touched = sorted(small)
        else:
            touched = [rng.choice(sorted(small))]
            for _ in range(rng.randint(1, 3)):
                block = blocks[rng.randrange(len(blocks))]
                roll = rng.random()
                if roll < 0.4:
                    block[2] += f" /* {k} */"
                elif roll < 0.7 and len(block) > 10:
                    del block[8]
                else:
                    block.insert(8, f"int added_{k} = {k};")
            small[touched[0]].append(f"def h{k}(x):\n    return x - {k}\n")
        for name in touched:
            stream.write(b"M 100644 inline %s\n" % name.encode())
            stream.write(blob("".join(small[name])))
        stream.write(b"M 100644 inline src/big.c\n")
        stream.write(blob("".join(line + "\n" for block in blocks for line in block)))
        stream.write(b"\n")
    finish_import(path, importer)


def report(
    name: str,
    repo: Path,
    limit: int | None,
    scratch: Path,
    engines: list[tuple[str, Path]],
    runs: int,
) -> None:
    shas = window(repo, limit)
    pins = [("all", [])] + ([("1 core", ONE_CORE)] if ONE_CORE else [])
    floors = {
        label: statistics.median(git_log_seconds(repo, shas, pin) for _ in range(runs))
        for label, pin in pins
    }
    for label, engine in engines:
        cells = []
        peak, shared = 0.0, 0.0
        for pin_label, pin in pins:
            measured = [run_engine(engine, repo, scratch / "out", limit, pin) for _ in range(runs)]
            wall = statistics.median(w for w, _, _, _ in measured)
            cpu = statistics.median(c for _, _, _, c in measured)
            peak = max(peak, *(m for _, m, _, _ in measured))
            shared = max(shared, *(p for _, _, p, _ in measured))
            cells.append(
                f"{wall:>8.2f} {cpu:>7.1f} {len(shas) / wall:>9.0f} {wall / floors[pin_label]:>7.1f}"
            )
        print(
            f"{name:<12} {label:<8} {len(shas):>7} {peak:>8.1f} {shared:>8.1f} " + "   ".join(cells)
        )


def main() -> None:
    sys.stdout.reconfigure(line_buffering=True)  # type: ignore[union-attr]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--engine",
        action="append",
        default=[],
        type=Path,
        help="another engine folder (holding tessaly.py) to measure beside this one",
    )
    parser.add_argument(
        "--only",
        choices=["corpus", "test-repos", "synthetic", "growth"],
        action="append",
        help="run only these cases",
    )
    parser.add_argument(
        "--repos",
        help="comma-separated corpus slugs and test repositories to run (default: all)",
    )
    parser.add_argument(
        "--windows",
        default=",".join(map(str, GROWTH_WINDOWS)),
        help="comma-separated windows of the growth case (default: %(default)s)",
    )
    parser.add_argument(
        "--runs", type=int, default=1, help="runs of each measurement; the median is shown"
    )
    args = parser.parse_args()
    cases = set(args.only or ["corpus", "test-repos", "synthetic", "growth"])
    chosen = set(args.repos.split(",")) if args.repos else None
    print(
        "engine: peak MB (resident, summed over the engine's process tree, the largest of its"
        " runs) and PSS MB (the same, with a page its processes share counted once);"
        " then on all cores and pinned to one:"
    )
    print(
        "wall s, CPU s (the whole tree), commits/s, and the ratio to"
        " git log -p --numstat --no-renames run the same way"
    )
    print(
        f"{'repository':<12} {'engine':<8} {'commits':>7} {'peak MB':>8} {'PSS MB':>8} "
        + "   ".join(
            f"{'wall s':>8} {'CPU s':>7} {'commits/s':>9} {'ratio':>7}"
            for _ in range(2 if ONE_CORE else 1)
        )
    )
    with tempfile.TemporaryDirectory(prefix="tessaly-bench-") as tmp:
        scratch = Path(tmp)
        engines = [("this", shipped(ENGINE.parent, scratch / "engines" / "this"))] + [
            (p.name, shipped(p, scratch / "engines" / f"{i}-{p.name}"))
            for i, p in enumerate(args.engine)
        ]
        if "corpus" in cases:
            corpus(scratch, engines, chosen, args.runs)
        if "test-repos" in cases:
            test_repos(scratch, engines, chosen, args.runs)
        if "synthetic" in cases:
            synth = scratch / "synthetic"
            synthetic(synth, SYNTHETIC_COMMITS)
            report("synthetic", synth, None, scratch, engines, args.runs)
        if "growth" in cases:
            grown = scratch / "growth"
            growth(grown, GROWTH_COMMITS)
            for limit in map(int, args.windows.split(",")):
                report(f"growth {limit}", grown, limit, scratch, engines, args.runs)


def shipped(engine: Path, into: Path) -> Path:
    """A copy of an engine folder compiled to bytecode as a package ships it (the host
    runs the engine with -B, so a working tree's sources would be compiled at every
    start); its tessaly.py."""
    shutil.copytree(engine, into, ignore=shutil.ignore_patterns("__pycache__", "tests", "*.pyc"))
    subprocess.run([str(COMPILE_ENGINE), str(into)], check=True)
    return into / "tessaly.py"


def clone(bundle: Path, into: Path, branch: str | None = None) -> None:
    subprocess.run(
        [
            "git",
            "-c",
            "advice.detachedHead=false",
            "clone",
            "-q",
            *(["--branch", branch] if branch else []),
            str(bundle),
            str(into),
        ],
        check=True,
    )


def corpus(
    scratch: Path, engines: list[tuple[str, Path]], chosen: set[str] | None, runs: int
) -> None:
    index = SHARED / "corpus" / "corpus.json"
    if not index.is_file():
        print(f"(no corpus at {SHARED / 'corpus'}; set TESSALY_SHARED)")
        return
    for entry in json.loads(index.read_text(encoding="utf-8")):
        if chosen is not None and entry["slug"] not in chosen:
            continue
        into = scratch / entry["slug"]
        clone(SHARED / "corpus" / f"{entry['slug']}.bundle", into, entry["branch"])
        report(entry["slug"], into, CORPUS_WINDOW, scratch, engines, runs)


def test_repos(
    scratch: Path, engines: list[tuple[str, Path]], chosen: set[str] | None, runs: int
) -> None:
    """The whole histories of the test repositories."""
    for name in TEST_REPOS:
        bundle = SHARED / "test-repos" / f"{name}.bundle"
        if (chosen is not None and name not in chosen) or not bundle.is_file():
            continue
        into = scratch / f"whole-{name}"
        clone(bundle, into)
        report(name, into, None, scratch, engines, runs)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Benchmark of the engine on what large repositories hold: one JSON file of about 120 MB
rewritten line by line, and one commit of 50,000 files. Prints, per case, the wall time
beside git's own time to show the same history (`git log -p --numstat`), the engine's own
peak memory (its main process, sampled; git's is printed apart, since it is git's own
diff), and the longest time standard output went without a line.

`--engine DIR` also measures another copy of the engine folder in the same run."""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ENGINE = ROOT / "engine" / "tessaly.py"
ROWS = 3_000_000  # about 120 MB of JSON
FILES = 50_000


def git(repo: Path, *args: str) -> None:
    subprocess.run(["git", "-C", str(repo), *args], check=True, stdout=subprocess.DEVNULL)


def make_repo(path: Path) -> Path:
    subprocess.run(["git", "init", "-q", "-b", "main", str(path)], check=True)
    for key, value in (
        ("user.name", "A"),
        ("user.email", "a@example.invalid"),
        ("core.autocrlf", "false"),
    ):
        git(path, "config", key, value)
    return path


def large_file(path: Path) -> Path:
    repo = make_repo(path)
    for word, subject in (("item", "Data"), ("thing", "Rename every item")):
        with open(repo / "data.json", "w", encoding="utf-8") as f:
            for i in range(ROWS):
                f.write(json.dumps({"id": i, "name": f"{word}{i}"}) + ",\n")
        (repo / "a.py").write_text(f"x = {len(subject)}\n")
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", subject)
    return repo


def many_files(path: Path) -> Path:
    repo = make_repo(path)
    body = "".join(
        f"def f{j}(x):\n    if x:\n        return {j}\n    return x\n" for j in range(10)
    )
    for i in range(FILES):
        folder = repo / "src" / f"d{i % 100}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"m{i}.py").write_text(body.replace("def f", f"def m{i}_f"))
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "Everything at once")
    return repo


def _rss(pid: int) -> dict[str, int]:
    """Resident kilobytes of a process and its descendants, by program name."""
    found: dict[str, int] = {}
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry.name))
            except (OSError, ValueError, IndexError):
                pass
    todo = [pid]
    while todo:
        p = todo.pop()
        todo += children.get(p, [])
        try:
            status = dict(
                line.split(":", 1)
                for line in Path(f"/proc/{p}/status").read_text().splitlines()
                if ":" in line
            )
        except OSError:
            continue
        name = "engine" if p == pid else status["Name"].strip()
        found[name] = max(found.get(name, 0), int(status.get("VmRSS", "0 kB").split()[0]))
    return found


def git_time(repo: Path) -> float:
    """Seconds git takes to show the whole history with its patches and counts."""
    start = time.monotonic()
    subprocess.run(
        ["git", "-C", str(repo), "log", "-p", "--numstat", "--no-renames"],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    return time.monotonic() - start


def measure(engine: Path, repo: Path, out: Path) -> tuple[float, dict[str, int], float]:
    args = [
        sys.executable,
        "-I",
        "-B",
        "-u",
        "-X",
        "utf8",
        str(engine),
        str(repo),
        "--out",
        str(out / "m.html"),
        "--keep-json",
        "--no-open",
        "--code-dir",
        str(out / "code"),
    ]
    start = time.monotonic()
    proc = subprocess.Popen(
        args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
    )
    silence = [0.0]

    def read() -> None:
        last = time.monotonic()
        assert proc.stdout is not None
        for _line in proc.stdout:
            now = time.monotonic()
            silence[0] = max(silence[0], now - last)
            last = now

    reader = threading.Thread(target=read)
    reader.start()
    peaks: dict[str, int] = {}
    while proc.poll() is None:
        for name, kb in _rss(proc.pid).items():
            peaks[name] = max(peaks.get(name, 0), kb)
        time.sleep(0.05)
    reader.join()
    if proc.returncode != 0:
        raise SystemExit(f"engine failed on {repo}")
    return time.monotonic() - start, peaks, silence[0]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--engine",
        action="append",
        default=[],
        type=Path,
        help="another engine folder (holding tessaly.py) to measure beside this one",
    )
    args = parser.parse_args()
    engines = [("this", ENGINE)] + [(p.name, p / "tessaly.py") for p in args.engine]
    print(
        f"{'case':<22} {'engine':<8} {'wall s':>7} {'git s':>6} {'engine MB':>10} {'git MB':>7} "
        f"{'silence s':>10}"
    )
    with tempfile.TemporaryDirectory(prefix="tessaly-bench-large-") as tmp:
        scratch = Path(tmp)
        for name, build in (
            ("120 MB file rewritten", large_file),
            (f"{FILES:,} files at once", many_files),
        ):
            repo = build(scratch / name.split()[0])
            shown = git_time(repo)
            for label, engine in engines:
                wall, peaks, silence = measure(engine, repo, scratch / "out")
                print(
                    f"{name:<22} {label:<8} {wall:>7.1f} {shown:>6.1f} "
                    f"{peaks.get('engine', 0) / 1024:>10.0f} "
                    f"{peaks.get('git', 0) / 1024:>7.0f} {silence:>10.1f}"
                )


if __name__ == "__main__":
    main()

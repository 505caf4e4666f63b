#!/usr/bin/env python3
"""Function finder figures on the sample corpus.

For every corpus repository: functions analysed per second over every distinct blob of
its history in a parsed language; the engine's CPU time in one process and the share the
function finder takes of it (the same for the engine benchmark's large-file history, and
for other engine copies given with `--engine DIR`); whether every snapshot's `fns` and every complexity triple of the
written document agree with the finder; and how far the complexities lie from outside
counts: pmccabe on the C and C++ sources Debian installs, radon on the Python standard
library, ESLint on its own rule sources (each where installed).

The corpus is found in $TESSALY_SHARED/corpus or ../shared/corpus beside the repository.
Clones and outputs go to build/bench-functions/.
"""

from __future__ import annotations

import argparse
import glob
import json
import os
import resource
import runpy
import re
import shutil
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "engine"))

from tessaly_engine.functions import find_functions, language_of  # noqa: E402
from tessaly_engine.functions.languages import reader_for  # noqa: E402
from tessaly_engine.stats import round_half_up  # noqa: E402

WORK = ROOT / "build" / "bench-functions"
FIXTURES = ROOT / "engine" / "tests" / "functions_fixtures" / "other"


def corpus_dir() -> Path:
    shared = os.environ.get("TESSALY_SHARED")
    base = Path(shared) if shared else ROOT.parent / "shared"
    return base / "corpus"


def clone(bundle: Path) -> Path:
    dest = WORK / "repos" / bundle.stem
    if not dest.exists():
        dest.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["git", "clone", "-q", str(bundle), str(dest)], check=True)
    return dest


def parsed_blobs(repo: Path) -> list[tuple[str, str]]:
    """(path, text) of every distinct blob in the history whose language is parsed."""
    listing = subprocess.run(
        ["git", "-C", str(repo), "rev-list", "--objects", "--all"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    wanted: dict[str, str] = {}
    for line in listing.splitlines():
        sha, _, path = line.partition(" ")
        language = language_of(path) if path else None
        reader = reader_for(language)
        if reader is not None and reader.find is not None and sha not in wanted:
            wanted[sha] = path
    if not wanted:
        return []
    batch = subprocess.run(
        ["git", "-C", str(repo), "cat-file", "--batch"],
        input="".join(f"{sha}\n" for sha in wanted).encode(),
        check=True,
        capture_output=True,
    ).stdout
    out = []
    pos = 0
    for sha, path in wanted.items():
        nl = batch.index(b"\n", pos)
        header = batch[pos:nl].split()
        pos = nl + 1
        if len(header) < 3 or header[1] != b"blob":
            continue
        size = int(header[2])
        out.append((path, batch[pos : pos + size].decode("utf-8", errors="replace")))
        pos += size + 1
    return out


def analysis_speed(blobs: list[tuple[str, str]]) -> tuple[int, int, float, int]:
    start = time.perf_counter()
    functions = refused = 0
    for path, text in blobs:
        found = find_functions(path, text)
        if found is None:
            refused += 1
        else:
            functions += len(found)
    return functions, sum(len(t) for _, t in blobs), time.perf_counter() - start, refused


# Runs the engine in one process (no workers), so that its CPU time is one figure;
# with "stub" the finder is replaced by one that finds nothing.
STUB = """
import runpy, sys
import tessaly_engine.measure as m
m._Analyser._pooled = lambda self, size: False
if sys.argv[1] == "stub":
    m._find = lambda path, text: ([0, 0, 0], "[]")
sys.argv = sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def run_engine(
    repo: Path, out: Path, analysed: bool, engine: Path = ROOT / "engine", limit: int | None = None
) -> float:
    """CPU seconds (user and system, git included) of one engine run in a single process."""
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    args = [
        str(engine / "tessaly.py"),
        str(repo),
        "--out",
        str(out / "page.html"),
        "--keep-json",
        "--no-open",
        "--code-dir",
        str(out / "code"),
    ]
    if limit:
        args += ["--max-commits", str(limit)]
    cmd = [sys.executable, "-c", STUB, "found" if analysed else "stub"] + args
    env = dict(os.environ, PYTHONPATH=str(engine))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, capture_output=True, env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def finder_share(
    repo: Path, name: str, engine: Path, limit: int | None = None
) -> tuple[float, float]:
    """The engine's CPU seconds, and the share of them the function finder takes."""
    with_analysis = run_engine(repo, WORK / "out" / name, True, engine, limit)
    without = run_engine(repo, WORK / "out-stub" / name, False, engine, limit)
    return with_analysis, max(0.0, with_analysis - without) / with_analysis


def expand(history: dict):
    """Each snapshot with text: (snapshot, lines)."""
    text = None
    for snap in history["snaps"]:
        if "lines" in snap:
            text = list(snap["lines"])
        elif "edit" in snap and text is not None:
            for start, end, repl in reversed(snap["edit"]):
                text[start:end] = repl
        else:
            text = None
            continue
        yield snap, text


def triple(fns: list) -> list:
    if not fns:
        return [0, 0, 0]
    ccs = [f[3] for f in fns]
    return [
        max(ccs),
        round_half_up(sum(ccs) / len(ccs), 1),
        sum(1 for f in fns if f[2] - f[1] + 1 > 50),
    ]


def verify(out: Path) -> list[str]:
    """Disagreements between the written document, its code histories and the finder."""
    doc = json.loads((out / "measurement.json").read_text())
    problems: list[str] = []
    units = doc["units"]
    # State of the complexity map after each commit.
    states = []
    state: dict[str, list] = {}
    for entry in doc["complexity"]:
        for key, value in entry.items():
            if value is None:
                state.pop(key, None)
            else:
                state[key] = value
        states.append(dict(state))
    snapshots = 0
    for n, unit in enumerate(units):
        path = out / "code" / f"{n}.json"
        if not path.exists():
            continue
        history = json.loads(path.read_text())
        for snap, lines in expand(history):
            snapshots += 1
            text = "\n".join(lines) + "\n"
            found = find_functions(unit["id"], text)
            expected = [[f.name, f.first, f.last, f.cc] for f in found or []]
            if snap.get("fns") != expected:
                problems.append(f"{unit['id']} at commit {snap['k']}: fns differ")
            have = states[snap["k"]].get(str(n))
            want = triple(expected) if found is not None else None
            if have != want and not (
                have is not None
                and want is not None
                and have[0] == want[0]
                and abs(have[1] - want[1]) < 1e-9
                and have[2] == want[2]
            ):
                problems.append(
                    f"{unit['id']} at commit {snap['k']}: triple {have}, finder gives {want}"
                )
    q = doc["quality"]
    if len(q) != 20 or q.get("fns", 0) <= 0 or q.get("sloc", 0) <= 0:
        problems.append(f"quality looks empty: {q}")
    problems.append(f"({snapshots} snapshots checked)")
    return problems


def _compare(pairs) -> str:
    """pairs: (ours, theirs) per function both tools found."""
    pairs = list(pairs)
    if not pairs:
        return "no functions in common"
    same = sum(1 for o, t in pairs if o == t)
    gap = sum(abs(o - t) for o, t in pairs) / len(pairs)
    return f"{len(pairs)} functions, {same / len(pairs):.1%} equal, mean |difference| {gap:.2f}"


def cross_check_c() -> str:
    """Against pmccabe's traditional count (one per case label) on the C and C++ sources
    Debian installs as examples and test sources."""
    if shutil.which("pmccabe") is None:
        return "C/C++: pmccabe not installed"
    files = sorted(
        set(glob.glob("/usr/share/doc/*/examples/**/*.c", recursive=True))
        | set(glob.glob("/usr/src/googletest/**/*.cc", recursive=True))
    ) + [str(FIXTURES / "clamp_scan.c")]
    pairs = []
    for path in files:
        rows = subprocess.run(["pmccabe", path], capture_output=True, text=True).stdout.splitlines()
        theirs = {}
        for row in rows:
            cols = row.split("\t")
            if len(cols) < 6:
                continue
            name = cols[5].split(": ", 1)[-1].split("(")[0].strip().split("::")[-1]
            theirs[(name, int(cols[3]))] = int(cols[1])
        text = Path(path).read_text(errors="replace")
        ours = {(f.name, f.first): f.cc for f in find_functions(path, text) or []}
        pairs += [(ours[k], v) for k, v in theirs.items() if k in ours]
    return f"C/C++ against pmccabe ({len(files)} files): " + _compare(pairs)


def cross_check_python() -> str:
    """Against radon on the standard library of the system Python (radon also counts the
    `else` of loops and of `try`, which is no decision here)."""
    if shutil.which("radon") is None:
        return "Python: radon not installed"
    stdlib = Path(
        sysconfig.get_paths(scheme="posix_prefix", vars={"base": "/usr", "installed_base": "/usr"})[
            "stdlib"
        ]
    )
    files = sorted(str(p) for p in stdlib.glob("*.py"))[:200] + [str(FIXTURES / "tools.py")]
    report = json.loads(
        subprocess.run(["radon", "cc", "-j"] + files, capture_output=True, text=True).stdout
    )
    pairs = []
    for path in files:
        blocks = report.get(path)
        if not isinstance(blocks, list):
            continue
        theirs = {}

        def add(item):
            if item.get("type") in ("function", "method"):
                theirs[(item["name"], item["lineno"])] = item["complexity"]
            for inner in item.get("closures", []) + item.get("methods", []):
                add(inner)

        for block in blocks:
            add(block)
        ours = {(f.name, f.first): f.cc for f in find_functions(path, Path(path).read_text()) or []}
        pairs += [(ours[k], v) for k, v in theirs.items() if k in ours]
    return f"Python against radon ({len(files)} files): " + _compare(pairs)


def cross_check_javascript() -> str:
    """Against ESLint's `complexity` rule (the project's own linter) on ESLint's rule
    sources. ESLint gives every callback its own count and also counts `??`, `?.`, default
    parameters and conditions inside template literals; here callbacks count for the
    function around them and those operators are no decision."""
    eslint = ROOT / "node_modules" / ".bin" / "eslint"
    sources = sorted((ROOT / "node_modules" / "eslint" / "lib" / "rules").glob("*.js"))
    if not eslint.exists() or not sources:
        return "JavaScript: eslint not installed"
    copies = WORK / "eslint-rules"
    copies.mkdir(parents=True, exist_ok=True)
    for src in sources:  # outside node_modules, which ESLint ignores
        shutil.copyfile(src, copies / src.name)
    files = sorted(str(p) for p in copies.glob("*.js"))
    raw = subprocess.run(
        [str(eslint), "--no-config-lookup", "--rule", '{"complexity": ["warn", 0]}', "-f", "json"]
        + files,
        capture_output=True,
        text=True,
    ).stdout
    pattern = re.compile(r"'([^']+)' has a complexity of (\d+)")
    pairs = []
    for report in json.loads(raw):
        ours = {}
        for f in find_functions(report["filePath"], Path(report["filePath"]).read_text()) or []:
            ours.setdefault(f.first, f)
        for message in report["messages"]:
            m = (
                pattern.search(message.get("message", ""))
                if message.get("ruleId") == "complexity"
                else None
            )
            fn = ours.get(message.get("line")) if m else None
            if fn is not None and fn.name == m.group(1):
                pairs.append((fn.cc, int(m.group(2))))
    return f"JavaScript against ESLint ({len(files)} files): " + _compare(pairs)


def large_file_history() -> Path:
    """The engine benchmark's growth case: one 20,000-line C file changed by every commit."""
    bench = runpy.run_path(str(ROOT / "scripts" / "bench-engine.py"))
    repo = WORK / "repos" / "growth"
    if not repo.exists():
        repo.parent.mkdir(parents=True, exist_ok=True)
        bench["growth"](repo, bench["GROWTH_COMMITS"])
    return repo


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--engine",
        action="append",
        default=[],
        type=Path,
        help="another engine folder (holding tessaly.py) whose finder share to measure beside",
    )
    args = parser.parse_args()
    engines = [("this", ROOT / "engine")] + [(p.name, p) for p in args.engine]
    bundles = sorted(corpus_dir().glob("*.bundle"))
    if not bundles:
        sys.exit(f"no corpus bundles in {corpus_dir()}")
    print("function finder on the corpus (every distinct parsed blob of each history)")
    for bundle in bundles:
        repo = clone(bundle)
        blobs = parsed_blobs(repo)
        functions, chars, seconds, refused = analysis_speed(blobs)
        cpu, share = finder_share(repo, bundle.stem, ROOT / "engine")
        problems = verify(WORK / "out" / bundle.stem)
        print(
            f"  {bundle.stem:12} {len(blobs):5} blobs {chars / 1e6:6.2f} MB {functions:6} functions "
            f"in {seconds:6.2f} s = {functions / seconds if seconds else 0:8.0f} functions/s "
            f"{chars / 1e6 / seconds if seconds else 0:5.2f} MB/s, {refused} refused | engine in one process "
            f"{cpu:6.2f} CPU s, finder {share:.0%} of it"
        )
        for label, engine in engines[1:]:
            other, other_share = finder_share(repo, f"{bundle.stem}-{label}", engine)
            print(f"  {'':12} {label}: engine {other:6.2f} CPU s, finder {other_share:.0%} of it")
        for p in problems[:10]:
            print(f"      {p}")
    repo = large_file_history()
    for label, engine in engines:
        cpu, share = finder_share(repo, f"growth-{label}", engine)
        print(
            f"  large file (growth, 3,000 commits) {label}: engine {cpu:6.2f} CPU s, finder {share:.0%} of it"
        )
    print(cross_check_c())
    print(cross_check_python())
    print(cross_check_javascript())


if __name__ == "__main__":
    main()

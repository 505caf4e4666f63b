"""Checks a written measurement against the rules every document and code history must keep.

Each check returns a list of problems (empty when all is well) so a test can show them all."""

from __future__ import annotations

import json
import os
import subprocess
from datetime import datetime
from pathlib import Path

from tessaly_engine.functions import language_of
from tessaly_engine.stats import round_half_up
from tessaly_engine.units import is_unit, script_languages

TOP_KEYS = [
    "repo",
    "units",
    "areas",
    "commits",
    "signature",
    "complexity",
    "complexity_as_changes",
    "validation",
    "quality",
    "correction",
]
FIXED_AREAS = ["tests", "docs", "tooling"]


def _key(path: str) -> bytes:
    return path.encode("utf-8", "surrogateescape")


def raw_path(unit_id: str) -> bytes:
    """The path a unit id stands for: U+FFFD and two hexadecimal digits is a byte that is not
    UTF-8, and U+FFFD twice is U+FFFD itself."""
    out = bytearray()
    i = 0
    while i < len(unit_id):
        if unit_id[i] == "\ufffd":
            if unit_id[i + 1] == "\ufffd":
                out += "\ufffd".encode()
                i += 2
            else:
                out.append(int(unit_id[i + 1 : i + 3], 16))
                i += 3
        else:
            out += unit_id[i].encode()
            i += 1
    return bytes(out)


def check_document(doc: dict) -> list[str]:
    bad: list[str] = []
    if [k for k in doc if k != "coverage"] != TOP_KEYS or list(doc)[-1] != "coverage":
        bad.append(f"top-level keys {list(doc)}")
    units, areas, commits = doc["units"], doc["areas"], doc["commits"]
    n = len(commits)
    names = [a["name"] for a in areas]
    # 9 and the order of areas: code areas first, then exactly tests, docs, tooling.
    if names[-3:] != FIXED_AREAS or any(x in names[:-3] for x in FIXED_AREAS) or len(names) < 4:
        bad.append(f"areas {names}")
    if len(set(names)) != len(names):
        bad.append("area names repeat")
    # 1: indices in range, areas named.
    for u in units:
        if u["area"] not in names:
            bad.append(f"unit {u['id']} in unknown area {u['area']}")
    if len({u["id"] for u in units}) != len(units):
        bad.append("unit ids repeat")
    # 2: numbering by first appearance, path order within a commit; every unit changed.
    seen: list[int] = []
    tots = [0] * len(units)
    first = [-1] * len(units)
    area_of = [u["area"] for u in units]
    code = set(names[:-3])
    for k, c in enumerate(commits):
        ch = c["changes"]
        idx = [x[0] for x in ch]
        carried = c.get("merged", [])
        by_merges = [x[0] for x in carried]
        if any(not 0 <= u < len(units) for u in idx + by_merges):
            bad.append(f"commit {k}: unit index out of range")
            continue
        # 3: each unit once, by path; what merges left only for units the commit leaves alone.
        for name, listed in (("changes", idx), ("merged", by_merges)):
            paths = [_key(units[u]["id"]) for u in listed]
            if len(set(listed)) != len(listed) or paths != sorted(paths):
                bad.append(f"commit {k}: {name} not unique or not in path order")
        if "merged" in c and (not carried or set(idx) & set(by_merges)):
            bad.append(f"commit {k}: merged empty or naming a unit the commit changed")
        new = [u for u in by_merges + idx if first[u] < 0]
        if new != list(range(len(seen), len(seen) + len(new))):
            bad.append(f"commit {k}: new units numbered {new}, expected from {len(seen)}")
        for u in new:
            first[u] = k
            seen.append(u)
        for u, tot in carried:
            if tot == tots[u] or tot < 0:
                bad.append(f"commit {k}: merged sets unit {u} to {tot}, which it already has")
            tots[u] = tot
        # 4
        if (
            c["files"] != len(ch)
            or c["add"] != sum(x[1] for x in ch)
            or c["del"] != sum(x[2] for x in ch)
        ):
            bad.append(f"commit {k}: files/add/del disagree with changes")
        # 5: tot is the length in the commit's tree (`check_state` asks git); a change that
        # follows the shown state adds and deletes at least the difference.
        for u, add, dele, tot in ch:
            if tot < 0:
                bad.append(f"commit {k}: unit {u} tot {tot}")
            tots[u] = tot
        if not 0 <= c["cos"] <= c["add"] + c["del"]:
            bad.append(f"commit {k}: cos {c['cos']} outside 0..add+del")
        # 6
        sums: dict[str, int] = {}
        for u, add, dele, _t in ch:
            cat = "core" if area_of[u] in code else area_of[u]
            sums[cat] = sums.get(cat, 0) + add + dele
        best = max(sums.values(), default=0)
        kind = next(cat for cat, v in sums.items() if v == best) if best > 0 else "tooling"
        if c["kind"] != kind:
            bad.append(f"commit {k}: kind {c['kind']}, expected {kind}")
        cats = {("core" if area_of[u] in code else area_of[u]) for u in idx}
        if c["tc"] != (1 if {"core", "tests"} <= cats else 0):
            bad.append(f"commit {k}: tc {c['tc']}")
        young = sum(d for u, _a, d, _t in ch if 1 <= k - first[u] <= 10)
        if c["young"] != young:
            bad.append(f"commit {k}: young {c['young']}, expected {young}")
        # 7
        if k == 0:
            if c["gap"] is not None:
                bad.append("commit 0: gap not null")
        else:
            t0 = datetime.fromisoformat(commits[k - 1]["t"])
            t1 = datetime.fromisoformat(c["t"])
            if c["gap"] is None or abs(c["gap"] - (t1 - t0).total_seconds() / 60) > 1e-9:
                bad.append(f"commit {k}: gap {c['gap']}")
        if len(c["h"]) != 7:
            bad.append(f"commit {k}: hash {c['h']}")
    if any(f < 0 for f in first):
        bad.append("a unit without changes")
    # 8
    corr = doc["correction"]
    if not (
        len(doc["complexity"]) == len(corr["added_by_commit"]) == len(corr["rewritten_by"]) == n
    ):
        bad.append("complexity/added_by_commit/rewritten_by lengths differ from the commits")
    for i, (added, row) in enumerate(zip(corr["added_by_commit"], corr["rewritten_by"])):
        if added > commits[i]["add"]:
            bad.append(f"commit {i}: added_by_commit above add")
        js = [j for j, _ in row]
        if js != sorted(set(js)) or any(j <= i or cnt < 1 for j, cnt in row):
            bad.append(f"commit {i}: rewritten_by {row}")
        if sum(cnt for _j, cnt in row) > added:
            bad.append(f"commit {i}: charged with more rewritten lines than the {added} it added")
    if corr["lines_added"] != sum(corr["added_by_commit"]):
        bad.append("lines_added is not the sum of added_by_commit")
    if corr["lines_later_rewritten"] != sum(cnt for row in corr["rewritten_by"] for _, cnt in row):
        bad.append("lines_later_rewritten is not the sum of rewritten_by")
    # Complexity change form: only units changed by the commit, and a null only ends a triple.
    if doc["complexity_as_changes"] is not True:
        bad.append("complexity_as_changes is not true")
    state: dict[str, list] = {}
    for k, entry in enumerate(doc["complexity"]):
        changed = {str(x[0]) for x in commits[k]["changes"]}
        for key, triple in entry.items():
            if key not in changed:
                bad.append(f"commit {k}: complexity of unit {key}, which it did not change")
            if triple is None:
                if key not in state:
                    bad.append(f"commit {k}: null for unit {key} without a triple")
                state.pop(key, None)
            else:
                if state.get(key) == triple:
                    bad.append(f"commit {k}: unchanged triple for unit {key}")
                state[key] = triple
    # 10
    sig = doc["signature"]
    if sum(sig["hours"]) != n or sig["n"] != n or doc["validation"]["N"] != n:
        bad.append("hours, n or N disagree with the number of commits")
    if (
        len(sig) != 23
        or len(corr) != 11
        or len(doc["validation"]) != 6
        or len(doc["quality"]) != 20
    ):
        bad.append("a statistics block has the wrong number of keys")
    return bad


def expand(history: dict) -> list[tuple[int, list[str] | None, list[int] | None, dict]]:
    """Each snapshot as (k, text or None, expanded origin or None, snapshot)."""
    out = []
    prev: list[str] | None = None
    for snap in history["snaps"]:
        text: list[str] | None
        if "lines" in snap:
            text = list(snap["lines"])
        elif "edit" in snap:
            if prev is None:
                text = None
            else:
                text = list(prev)
                for start, end, repl in reversed(snap["edit"]):
                    text[start:end] = repl
        else:
            text = None
        origin = [i for i, cnt in snap["origin"] for _ in range(cnt)] if "origin" in snap else None
        out.append((snap["k"], text, origin, snap))
        prev = text
    return out


class GitTexts:
    """File contents at commits, as `git show {commit}:{path}` gives them, from one process."""

    def __init__(self, repo: str):
        self.repo = repo
        self.proc = subprocess.Popen(
            ["git", "-C", repo, "cat-file", "--batch"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
        )

    def text(self, sha: str, path: str) -> list[str] | None:
        assert self.proc.stdin and self.proc.stdout
        self.proc.stdin.write(sha.encode() + b":" + raw_path(path) + b"\n")
        self.proc.stdin.flush()
        header = self.proc.stdout.readline().rstrip(b"\n")
        if header.endswith((b" missing", b" ambiguous")):
            return None
        _sha, kind, size = header.rsplit(b" ", 2)
        data = self.proc.stdout.read(int(size))
        self.proc.stdout.read(1)
        if kind != b"blob" or not data:
            return None
        # Lines without their ends: "\n", or "\r\n".
        lines = data.decode("utf-8", "replace").split("\n")
        last = lines.pop()
        lines = [x[:-1] if x.endswith("\r") else x for x in lines]
        return lines + [last] if last else lines

    def is_file(self, sha: str, path: str) -> bool:
        """Whether the commit holds a regular, non-empty file at the path (not a link)."""
        if self.text(sha, path) is None:
            return False
        entry = subprocess.run(
            ["git", "-C", self.repo, "ls-tree", sha, "--", os.fsdecode(raw_path(path))],
            capture_output=True,
        ).stdout
        return entry.startswith(b"100")

    def close(self) -> None:
        assert self.proc.stdin
        self.proc.stdin.close()
        self.proc.wait()


def check_history(
    doc: dict, u: int, history: dict, git: GitTexts | None = None, shas: list[str] | None = None
) -> list[str]:
    """The code history of unit u: shapes, order, counts, edits and (with a repo) the texts."""
    bad: list[str] = []
    commits = doc["commits"]
    unit = doc["units"][u]
    changes = [(k, x) for k, c in enumerate(commits) for x in c["changes"] if x[0] == u]
    if history["path"] != unit["id"]:
        bad.append(f"unit {u}: path {history['path']}")
    if [s["k"] for s in history["snaps"]] != [k for k, _ in changes]:
        return bad + [f"unit {u}: snapshots do not follow the unit's changes"]
    triples: dict[str, list] = {}
    prev_had_text = False
    for (k, text, origin, snap), (_k, change) in zip(expand(history), changes):
        for key, triple in doc["complexity"][k].items():
            if triple is None:
                triples.pop(key, None)
            else:
                triples[key] = triple
        shape = {x for x in ("lines", "edit", "gone", "skipped") if x in snap}
        if len(shape) != 1:
            bad.append(f"unit {u} k {k}: shape {shape}")
            continue
        if "edit" in snap and not prev_had_text:
            bad.append(f"unit {u} k {k}: an edit without a previous text")
        if "lines" in snap and prev_had_text:
            bad.append(f"unit {u} k {k}: a full text where an edit belongs")
        prev_had_text = text is not None
        if text is None:
            if "gone" in snap and git and shas and git.is_file(shas[k], unit["id"]):
                bad.append(f"unit {u} k {k}: gone but git has text")
            if str(u) in triples and ("gone" in snap or "skipped" in snap):
                bad.append(f"unit {u} k {k}: a triple stays for a unit without text")
            continue
        if "edit" in snap:
            starts = [e[0] for e in snap["edit"]]
            if (
                any(s > e for s, e, _r in snap["edit"])
                or any(a[1] > b[0] for a, b in zip(snap["edit"], snap["edit"][1:]))
                or starts != sorted(starts)
            ):
                bad.append(f"unit {u} k {k}: edit entries out of order or overlapping")
        if origin is None or len(origin) != len(text) or any(o > k or o < 0 for o in origin):
            bad.append(f"unit {u} k {k}: origin does not cover the text")
        if any(cnt < 1 for _i, cnt in snap["origin"]) or any(
            a[0] == b[0] for a, b in zip(snap["origin"], snap["origin"][1:])
        ):
            bad.append(f"unit {u} k {k}: origin runs not minimal")
        added, removed = snap["added"], snap["removed"]
        if (
            len(added) != change[1]
            or added != sorted(set(added))
            or any(not 1 <= a <= len(text) for a in added)
        ):
            bad.append(f"unit {u} k {k}: added {len(added)} lines, change says {change[1]}")
        afters = [r["after"] for r in removed]
        if (
            sum(len(r["lines"]) for r in removed) != change[2]
            or afters != sorted(set(afters))
            or any(not 0 <= a <= len(text) for a in afters)
        ):
            bad.append(f"unit {u} k {k}: removed lines disagree with del {change[2]}")
        fns = snap["fns"]
        if [f[2] for f in fns] != sorted(f[2] for f in fns):
            bad.append(f"unit {u} k {k}: functions not ordered by last line")
        triple = triples.get(str(u))
        if triple is not None:
            ccs = [f[3] for f in fns]
            mean = round_half_up(sum(ccs) / len(ccs), 1) if ccs else 0
            expect = [max(ccs, default=0), mean, len([f for f in fns if f[2] - f[1] + 1 > 50])]
            if triple != expect:
                bad.append(f"unit {u} k {k}: triple {triple} disagrees with functions")
        elif fns:
            bad.append(f"unit {u} k {k}: functions but no triple")
        if git and shas:
            actual = git.text(shas[k], unit["id"])
            if actual != text:
                bad.append(f"unit {u} k {k}: text differs from git show")
    return bad


def window_end(repo: str, shas: list[str]) -> str:
    """The commit whose tree a window ends at: HEAD for the whole history, else its last commit."""
    every = subprocess.run(
        ["git", "-C", repo, "rev-list", "--count", "--no-merges", "HEAD"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return "HEAD" if int(every) == len(shas) else shas[-1]


def end_state(doc: dict) -> list[int]:
    """Each unit's lines after the last commit, as a reader applying every commit sees them."""
    tots = [0] * len(doc["units"])
    for c in doc["commits"]:
        for u, tot in c.get("merged", []):
            tots[u] = tot
        for u, _a, _d, tot in c["changes"]:
            tots[u] = tot
    return tots


def check_state(doc: dict, git: GitTexts, shas: list[str], end: str) -> list[str]:
    """Every change's tot is the unit's length in its commit's tree (the last commit's: in the
    end tree), and at the end every unit's length and aliveness are those of the end tree."""
    bad: list[str] = []
    ids = [u["id"] for u in doc["units"]]
    last = len(doc["commits"]) - 1
    for k, c in enumerate(doc["commits"]):
        for u, _a, _d, tot in c["changes"]:
            # The last commit shows the end tree, which merges after it may have changed.
            actual = len(git.text(end if k == last else shas[k], ids[u]) or [])
            if tot != actual:
                bad.append(f"commit {k}: unit {ids[u]} tot {tot}, {actual} lines in its tree")
    for u, tot in enumerate(end_state(doc)):
        actual = len(git.text(end, ids[u]) or [])
        if tot != actual:
            bad.append(f"end: unit {ids[u]} has {tot} lines, the end tree {actual}")
    return bad


def check_written(
    out_dir: Path, repo: str | None = None, shas: list[str] | None = None
) -> list[str]:
    """Everything the engine wrote into a folder: measurement.json and code/{unit}.json, and
    with the repository, the shown state against its trees."""
    doc = json.loads((out_dir / "measurement.json").read_text(encoding="utf-8"))
    bad = check_document(doc)
    git = GitTexts(repo) if repo else None
    try:
        for u in range(len(doc["units"])):
            history = json.loads((out_dir / "code" / f"{u}.json").read_text(encoding="utf-8"))
            bad += check_history(doc, u, history, git, shas)
        if git and repo and shas:
            bad += check_state(doc, git, shas, window_end(repo, shas))
    finally:
        if git:
            git.close()
    return bad


def _squeeze(text: str) -> str:
    return "".join(text.split())


def _log_blocks(log: bytes) -> list[tuple[bytes, list[bytes]]]:
    """A `git log --format=%x00…` output as (header, patch lines) per commit. A header is a
    line that begins with NUL: no patch line does, though a file's text may hold one."""
    blocks: list[tuple[bytes, list[bytes]]] = []
    for line in log.split(b"\n"):
        if line.startswith(b"\x00"):
            blocks.append((line[1:], []))
        elif blocks:
            blocks[-1][1].append(line)
    return blocks


def check_origins(
    out_dir: Path, repo: str, shas: list[str], tally: dict[str, int] | None = None
) -> list[str]:
    """Without asking blame: every line's origin is the snapshot's commit or one of its
    ancestors, and that commit's diff adds the line's text (white space aside) somewhere, or
    the line is one a merge wrote itself. `tally` counts the "lines" looked at and those
    "by_merges" let pass as written by a merge."""
    tally = {} if tally is None else tally
    doc = json.loads((out_dir / "measurement.json").read_text(encoding="utf-8"))
    index = {sha: i for i, sha in enumerate(shas)}
    order = subprocess.run(
        ["git", "-C", repo, "rev-list", "--reverse", "--topo-order", "--parents", "HEAD"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.splitlines()
    # Each commit's ancestors and itself, as a bit set over the window's indices.
    below: dict[str, int] = {}
    for line in order:
        sha, *parents = line.split()
        bits = 1 << index[sha] if sha in index else 0
        for p in parents:
            bits |= below.get(p, 0)
        below[sha] = bits
    log = subprocess.run(
        [
            "git",
            "-C",
            repo,
            "log",
            "--no-walk=unsorted",
            "--stdin",
            "-p",
            "--no-renames",
            "--format=%x00%H",
            "--no-color",
        ],
        input="\n".join(shas).encode(),
        capture_output=True,
        check=True,
    ).stdout
    added: dict[int, set[str]] = {}
    for head, lines in _log_blocks(log):
        added[index[head.decode().strip()]] = {
            _squeeze(x[1:].decode("utf-8", "replace"))
            for x in lines
            if x.startswith(b"+") and not x.startswith(b"+++ ")
        }
    # A line a merge wrote itself (a conflict resolved by hand) has no commit of the window
    # that added it; it keeps the latest commit that changed the file before the merge.
    merges = subprocess.run(
        [
            "git",
            "-C",
            repo,
            "log",
            "--merges",
            "-c",
            "-p",
            "--no-renames",
            "--format=%x00%P",
            "--no-color",
            "HEAD",
        ],
        capture_output=True,
        check=True,
    ).stdout
    by_merges: set[str] = set()
    for head, lines in _log_blocks(merges):
        mark = b"+" * len(head.split())
        by_merges |= {
            _squeeze(x[len(mark) :].decode("utf-8", "replace"))
            for x in lines
            if x.startswith(mark) and not x.startswith(b"+++ ")
        }
    bad: list[str] = []
    for u in range(len(doc["units"])):
        history = json.loads((out_dir / "code" / f"{u}.json").read_text(encoding="utf-8"))
        for k, text, origin, _snap in expand(history):
            if text is None or origin is None:
                continue
            tally["lines"] = tally.get("lines", 0) + len(text)
            for n, (line, o) in enumerate(zip(text, origin)):
                if not below[shas[k]] >> o & 1:
                    bad.append(f"unit {u} k {k} line {n + 1}: origin {o} is no ancestor")
                elif _squeeze(line) not in added.get(o, set()):
                    if _squeeze(line) in by_merges:
                        tally["by_merges"] = tally.get("by_merges", 0) + 1
                    else:
                        bad.append(f"unit {u} k {k} line {n + 1}: origin {o} never added {line!r}")
    return bad


def git_line_counts(repo: str, end: str) -> list[tuple[int, int]]:
    """Per non-merge commit from HEAD, in the engine's order: lines added and deleted in the
    files git's own `--numstat` counts that are units (programs without an extension by the
    `#!` line of their version in the end tree)."""
    log = subprocess.run(
        [
            "git",
            "-C",
            repo,
            "-c",
            "core.quotePath=false",
            "log",
            "--reverse",
            "--topo-order",
            "--no-merges",
            "--no-renames",
            "--numstat",
            "--format=%x00%h",
            "-n",
            str(10**9),
        ],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    tree = subprocess.run(
        ["git", "-C", repo, "ls-tree", "-r", "-z", end], capture_output=True, check=True
    ).stdout
    files = [
        (e.split(b"\t")[0].split()[2].decode(), e.split(b"\t", 1)[1].decode())
        for e in tree.split(b"\0")
        if e
    ]
    scripts = script_languages(
        files,
        lambda sha: subprocess.run(
            ["git", "-C", repo, "cat-file", "blob", sha], capture_output=True
        ).stdout,
    )
    counts = []
    for block in log.split("\x00")[1:]:
        add = dele = 0
        for line in block.splitlines()[1:]:
            parts = line.split("\t")
            if (
                len(parts) == 3
                and parts[0] != "-"
                and is_unit(parts[2], lambda p: language_of(p) or scripts.get(p))
            ):
                add, dele = add + int(parts[0]), dele + int(parts[1])
        counts.append((add, dele))
    return counts

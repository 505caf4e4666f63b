"""Line origins on small histories with branches, merges and moves: each line keeps the
commit that wrote it, never one outside its own history."""

from __future__ import annotations

import gc
import random
import subprocess
from pathlib import Path

from gitrepo import Repo, history, load, run_engine
from invariants import check_origins, check_written, expand
from tessaly_engine import gitio
from tessaly_engine.areas import CODE
from tessaly_engine.collector import collector_paused
from tessaly_engine.history import read_commits
from tessaly_engine.tracking import Tracker, runs, splice_runs


def _measure(repo: Repo, out: Path) -> dict:
    out.mkdir(parents=True, exist_ok=True)
    proc = run_engine(repo.path, out)
    assert proc.returncode == 0, proc.stderr
    assert check_written(out, str(repo.path), repo.window()) == []
    assert check_origins(out, str(repo.path), repo.window()) == []
    return load(out)


def _final(doc: dict, out: Path, path: str, at: str | None = None) -> dict[str, str]:
    """Each line of the unit's text after commit `at` (by subject; default its last change)
    with the subject of its origin commit."""
    unit = next(i for i, u in enumerate(doc["units"]) if u["id"] == path)
    snaps = expand(history(out, unit))
    _k, text, origin, _snap = next(
        s for s in reversed(snaps) if at is None or doc["commits"][s[0]]["s"] == at
    )
    return {line: doc["commits"][o]["s"] for line, o in zip(text, origin)}


def test_a_merge_of_a_merge_keeps_the_branch_origins(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.git("checkout", "-q", "-b", "master")
    repo.write("f.py", "a = 1\nb = 2\n")
    repo.commit("base")
    repo.git("checkout", "-q", "-b", "feature")
    repo.write("f.py", "a = 1\nfeat = 10\nb = 2\n")
    repo.commit("F1")
    repo.git("checkout", "-q", "master")
    repo.write("f.py", "a = 1\nb = 2\nm1 = 3\n")
    repo.commit("M1")
    repo.git("checkout", "-q", "feature")
    repo.git("merge", "-q", "--no-edit", "master")
    repo.git("checkout", "-q", "master")
    repo.write("f.py", "a = 1\nb = 2\nm1 = 3\nm2 = 4\n")
    repo.commit("M2")
    repo.git("checkout", "-q", "feature")
    repo.git("merge", "-q", "--no-edit", "master")
    repo.write("f.py", (repo.path / "f.py").read_text() + "f2 = 5\n")
    repo.commit("F2")
    out = tmp_path / "out"
    doc = _measure(repo, out)
    assert _final(doc, out, "f.py") == {
        "a = 1": "base",
        "feat = 10": "F1",
        "b = 2": "base",
        "m1 = 3": "M1",
        "m2 = 4": "M2",
        "f2 = 5": "F2",
    }


def test_a_branch_off_an_old_version_keeps_its_origins(tmp_path):
    """The side branch starts from a version that forty later main-line versions replaced."""
    repo = Repo(tmp_path / "repo")
    repo.write("src/lib.rs", "".join(f"let v{i} = {i};\n" for i in range(5)))
    repo.commit("base")
    repo.git("checkout", "-q", "-b", "side")
    repo.git("checkout", "-q", "main")
    repo.write("src/lib.rs", "let fresh = 0;\n")
    repo.commit("main rewrite")
    for i in range(40):
        repo.write("src/lib.rs", (repo.path / "src/lib.rs").read_text() + f"let m{i} = {i};\n")
        repo.commit(f"main {i}")
    repo.git("checkout", "-q", "side")
    repo.write("src/lib.rs", "".join(f"let v{i} = {i};\n" for i in range(5)) + "let side = 1;\n")
    repo.commit("side")
    repo.git("checkout", "-q", "main")
    repo.git("merge", "-q", "--no-edit", "-s", "ours", "side")
    out = tmp_path / "out"
    doc = _measure(repo, out)
    final = _final(doc, out, "src/lib.rs", at="side")
    assert [c["s"] for c in doc["commits"]].index("side") == 42
    assert final == {**{f"let v{i} = {i};": "base" for i in range(5)}, "let side = 1;": "side"}


def test_a_moved_line_takes_the_equal_line_that_moved_with_its_neighbours(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write("a.py", "def alpha():\n    value = compute()\n    return value\n")
    repo.commit("C0")
    repo.write(
        "a.py",
        (repo.path / "a.py").read_text()
        + "\ndef beta():\n    value = compute()\n    return value * 2\n",
    )
    repo.commit("C1")
    repo.write("a.py", "def alpha():\n    value = compute_v2()\n    return value\n")
    repo.write("b.py", "def beta():\n    value = compute()\n    return value * 2\n")
    repo.commit("C2")
    out = tmp_path / "out"
    doc = _measure(repo, out)
    assert list(_final(doc, out, "b.py").values()) == ["C1", "C1", "C1"]
    # C0's own line was the one rewritten.
    assert doc["correction"]["rewritten_by"][0] == [[2, 1]]


def test_following_lines_leaves_no_cycle_for_the_collector(tmp_path):
    """The diff pass runs with the cycle collector paused: what each commit leaves behind
    must be freed as soon as nothing refers to it."""
    repo = Repo(tmp_path / "repo")
    alpha = "def alpha():\n    value = compute()\n    return value\n"
    beta = "def beta():\n    return 2\n"
    repo.write("a.py", alpha + "\n" + beta)
    repo.write("b.py", "def gamma():\n    return 3\n")
    repo.commit("C0")
    repo.write("a.py", beta + "\n" + alpha)  # alpha moves within its file
    repo.write("b.py", "def gamma():\n    return 3\n" + beta)  # and beta to another
    repo.commit("C1")
    repository = repo.opened(tmp_path / "work")
    plan = repo.plan()
    blobs = gitio.BlobReader(repository)
    try:
        records = list(read_commits(repository, plan))
        tracker = Tracker(blobs, lambda _path: CODE, True, plan, plan[-1][0])
        gc.collect()
        with collector_paused():
            changes = [tracker.commit(k, record) for k, record in enumerate(records)]
            found = gc.collect()
    finally:
        blobs.close()
    assert [c.path for c in changes[1]] == ["a.py", "b.py"]
    assert found == 0


def test_no_commit_is_charged_more_rewritten_lines_than_it_added(tmp_path):
    """Lines first written in the docs and then moved into code keep their docs commit, which
    added no code; rewriting them later charges it nothing."""
    repo = Repo(tmp_path / "repo")
    steps = "".join(f"let step{i} = compute({i});\n" for i in range(3))
    repo.write("docs/guide.md", "# Guide\n\n" + steps)
    repo.commit("docs")
    repo.write("docs/guide.md", "# Guide\n")
    repo.write("src/main.rs", "fn main() {}\n" + steps)
    repo.commit("move into code")
    repo.write("src/main.rs", "fn main() {}\n" + steps.replace("compute", "measure"))
    repo.commit("rewrite")
    out = tmp_path / "out"
    doc = _measure(repo, out)
    corr = doc["correction"]
    assert corr["added_by_commit"] == [0, 1, 3]
    assert corr["rewritten_by"] == [[], [], []]


def test_spliced_origin_runs_equal_the_runs_of_the_whole_text():
    rng = random.Random(18)
    for _ in range(300):
        old = [rng.choice([0, 0, 1, 2]) for _ in range(rng.randint(0, 40))]
        blocks, new, pos = [], [], 0
        while pos <= len(old) and rng.random() < 0.7:
            start = rng.randint(pos, len(old))
            end = rng.randint(start, min(len(old), start + 4))
            new.extend(old[pos:start])
            blocks.append((start, end, len(new), len(new) + (added := rng.randint(0, 3))))
            new.extend(rng.choice([1, 2, 3]) for _ in range(added))
            pos = end
            if start == len(old):
                break
        new.extend(old[pos:])
        assert splice_runs(runs(old), blocks, new) == runs(new)


def test_origins_of_a_tangled_history_of_branches_merges_and_hand_resolved_conflicts(tmp_path):
    """Five branches merged into each other at random, conflicts resolved by hand (with a
    line of the merge's own), edits, re-indents and lines moved between files."""
    rng = random.Random(17)
    repo = Repo(tmp_path / "repo")
    paths = [f"src/f{i}.py" for i in range(4)]
    words = ["alpha", "beta", "gamma", "delta"]
    for i, path in enumerate(paths):
        repo.write(
            path, "".join(f"x{i}_{j} = {rng.choice(words)}\n" for j in range(rng.randint(3, 12)))
        )
    repo.commit("root")
    branches = ["main"]
    for step in range(60):
        branch = rng.choice(branches)
        repo.git("checkout", "-q", branch)
        roll = rng.random()
        if roll < 0.15 and len(branches) < 5:
            branches.append(f"b{step}")
            repo.git("checkout", "-q", "-b", branches[-1])
        elif roll < 0.35 and len(branches) > 1:
            _merge(repo, rng.choice([b for b in branches if b != branch]), step)
        else:
            _edit(repo, paths, rng, step)
            repo.commit(f"c{step} on {branch}")
    repo.git("checkout", "-q", "main")
    for branch in branches[1:]:
        repo.git("merge", "-q", "--no-edit", "-X", "theirs", branch)
    _measure(repo, tmp_path / "out")


def _merge(repo: Repo, other: str, step: int) -> None:
    try:
        repo.git("merge", "-q", "--no-edit", other)
    except subprocess.CalledProcessError:
        for path in repo.path.glob("src/*.py"):
            text = path.read_text()
            if "<<<<<<<" in text:
                kept = [
                    x
                    for x in text.splitlines()
                    if not x.startswith(("<<<<<<<", "=======", ">>>>>>>"))
                ]
                path.write_text("\n".join(kept + [f"resolved_{step} = 1"]) + "\n")
        repo.git("add", "-A")
        repo.git("commit", "-q", "--no-edit")


def _edit(repo: Repo, paths: list[str], rng: random.Random, step: int) -> None:
    texts = {p: (repo.path / p).read_text().splitlines() for p in paths}
    for _ in range(rng.randint(1, 3)):
        lines = texts[rng.choice(paths)]
        roll = rng.random()
        if roll < 0.4 or not lines:
            lines.insert(
                rng.randint(0, len(lines)),
                f"v{step}_{rng.randint(0, 99)} = {rng.choice(['a', 'b'])}",
            )
        elif roll < 0.6:
            del lines[rng.randrange(len(lines))]
        elif roll < 0.8:
            i = rng.randrange(len(lines))
            lines[i] = "    " + lines[i].strip()
        else:
            texts[rng.choice(paths)].insert(0, lines.pop(rng.randrange(len(lines))))
    for path, lines in texts.items():
        repo.write(path, "".join(x + "\n" for x in lines))


def test_an_edit_merged_into_a_file_the_other_branch_moved_keeps_its_commit(tmp_path):
    repo = Repo(tmp_path / "repo")
    body = "".join(f"def f{i}(x):\n    return x + {i}\n\n" for i in range(6))
    repo.write("pkg/mod.py", '"""Old wording."""\n' + body)
    repo.commit("base")
    repo.git("checkout", "-q", "-b", "reword")
    repo.write("pkg/mod.py", '"""New wording of the module."""\n' + body)
    repo.commit("reword the docstring")
    repo.git("checkout", "-q", "main")
    repo.git("mv", "pkg", "src")
    repo.commit("move pkg into src")
    repo.git("merge", "-q", "--no-edit", "reword")
    assert (repo.path / "src/mod.py").read_text().startswith('"""New wording')
    repo.write("src/mod.py", (repo.path / "src/mod.py").read_text() + "TAIL = 1\n")
    repo.commit("after the merge")
    out = tmp_path / "out"
    doc = _measure(repo, out)
    origins = _final(doc, out, "src/mod.py")
    assert origins['"""New wording of the module."""'] == "reword the docstring"
    assert origins["def f3(x):"] == "base" and origins["TAIL = 1"] == "after the merge"

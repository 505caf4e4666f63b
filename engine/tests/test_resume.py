"""Measuring again from a kept measurement's state: the same files as a whole run, or a whole
run that says in one line why the state could not be used."""

from __future__ import annotations

import gzip
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from gitrepo import ROOT, Repo, run_engine

SHARED = Path(os.environ.get("TESSALY_SHARED") or ROOT.parent / "shared")
STATE = "resume-state.json.gz"

# (bundle, first window, commits added): small windows, the test-repos' ones across merges.
CASES = [
    ("corpus/fd", 12, 9),
    ("corpus/ripgrep", 14, 6),
    ("corpus/delta", 10, 5),
    ("corpus/tokei", 11, 7),
    ("corpus/fcoreutils", 9, 6),
    ("corpus/same-file", 20, 0),
    ("test-repos/click", 30, 20),
    ("test-repos/cobra", 40, 12),
    ("test-repos/rack", 12, 8),
    ("test-repos/ky", 10, 6),
    ("test-repos/zlib", 10, 0),
]


def written(out: Path) -> dict[str, bytes]:
    """Every file a run wrote, by its path under `out` (the state unpacked)."""
    files = {}
    for path in sorted(out.rglob("*")):
        if path.is_file():
            data = path.read_bytes()
            files[str(path.relative_to(out))] = (
                gzip.decompress(data) if path.name == STATE else data
            )
    return files


def measure(target: Path, out: Path, *extra: str) -> list[str]:
    out.mkdir(parents=True, exist_ok=True)
    proc = run_engine(target, out, "--keep-state", *extra)
    assert proc.returncode == 0, proc.stderr
    return [line for line in proc.stdout.splitlines() if line.startswith("[resume]")]


def resumed_equals_whole(
    repo: Path, tmp: Path, n: int, k: int, before: Path | None = None, whole: Path | None = None
) -> list[str]:
    """Measures the first n commits (or takes `before`), goes on to n + k, and checks every
    written file against a whole run of n + k (or `whole`); returns what the resumed run said."""
    if before is None:
        before = tmp / "before"
        measure(repo, before, "--max-commits", str(n))
    said = measure(repo, tmp / "resumed", "--max-commits", str(n + k), "--resume", str(before))
    if whole is None:
        whole = tmp / "whole"
        measure(repo, whole, "--max-commits", str(n + k))
    resumed, expected = written(tmp / "resumed"), written(whole)
    assert resumed.keys() == expected.keys()
    for name in expected:
        assert resumed[name] == expected[name], name
    return said


@pytest.mark.parametrize("bundle,n,k", CASES, ids=[c[0] for c in CASES])
def test_a_resumed_run_writes_what_a_whole_run_writes(tmp_path, bundle, n, k):
    source = SHARED / f"{bundle}.bundle"
    if not source.is_file():
        pytest.skip(f"no {source} (set TESSALY_SHARED)")
    repo = tmp_path / "repo"
    subprocess.run(["git", "clone", "-q", str(source), str(repo)], check=True)
    said = resumed_equals_whole(repo, tmp_path, n, k)
    assert said == [f"[resume] {n} commits kept, the rest read anew"]


def small_history(path: Path, commits: int) -> Repo:
    repo = Repo(path)
    for i in range(commits):
        repo.write(
            "src/lib.py", "".join(f"def f{j}(x):\n    return x + {j}\n" for j in range(i + 2))
        )
        repo.write(f"docs/note{i % 3}.md", f"# note {i}\n")
        repo.commit(f"change {i}")
    return repo


def test_a_rewritten_history_is_measured_from_scratch(tmp_path):
    repo = small_history(tmp_path / "repo", 8)
    before = tmp_path / "before"
    measure(repo.path, before)
    # The last two commits replaced by others: the kept end is no longer in the history.
    repo.git("reset", "-q", "--hard", "HEAD~2")
    repo.write("src/lib.py", "def g():\n    return 1\n")
    repo.commit("another ending")
    said = resumed_equals_whole(repo.path, tmp_path, 7, 0, before)
    assert said == [
        "[resume] measuring from scratch: the history was rewritten since the last measurement"
    ]


def test_commits_on_a_branch_from_an_older_commit_are_measured_from_scratch(tmp_path):
    repo = small_history(tmp_path / "repo", 6)
    before = tmp_path / "before"
    measure(repo.path, before)
    repo.git("checkout", "-q", "-b", "side", "HEAD~3")
    repo.write("src/side.py", "def side():\n    return 2\n")
    repo.commit("side work")
    repo.git("checkout", "-q", "main")
    repo.git("merge", "-q", "--no-edit", "side")
    repo.write("src/lib.py", "def after():\n    return 3\n")
    repo.commit("after the merge")
    said = resumed_equals_whole(repo.path, tmp_path, 6, 2, before)
    assert len(said) == 1 and said[0].startswith("[resume] measuring from scratch: ")


def damage(before: Path, how: str) -> None:
    state = before / STATE
    if how == "missing":
        state.unlink()
    elif how == "not gzip":
        state.write_bytes(b"not a state at all")
    elif how == "cut short":
        state.write_bytes(state.read_bytes()[:-40])
    elif how == "not an object":
        state.write_bytes(gzip.compress(b"[1, 2, 3]"))
    elif how == "another format":
        data = json.loads(gzip.decompress(state.read_bytes()))
        state.write_bytes(gzip.compress(json.dumps({**data, "format": 999}).encode()))
    elif how == "another engine":
        data = json.loads(gzip.decompress(state.read_bytes()))
        state.write_bytes(gzip.compress(json.dumps({**data, "engine": "0" * 64}).encode()))
    elif how == "a wrong origin count":
        data = json.loads(gzip.decompress(state.read_bytes()))
        tree = next(iter(data["heads"].values()))
        entry = next(v for v in tree.values() if v[2])
        entry[2][1] += 5
        state.write_bytes(gzip.compress(json.dumps(data).encode()))
    elif how == "a changed code history":
        first = before / "code" / "0.json"
        first.write_text(first.read_text().replace('"k":0', '"k":1', 1))


DAMAGE = {
    "missing": "holds no saved state",
    "not gzip": "the saved state is damaged",
    "cut short": "the saved state is damaged",
    "not an object": "the saved state is of another format",
    "another format": "the saved state is of another format",
    "another engine": "the saved state was written by another version of the engine",
    "a wrong origin count": "the saved state is damaged",
    "a changed code history": "the kept code histories are not the ones the state was saved with",
}


@pytest.fixture(scope="module")
def six_commits(tmp_path_factory):
    """A small history, a kept measurement of its first four commits and a whole run of six."""
    base = tmp_path_factory.mktemp("six")
    repo = small_history(base / "repo", 6)
    measure(repo.path, base / "before", "--max-commits", "4")
    measure(repo.path, base / "whole", "--max-commits", "6")
    return repo, base


@pytest.mark.parametrize("how", DAMAGE)
def test_a_damaged_or_foreign_state_falls_back_with_its_line(tmp_path, six_commits, how):
    repo, base = six_commits
    before = tmp_path / "before"
    shutil.copytree(base / "before", before)
    damage(before, how)
    said = resumed_equals_whole(repo.path, tmp_path, 4, 2, before, base / "whole")
    assert len(said) == 1
    assert said[0].startswith("[resume] measuring from scratch: ")
    assert DAMAGE[how] in said[0]

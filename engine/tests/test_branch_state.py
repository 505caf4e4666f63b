"""The state a reader builds from the document on branchy histories: after each commit the
units it changed have their length in its tree, and at the end every unit is as the end tree
holds it, whatever the merges in between did."""

from __future__ import annotations

from pathlib import Path

from gitrepo import Repo, load, run_engine
from invariants import check_written, end_state


def _measure(repo: Repo, out: Path) -> dict:
    out.mkdir(parents=True, exist_ok=True)
    proc = run_engine(repo.path, out)
    assert proc.returncode == 0, proc.stderr
    assert check_written(out, str(repo.path), repo.window()) == []
    return load(out)


def _lines(n: int, tag: str = "x") -> str:
    return "".join(f"{tag}{i} = {i}\n" for i in range(n))


def _state(doc: dict) -> dict[str, int]:
    return {u["id"]: tot for u, tot in zip(doc["units"], end_state(doc))}


def test_a_file_only_a_merge_deletes_ends_at_the_next_commit(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write("keep.py", _lines(3))
    repo.commit("base")
    repo.git("checkout", "-q", "-b", "side")
    repo.write("side.py", _lines(2))
    repo.commit("side work")
    repo.git("checkout", "-q", "main")
    repo.write("old.py", _lines(4))
    repo.commit("add old")
    # The side branch takes main in but keeps its own tree: old.py ends in the merge alone.
    repo.git("checkout", "-q", "side")
    repo.git("merge", "-q", "--no-edit", "-s", "ours", "main")
    repo.write("keep.py", _lines(5))
    repo.commit("after the merge")
    doc = _measure(repo, tmp_path / "out")
    last = doc["commits"][-1]
    old = next(u for u, unit in enumerate(doc["units"]) if unit["id"] == "old.py")
    assert last["merged"] == [[old, 0]]
    assert (last["files"], last["add"], last["del"]) == (1, 2, 0)
    assert _state(doc) == {"keep.py": 5, "side.py": 2, "old.py": 0}


def test_a_merge_that_keeps_one_side_leaves_the_length_of_its_tree(tmp_path):
    """A running count would add both branches' edits of f.py; the merge kept one side."""
    base = _lines(10).splitlines(keepends=True)
    repo = Repo(tmp_path / "repo")
    repo.write("f.py", "".join(base))
    repo.commit("base")
    repo.git("checkout", "-q", "-b", "a")
    repo.write("f.py", _lines(5, "a") + "".join(base[7:]))
    repo.commit("rewrite the top")
    repo.git("checkout", "-q", "main")
    repo.write("f.py", "".join(base[3:]))
    repo.commit("drop three lines")
    repo.git("merge", "-q", "--no-edit", "-X", "theirs", "a")
    repo.write("f.py", (repo.path / "f.py").read_text() + "tail = 1\n")
    repo.commit("one more line")
    doc = _measure(repo, tmp_path / "out")
    tots = {c["s"]: c["changes"][0][3] for c in doc["commits"]}
    assert tots == {"base": 10, "rewrite the top": 8, "drop three lines": 7, "one more line": 9}
    assert _state(doc) == {"f.py": 9}


def test_a_whole_history_ending_in_a_merge_ends_at_its_tree(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write("f.py", _lines(6))
    repo.write("g.py", _lines(2))
    repo.commit("base")
    repo.git("checkout", "-q", "-b", "side")
    repo.write("f.py", _lines(6) + "side = 1\n")
    repo.remove("g.py")
    repo.commit("side")
    repo.git("checkout", "-q", "main")
    repo.write("f.py", _lines(3))
    repo.commit("main")
    repo.git("merge", "-q", "--no-edit", "-X", "ours", "side")
    doc = _measure(repo, tmp_path / "out")
    assert _state(doc) == {
        "f.py": len((repo.path / "f.py").read_text().splitlines()),
        "g.py": 0,
    }

"""Files over the size limit: counted from the diff without holding their lines, and
progress that keeps coming while one long piece of work runs."""

from __future__ import annotations

import io
import time

from gitrepo import Repo, history, load, run_engine
from invariants import GitTexts, check_document, check_history
from tessaly_engine import history as diffs
from tessaly_engine import progress
from tessaly_engine.history import MAX_LINES

BIG = 40_000  # lines, over the line limit


def _rows(n: int, word: str) -> str:
    return "".join(f'{{"id": {i}, "name": "{word}{i}"}},\n' for i in range(n))


def test_a_large_file_is_counted_and_skipped_then_followed_again(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write("data.json", _rows(BIG, "item"))
    repo.write("a.py", "x = 1\n")
    repo.commit("Big")  # 0
    repo.write("data.json", _rows(BIG, "thing"))
    repo.commit("Rewrite it all")  # 1
    repo.write("data.json", _rows(10, "thing"))
    repo.commit("Shrink")  # 2
    repo.remove("data.json")
    repo.commit("Drop")  # 3
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(repo.path, out)
    assert proc.returncode == 0, proc.stderr
    doc = load(out)
    unit = [u["id"] for u in doc["units"]].index("data.json")
    changes = [next(c for c in commit["changes"] if c[0] == unit)[1:3] for commit in doc["commits"]]
    assert changes == [[BIG, 0], [BIG, BIG], [0, BIG - 10], [0, 10]]
    snaps = history(out, unit)["snaps"]
    assert [("skipped" in s, "gone" in s, len(s.get("lines", []))) for s in snaps] == [
        (True, False, 0),
        (True, False, 0),
        (False, False, 10),
        (False, True, 0),
    ]
    assert sum(len(r["lines"]) for r in snaps[2]["removed"]) == BIG - 10  # what the shrink took out
    assert check_document(doc) == []
    texts = GitTexts(str(repo.path))
    try:
        assert check_history(doc, unit, history(out, unit), texts, repo.window()) == []
    finally:
        texts.close()


def _patch(old: int, new: int) -> list[bytes]:
    """A patch block replacing `old` lines by `new` others, after its "diff --git" line."""
    return [
        b"index 1111111..2222222 100644\n",
        b"--- a/d.json\n",
        b"+++ b/d.json\n",
        f"@@ -1,{old} +1,{new} @@\n".encode(),
        *(f"-old {i}\n".encode() for i in range(old)),
        *(f"+new {i}\n".encode() for i in range(new)),
    ]


def test_a_patch_over_the_limit_keeps_counts_but_no_lines():
    asked = []

    def new_too_large(answer: bool):
        return lambda: asked.append(answer) or answer

    for old, new, too_large, kept in [
        (BIG, BIG, True, False),  # a rewrite over the limit: nothing needs its lines
        (BIG, 10, False, True),  # shrunk within the limit: the deleted lines are listed
        (10, BIG, False, False),  # grown over it: the new side alone shows it
        (10, 10, False, True),
    ]:
        asked.clear()
        following, block = diffs._read_block(
            iter(_patch(old, new) + [b"diff --git a/x b/x\n"]), new_too_large(too_large)
        )
        assert following == b"diff --git a/x b/x\n"
        assert (block.add, block.dele, len(block.hunks)) == (new, old, 1)
        assert block.over_limit is not kept
        assert len(block.hunks[0].lines) == (old + new if kept else 0)
        assert len(asked) == (1 if old > MAX_LINES else 0)


def test_a_step_that_takes_long_still_says_where_it_is(monkeypatch):
    monkeypatch.setattr(progress, "_QUIET", 0.05)
    out = io.StringIO()
    shown = progress.Progress(5, out)
    try:
        step = shown.step("commits", 1)
        time.sleep(0.5)
        step.finish()
    finally:
        shown.stop()
    lines = out.getvalue().splitlines()
    assert lines[0] == lines[1] == "[1/5] commits 0/1" and lines[-1] == "[1/5] commits 1/1"

"""Histories with what old and imported repositories hold: dates no clock can show, and
names that are not UTF-8."""

from __future__ import annotations

import os
import subprocess
from datetime import datetime

from gitrepo import Repo, history, load, run_engine
from invariants import GitTexts, check_document, check_history, raw_path
from schemas import validate_document, validate_history


def _raw_commit(repo: Repo, parent: str | None, author_date: str, subject: str) -> str:
    """A commit object written as is, with an author date git itself would not write."""
    tree = repo.git("write-tree").strip()
    lines = [f"tree {tree}"] + ([f"parent {parent}"] if parent else [])
    lines += [
        f"author A <a@example.invalid> {author_date}".rstrip(),
        "committer A <a@example.invalid> 1500000000 +0000",
    ]
    text = "\n".join(lines) + f"\n\n{subject}\n"
    return (
        subprocess.run(
            [
                "git",
                "-C",
                str(repo.path),
                "hash-object",
                "-t",
                "commit",
                "-w",
                "--literally",
                "--stdin",
            ],
            input=text.encode(),
            capture_output=True,
            check=True,
            env=repo.env,
        )
        .stdout.decode()
        .strip()
    )


def test_odd_author_dates_are_held_to_what_can_be_written(tmp_path):
    repo = Repo(tmp_path / "repo")
    cases = [
        (
            "1500000000 +2400",
            "2017-07-15T02:39:00+23:59",
        ),  # a day ahead: the widest offset there is
        ("1500000000 -2500", "2017-07-13T02:41:00-23:59"),
        ("253402300800 +0000", "9999-12-31T23:59:59+00:00"),  # the year 10000
        ("", "2017-07-14T02:40:00+00:00"),  # no date at all: the committer's
        ("1500000000 +0099", "2017-07-14T04:19:00+01:39"),
    ]
    parent = None
    for n, (date, _) in enumerate(cases):
        repo.write("README.md", f"version {n}\n")
        repo.git("add", "-A")
        parent = _raw_commit(repo, parent, date, f"Commit {n}")
    repo.git("update-ref", "HEAD", parent)
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(repo.path, out)
    assert proc.returncode == 0, proc.stderr
    doc = load(out)
    assert [c["t"] for c in doc["commits"]] == [t for _, t in cases]
    assert all(datetime.fromisoformat(c["t"]) for c in doc["commits"])
    # Only a readme: no file is code, and the main language is the empty text.
    assert doc["quality"]["language"] == "" and doc["quality"]["languages"] == {}
    assert check_document(doc) == []
    validate_document(doc)


def test_names_that_are_not_utf8_stay_apart_and_in_order(tmp_path):
    repo = Repo(tmp_path / os.fsdecode(b"r\xe9po"))
    names = [b"x\xe9.py", b"x\xe8.py", "x\ufffd.py".encode(), b"xa.py", "x\u00e9.py".encode()]
    for raw in names:
        repo.write(os.fsdecode(raw), "value = 1\n")
    repo.commit("Names")
    repo.write(os.fsdecode(b"x\xe9.py"), "value = 2\n")
    repo.commit("Change one")
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(repo.path, out)
    assert proc.returncode == 0, proc.stderr
    doc = load(out)
    ids = [u["id"] for u in doc["units"]]
    assert sorted(raw_path(i) for i in ids) == sorted(names)  # one id per name, and back again
    assert ids == sorted(ids, key=lambda i: i.encode())
    assert "x\ufffdE9.py" in ids and "x\ufffd\ufffd.py" in ids
    assert doc["repo"] == "r\ufffdE9po"
    assert check_document(doc) == []
    validate_document(doc)
    texts = GitTexts(str(repo.path))
    try:
        for u in range(len(ids)):
            validate_history(history(out, u))
            assert check_history(doc, u, history(out, u), texts, repo.window()) == []
    finally:
        texts.close()

    repo.git("remote", "add", "origin", os.fsdecode(b"git@example.invalid:owner/t\xe9.git"))
    again = tmp_path / "again"
    again.mkdir()
    assert run_engine(repo.path, again).returncode == 0
    assert load(again)["repo"] == "owner/t\ufffdE9"

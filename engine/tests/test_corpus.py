"""The engine on every sample repository of the shared corpus, as the page build runs it."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import pytest

from gitrepo import ROOT, load, run_engine
from invariants import check_origins, check_written, git_line_counts
from schemas import validate_document, validate_history
from tessaly_engine.functions import find_functions, parses
from tessaly_engine.functions.incremental import Finder
from tessaly_engine.gitio import BlobReader, open_repository
from tessaly_engine.texts import decode

SHARED = Path(os.environ.get("TESSALY_SHARED") or ROOT.parent / "shared")
CORPUS = SHARED / "corpus"
INDEX = CORPUS / "corpus.json"
ENTRIES = json.loads(INDEX.read_text(encoding="utf-8")) if INDEX.is_file() else []
WINDOW = 172

pytestmark = pytest.mark.skipif(not ENTRIES, reason=f"no corpus at {CORPUS} (set TESSALY_SHARED)")


@pytest.fixture(scope="session")
def measured(tmp_path_factory):
    """Clone and measure each sample once, on first use."""
    done: dict[str, tuple[Path, Path]] = {}

    def get(entry: dict) -> tuple[Path, Path]:
        slug = entry["slug"]
        if slug not in done:
            base = tmp_path_factory.mktemp(slug)
            clone = base / "repo"
            subprocess.run(
                [
                    "git",
                    "clone",
                    "-q",
                    "--branch",
                    entry["branch"],
                    str(CORPUS / f"{slug}.bundle"),
                    str(clone),
                ],
                check=True,
            )
            subprocess.run(
                ["git", "-C", str(clone), "remote", "set-url", "origin", entry["url"]], check=True
            )
            out = base / "out"
            out.mkdir()
            proc = run_engine(clone, out, "--max-commits", str(WINDOW))
            assert proc.returncode == 0, proc.stderr
            done[slug] = (clone, out)
        return done[slug]

    return get


def _commits(clone: Path) -> list[str]:
    """The sample's non-merge commits, oldest first, in the engine's order."""
    return subprocess.run(
        ["git", "-C", str(clone), "rev-list", "--reverse", "--topo-order", "--no-merges", "HEAD"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()


@pytest.mark.parametrize("entry", ENTRIES, ids=[e["slug"] for e in ENTRIES])
def test_corpus_measurement_is_well_formed(measured, entry):
    clone, out = measured(entry)
    doc = load(out)
    assert doc["repo"] == entry["repo"]
    assert len(doc["commits"]) == min(WINDOW, entry["non_merge_commits_in_bundle"])
    validate_document(doc)
    for u in range(len(doc["units"])):
        validate_history(json.loads((out / "code" / f"{u}.json").read_text(encoding="utf-8")))
    window = _commits(clone)[:WINDOW]
    assert [c["h"] for c in doc["commits"]] == [s[:7] for s in window]
    assert check_written(out, str(clone), window) == []


@pytest.mark.parametrize("entry", ENTRIES, ids=[e["slug"] for e in ENTRIES])
def test_corpus_origins_are_ancestors_that_wrote_the_line(measured, entry):
    clone, out = measured(entry)
    window = _commits(clone)[:WINDOW]
    assert check_origins(out, str(clone), window)[:20] == []


@pytest.mark.parametrize("entry", ENTRIES, ids=[e["slug"] for e in ENTRIES])
def test_corpus_line_counts_match_git(measured, entry):
    """Per commit, added and deleted lines equal git's own count of the units' text changes."""
    clone, out = measured(entry)
    doc = load(out)
    counts = git_line_counts(str(clone), _commits(clone)[: len(doc["commits"])][-1])
    assert [(c["add"], c["del"]) for c in doc["commits"]] == counts[:WINDOW]


RIPGREP = next((e for e in ENTRIES if e["slug"] == "ripgrep"), None)


@pytest.mark.skipif(RIPGREP is None, reason="ripgrep is not in the corpus")
def test_ripgrep_first_commits_have_the_units_read_off_by_hand(measured):
    """Its first commit also adds licences, a .gitignore, a ctags file and editor settings;
    only the five files in recognised formats are units."""
    _clone, out = measured(RIPGREP)
    doc = load(out)
    commits = doc["commits"]
    ids = [u["id"] for u in doc["units"]]
    assert ids[:8] == [
        ".travis.yml",
        "Cargo.toml",
        "README.md",
        "appveyor.yml",
        "src/main.rs",
        "src/nonl.rs",
        "src/literals.rs",
        "src/search.rs",
    ]
    first = commits[0]
    assert (first["h"], first["kind"], first["files"], first["add"], first["hunks"]) == (
        "9d1e619",
        "core",
        5,
        185,
        5,
    )
    assert first["changes"] == [
        [0, 12, 0, 12],
        [1, 21, 0, 21],
        [2, 63, 0, 63],
        [3, 17, 0, 17],
        [4, 72, 0, 72],
    ]
    # Commit 3 adds only a Makefile.
    assert (commits[3]["files"], commits[3]["kind"], commits[3]["changes"]) == (0, "tooling", [])
    # Commit 10 moves src/ into grep/src/: the old files go.
    gone = [c for c in commits[10]["changes"] if c[3] == 0]
    assert gone == [[6, 0, 201, 0], [5, 0, 55, 0], [7, 0, 168, 0]]
    assert all(doc["complexity"][10][str(u)] is None for u in (5, 6, 7))
    assert ids[9:13] == [
        "grep/src/lib.rs",
        "grep/src/literals.rs",
        "grep/src/nonl.rs",
        "grep/src/search.rs",
    ]
    # Counted by hand: each match is one decision, whatever its arms. (src/main.rs is listed
    # too: its mean goes from 13/6 to 9/4, which rounds half up to 2.3.)
    expected = {
        "5": None,
        "6": None,
        "7": None,
        "9": [2, 1.6, 0],
        "10": [9, 5, 1],
        "11": [4, 4, 1],
        "12": [7, 1.3, 0],
    }
    assert {u: doc["complexity"][10][u] for u in expected} == expected
    assert doc["complexity"][10]["4"] == [3, 2.3, 0]


@pytest.mark.parametrize("entry", ENTRIES, ids=[e["slug"] for e in ENTRIES])
def test_finding_each_version_from_the_one_before_equals_finding_it_whole(measured, entry):
    """Over every version of every file in the sample's history, in commit order."""
    clone, _out = measured(entry)
    raw = subprocess.run(
        [
            "git",
            "-C",
            str(clone),
            "diff-tree",
            "--stdin",
            "-r",
            "--root",
            "--no-renames",
            "--no-commit-id",
            "-z",
        ],
        input="".join(f"{sha}\n" for sha in _commits(clone)).encode(),
        capture_output=True,
        check=True,
    ).stdout.split(b"\0")
    work = clone.parent / "finder-work"
    work.mkdir(exist_ok=True)
    blobs = BlobReader(open_repository(str(clone / ".git"), str(work)))
    finder = Finder()
    compared = 0
    try:
        for meta, path in zip(raw[0::2], raw[1::2]):
            fields = meta.split()
            if len(fields) < 5 or fields[3] == b"0" * 40 or not parses(path.decode()):
                continue
            text = decode(blobs.read(fields[3].decode()))
            assert finder.find(path.decode(), text) == find_functions(path.decode(), text), path
            compared += 1
    finally:
        blobs.close()
    assert compared > 0

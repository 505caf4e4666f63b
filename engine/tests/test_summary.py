"""The summary for CI: its text and JSON, --fail-on's exit statuses, --from-json, and the
number forms it shares with the page. That its levels equal the Code tab's is checked from the
page's side (tools/pagebuild/engine-summary.test.ts)."""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from gitrepo import ENGINE, ROOT, Repo

sys.path.insert(0, str(ENGINE.parent))
from tessaly_engine.summary import js_number, percent, signed_percent  # noqa: E402

CORPUS_DOC = ROOT / "assets" / "corpus" / "fcoreutils" / "measurement.json"

# Controls as the page build writes them, with ranges chosen so each level shows below.
REFERENCE = {
    "controls": {
        "names": ["alpha", "beta"],
        "commits": 5,
        "fnlen_p90": [20, 76],
        "fn_over_50": [0.05, 0.2],
        "depth_p90": [2, 4],
        "file_lines_p90": [211, 767],
        "dup_6line": [0, 0.03],
        "comment_ratio": [0.08, 0.29],
        "cc_trend": [-0.79, 0.2],
        "overBand": [[0, 0.5]] * 5,
    },
    "compare": {
        "agentic": {"name": "agent", "values": {"signature.size_median": 316}, "commits": 5},
        "names": ["alpha", "beta"],
        "controls": {"signature.size_median": [8, 24], "quality.cc_max": [13, 33]},
        "commits": 5,
    },
}


@pytest.fixture(scope="module")
def engine(tmp_path_factory) -> Path:
    """The engine in a folder of its own, with the corpus reference beside it."""
    copy = tmp_path_factory.mktemp("engine") / "engine"
    shutil.copytree(ENGINE.parent, copy, ignore=shutil.ignore_patterns("tests", "__pycache__"))
    (copy / "corpus-reference.json").write_text(json.dumps(REFERENCE), encoding="utf-8")
    return copy / "tessaly.py"


def run(engine: Path, *args: str, cwd: Path | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(
        ["/usr/bin/python3", "-I", "-B", "-X", "utf8", str(engine), *args],
        capture_output=True,
        text=True,
        cwd=cwd,
        timeout=120,
    )


def document(tmp: Path, **quality) -> Path:
    """A small measurement whose tree figures are the given ones."""
    doc = json.loads((ROOT / "tests" / "fixtures" / "small.measurement.json").read_text())
    doc["quality"] = {**doc["quality"], **quality}
    path = tmp / "measurement.json"
    path.write_text(json.dumps(doc), encoding="utf-8")
    return path


def test_text_and_json_of_a_corpus_document(engine, tmp_path):
    out = tmp_path / "summary.json"
    proc = run(engine, "--from-json", str(CORPUS_DOC), "--summary", "--summary-json", str(out))
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == (
        "Tessaly summary of AiBrush/fcoreutils: 172 commits; "
        "read against the human-written controls alpha, beta."
    )
    # 172 commits against controls of 5: the window is said, and the rows are aligned.
    assert lines[1].startswith("the controls cover their first 5 commits")
    header = next(line for line in lines if line.startswith("Judged"))
    value_at = header.index("Value")
    rows = {line.split("  ")[0]: line for line in lines if line.startswith(("Nesting", "File len"))}
    assert rows["Nesting depth"][value_at:].split()[0] == "5"
    assert rows["Nesting depth"].endswith("check")  # 5 against a high of 4: up to 6 is a check
    assert rows["File length"].rstrip().endswith("high")  # 2318.2 lines, past 767 + 383.5
    assert "Median lines per commit" in proc.stdout and "316 ↑" in proc.stdout

    summary = json.loads(out.read_text(encoding="utf-8"))
    assert summary["schema"] == "tessaly-summary/1"
    assert summary["window"] == {"judged": 5, "covered": 5, "cut": True}
    by_key = {row["key"]: row for row in summary["judged"]}
    assert by_key["depth_p90"] == {
        "key": "depth_p90",
        "label": "Nesting depth",
        "value": 5,
        "shown": "5",
        "controls": [2, 4],
        "controls_shown": "2–4",
        "level": "check",
    }
    assert by_key["cc_p90"]["level"] == "check"
    assert summary["tree"]["shown"] == "1 of 6 usual"
    size = summary["compare"]["rows"][0]
    # A history longer than the controls is shown but not marked; the agentic sample is.
    assert (size["value"], size["mark"], size["agentic_mark"]) == (316, None, "↑")


@pytest.mark.parametrize(
    "fail_on, quality, status",
    [
        (None, {"depth_p90": 9}, 0),
        ("high", {"depth_p90": 9}, 3),
        ("high", {"depth_p90": 5}, 0),
        ("check", {"depth_p90": 5}, 3),
        ("check", {"comment_ratio": 0.06}, 3),
        ("high", {"comment_ratio": 0.05}, 3),
        ("check", {}, 0),
    ],
    ids=[
        "no gate",
        "high on high",
        "check on high",
        "check on check",
        "few comments",
        "fewer",
        "usual",
    ],
)
def test_fail_on_exit_status(engine, tmp_path, fail_on, quality, status):
    usual = {
        "cc_p90": 4,
        "fnlen_p90": 30,
        "fn_over_50": 0.1,
        "depth_p90": 3,
        "file_lines_p90": 300,
        "dup_6line": 0.01,
        "comment_ratio": 0.1,
    }
    path = document(tmp_path, **{**usual, **quality})
    args = ["--from-json", str(path)] + (["--fail-on", fail_on] if fail_on else [])
    proc = run(engine, *args)
    assert proc.returncode == status, proc.stderr
    assert proc.stdout == ""  # only --summary prints


def test_summary_after_measuring(engine, tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write("src/lib.rs", "fn a() {}\n")
    repo.commit("One")
    out = tmp_path / "out"
    out.mkdir()
    proc = run(
        engine,
        str(repo.path),
        "--out",
        str(out / "page.html"),
        "--keep-json",
        "--no-open",
        "--summary",
        "--summary-json",
        str(out / "summary.json"),
    )
    assert proc.returncode == 0, proc.stderr
    done = proc.stdout.index("[done] ")
    assert proc.stdout.index("Tessaly summary of repo: 1 commit;") > done
    measured = json.loads((out / "measurement.json").read_text(encoding="utf-8"))
    again = run(engine, "--from-json", str(out / "page.html"), "--summary")
    assert again.returncode == 0, again.stderr
    assert again.stdout == proc.stdout[proc.stdout.index("Tessaly summary") :]
    assert json.loads((out / "summary.json").read_text())["commits"] == len(measured["commits"])


@pytest.mark.parametrize(
    "args, message",
    [
        (["--from-json", "{dir}/notes.txt"], "notes.txt is not a Tessaly measurement"),
        (["--from-json", "{dir}/missing.json"], "could not read"),
        (["some/repo", "--from-json", "{dir}/notes.txt"], "give a repository to measure"),
        ([], "give a repository to measure"),
        (["--from-json", "{dir}/doc.json", "--fail-on", "often"], "invalid choice"),
    ],
    ids=["not a measurement", "missing", "both", "neither", "bad level"],
)
def test_refusals_end_with_one_line_and_status_1(engine, tmp_path, args, message):
    (tmp_path / "notes.txt").write_text("just notes", encoding="utf-8")
    document(tmp_path).rename(tmp_path / "doc.json")
    proc = run(engine, *[a.format(dir=tmp_path) for a in args])
    assert proc.returncode == 1
    last = proc.stderr.strip().splitlines()[-1]
    assert last.startswith("tessaly: ") and message in last, proc.stderr


def test_fail_on_without_the_controls_is_refused(tmp_path):
    bare = tmp_path / "engine"
    shutil.copytree(ENGINE.parent, bare, ignore=shutil.ignore_patterns("tests", "__pycache__"))
    (bare / "corpus-reference.json").unlink(missing_ok=True)
    proc = run(bare / "tessaly.py", "--from-json", str(document(tmp_path)), "--fail-on", "high")
    assert proc.returncode == 1
    assert "nothing to judge against" in proc.stderr


@pytest.mark.parametrize(
    "number, text",
    [
        (25.0, "25"),
        (13.5, "13.5"),
        (0.1 + 0.2, "0.30000000000000004"),
        (0.000001, "0.000001"),
        (1.5e-7, "1.5e-7"),
        (1e-8, "1e-8"),
        (1e16, "10000000000000000"),
        (123456789012345680000.0, "123456789012345680000"),
        (1e21, "1e+21"),
        (-0.0, "0"),
        (-2.5, "-2.5"),
    ],
)
def test_numbers_read_as_on_the_page(number, text):
    assert js_number(number) == text


@pytest.mark.parametrize(
    "share, whole, signed",
    [
        (0.285, "29 %", "+29 %"),
        (0.009, "1 %", "+1 %"),
        (0, "0 %", "+0 %"),
        (-0.004, "0 %", "-0 %"),
        (-0.05494846012774311, "-5 %", "-5 %"),
        (0.887, "89 %", "+89 %"),
    ],
)
def test_percentages_read_as_on_the_page(share, whole, signed):
    assert (percent(share), signed_percent(share)) == (whole, signed)

"""The measuring rules, each shown on a small repository built here."""

from __future__ import annotations

import html.parser
import json
from pathlib import Path

import pytest

from gitrepo import Repo, history, load, run_engine
from invariants import GitTexts, check_document, check_history, expand
from schemas import validate_document, validate_history
from tessaly_engine import gitio, history as history_module
from tessaly_engine.texts import movable
from tessaly_engine.units import is_unit

MAIN_V0 = """fn main() {
    let x = 1;
    if x > 0 {
        println!("positive");
    }
}

fn helper(a: i32) -> i32 {
    a + 1
}
"""
UTIL = "pub fn one() -> i32 {\n    1\n}\n\npub fn two() -> i32 { 2 }\n"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00binary"


def _measure(repo: Repo, out: Path, *extra: str) -> dict:
    out.mkdir(parents=True, exist_ok=True)
    proc = run_engine(repo.path, out, *extra)
    assert proc.returncode == 0, proc.stderr
    return load(out)


def _assert_well_formed(repo: Repo, out: Path, doc: dict) -> None:
    assert check_document(doc) == []
    validate_document(doc)
    shas = repo.window()
    texts = GitTexts(str(repo.path))
    try:
        for u in range(len(doc["units"])):
            h = history(out, u)
            validate_history(h)
            assert check_history(doc, u, h, texts, shas) == []
    finally:
        texts.close()


@pytest.fixture(scope="module")
def rules(tmp_path_factory):
    """One history that shows every rule; commit indices are noted per step."""
    base = tmp_path_factory.mktemp("rules")
    repo = Repo(base / "repo")
    repo.write("src/main.rs", MAIN_V0)
    repo.write("src/util.rs", UTIL)
    repo.write("README.md", "# demo\n")
    repo.write("tests/cli.rs", "#[test]\nfn runs() {}\n")
    repo.write("logo.png", PNG)
    repo.write("src/ünïcode.rs", "fn grüße() {}\n")
    repo.commit("Initial commit")  # 0
    repo.write("src/main.rs", MAIN_V0.replace("let x = 1", "let x = 2").replace("a + 1", "a + 2"))
    repo.commit("Change two lines")  # 1
    text = (repo.path / "src/main.rs").read_text()
    repo.write("src/main.rs", text.replace("    ", "\t"))
    repo.commit("Reindent with tabs")  # 2
    repo.commit("Nothing at all")  # 3
    repo.move("src/util.rs", "src/helpers/util.rs")
    repo.commit("Move util")  # 4
    repo.remove("README.md")
    repo.commit("Drop the readme")  # 5
    repo.write("README.md", "# demo, again\n\nBack.\n")
    repo.commit("Bring the readme back", when="2024-03-05T10:00:00+01:00")  # 6
    repo.write("empty.txt", "")
    repo.commit(
        "Fix </script><b>bold</b> <!-- here", when="2024-03-04T09:30:00-05:00", body="Body\n\ntext"
    )  # 7
    repo.write("logo.png", PNG + b"2")
    repo.write("tests/cli.rs", "#[test]\nfn runs() {}\n\n#[test]\nfn more() {}\n")
    repo.write("src/main.rs", (repo.path / "src/main.rs").read_text() + "\nfn third() {}\n")
    repo.write('docs/odd "name"\twith tab.md', "quoted by git\n")
    repo.commit("Code and tests")  # 8
    out = base / "out"
    return repo, out, _measure(repo, out)


def _unit(doc: dict, path: str) -> int:
    return next(i for i, u in enumerate(doc["units"]) if u["id"] == path)


def test_rules_document_is_well_formed(rules):
    repo, out, doc = rules
    _assert_well_formed(repo, out, doc)


def test_binary_files_are_not_units_and_paths_keep_their_characters(rules):
    _repo, _out, doc = rules
    ids = [u["id"] for u in doc["units"]]
    assert "logo.png" not in ids
    assert "src/ünïcode.rs" in ids and 'docs/odd "name"\twith tab.md' in ids
    # Units of one commit are numbered in byte order of their paths.
    assert ids[:5] == sorted(ids[:5], key=lambda p: p.encode())


@pytest.mark.parametrize(
    "path, unit",
    [
        ("src/main.rs", True),
        ("lib/app.JS", True),
        ("Rakefile", True),
        ("README.md", True),
        ("docs/guide.rst", True),
        ("notes.txt", True),
        ("Cargo.toml", True),
        (".travis.yml", True),
        (".github/workflows/ci.yaml", True),
        ("setup.cfg", True),
        ("Makefile", False),
        ("LICENSE-MIT", False),
        ("COPYING", False),
        (".gitignore", False),
        ("ctags.rust", False),
        ("session.vim", False),
        ("Cargo.lock", False),
        ("data/raw.csv", False),
        ("src/parser.y", True),
        ("src/lexer.l", True),
        ("src/builtin.jq", True),
        ("docs/intro.mdx", True),
        ("tests/basic.test", True),
        ("pkg/testdata/out.golden", True),
        ("tests/Makefile", False),
        ("tests/.gitignore", False),
    ],
)
def test_which_files_are_units(path, unit):
    assert is_unit(path) is unit


def test_files_in_no_recognised_format_count_nowhere(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write("src/main.rs", "fn main() {}\n")
    repo.write("LICENSE", "".join(f"term {i}\n" for i in range(30)))
    repo.write("Makefile", "all:\n\tcargo build\n")
    repo.write(".gitignore", "target\n")
    repo.commit("Start")
    repo.write("Makefile", "all:\n\tcargo build --release\n")
    repo.write(".gitignore", "target\n*.swp\n")
    repo.commit("Build settings")
    doc = _measure(repo, tmp_path / "out")
    assert [u["id"] for u in doc["units"]] == ["src/main.rs"]
    # The document says how much it leaves out: 1 of the 37 changed lines is counted.
    assert doc["coverage"] == {
        "lines": 37,
        "counted": 0.027,
        "left_out": [["LICENSE", 0.811], ["Makefile", 0.108], [".gitignore", 0.054]],
    }
    # The licence's 30 lines would have made the first commit a docs commit.
    first, second = doc["commits"]
    assert (first["kind"], first["files"], first["add"], first["hunks"]) == ("core", 1, 1, 1)
    assert {k: second[k] for k in ("files", "add", "del", "cos", "hunks", "kind", "changes")} == {
        "files": 0,
        "add": 0,
        "del": 0,
        "cos": 0,
        "hunks": 0,
        "kind": "tooling",
        "changes": [],
    }


def test_commit_fields_follow_their_rules(rules):
    _repo, _out, doc = rules
    c = doc["commits"]
    main = _unit(doc, "src/main.rs")
    # Edits 7 lines apart share one hunk, as the plain diff shows them.
    assert c[1]["changes"] == [[main, 2, 2, 10]] and c[1]["cos"] == 0 and c[1]["hunks"] == 1
    # Whitespace only: every changed line is cosmetic.
    assert c[2]["add"] == c[2]["del"] > 0 and c[2]["cos"] == c[2]["add"] + c[2]["del"]
    assert c[3] | {"gap": None} == c[3] | {
        "files": 0,
        "add": 0,
        "del": 0,
        "hunks": 0,
        "kind": "tooling",
        "changes": [],
        "gap": None,
    }
    assert c[7]["s"] == "Fix </script><b>bold</b> <!-- here" and c[7]["msg"] == len("Body\n\ntext")
    assert c[7]["gap"] < 0  # the author clock went backwards
    assert c[8]["tc"] == 1 and c[8]["kind"] == "tests"  # 3 test lines against 2 of code
    assert c[5]["kind"] == "docs" and c[0]["msg"] == 0


def test_a_move_is_a_deletion_plus_a_new_unit_that_keeps_its_origins(rules):
    _repo, out, doc = rules
    old, new = _unit(doc, "src/util.rs"), _unit(doc, "src/helpers/util.rs")
    assert [old, 0, 5, 0] in doc["commits"][4]["changes"]
    assert [new, 5, 0, 5] in doc["commits"][4]["changes"]
    snap = history(out, new)["snaps"][0]
    assert snap["origin"] == [[0, 5]] and snap["added"] == [1, 2, 3, 4, 5]
    assert history(out, old)["snaps"][-1] == {"k": 4, "gone": True}
    corr = doc["correction"]
    assert corr["added_by_commit"][4] == 0
    assert all(j != 4 for row in corr["rewritten_by"] for j, _n in row)


def test_rewrites_count_changed_lines_but_not_reformatting(rules):
    _repo, out, doc = rules
    corr = doc["correction"]
    assert corr["rewritten_by"][0] == [[1, 2]]
    assert corr["added_by_commit"][1] == 2
    assert all(j != 2 for row in corr["rewritten_by"] for j, _n in row)
    # After the re-indent the two changed lines still come from commit 1, the rest from 0.
    main = _unit(doc, "src/main.rs")
    _k, text, origin, _snap = expand(history(out, main))[2]
    assert text[1] == "\tlet x = 2;" and origin[1] == 1 and origin[0] == 0 and origin[8] == 1


def test_only_lines_with_a_letter_or_digit_move_between_places(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write(
        "src/a.rs",
        "fn keep() {\n    work();\n}\n\nfn old() {\n    let moved = compute();\n"
        "    if moved > 0 {\n        act();\n    }\n}\n",
    )
    repo.commit("Start")
    repo.write("src/a.rs", "fn keep() {\n    work();\n}\n")
    repo.write(
        "src/b.rs",
        "fn fresh() {\n        let moved = compute();\n    if ready() {\n        go();\n"
        "    }\n}\n",
    )
    repo.commit("Move one line, write the rest anew")
    out = tmp_path / "out"
    doc = _measure(repo, out)
    corr = doc["correction"]
    # The moved statement keeps its origin; the braces and the blank line it left behind
    # are rewritten, and the new braces are new lines.
    assert corr["added_by_commit"] == [10, 5]
    assert corr["rewritten_by"][0] == [[1, 6]]
    assert expand(history(out, _unit(doc, "src/b.rs")))[0][2] == [1, 0, 1, 1, 1, 1]


@pytest.mark.parametrize(
    "line, can_move",
    [
        (b"let x = 1;", True),
        (b"0", True),
        ("ü;".encode(), True),
        ("}", False),
        ("x", True),
        (b"", False),
        (b"});", False),
        ("—".encode(), False),
    ],
)
def test_which_lines_can_move(line, can_move):
    assert movable(line) is can_move


def test_deleted_and_recreated_units_and_empty_files(rules):
    _repo, out, doc = rules
    readme = history(out, _unit(doc, "README.md"))["snaps"]
    assert [("gone" in s, "lines" in s) for s in readme] == [
        (False, True),
        (True, False),
        (False, True),
    ]
    assert readme[2]["lines"] == ["# demo, again", "", "Back."]
    empty = _unit(doc, "empty.txt")
    assert [empty, 0, 0, 0] in doc["commits"][7]["changes"]
    assert history(out, empty)["snaps"] == [{"k": 7, "gone": True}]


def test_complexity_follows_the_functions(rules):
    _repo, out, doc = rules
    main = _unit(doc, "src/main.rs")
    assert doc["complexity"][0][str(main)] == [2, 1.5, 0]
    assert str(main) not in doc["complexity"][1]  # same functions, same triple
    assert doc["complexity"][8][str(main)] == [2, 1.3, 0]
    assert [f[0] for f in history(out, main)["snaps"][-1]["fns"]] == ["main", "helper", "third"]
    readme = _unit(doc, "README.md")
    assert all(str(readme) not in e for e in doc["complexity"])


class _DocReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.scripts: list[tuple[dict, str]] = []
        self.tags: list[str] = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "script":
            self.scripts.append((dict(attrs), ""))

    def handle_data(self, data):
        if self.tags and self.tags[-1] == "script":
            attrs, text = self.scripts[-1]
            self.scripts[-1] = (attrs, text + data)

    def handle_endtag(self, tag):
        if self.tags and self.tags[-1] == tag:
            self.tags.pop()


def test_page_carries_the_document_without_markup_escaping(rules):
    _repo, out, doc = rules
    page = (out / "measurement.html").read_text(encoding="utf-8")
    assert "</script><b>" not in page and "<!--" not in page
    reader = _DocReader()
    reader.feed(page)
    docs = [text for attrs, text in reader.scripts if attrs.get("id") == "doc"]
    assert len(docs) == 1 and "b" not in reader.tags
    assert json.loads(docs[0]) == doc


def test_max_commits_keeps_the_first_commits(rules, tmp_path):
    repo, _out, full = rules
    doc = _measure(repo, tmp_path, "--max-commits", "3")
    assert [c["h"] for c in doc["commits"]] == [c["h"] for c in full["commits"][:3]]
    assert check_document(doc) == []


def test_interleaved_branches_give_exact_texts_and_keep_origins(tmp_path):
    repo = Repo(tmp_path / "repo")
    lines = [f"line {i}" for i in range(1, 21)]
    repo.write("src/lib.rs", "\n".join(lines) + "\n")
    repo.commit("Base")  # 0
    repo.git("checkout", "-q", "-b", "side")
    side = list(lines)
    side[2] = "side change"
    repo.write("src/lib.rs", "\n".join(side) + "\n")
    repo.commit("Side edit")
    repo.git("checkout", "-q", "main")
    main = list(lines)
    main[15] = "main change"
    repo.write("src/lib.rs", "\n".join(main) + "\n")
    repo.commit("Main edit")
    repo.git("merge", "-q", "--no-ff", "-m", "Merge side", "side", when="2024-03-02T00:00:00+01:00")
    # An edit on top of the merge result, a version no non-merge commit wrote.
    merged = (repo.path / "src/lib.rs").read_text().replace("line 10", "line ten")
    repo.write("src/lib.rs", merged)
    repo.commit("After the merge")
    out = tmp_path / "out"
    doc = _measure(repo, out)
    _assert_well_formed(repo, out, doc)
    order = [c["s"] for c in doc["commits"]]
    snaps = expand(history(out, 0))
    _k, text, origin, _s = snaps[-1]
    assert text[2] == "side change" and origin[2] == order.index("Side edit")
    assert text[15] == "main change" and origin[15] == order.index("Main edit")
    assert text[9] == "line ten" and origin[9] == len(order) - 1
    assert origin[0] == 0


def test_validation_follows_code_of_the_first_two_thirds(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write("src/a.rs", "".join(f"fn a{i}() {{}}\n" for i in range(10)))
    repo.write("tests/a.rs", "fn t() {}\n")
    repo.commit("Code with a test")  # 0: co, 10 lines
    repo.write("src/b.rs", "".join(f"fn b{i}() {{}}\n" for i in range(4)))
    repo.commit("Code alone")  # 1: solo, 4 lines
    repo.write("src/a.rs", "".join(f"fn a{i}() {{}}\n" for i in range(5)))
    repo.commit("Fix: drop half of a")  # 2: not followed (last third)
    out = tmp_path / "out"
    doc = _measure(repo, out)
    v = doc["validation"]
    assert v["co"]["commits"] == 1 and v["co"]["lines_added"] == 10
    assert v["co"]["survival_pooled"] == 0.5 and v["co"]["median_survival"] == 0.5
    assert v["co"]["loss_per_commit_exposure"] == 0.5 and v["co"]["mean_age"] == 2
    assert v["co"]["fix_commits_per_100_file_commits"] == 100
    assert v["solo"]["survival_pooled"] == 1 and v["solo"]["fix_commits_per_100_file_commits"] == 0
    assert v["test_commits"] == 1 and v["test_commits_with_code"] == 1
    assert doc["correction"]["rewritten_by"][0] == [[2, 5]]


def test_large_files_links_and_crlf_line_ends(tmp_path):
    repo = Repo(tmp_path / "repo")
    big = "".join(f"row {i}\n" for i in range(40_000))
    repo.write("data/big.txt", big)
    repo.write("src/win.rs", "fn a() {}\r\nfn b() {}\r\n")
    repo.write("src/real.rs", "fn r() {}\n")
    repo.write("src/cr.rs", "fn a() {}\nb")
    (repo.path / "src/link.rs").symlink_to("real.rs")
    repo.commit("Big, crlf, link")  # 0
    repo.write("data/big.txt", "small now\n")
    repo.write("src/win.rs", "fn a() {}\r\nfn c() {}\r\n")
    repo.write("src/cr.rs", "fn a() {}\nb\nz\r")  # a last line ending in a lone CR
    repo.remove("src/real.rs")
    (repo.path / "src/real.rs").symlink_to("win.rs")
    repo.commit("Shrink, edit, file becomes a link")  # 1
    out = tmp_path / "out"
    doc = _measure(repo, out)
    _assert_well_formed(repo, out, doc)
    ids = [u["id"] for u in doc["units"]]
    assert "src/link.rs" not in ids
    big_snaps = history(out, _unit(doc, "data/big.txt"))["snaps"]
    assert big_snaps[0] == {"k": 0, "skipped": True} and big_snaps[1]["lines"] == ["small now"]
    win = history(out, _unit(doc, "src/win.rs"))["snaps"]
    assert win[0]["lines"] == ["fn a() {}", "fn b() {}"]
    assert win[1]["removed"] == [{"after": 1, "lines": ["fn b() {}"]}]
    assert expand(history(out, _unit(doc, "src/cr.rs")))[1][1] == ["fn a() {}", "b", "z\r"]
    real = _unit(doc, "src/real.rs")
    assert [real, 0, 1, 0] in doc["commits"][1]["changes"]
    assert history(out, real)["snaps"][-1] == {"k": 1, "gone": True}


def test_one_blob_under_two_languages_gets_functions_by_its_name(tmp_path):
    repo = Repo(tmp_path / "repo")
    text = "fn a() {}\n"
    repo.write("src/a.rs", text)
    repo.write("docs/a.md", text)
    repo.commit("Same text, two languages")
    out = tmp_path / "out"
    doc = _measure(repo, out)
    rs, md = _unit(doc, "src/a.rs"), _unit(doc, "docs/a.md")
    assert doc["complexity"][0] == {str(rs): [1, 1, 0]}
    assert history(out, rs)["snaps"][0]["fns"] == [["a", 1, 1, 1]]
    assert history(out, md)["snaps"][0]["fns"] == []


def test_programs_suites_and_vendored_code_count_as_what_they_are(tmp_path):
    repo = Repo(tmp_path / "repo")
    program = "#!/usr/bin/env python3\n" + "".join(
        f"def f{i}(x):\n    return x or {i}\n" for i in range(3)
    )
    repo.write("bin/tool", program)
    repo.write("completions/tool.bash", "_tool() {\n  COMPREPLY=()\n}\n")
    repo.write("lib/tool.rb", "def run(x)\n  x && 1\nend\n")
    repo.write("lib/parser.rb", "".join(f"def p{i}(a)\n  a if a\nend\n" for i in range(4)))
    repo.write(".gitattributes", "lib/parser.rb linguist-generated\n")
    repo.commit("Start")
    repo.write("lib/tool.rb", "def run(x)\n  x && 2\nend\n")
    repo.write("spec/tool_spec.rb", "describe 'tool' do\n  it { run(1) }\nend\n")
    repo.write("spec/lib/jasmine.js", "function expect(a) { return a }\n")
    repo.commit("Spec the tool")
    doc = _measure(repo, tmp_path / "out")
    areas = {u["id"]: u["area"] for u in doc["units"]}
    assert areas == {
        "bin/tool": "core",
        "completions/tool.bash": "tooling",
        "lib/parser.rb": "tooling",
        "lib/tool.rb": "core",
        "spec/lib/jasmine.js": "tooling",
        "spec/tool_spec.rb": "tests",
    }
    # The program is measured; the generated parser and the suite's library are not.
    quality = doc["quality"]
    assert quality["languages"] == {"python": 6, "ruby": 3} and quality["fns"] == 4
    assert (
        doc["validation"]["test_commits"] == 1 and doc["validation"]["test_commits_with_code"] == 1
    )
    assert doc["complexity"][0][str(_unit(doc, "bin/tool"))] == [2, 2, 0]


def test_a_blob_git_cannot_read_skips_that_version_and_the_run_goes_on(tmp_path):
    repo = Repo(tmp_path / "repo")
    repo.write("src/a.rs", "fn a() {}\n")
    repo.write("src/b.rs", "fn b() {}\n")
    repo.commit("Start")
    repo.write("src/a.rs", "fn a() {}\nfn a2() {}\n")
    repo.write("src/b.rs", "fn b() {}\nfn b2() {}\n")
    repo.commit("Both grow")
    repo.write("src/a.rs", "fn a() {}\nfn a2() {}\nfn a3() {}\n")
    repo.commit("a grows again")
    lost = repo.git("rev-parse", "HEAD~1:src/a.rs").strip()
    (repo.path / ".git" / "objects" / lost[:2] / lost[2:]).unlink()  # as in a partial clone
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(repo.path, out)
    assert proc.returncode == 0, proc.stderr
    assert "src/a.rs" in proc.stderr and "skipped" in proc.stderr
    doc = load(out)
    a, b = _unit(doc, "src/a.rs"), _unit(doc, "src/b.rs")
    assert [s.get("skipped", False) for s in history(out, a)["snaps"]] == [False, True, False]
    assert history(out, a)["snaps"][2]["lines"] == ["fn a() {}", "fn a2() {}", "fn a3() {}"]
    assert expand(history(out, b))[1][1] == ["fn b() {}", "fn b2() {}"]
    assert [u for u, *_ in doc["commits"][1]["changes"]] == [a, b]
    assert check_document(doc) == []


def test_a_blob_git_cannot_read_costs_each_pass_one_rerun_of_the_stopped_commit(
    tmp_path, monkeypatch
):
    repo = Repo(tmp_path / "repo")
    repo.write("a.rs", "fn a() {}\n")
    repo.write("b.rs", "fn b() {}\n")
    repo.commit("Start")
    repo.write("a.rs", "fn a() {}\nfn a2() {}\n")
    repo.write("b.rs", "fn b() {}\n\nfn b2() {}\r// a carriage return inside a line\n")
    changed = repo.commit("Both grow")
    lost = repo.git("rev-parse", "HEAD:a.rs").strip()
    (repo.path / ".git" / "objects" / lost[:2] / lost[2:]).unlink()
    repository = repo.opened(tmp_path / "work")
    runs: list[str] = []

    def counted(repo, args, **options):
        runs.append(" ".join(a for a in args if a in ("diff-tree", "cat-file", "-p", "-w")))
        return gitio.run(repo, args, **options)

    monkeypatch.setattr(history_module, "run", counted)
    records = list(history_module.read_commits(repository, repo.plan()))
    counts = history_module.read_whitespace_counts(repository, repo.window())
    # No listing run: the stopped output's raw lines list the files.
    assert runs == ["cat-file", "diff-tree -p", "cat-file", "diff-tree -w"]
    assert [(fd.path, fd.unreadable) for fd in records[1].files] == [
        ("a.rs", True),
        ("b.rs", False),
    ]
    assert [line for h in records[1].files[1].hunks for line in h.lines if line[:1] == b"+"] == [
        b"+\n",
        b"+fn b2() {}\r// a carriage return inside a line\n",
    ]
    assert counts[changed] == {"b.rs": 2}

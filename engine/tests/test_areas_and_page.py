"""Which area a path falls in, the areas list, and the page that carries the document."""

from __future__ import annotations

import json

import pytest

from tessaly_engine.areas import area_table, category, plan_areas
from tessaly_engine.functions import language_of
from tessaly_engine.page import document_json, embed_json, render_page


@pytest.mark.parametrize(
    "path, kind",
    [
        ("src/main.rs", "code"),
        ("tests/cli.rs", "tests"),
        ("src/parser_test.go", "tests"),
        ("pkg/test_utils.py", "tests"),
        ("web/app.test.ts", "tests"),
        ("src/cut/tests.rs", "tests"),
        ("src/walk/test.rs", "tests"),
        ("src/contest.rs", "code"),
        ("README.md", "docs"),
        ("LICENSE-MIT", "docs"),
        ("doc/rg.1", "docs"),
        ("examples/demo.rs", "docs"),
        ("Cargo.toml", "tooling"),
        ("Cargo.lock", "tooling"),
        (".github/workflows/ci.yml", "tooling"),
        ("ci/install.sh", "tooling"),
        ("build.rs", "tooling"),
        ("benches/bench.rs", "tooling"),
        ("CMakeLists.txt", "tooling"),
        ("assets/logo.svg", "tooling"),
        ("src/latest.rs", "code"),
        ("vitest.config.ts", "tooling"),
        ("src/config.ts", "code"),
        # Test suites by folder or name in every language.
        ("spec/models/user_spec.rb", "tests"),
        ("specs/parse.js", "tests"),
        ("src/__tests__/view.jsx", "tests"),
        ("src/parser.spec.ts", "tests"),
        ("lib/user_spec.rb", "tests"),
        ("src/inspector.rs", "code"),
        # Copies of outside code, even inside a test suite; markup is not code.
        ("spec/lib/jasmine.js", "tooling"),
        ("vendor/github.com/x/y.go", "tooling"),
        ("src/third_party/zlib/inflate.c", "tooling"),
        ("static/jquery.min.js", "tooling"),
        ("src/page.html", "tooling"),
        ("src/site.css", "tooling"),
    ],
)
def test_categories(path, kind):
    assert category(path, language_of) == kind


def test_attributes_mark_vendored_and_generated_code():
    marks = {"src/parser.c": True, "vendor/ours/lib.c": False}
    assert [
        category(p, language_of, marks) for p in ("src/parser.c", "vendor/ours/lib.c", "src/main.c")
    ] == [
        "tooling",
        "code",
        "code",
    ]


def test_workspace_members_become_areas_named_by_folder():
    tree = [
        "Cargo.toml",
        "src/main.rs",
        "grep/Cargo.toml",
        "grep/src/lib.rs",
        "crates/core/Cargo.toml",
        "crates/core/src/lib.rs",
        "tests/fixtures/Cargo.toml",
    ]
    plan = plan_areas(tree, language_of)
    assert [
        plan.area_of(p) for p in ["src/main.rs", "grep/src/lib.rs", "crates/core/src/lib.rs"]
    ] == [
        "core",
        "grep",
        "core-2",
    ]
    assert plan.area_of("tests/fixtures/src/x.rs") == "tests"


@pytest.mark.parametrize(
    "tree, expected",
    [
        (
            ["package.json", "server/main.go", "client/app.ts", "client/ui/view.ts"],
            ["server", "client", "client"],
        ),
        # Beside main code in src/, other folders are helpers, not areas.
        (["Cargo.toml", "src/main.rs", "perf/run.py", "formula/x.rb"], ["core", "core", "core"]),
        (["main.go", "cmd/a.go", "internal/b.go"], ["core", "core", "core"]),
    ],
)
def test_top_level_folders_are_areas_without_packages(tree, expected):
    plan = plan_areas(tree, language_of)
    code = [p for p in tree if category(p, language_of) == "code"]
    assert [plan.area_of(p) for p in code] == expected


def test_area_table_order_and_values():
    table = area_table({"grep": 5, "core": 2, "api": 5})
    assert [a["name"] for a in table] == ["core", "api", "grep", "tests", "docs", "tooling"]
    assert [a["color"] for a in table] == [
        "#3a8ea0",
        "#2f6f9f",
        "#7d5fb8",
        "#5a9a5c",
        "#c9932e",
        "#8c6f58",
    ]
    assert [(a["r"], a["jitter"], a["heads"], a["L"]) for a in table] == [
        (58, 22, 2, 2.4),
        (100, 12, 2, 2.2),
        (100, 12, 2, 2.2),
        (135, 10, 1, 1.9),
        (162, 12, 1, 1.7),
        (186, 8, 1, 1.4),
    ]
    assert all(a["label"] == a["name"] for a in table)
    assert [a["name"] for a in area_table({})] == ["core", "tests", "docs", "tooling"]


def test_embedded_json_cannot_end_its_element():
    doc = {"repo": "a</script><script>alert(1)</script>", "s": "<!-- & \u2028\u2029 -->"}
    text = embed_json(document_json(doc))
    assert not any(ch in text for ch in "<>&\u2028\u2029")
    assert json.loads(text) == doc
    page = render_page(document_json(doc), doc["repo"], None)
    assert page.count("</script>") == 1
    assert "<title>a&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt; · Tessaly</title>" in page


def test_whole_numbers_are_written_without_a_fraction():
    assert document_json({"a": 6.0, "b": [1.5, 2.0], "c": None}) == '{"a":6,"b":[1.5,2],"c":null}'

"""Quality of the production tree: every measure on a tree small enough to count by hand."""

from tessaly_engine.quality import compute_quality

KEYS = [
    "repo",
    "language",
    "languages",
    "files",
    "sloc",
    "fns",
    "cc_median",
    "cc_p90",
    "cc_max",
    "fnlen_median",
    "fnlen_p90",
    "fn_over_50",
    "depth_median",
    "depth_p90",
    "file_lines_median",
    "file_lines_p90",
    "comment_ratio",
    "unwrap_per_kloc",
    "clone_per_kloc",
    "dup_6line",
]

A_RS = """// header comment
fn one(x: Option<u8>) -> u8 {
    x.unwrap_or(0) + x.unwrap()
}

fn two(v: &Vec<u8>) -> Vec<u8> {
    let a = v.clone();
    let b = a.first().expect("x");
    if *b > 1 { a } else { v.clone() }
}
"""
BODY = """    let alpha = 1;
    let beta = 2;
    let gamma = alpha + beta;
    println!("{}", gamma);
    let delta = gamma * 2;
    println!("{}", delta);
"""
B_RS = "fn dup_b() {\n" + BODY + "}\n"
# The same six lines, indented differently: still duplicates.
C_RS = "fn dup_c() {\n" + BODY.replace("    ", "\t").replace(" = ", "=") + "}\n"
TOOL_PY = "def f(x):\n    # note\n    return x or 1\n"

TREE = [
    ("src/a.rs", A_RS),
    ("src/b.rs", B_RS),
    ("src/c.rs", C_RS),
    ("src/tool.py", TOOL_PY),
    ("Cargo.toml", "[package]\nname = 'x'\n"),  # data, not code
    ("src/blob.dat", "whatever\n"),  # unknown language
]


def test_tree_measures_in_order():
    q = compute_quality("demo", TREE)
    assert list(q) == KEYS
    assert q == {
        "repo": "demo",
        "language": "rust",
        "languages": {"rust": 24, "python": 2},
        "files": 4,
        "sloc": 26,
        "fns": 5,
        "cc_median": 1,  # cc 1, 2, 1, 1, 2
        "cc_p90": 2,
        "cc_max": 2,
        "fnlen_median": 5,  # lengths 3, 5, 8, 8, 3
        "fnlen_p90": 8,
        "fn_over_50": 0,
        "depth_median": 0,  # depths 0, 1, 0, 0, 0: p90 0.6 rounds to 1
        "depth_p90": 1,
        "file_lines_median": 8,  # 10, 8, 8, 3 lines
        "file_lines_p90": 9.4,
        "comment_ratio": 0.069,  # 2 comment-only lines of 29
        "unwrap_per_kloc": 83.3,  # unwrap + expect (not unwrap_or) per 24 Rust lines
        "clone_per_kloc": 83.3,
        "dup_6line": 0.462,  # 2 x 6 duplicated lines of 26
    }


def test_other_main_language_has_no_rust_counts_and_ties_go_by_name():
    q = compute_quality("py", [("a.py", "x = 1\n"), ("b.sh", "echo 1\n"), ("c.rs", "")])
    assert q["languages"] == {"python": 1, "shell": 1, "rust": 0}
    assert q["language"] == "python"
    assert q["unwrap_per_kloc"] is None and q["clone_per_kloc"] is None


def test_long_functions_and_untokenizable_files():
    long_fn = "fn long() {\n" + "    step();\n" * 50 + "}\n"
    broken = 'fn broken() {\n    let s = "never closed;\n\n}\n'
    q = compute_quality("x", [("a.rs", long_fn + "fn short() {}\n"), ("b.rs", broken)])
    assert q["fns"] == 2 and q["fn_over_50"] == 0.5
    # The broken file still counts: its non-blank lines as code, no functions.
    assert q["files"] == 2 and q["sloc"] == 53 + 3


def test_empty_tree():
    q = compute_quality("none", [])
    assert list(q) == KEYS
    assert q["language"] == "" and q["languages"] == {} and q["files"] == 0
    assert q["cc_max"] == 0 and q["dup_6line"] == 0 and q["unwrap_per_kloc"] is None


def test_rust_unit_test_modules_are_not_production_code():
    code = "fn add(a: u8) -> u8 {\n    a.checked_add(1).unwrap()\n}\n"
    tests = (
        "\n#[cfg(test)]\nmod tests {\n    // check\n    #[test]\n    fn adds() {\n"
        "        assert_eq!(super::add(1), 2);\n        Some(1).unwrap();\n    }\n}\n"
    )
    alone = compute_quality("x", [("src/a.rs", code)])
    q = compute_quality("x", [("src/a.rs", code + tests)])
    assert (q["sloc"], q["fns"], q["unwrap_per_kloc"]) == (
        alone["sloc"],
        alone["fns"],
        alone["unwrap_per_kloc"],
    )
    assert q["comment_ratio"] == 0 and q["file_lines_median"] == 13  # the file keeps its length

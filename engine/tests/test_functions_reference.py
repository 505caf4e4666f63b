"""Reference functions whose complexity and depth were counted by hand.

Rust: ten functions of the sample corpus (sources in functions_fixtures/rust, one per file).
Other languages: small hand-written samples (functions_fixtures/other). Each row gives the
hand count; a change to the counting rules shows up here as a changed row.
"""

from pathlib import Path

import pytest

from tessaly_engine.functions import find_functions

FIXTURES = Path(__file__).parent / "functions_fixtures"

# file, name, first, last, cc, depth; the comment says what the count is made of.
RUST = [
    ("base_literal_prefix.rs", "base_literal_prefix", 1, 19, 7, 2),  # 3 matches, for, guard, ||
    ("print_before_context.rs", "print_before_context", 1, 21, 5, 1),  # if, ||, if, while let
    ("get_path_style.rs", "get_path_style", 1, 30, 6, 1),  # if, if, 3 else if; closures add nothing
    ("enable_colored_output.rs", "enable_colored_output", 1, 22, 3, 2),  # 2 ifs inside unsafe
    ("match_output.rs", "match_output", 1, 18, 3, 3),  # match of 5 arms, for inside an arm block
    ("tac_bytes.rs", "tac_bytes", 1, 16, 5, 2),  # if, if, if, else if
    ("eq.rs", "eq", 1, 10, 4, 1),  # if, else if, ||
    ("fmt_style.rs", "fmt_style", 1, 9, 2, 1),  # one match of 5 arms; unwrap is no decision
    ("common_prefix_length.rs", "common_prefix_length", 1, 14, 3, 2),  # for, if
    ("get_users.rs", "get_users", 1, 28, 4, 4),  # loop (none), 3 ifs, inside unsafe
]

OTHER = [
    ("clamp_scan.c", "clamp", 2, 9, 3, 0),  # if, else if
    ("clamp_scan.c", "count_words", 11, 23, 6, 2),  # for, if, ||, ||, else if
    ("clamp_scan.c", "classify", 25, 38, 8, 2),  # 4 case labels, ?:, while, &&
    ("tools.py", "parse_flags", 2, 10, 5, 2),  # for, if, and, elif
    ("tools.py", "retry", 13, 23, 4, 2),  # while, 2 excepts
    ("tools.py", "grade", 26, 27, 3, 0),  # conditional expression, or
    ("tools.py", "lookup", 31, 37, 6, 3),  # comprehension for, if, and; for, if
    ("shapes.js", "area", 2, 11, 3, 1),  # 2 case labels
    ("shapes.js", "largest", 13, 21, 4, 2),  # for, if, ||; ?? is no decision
    ("shapes.js", "get", 24, 30, 3, 1),  # ?:, catch
    ("store.go", "Get", 4, 11, 3, 1),  # if, &&
    ("store.go", "Sum", 13, 26, 4, 2),  # for, 2 case labels
    ("Queue.java", "poll", 3, 13, 4, 3),  # while, if, ||
    ("Queue.java", "drain", 15, 21, 2, 2),  # if inside the lambda
    ("matrix.cpp", "trace", 2, 9, 3, 1),  # for, &&; starts at the template head
    ("matrix.cpp", "solve", 11, 25, 6, 3),  # ?: in the lambda, for, if, ||, catch
    ("Ledger.cs", "Balance", 4, 13, 5, 1),  # foreach, if, ||, ?:
    ("Ledger.cs", "Find", 17, 30, 5, 2),  # 3 case labels, while; ?. and ?? are none
    ("Router.kt", "route", 3, 10, 5, 1),  # 3 when arms, if, &&; ?: is none
    ("Router.kt", "retry", 12, 21, 4, 2),  # for, if, catch
    ("Cart.swift", "total", 3, 10, 4, 1),  # guard, if, &&
    ("Cart.swift", "label", 12, 21, 4, 1),  # 3 switch arms, ?:
    ("queue.ts", "push", 3, 10, 3, 1),  # while, &&; ?? is none
    ("queue.ts", "drain", 13, 23, 4, 2),  # for, if, ||
    ("report.rb", "summary", 3, 10, 5, 1),  # if and unless modifiers, &&, ||=
    ("report.rb", "level", 12, 20, 4, 1),  # 2 whens, rescue
    ("cache.php", "get", 5, 11, 4, 1),  # if, &&, ?:
    ("cache.php", "prune", 13, 23, 4, 2),  # foreach, if, or
]


@pytest.mark.parametrize("file, name, first, last, cc, depth", RUST, ids=[r[1] for r in RUST])
def test_rust_reference(file, name, first, last, cc, depth):
    found = find_functions(file, (FIXTURES / "rust" / file).read_text())
    assert [tuple(f) for f in found] == [(name, first, last, cc, depth)]


@pytest.mark.parametrize("file, name, first, last, cc, depth", OTHER, ids=[r[1] for r in OTHER])
def test_other_languages_reference(file, name, first, last, cc, depth):
    found = {f.name: f for f in find_functions(file, (FIXTURES / "other" / file).read_text())}
    assert tuple(found[name]) == (name, first, last, cc, depth)

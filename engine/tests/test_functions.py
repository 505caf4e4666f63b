"""Function finder: what counts as a function, lines, complexity and depth."""

import pytest

from tessaly_engine.functions import Function, find_functions, language_of


def names(path, text):
    return [(f.name, f.first, f.last) for f in find_functions(path, text)]


RUST_SHAPES = """\
pub trait Shape {
    fn area(&self) -> f64;
    fn describe(&self) -> String {
        format!("{}", self.area())
    }
}

impl Shape for Circle {
    fn area(&self) -> f64 { 3.14 * self.r * self.r }
}

pub(crate) async fn outer(f: fn(u32) -> u32, g: Box<dyn Fn(u8) -> bool>) -> u32 {
    fn inner(x: u32) -> u32 {
        if x > 1 { x } else { 1 }
    }
    let c = |y: u32| { if y > 2 { y } else { 0 } };
    inner(f(c(3)))
}

macro_rules! make {
    ($name:ident) => { fn $name() {} };
}
"""


def test_rust_items_methods_and_nesting():
    assert names("a.rs", RUST_SHAPES) == [
        ("describe", 3, 5),
        ("area", 9, 9),
        ("inner", 13, 15),
        ("outer", 12, 18),
    ]
    fns = {f.name: f for f in find_functions("a.rs", RUST_SHAPES)}
    # The closure's `if` counts for outer; the nested function's does not.
    assert fns["outer"].cc == 2 and fns["inner"].cc == 2
    assert fns["outer"].depth == 2


@pytest.mark.parametrize(
    "body, cc",
    [
        ("if a { } else if b { }", 3),
        ("while let Some(x) = it.next() { }", 2),
        ("for x in y { }", 2),
        ("loop { break; }", 1),
        ("match x { 1 => a, 2 => b, _ => c }", 3),
        ("match x { A | B => {}, _ => {} }", 2),
        ("let f = a && b || c;", 3),
        ("let f = || x; let g = &&y; h(|| 1);", 1),
        ("let v = s.parse::<u8>()?;", 1),
        ("let m = match a { X => match b { Y => 1, _ => 2 }, _ => 3 };", 3),
        ("match x { Some(v) if v > 1 => 1, _ => 0 }", 3),
    ],
)
def test_rust_decision_points(body, cc):
    fns = find_functions("a.rs", "fn f() {\n" + body + "\n}\n")
    assert [f.cc for f in fns] == [cc]


@pytest.mark.parametrize(
    "text",
    [
        'fn f() { let s = "}"; let r = r#"a "}" b"#; }',
        "fn f() { let c = '}'; let d = '\\''; let e = b'{'; }",
        "fn f<'a>(x: &'a str) -> &'a str { 'outer: loop { break 'outer; } x }",
        "fn f() { /* } /* nested } */ still comment } */ }",
        "fn f() { // }\n}",
        "impl<T> Into<T> for X where for<'a> &'a T: Clone { fn f() {} }",
    ],
)
def test_rust_tokens_do_not_leak_braces(text):
    assert len(find_functions("a.rs", text)) == 1


@pytest.mark.parametrize(
    "text",
    [
        "fn f() {",
        "fn f() { } }",
        'fn f() { let s = "unterminated; }',
        "fn f() { /* open /* nested */ }",
        "{" * 100_000,
        '"' + "x" * 1_000_000,
        "fn f() { r##\"x\"# }",
    ],
)
def test_rust_untokenizable_is_none(text):
    assert find_functions("a.rs", text) is None


def test_unknown_and_empty():
    assert find_functions("a.txt", "fn f() {}") is None
    assert find_functions("a.rs", "") == []
    assert find_functions("a.rs", "struct S;\n") == []


@pytest.mark.parametrize(
    "path, language",
    [("src/main.rs", "rust"), ("a/b.H", "c"), ("x.tsx", "typescript"), ("Rakefile", "ruby"), ("a.R", "r"),
     ("Cargo.toml", "toml"), ("README", None), ("a.unknown", None)],
)
def test_language_of(path, language):
    assert language_of(path) == language

"""Function finder: what counts as a function, lines, complexity and depth."""

import pytest

from tessaly_engine.functions import find_functions, language_of, parses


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
        ("match x { 1 => a, 2 => b, _ => c }", 2),
        ("match x { A | B => {}, _ => {} }", 2),
        ("let f = a && b || c;", 3),
        ("let f = || x; let g = &&y; h(|| 1);", 1),
        ("let v = s.parse::<u8>()?;", 1),
        ("if a.check()? && b()? || c { }", 4),
        ("let ok = f.await && g.await;", 2),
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
        'fn f() { r##"x"# }',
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
    [
        ("src/main.rs", "rust"),
        ("a/b.H", "c"),
        ("x.tsx", "typescript"),
        ("Rakefile", "ruby"),
        ("a.R", "r"),
        ("Cargo.toml", "toml"),
        ("README", None),
        ("a.unknown", None),
    ],
)
def test_language_of(path, language):
    assert language_of(path) == language


# One sample per language family: every function found, with its complexity and depth.
FAMILY_CASES = [
    (
        "a.c",
        """#include <stdio.h>
#if defined(WIDE)
int f(int a, int b) {
#else
int f(int a) {
#endif
  return a ? 1 : 2;
}
static int g(void)
{
    for (int i = 0; i < 3; i++) {
        if (i == 1 && x || y) { continue; }
    }
    switch (c) { case 1: break; case 2: break; default: break; }
    return 0;
}
int decl(int);
""",
        [("f", 3, 8, 2, 0), ("g", 9, 16, 7, 2)],
    ),
    (
        "a.cpp",
        """class A : public B {
  A(int x) : a_(x), b_{x} { if (x) {} }
  bool operator==(const A& o) const { return a_ == o.a_ && b_ == o.b_; }
  void g() const;
  auto h() -> int { auto f = [&](int y) { return y > 1 ? y : 0; }; return f(1); }
};
void A::g() const { try { x(); } catch (...) { } }
const char* s = R"x(a "}" b)x";
""",
        [("A", 2, 2, 2, 1), ("operator==", 3, 3, 2, 0), ("h", 5, 5, 2, 1), ("g", 7, 7, 2, 1)],
    ),
    (
        "a.java",
        """public class A {
  @Override public void run() throws IOException {
    new Thread() { public void run() { if (a) {} } }.start();
    list.forEach(x -> { if (x) {} });
    String s = \"\"\"
      }\"\"\";
  }
  record P(int x) {}
  abstract int q();
}
""",
        [("run", 3, 3, 2, 1), ("run", 2, 7, 2, 2)],
    ),
    (
        "a.cs",
        """class C<T> where T : new() {
  public C(int x) : base(x) { var v = @"a "" }"; if (x > 0 && ok) {} }
  int? M(int? a) { return a ?? 0; }
  void L() { int Local(int y) { return y; } }
}
""",
        [("C", 2, 2, 3, 1), ("M", 3, 3, 1, 0), ("Local", 4, 4, 1, 0), ("L", 4, 4, 1, 0)],
    ),
    (
        "a.go",
        """package main
func (s *Server) Handle(w int) (int, error) {
	if w > 0 && s != nil { return 1, nil }
	switch x := w; x { case 1: case 2: default: }
	f := func(a int) bool { return a > 1 }
	return 0, nil
}
func adder() func(int) int { return func(x int) int { return x } }
func Map[T any](xs []T) []T { for _, x := range xs { _ = x }; return xs }
""",
        [("Handle", 2, 7, 5, 1), ("adder", 8, 8, 1, 1), ("Map", 9, 9, 2, 1)],
    ),
    (
        "a.kt",
        """class Foo(val a: Int) {
    constructor(x: String) : this(x.length) { }
    fun <T> List<T>.second(): T { return this[1] }
    fun bar(x: Int): Int {
        val s = "a ${if (x > 0) "}" else "{"} b"
        return when (x) { 1 -> 2; 2 -> 3; else -> 4 }
    }
    fun expr(x: Int) = x * 2
    abstract fun abs(): Int
}
""",
        [("constructor", 2, 2, 1, 0), ("second", 3, 3, 1, 0), ("bar", 4, 7, 4, 1)],
    ),
    (
        "a.swift",
        """struct S {
    init?(x: Int) { guard x > 0 else { return nil } }
    func f<T>(a: T) -> Int where T: Equatable {
        let s = "v \\(a) \\("}")"
        switch a { case 1: return 1; case 2: return 2; default: return 0 }
    }
    static func ==(l: S, r: S) -> Bool { return l.a ? true : false }
}
protocol P { func req() -> Int
  var x: Int { get } }
""",
        [("init", 2, 2, 2, 1), ("f", 3, 6, 3, 1), ("==", 7, 7, 2, 0)],
    ),
    (
        "a.js",
        """function top(a, b) {
  const re = /}{"/g;
  const t = `a ${b ? "}" : `x${a}`} c`;
  return a && b;
}
const arrow = (x) => {
  return x.map(y => { if (y) return 1; });
};
class K extends mixin(Base) {
  constructor(a) { super(a); }
  get v() { return this._v ?? 0; }
}
const obj = { m(x) { return x || 1; }, n: function () { }, };
describe('x', () => { it('y', () => { expect(1); }); });
""",
        [
            ("top", 1, 5, 3, 0),
            ("arrow", 6, 8, 2, 1),
            ("constructor", 10, 10, 1, 0),
            ("v", 11, 11, 1, 0),
            ("m", 13, 13, 2, 0),
            ("n", 13, 13, 1, 0),
        ],
    ),
    (
        "a.tsx",
        """export function id<T>(x: T): T { return x; }
interface I { a(): void
  b?: number }
class Z { m<T>(a: T): Promise<Map<string, T>> { return a ? p : q; } }
export const f = async (a: number): Promise<void> => { if (a) {} };
""",
        [("id", 1, 1, 1, 0), ("m", 4, 4, 2, 0), ("f", 5, 5, 2, 1)],
    ),
    (
        "a.php",
        """<?php
function f($a) { if ($a and $b) { return 1; } $s = "x {$a['}']}"; }
class K { public function m(?int $x): ?int { return $x ? 1 : 2; } abstract function n(); }
?>
<p>Don't { </p>
<?php function h() { echo <<<EOT
 } {
EOT;
} ?>
""",
        [("f", 2, 2, 3, 1), ("m", 3, 3, 2, 0), ("h", 6, 9, 1, 0)],
    ),
    (
        "a.py",
        '''import os

def top(a, b=lambda x: x if x else 0):
    """Doc
    string"""
    if a and b:
        for x in a:
            while x:
                x -= 1
    return [y for y in a if y]

class K:
    @property
    def m(self): return 1 if self else 2

    async def n(self):
        def inner(q):
            try:
                pass
            except ValueError:
                pass
            return q
        match self:
            case 1:
                pass
            case _:
                pass
        s = """
def fake():
    pass
"""
        return inner
''',
        [("top", 3, 10, 7, 3), ("m", 14, 14, 2, 0), ("inner", 17, 22, 2, 1), ("n", 16, 32, 2, 2)],
    ),
    (
        "a.rb",
        """class Foo < Bar
  def self.build(x)
    return nil unless x
    items = %w[a b c]
    items.each do |i|
      puts "v #{i ? "}" : 'x'}"
    end
    y = if x then 1 else 2 end
    while x do x -= 1 end
    text = <<~EOS
      def fake
      end
    EOS
    x > 1 ? y : 0
  end

  def ==(other) = other.id == id
  def check(a)
    case a
    when 1 then :one
    when 2 then :two
    else :many
    end
  rescue StandardError
    nil
  end
end
""",
        [("build", 2, 15, 6, 1), ("check", 18, 26, 4, 1)],
    ),
]


@pytest.mark.parametrize("path, text, expected", FAMILY_CASES, ids=[c[0] for c in FAMILY_CASES])
def test_language_families(path, text, expected):
    assert [tuple(f) for f in find_functions(path, text)] == expected


UNTERMINATED = {
    "a.c": "/*",
    "a.cpp": 'R"x(',
    "a.cs": '@"',
    "a.java": '"""',
    "a.js": "`${",
    "a.ts": "/*",
    "a.go": "`",
    "a.kt": '"""',
    "a.swift": '#"',
    "a.php": "<?php <<<EOT\n",
    "a.py": "'" * 3,
    "a.rb": "=begin\n",
}


@pytest.mark.parametrize("path", sorted(UNTERMINATED))
def test_pathological_input_is_refused(path):
    # Unbalanced or unterminated: refused, and without a hang (the scan is linear).
    for text in ("{" * 100_000, "(" * 100_000, "x = 1\n" + UNTERMINATED[path] + "y" * 500_000):
        assert find_functions(path, text) is None, text[:20]


def test_ruby_end_without_block_is_refused():
    assert find_functions("a.rb", "def f\nend\nend\n") is None
    assert find_functions("a.py", "def f(:\n") is None


@pytest.mark.parametrize(
    "path, text, count",
    [
        # A backslash-continued string runs on to the next line.
        ("a.py", 'def f():\n    s = "a \\\n  (b"\n    return s\n', 1),
        ("a.c", 'int f(void) {\n  puts("a \\\n  {");\n}\n', 1),
        # Digit separators are no char literals; prefixed char literals are.
        ("a.cpp", "int f() { long x = g(1'000'000, 0xFF'FF); char c = u8'('; return x; }", 1),
        # Interpolations are read by the language's own lexer: regular expressions,
        # comments and nested templates inside them do not end the string.
        ("a.js", "function f(a) {\n  return `${a.replace(/`/g, '')}`;\n}\n", 1),
        ("a.js", "function f(a) {\n  return `${ g(a, // it's\n  1) }${`x${a}`}`;\n}\n", 1),
        ("a.kt", 'fun f(a: Int) {\n  val s = "${ if (a > 0) "}" else "{" }"\n}\n', 1),
        ("a.swift", 'func f(a: Int) {\n  let s = "\\( a > 0 ? ")" : "(" )"\n}\n', 1),
        ("a.rb", 'def f(a)\n  "#{ a.map { |x| "}" } }"\nend\n', 1),
        ("a.cs", 'class C { void F(int a) { var s = $"{ (a > 0 ? "}" : "{") }"; } }\n', 1),
    ],
)
def test_strings_and_interpolations(path, text, count):
    assert len(find_functions(path, text)) == count


def test_c_function_starts_at_its_return_type():
    text = "/* doc */\nstatic const char *\nname_of(int x)\n{\n  return 0;\n}\n"
    assert names("a.c", text) == [("name_of", 2, 6)]
    java = "class A {\n  @Override\n  public\n  String toString() { return s; }\n}\n"
    assert names("A.java", java) == [("toString", 3, 4)]


def test_ruby_keywords_as_names_and_modifiers():
    text = """def f(x)
  return if x.nil?
  link_to "a", class: "btn", if: :ok
  sym = :end
  y = x ? :class : :module
  Foo::Bar.new.class
  puts x while false
end
"""
    # Modifiers add paths but open no block; symbols, keys and methods named like
    # keywords are names.
    assert [tuple(f) for f in find_functions("a.rb", text)] == [("f", 1, 8, 4, 0)]


@pytest.mark.parametrize(
    "path, text, expected",
    [
        (
            "a.cs",
            "class C {\n  public int Count { get { if (a) return 1; return 0; } private set { x = value; } }\n"
            "  public int Auto { get; set; }\n}\n",
            [("Count.get", 2, 2, 2, 0), ("Count.set", 2, 2, 1, 0)],
        ),
        (
            "a.kt",
            "class K {\n    val size: Int\n        get() { return if (a) 1 else 0 }\n    fun f() { map.get(1) }\n}\n",
            [("size.get", 3, 3, 2, 0), ("f", 4, 4, 1, 0)],
        ),
        (
            "a.swift",
            "struct V {\n    var body: some View {\n        if a { x } else { y }\n    }\n    var n: Int = 0\n}\n"
            "protocol P { var x: Int { get set } }\n",
            [("body", 2, 4, 2, 1)],
        ),
    ],
)
def test_property_accessors(path, text, expected):
    assert [tuple(f) for f in find_functions(path, text)] == expected


def test_jsx_text_and_closing_tags():
    text = """export function App({ items }) {
  return (
    <div className="app">
      <p>Don't panic: {n > 1 ? "many" : "one"}</p>
      <a href="/x">it's {n}</a>
    </div>
  );
}
const Item = ({ id }) => {
  return <li>{id && <b>{id}</b>}</li>;
};
"""
    # An apostrophe in element text is no string; `</` is no regular expression.
    assert [tuple(f) for f in find_functions("a.jsx", text)] == [
        ("App", 1, 8, 2, 1),
        ("Item", 9, 11, 2, 2),
    ]


@pytest.mark.parametrize(
    "path, text, cc",
    [
        (
            "a.cs",
            'class C { string F(int c) { return c switch { 1 => "a", 2 => "b", _ => "c" }; } }',
            3,
        ),
        (
            "a.cs",
            "class C { void G(int x) { switch (x) { case 1: break; case 2: break; default: break; } } }",
            3,
        ),
        (
            "a.php",
            '<?php function f($x) { return match($x) { 1, 2 => ["a" => 1], 3 => "b", default => "c" }; }',
            3,
        ),
    ],
)
def test_switch_expressions_count_arms(path, text, cc):
    assert [f.cc for f in find_functions(path, text)] == [cc]


def test_parses_follows_the_language():
    assert [parses(p) for p in ("a.rs", "b.py", "c.rs.hbs", "d.toml", "e.sh")] == [
        True,
        True,
        False,
        False,
        False,
    ]


def test_any_text_in_any_language_gives_a_list_or_none():
    # Text of one language read as another is the harshest input the readers get: it must
    # never raise (a Ruby method once crashed the C# accessor rule).
    from pathlib import Path

    texts = [
        p.read_text() for p in sorted((Path(__file__).parent / "functions_fixtures").glob("*/*.*"))
    ]
    texts += [text for _, text, _ in FAMILY_CASES]
    for ext in (
        "rs",
        "c",
        "cpp",
        "cs",
        "java",
        "js",
        "tsx",
        "go",
        "kt",
        "swift",
        "php",
        "py",
        "rb",
    ):
        for text in texts:
            found = find_functions("x." + ext, text)
            assert found is None or all(1 <= f.first <= f.last and f.cc >= 1 for f in found)


@pytest.mark.parametrize(
    "path, text, expected",
    [
        ("a.js", "function f(a) {\n  return `${a ? `${a.b || 1}` : 0}`;\n}\n", [("f", 1, 3, 3, 0)]),
        # A call inside an interpolation followed by `{` is no method signature.
        (
            "a.js",
            "function f(key) {\n  throw new E(`no ${String(key)}`, { cause: 1 });\n}\n",
            [("f", 1, 3, 1, 1)],
        ),
        (
            "a.kt",
            'fun f(x: Int) {\n  val s = """${if (x > 0) "a" else "b"}"""\n}\n',
            [("f", 1, 3, 2, 0)],
        ),
        ("a.rb", 'def f(x)\n  "#{x if x && y}"\nend\n', [("f", 1, 3, 3, 0)]),
    ],
)
def test_interpolated_code_counts_for_the_function(path, text, expected):
    assert [tuple(f) for f in find_functions(path, text)] == expected


@pytest.mark.parametrize(
    "path, text, expected",
    [
        # Methods named like another language's keyword, and `operator->*`.
        (
            "m.cpp",
            "struct M {\n  bool match(int x) const { return x > 0 && x < 9; }\n"
            "  bool check(int x) const { return x > 0 && x < 9; }\n"
            "  T& operator->*(int m) { return x; }\n};\n",
            [("match", 2, 2, 2, 0), ("check", 3, 3, 2, 0), ("operator->*", 4, 4, 1, 0)],
        ),
        (
            "A.java",
            "class A {\n  void yield(int x) { if (x > 0) {} }\n  int with(int a) {\n"
            "    switch (a) { case B b when (b.ok()) -> { } default -> { } }\n    return 0;\n  }\n}\n",
            [("yield", 2, 2, 2, 1), ("with", 3, 6, 2, 2)],
        ),
        (
            "a.js",
            "class C {\n  await(x) { return x }\n  of(a) { return a || 0 }\n}\n",
            [("await", 2, 2, 1, 0), ("of", 3, 3, 2, 0)],
        ),
        # A short-circuit or conditional operator right after a postfix `++` / `--`.
        ("p.c", "int f(int i, int t) {\n  return i++ || t;\n}\n", [("f", 1, 3, 2, 0)]),
        ("a.php", "<?php function f($i) { return $i-- ? 1 : 2; }", [("f", 1, 1, 2, 0)]),
        # Statements without semicolons: a call before `try {` is no method, and a function
        # in the else branch of `?:` is bound to no name.
        (
            "a.js",
            "function f(i, t) {\n  return i++ || t\n}\nfunction evalHook(m, n) {\n  hook(n)\n  try { m() }\n"
            "  catch (e) { n(e) }\n}\nvar pick = ok ? fast : function (a) { return a || 0 }\n",
            [("f", 1, 3, 2, 0), ("evalHook", 4, 8, 2, 1)],
        ),
        (
            "a.js",
            "const o = { a: function () { return 1 }, b: x => { return x } }\n",
            [("a", 1, 1, 1, 0), ("b", 1, 1, 1, 0)],
        ),
        # A literal at the start of a line, after a line ending in a name or a number.
        ("a.rb", "def f\n  %w[it's ok].each do |q|\n    puts q\n  end\nend\n", [("f", 1, 5, 1, 1)]),
        ("a.rb", "def f(y)\n  n = 1\n  /it's/.match(y) && y\nend\n", [("f", 1, 4, 2, 0)]),
        # A function-try-block: its handlers belong to the function (and count).
        (
            "a.cpp",
            "int f(int a) try : b(a) {\n  g();\n} catch (const E& e) {\n  if (a) h();\n} catch (...) {\n}\n"
            "int z() { return 0; }\n",
            [("f", 1, 6, 4, 0), ("z", 7, 7, 1, 0)],
        ),
    ],
)
def test_reader_corner_cases(path, text, expected):
    assert [tuple(f) for f in find_functions(path, text)] == expected

"""Finding a version's functions from the version before equals finding them whole."""

from __future__ import annotations

import random
from pathlib import Path

import pytest

from tessaly_engine.functions import find_functions
from tessaly_engine.functions import incremental, python, ruby
from tessaly_engine.functions.incremental import advance
from tessaly_engine.functions.languages import language_of, reader_for
from tessaly_engine.functions.lexer import ID, Token
from tessaly_engine.functions.lines import Shifts, first_from_line, line_of, settle, settle_all
from tessaly_engine.functions.walker import pair_brackets
from test_functions import FAMILY_CASES

FIXTURES = sorted((Path(__file__).parent / "functions_fixtures").glob("*/*.*"))
SAMPLES = [(p.name, p.read_text()) for p in FIXTURES] + [
    (path, text) for path, text, _ in FAMILY_CASES
]
# Lines that open or close comments, strings and blocks, so that the edits also reach far.
BREAKERS = [
    "/*",
    "*/",
    '"',
    "'",
    "}",
    "{",
    "#if X",
    "#endif",
    '"""',
    "=begin",
    "=end",
    "end",
    "`",
    "${",
    "//",
]


def _edit(lines: list[str], rng: random.Random) -> None:
    """Delete or copy a few lines elsewhere, change a word, or add a line that breaks things."""
    k = rng.randrange(len(lines))
    span = lines[k : k + rng.randint(1, 6)]
    roll = rng.random()
    if roll < 0.3:
        del lines[k : k + len(span)]
    elif roll < 0.6:
        at = rng.randrange(len(lines) + 1)
        lines[at:at] = span
    elif roll < 0.9:
        lines[k] += rng.choice([" && x", " || y", "x", " ? a : b", " if z", "++"])
    else:
        lines.insert(k, rng.choice(BREAKERS))


@pytest.mark.parametrize("copies", [2, 20])
@pytest.mark.parametrize("path, text", SAMPLES, ids=[s[0] for s in SAMPLES])
def test_edited_versions_agree_with_reading_them_whole(path, text, copies, monkeypatch):
    # Repeated so that changes can lie far apart and far from the ends, and read as a long
    # text is (bracket partners looked up one by one, and states saved often by the readers
    # that read a text from its start).
    if copies > 2:
        monkeypatch.setattr(incremental, "LONG", 0)
        monkeypatch.setattr(python, "SPACING", 3)
        monkeypatch.setattr(ruby, "SPACING", 5)
    lines = (text * copies).split("\n")
    rng = random.Random(f"{path} {copies}")
    reader = reader_for(language_of(path))
    if reader is None or reader.find is None:
        return
    scanner = getattr(reader.lexer, "core", reader.lexer)
    prepare = getattr(reader.lexer, "prepare", lambda t: t)
    version = None
    for _ in range(30):
        text = "\n".join(lines)
        version = advance(reader, version, text)
        assert (version.functions if version else None) == find_functions(path, text)
        if version is not None:
            # What the next version is found from is what a whole scan gives, once the
            # kept tokens' lines are put right.
            tokens = list(version.lexed.tokens)
            if version.shifts is not None:
                settle_all(tokens, Shifts(list(version.shifts.at), list(version.shifts.by)))
            assert version.lexed._replace(tokens=tokens) == scanner.scan(prepare(text))
            if reader.brace is not None:
                assert version.brackets == pair_brackets(version.lexed.tokens)
        for _ in range(rng.randint(1, 2)):
            _edit(lines, rng)
        if len(lines) < 2:
            break


@pytest.mark.parametrize("lo, hi", [(0, 10), (2, 5), (3, 3), (3, 6), (4, 9), (0, 4), (7, 12)])
def test_lines_put_right_in_part_leave_the_rest_shifted(lo, hi):
    tokens = [Token(ID, "x", k, k) for k in range(10)]
    shifts = Shifts([0, 3, 6], [0, 2, 5])
    lines = [line_of(tokens, shifts, k) for k in range(10)]
    settle(tokens, shifts, lo, hi)
    assert [t.line for t in tokens[lo:hi]] == lines[lo:hi]
    assert [line_of(tokens, shifts, k) for k in range(10)] == lines
    assert shifts.at[0] == 0 and all(a != b for a, b in zip(shifts.by, shifts.by[1:]))
    # Lines 0 1 2, 5 6 7, 11 12 13 14.
    found = [first_from_line(tokens, shifts, line) for line in (0, 3, 5, 6, 12, 15)]
    assert found == [0, 3, 3, 4, 7, 10]


_HEAD = "import os, sys, json, time, math, random\n" * 3
_BODY = "".join(f"    x{k} = {k}\n" for k in range(40))
_LONG = "".join(f"    y{k} = {k}\n" for k in range(200))
_ARGS = "".join(f"  b{k},\n" for k in range(150))


@pytest.mark.parametrize(
    "path, before, after",
    [
        # The change right after a header whose function is still open where the reads
        # agree again: its first line is taken over unmoved, its last line moved.
        (
            "a.py",
            f"{_HEAD}def f():\n{_BODY}\ndef g():\n    pass\n",
            f"{_HEAD}def f():\n    y = 1\n    z = 2\n{_BODY}\ndef g():\n    pass\n",
        ),
        ("a.py", f"{_HEAD}def f():\n    y = 1\n    z = 2\n{_BODY}", f"{_HEAD}def f():\n{_BODY}"),
        (
            "a.rb",
            f"{_HEAD}class A\n  def f\n{_BODY}  end\nend\n",
            f"{_HEAD}class A\n  def f\n    y = 1\n    z = 2\n{_BODY}  end\nend\n",
        ),
        ("a.rb", f"{_HEAD}def f\n    y = 1\n{_BODY}end\n", f"{_HEAD}def f\n{_BODY}end\n"),
        # A change that decides for a method header read before it (`def f(a) = a`), alone
        # or after a change far enough up that the stretch between them is kept, the
        # header's arguments running on past that stretch.
        (
            "a.rb",
            "def f(a,\n  b)\n  a\nend\n" * 30,
            "def f(a,\n  b)\n  a\nend\n" * 29 + "def f(a,\n  b) = a\n",
        ),
        (
            "a.rb",
            f"{_HEAD}x = 1\n{_LONG}def f(a,\n{_ARGS}  b)\n  a\nend\n{_BODY}",
            f"{_HEAD}x = 2\n{_LONG}def f(a,\n{_ARGS}  b) = a\n{_BODY}",
        ),
    ],
)
def test_a_read_resumed_near_a_header_agrees_with_reading_whole(path, before, after, monkeypatch):
    monkeypatch.setattr(python, "SPACING", 4)
    monkeypatch.setattr(ruby, "SPACING", 4)
    reader = reader_for(language_of(path))
    version = advance(reader, None, before)
    assert version is not None and version.functions == find_functions(path, before)
    version = advance(reader, version, after)
    assert version is not None and version.functions == find_functions(path, after)

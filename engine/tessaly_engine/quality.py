"""Static measures of the production tree at the last commit (the `quality` block).

Only files whose language counts as code are measured (see functions.languages); data and
markup files and files of unknown languages are left out of every figure. Definitions are
in engine/README.md, "Quality of the tree".
"""

from __future__ import annotations

from collections import Counter

from .functions import CODE, COMMENT, analyse, is_code
from .functions.lexer import ID, PUNCT
from .functions.walker import pair
from .stats import median, percentile, round_half_up

DUP_WINDOW = 6
LONG_FUNCTION = 50
# Rust calls that stop the program when the value is missing, and clone calls.
STOPPING_CALLS = frozenset({"unwrap", "expect"})
CLONE_CALLS = frozenset({"clone"})


def _number(x: float) -> float | int:
    """One decimal, written without a fraction when whole."""
    r = round_half_up(x, 1)
    return int(r) if r == int(r) else r


def _line_flags(text: str) -> bytearray:
    """Fallback for a file that does not tokenize: every non-blank line is code."""
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    return bytearray([0] + [CODE if line.strip() else 0 for line in lines])


def _method_calls(tokens: list, names: frozenset[str]) -> int:
    """Calls `.name(` of one of `names`."""
    count = 0
    for i in range(1, len(tokens) - 1):
        t = tokens[i]
        if (
            t.kind == ID
            and t.text in names
            and tokens[i - 1].text == "."
            and tokens[i + 1].text == "("
        ):
            if tokens[i - 1].kind == PUNCT:
                count += 1
    return count


_CFG_TEST = ("#", "[", "cfg", "(", "test", ")", "]")


def _rust_test_ranges(tokens: list) -> list[tuple[int, int]]:
    """Line ranges of the items marked `#[cfg(test)]` (unit test modules kept beside the
    code): test code inside a production file."""
    partner = pair(tokens)
    if partner is None:
        return []
    ranges = []
    n = len(tokens)
    i = 0
    while i + 7 <= n:
        if tokens[i].text != "#" or tuple(t.text for t in tokens[i : i + 7]) != _CFG_TEST:
            i += 1
            continue
        j = i + 7
        while j < n:
            s = tokens[j].text
            if tokens[j].kind == PUNCT and s in ("(", "["):
                j = partner[j]
            elif tokens[j].kind == PUNCT and s == "{":
                j = partner[j]
                break
            elif tokens[j].kind == PUNCT and s in (";", "}"):
                break
            j += 1
        end = min(j, n - 1)
        ranges.append((tokens[i].line, tokens[end].line))
        i = end + 1
    return ranges


def _duplicated_lines(files: list[list[str]]) -> int:
    """Lines covered by a window of 6 consecutive normalised lines that occurs more than
    once anywhere in the tree (also twice in one file)."""
    seen: Counter[str] = Counter()
    for lines in files:
        for i in range(len(lines) - DUP_WINDOW + 1):
            seen["\n".join(lines[i : i + DUP_WINDOW])] += 1
    duplicated = 0
    for lines in files:
        covered = 0  # first line index not yet counted
        for i in range(len(lines) - DUP_WINDOW + 1):
            if seen["\n".join(lines[i : i + DUP_WINDOW])] > 1:
                start = max(i, covered)
                duplicated += i + DUP_WINDOW - start
                covered = i + DUP_WINDOW
    return duplicated


def _dup_lines(text: str, flags: bytearray) -> list[str]:
    """A file's lines as the duplicate search sees them: code lines only, all whitespace
    removed, and lines without a letter or digit (closing brackets) left out."""
    out = []
    for n, line in enumerate(text.split("\n"), start=1):
        if n >= len(flags) or not flags[n] & CODE:
            continue
        norm = "".join(line.split())
        if any(c.isalnum() for c in norm):
            out.append(norm)
    return out


def compute_quality(repo_short_name: str, files: list[tuple[str, str]]) -> dict:
    lines_by_language: Counter[str] = Counter()
    file_lines: list[int] = []
    cc: list[int] = []
    lengths: list[int] = []
    depths: list[int] = []
    code_lines = comment_lines = measured_lines = 0
    rust_lines = stopping = clones = 0
    dup_input: list[list[str]] = []
    for path, text in files:
        result = analyse(path, text)
        language = result.language
        if language is None or not is_code(language):
            continue
        flags = result.flags if result.flags is not None else _line_flags(text)
        functions = result.functions or []
        tokens = result.tokens
        excluded = 0
        if result.language == "rust" and tokens is not None:
            ranges = _rust_test_ranges(tokens)
            if ranges:
                flags = bytearray(flags)
                for first, last in ranges:
                    flags[first : last + 1] = bytes(last + 1 - first)
                    excluded += last + 1 - first
                functions = [f for f in functions if not any(a <= f.first <= b for a, b in ranges)]
                tokens = [t for t in tokens if not any(a <= t.line <= b for a, b in ranges)]
        sloc = sum(1 for f in flags if f & CODE)
        comments = sum(1 for f in flags if f == COMMENT)
        lines_by_language[language] += sloc
        code_lines += sloc
        comment_lines += comments
        file_lines.append(len(flags) - 1)
        measured_lines += len(flags) - 1 - excluded
        for fn in functions:
            cc.append(fn.cc)
            lengths.append(fn.last - fn.first + 1)
            depths.append(fn.depth)
        if result.language == "rust" and tokens is not None:
            rust_lines += sloc
            stopping += _method_calls(tokens, STOPPING_CALLS)
            clones += _method_calls(tokens, CLONE_CALLS)
        dup_input.append(_dup_lines(text, flags))

    languages = dict(sorted(lines_by_language.items(), key=lambda kv: (-kv[1], kv[0])))
    language = next(iter(languages), "")  # a string either way: "" when no file is code
    rust = language == "rust"
    return {
        "repo": repo_short_name,
        "language": language,
        "languages": languages,
        "files": len(file_lines),
        "sloc": code_lines,
        "fns": len(cc),
        "cc_median": round_half_up(median(cc), 0),
        "cc_p90": round_half_up(percentile(cc, 90), 0),
        "cc_max": max(cc, default=0),
        "fnlen_median": _number(median(lengths)),
        "fnlen_p90": _number(percentile(lengths, 90)),
        "fn_over_50": round_half_up(sum(1 for n in lengths if n > LONG_FUNCTION) / len(lengths), 3)
        if lengths
        else 0,
        "depth_median": round_half_up(median(depths), 0),
        "depth_p90": round_half_up(percentile(depths, 90), 0),
        "file_lines_median": _number(median(file_lines)),
        "file_lines_p90": _number(percentile(file_lines, 90)),
        "comment_ratio": round_half_up(comment_lines / measured_lines, 3) if measured_lines else 0,
        "unwrap_per_kloc": (round_half_up(stopping * 1000 / rust_lines, 1) if rust_lines else 0)
        if rust
        else None,
        "clone_per_kloc": (round_half_up(clones * 1000 / rust_lines, 1) if rust_lines else 0)
        if rust
        else None,
        "dup_6line": round_half_up(_duplicated_lines(dup_input) / code_lines, 3)
        if code_lines
        else 0,
    }

"""Which area each unit belongs to: the code areas of the repository's structure, then
"tests", "docs" and "tooling"."""

from __future__ import annotations

import posixpath
import re
from dataclasses import dataclass
from typing import Callable, Iterable

from .functions import is_code

# A path's kind. Code is shared out among the code areas; the other three kinds are each
# an area of its own, and the areas list ends with them in this order.
CODE, TESTS, DOCS, TOOLING = "code", "tests", "docs", "tooling"
FIXED_AREAS = (TESTS, DOCS, TOOLING)
# The main code area, leading the list; a commit of mostly code is of this kind.
FIRST_AREA = "core"

CODE_COLORS = ["#3a8ea0", "#2f6f9f", "#7d5fb8", "#4f9c8a", "#5c8fb0", "#8a6fa0"]
_FIXED = {
    TESTS: {"color": "#5a9a5c", "r": 135, "jitter": 10, "heads": 1, "L": 1.9},
    DOCS: {"color": "#c9932e", "r": 162, "jitter": 12, "heads": 1, "L": 1.7},
    TOOLING: {"color": "#8c6f58", "r": 186, "jitter": 8, "heads": 1, "L": 1.4},
}

TEST_DIRS = frozenset(
    {
        "test",
        "tests",
        "testing",
        "__tests__",
        "spec",
        "specs",
        "testdata",
        "test-data",
        "test_data",
        "e2e",
    }
)
# Copies of outside libraries: never the project's own code, whatever their language.
VENDORED_DIRS = frozenset(
    {
        "vendor",
        "vendors",
        "vendored",
        "third_party",
        "third-party",
        "thirdparty",
        "node_modules",
        "bower_components",
    }
)
# A library a test suite carries with it (jasmine's `spec/lib/`).
_SUITE_DIRS = frozenset({"spec", "specs"})
_SUITE_LIBRARY = frozenset({"lib", "libs", "vendor"})
MINIFIED = re.compile(r"\.min\.(?:js|css)$")
DOC_DIRS = frozenset({"doc", "docs", "documentation", "man", "manual", "examples", "example"})
TOOLING_DIRS = frozenset(
    {
        "ci",
        "scripts",
        "script",
        "tools",
        "benches",
        "bench",
        "benchmark",
        "benchmarks",
        "benchsuite",
        "pkg",
        "packaging",
        "dist",
        "build",
        "completion",
        "completions",
    }
)
DOC_EXTENSIONS = frozenset(
    {
        ".md",
        ".markdown",
        ".mdown",
        ".mkd",
        ".mdx",
        ".rmd",
        ".rst",
        ".txt",
        ".adoc",
        ".asciidoc",
        ".org",
        ".pod",
        ".tex",
        ".texi",
        ".texinfo",
        ".textile",
        ".rdoc",
        ".ronn",
        ".wiki",
    }
)
DOC_NAMES = re.compile(
    r"^(readme|licen[cs]e|copying|unlicense|changelog|changes|history|news|authors|contributors|"
    r"contributing|notice|code_of_conduct|security|maintainers)([-_.].*)?$"
)
TOOLING_NAMES = frozenset(
    {"build.rs", "setup.py", "setup.cfg", "cmakelists.txt", "makefile", "dockerfile"}
)
# Build and tool settings written as code: vite.config.ts, eslint.config.js, gulpfile.js.
CONFIG_NAMES = re.compile(r"^(.+[.-]config|gulpfile|gruntfile)\.[cm]?[jt]s$")
TEST_NAMES = re.compile(r"^(tests?|test_.+|.+[_.-]tests?|.+[_.]spec|.+[a-z0-9]Tests?)$")

_GENERIC = frozenset({"src", "lib", "source", "sources", "app", "pkg"})
MANIFESTS = frozenset(
    {
        "cargo.toml",
        "package.json",
        "pyproject.toml",
        "setup.py",
        "go.mod",
        "pom.xml",
        "build.gradle",
        "build.gradle.kts",
        "composer.json",
        "mix.exs",
        "package.swift",
        "description",
        "dune-project",
    }
)
MANIFEST_SUFFIXES = (".gemspec", ".cabal", ".csproj", ".fsproj")


def _folder_kind(dirs: list[str]) -> str | None:
    if any(d in TEST_DIRS for d in dirs):
        return TESTS
    if any(d.startswith(".") or d in TOOLING_DIRS for d in dirs):
        return TOOLING
    if any(d in DOC_DIRS for d in dirs):
        return DOCS
    return None


def is_vendored(path: str, marks: dict[str, bool] | None = None) -> bool:
    """Whether a path is a copy of outside code or generated: by the repository's own
    attributes when it sets them (`marks`), else by its folders and name."""
    mark = marks.get(path) if marks else None
    if mark is not None:
        return mark
    parts = path.lower().split("/")
    dirs = parts[:-1]
    if any(d in VENDORED_DIRS for d in dirs):
        return True
    if any(a in _SUITE_DIRS and b in _SUITE_LIBRARY for a, b in zip(dirs, dirs[1:])):
        return True
    return MINIFIED.search(parts[-1]) is not None


def category(
    path: str, language_of: Callable[[str], str | None], marks: dict[str, bool] | None = None
) -> str:
    """The kind of a path (CODE, TESTS, DOCS or TOOLING), by the rules in the README."""
    if is_vendored(path, marks):
        return TOOLING
    parts = path.split("/")
    dirs = [p.lower() for p in parts[:-1]]
    name = parts[-1]
    lower = name.lower()
    stem, ext = posixpath.splitext(name)
    # `parser.spec.ts`, `app.test.js`: the test marker sits before the extension.
    if lower == "conftest.py" or TEST_NAMES.match(stem):
        return TESTS
    kind = _folder_kind(dirs)
    if kind is not None:
        return kind
    if name.startswith(".") or lower in TOOLING_NAMES or CONFIG_NAMES.match(lower):
        return TOOLING
    if ext.lower() in DOC_EXTENSIONS or DOC_NAMES.match(lower):
        return DOCS
    if is_code(language_of(path)):
        return CODE
    return TOOLING


def _is_manifest(name: str) -> bool:
    lower = name.lower()
    return lower in MANIFESTS or lower.endswith(MANIFEST_SUFFIXES)


def _word(folder: str) -> str:
    word = re.sub(r"[^a-z0-9_-]+", "-", posixpath.basename(folder).lower()).strip("-")
    return word or "code"


@dataclass
class AreaPlan:
    """Maps code paths to code areas; everything else goes by `category`."""

    roots: list[tuple[str, str]]  # (folder with a trailing "/", area name), innermost first
    language_of: Callable[[str], str | None]
    marks: dict[str, bool] | None = None

    def area_of(self, path: str) -> str:
        kind = category(path, self.language_of, self.marks)
        if kind != CODE:
            return kind
        for folder, name in self.roots:
            if path.startswith(folder):
                return name
        return FIRST_AREA


def plan_areas(
    tree_paths: Iterable[str],
    language_of: Callable[[str], str | None],
    marks: dict[str, bool] | None = None,
) -> AreaPlan:
    """Code areas from the tree at the end of the window.

    Folders below the root that hold a package manifest are packages, each its own area
    named after its folder (the innermost one wins). Without such packages, and when no
    code lies at the root or in a generic folder (src, lib, ...), each of two or more
    top-level folders holding code is an area. The rest of the code is the area "core"."""
    paths = list(tree_paths)
    folders = set()
    for path in paths:
        folder, name = posixpath.split(path)
        if not _is_manifest(name) or not folder:
            continue
        if _folder_kind(folder.lower().split("/")) is None and not is_vendored(folder + "/", marks):
            # Only packages outside tests, docs and tooling folders.
            folders.add(folder)
    if not folders:
        code = [p for p in paths if category(p, language_of, marks) == CODE]
        top = {p.split("/", 1)[0] for p in code if "/" in p}
        # Code at the root or in a generic folder is the main code; other folders around
        # it are its helpers, not areas of their own.
        has_main = any("/" not in p or p.split("/", 1)[0].lower() in _GENERIC for p in code)
        if not has_main and len(top) >= 2:
            folders = top
    ordered = sorted(folders, key=lambda f: (-f.count("/"), f))
    taken = {FIRST_AREA, *FIXED_AREAS}
    roots = []
    for folder in ordered:
        name = _word(folder)
        base, n = name, 2
        while name in taken:
            name = f"{base}-{n}"
            n += 1
        taken.add(name)
        roots.append((folder + "/", name))
    return AreaPlan(roots, language_of, marks)


def kind_of_area(area: str) -> str:
    """The kind of the paths in an area."""
    return area if area in FIXED_AREAS else CODE


def area_table(code_counts: dict[str, int]) -> list[dict]:
    """The areas list: code areas (most units first, "core" leading), then the fixed ones."""
    names = [n for n in code_counts if code_counts[n] > 0]
    names.sort(key=lambda n: (n != FIRST_AREA, -code_counts[n], n))
    if not names:
        names = [FIRST_AREA]
    out = []
    for i, name in enumerate(names):
        first = i == 0
        out.append(
            {
                "name": name,
                "label": name,
                "color": CODE_COLORS[0]
                if first
                else CODE_COLORS[1 + (i - 1) % (len(CODE_COLORS) - 1)],
                "r": 58 if first else 100,
                "jitter": 22 if first else 12,
                "heads": 2,
                "L": 2.4 if first else 2.2,
            }
        )
    for name in FIXED_AREAS:
        out.append({"name": name, "label": name, **_FIXED[name]})
    return out

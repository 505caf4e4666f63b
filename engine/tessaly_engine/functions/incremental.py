"""Finding the functions of a file's successive versions, each from the one before.

Across a history most of a file stays as it was from one version to the next. The scan
resumes at the start of a line shortly before the first changed character (the scanner
notes the lines no comment or string runs into) and stops at the first line after the
changes where its state (the previous token) is again that of the old scan, whose
tokens it then takes over. The brace languages' walk resumes from a state it saved far
enough before the first changed token that no rule there read a changed one, and stops
where its state meets one the old walk saved. The results equal a scan and a walk of the
whole text; Python and Ruby, read by indentation and `end`, walk their spliced tokens
whole.
"""

from __future__ import annotations

from bisect import bisect_left
from collections import OrderedDict
from itertools import repeat
from operator import add, itemgetter
from typing import NamedTuple

from .languages import Reader, language_of, reader_for
from .lexer import Lexed, LexError, Lexer, Token, _trimmed
from .walker import BACK, Function, Resync, Walked, ordered, pair, rewalk, walk_tokens

# Characters before the first change that a handler's lookahead may have read.
LOOKAHEAD = 32
# Tokens of old versions kept per process, most recently used files first.
BUDGET = 1_500_000

_line = itemgetter(2)


class Version(NamedTuple):
    text: str  # as the scanner read it
    lexed: Lexed
    walked: Walked | None
    functions: list[Function] | None


class Splice(NamedTuple):
    """A changed text's tokens: the old ones before `first`, rescanned ones up to `end`,
    then the old ones from `old_end` on, `lines` lines further down."""

    lexed: Lexed
    first: int
    end: int
    old_end: int
    lines: int


def _common_prefix(a: str, b: str) -> int:
    lo, hi = 0, min(len(a), len(b))
    while lo < hi:  # compares slices: the work is in C
        mid = (lo + hi + 1) // 2
        if a[lo:mid] == b[lo:mid]:
            lo = mid
        else:
            hi = mid - 1
    return lo


def _common_suffix(a: str, b: str, limit: int) -> int:
    lo, hi = 0, limit
    la, lb = len(a), len(b)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if a[la - mid : la - lo] == b[lb - mid : lb - lo]:
            lo = mid
        else:
            hi = mid - 1
    return lo


def _shifted(tokens: list[Token], lines: int) -> list[Token]:
    """The tokens `lines` lines further down, built without a Python step per token."""
    columns = (map(itemgetter(k), tokens) for k in range(4))
    kinds, texts, firsts, lasts = columns
    moved = zip(kinds, texts, map(add, firsts, repeat(lines)), map(add, lasts, repeat(lines)))
    return list(map(tuple.__new__, repeat(Token), moved))


def rescan(lexer: Lexer, old_text: str, old: Lexed, text: str) -> Splice:
    """Scan `text` again only from shortly before its first difference from `old_text`."""
    p = _common_prefix(old_text, text)
    q = _common_suffix(old_text, text, min(len(old_text), len(text)) - p)
    # Resume at the start of a line no construct runs into, before the handlers' lookahead.
    pos = old_text.rfind("\n", 0, max(0, p - LOOKAHEAD)) + 1
    line = old_text.count("\n", 0, pos) + 1
    while line > 1 and old.inside[line]:
        pos = old_text.rfind("\n", 0, pos - 1) + 1
        line -= 1
    first = bisect_left(old.tokens, line, key=_line)
    tokens = old.tokens[:first]
    flags = old.flags[:line] + bytearray(text.count("\n", pos) + 2)
    inside = old.inside[:line] + bytearray(len(flags) - line)
    suffix = len(text) - q
    shift = text.count("\n") - old_text.count("\n")
    old_lines = len(old.inside) - 1
    found: list[int] = []

    def rejoin(at: int, after: int, count: int, prev: Token | None) -> bool:
        # The line must start inside the common end of the texts, its line end included.
        if text.rfind("\n", 0, after) < suffix:
            return False
        old_line = at - shift
        if old_line > old_lines or old.inside[old_line]:
            return False
        k = bisect_left(old.tokens, old_line, key=_line)
        was = old.tokens[k - 1] if k else None
        if (was is None) != (prev is None) or (was is not None and (was[0], was[1]) != (prev[0], prev[1])):
            return False
        found.append(k)
        found.append(old_line)
        return True

    start = text.count("\n", 0, suffix) + 1
    stop = lexer.resume(text, pos, line, tokens[-1] if tokens else None, tokens, flags, inside, rejoin, start)
    end = len(tokens)
    if not stop:
        return Splice(Lexed(tokens, *_trimmed(text, flags, inside)), first, end, len(old.tokens), shift)
    old_end, old_line = found
    rest = old.tokens[old_end:]
    if shift:
        rest = _shifted(rest, shift)
    tokens += rest
    flags[stop:] = old.flags[old_line:]
    inside[stop:] = old.inside[old_line:]
    return Splice(Lexed(tokens, flags, inside), first, end, old_end, shift)


def advance(reader: Reader, previous: Version | None, text: str) -> Version | None:
    """The next version's functions and what the one after needs; None when it does not
    tokenize."""
    lexer = reader.lexer
    core = getattr(lexer, "core", lexer)
    read = lexer.prepare(text) if hasattr(lexer, "prepare") else text
    if previous is not None and previous.text == read:
        return previous
    try:
        if previous is None:
            splice = None
            lexed = core.scan(read)
        else:
            splice = rescan(core, previous.text, previous.lexed, read)
            lexed = splice.lexed
        if reader.brace is None:
            return Version(read, lexed, None, reader.find(lexed.tokens, text))
        partner = pair(lexed.tokens)
        if partner is None:
            return Version(read, lexed, None, None)
        if splice is None or previous.walked is None:
            walked = walk_tokens(lexed.tokens, partner, reader.brace)
        else:
            moved = splice.end - splice.old_end
            resync = Resync(previous.walked, splice.end + BACK, moved, splice.lines)
            walked = rewalk(lexed.tokens, partner, reader.brace, previous.walked, splice.first, resync)
    except (LexError, RecursionError):
        return None
    return Version(read, lexed, walked, ordered(walked))


class Finder:
    """Finds the functions of each path's versions from the path's version before, keeping
    the latest version of the most recently seen paths within a budget of tokens."""

    def __init__(self, budget: int = BUDGET) -> None:
        self.budget = budget
        self.kept = 0
        self.versions: OrderedDict[tuple[str, str], Version] = OrderedDict()

    def clear(self) -> None:
        self.versions.clear()
        self.kept = 0

    def find(self, path: str, text: str) -> list[Function] | None:
        language = language_of(path, text)
        reader = reader_for(language)
        if reader is None or reader.find is None:
            return None
        key = (path, language)
        previous = self.versions.pop(key, None)
        if previous is not None:
            self.kept -= len(previous.lexed.tokens)
        version = advance(reader, previous, text)
        if version is None:
            return None
        size = len(version.lexed.tokens)
        if size <= self.budget:
            self.versions[key] = version
            self.kept += size
            while self.kept > self.budget:
                _, dropped = self.versions.popitem(last=False)
                self.kept -= len(dropped.lexed.tokens)
        return version.functions

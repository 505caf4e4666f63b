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

from collections import OrderedDict
from typing import Any, NamedTuple, cast

from ..collector import collector_paused
from .languages import Reader, language_of, reader_for
from .lexer import Lexed, LexError, Lexer, Token, _trimmed
from .reread import change_of
from .lines import (
    Shifts,
    add_kept,
    add_run,
    finish,
    first_from_line,
    settle_all,
    shifted,
    unshifted,
)
from .walker import (
    Brackets,
    Function,
    Kept,
    Partners,
    Walked,
    ordered,
    pair_brackets,
    partners,
    repair,
    rewalk,
    walk_tokens,
)

# Characters before the first change that a handler's lookahead may have read.
LOOKAHEAD = 32
# Characters of the old text looked for in the new one at a time between the common start
# and end, and in a piece not found: a change is scanned again to the ends of the small
# piece it falls in.
PIECE = 1024
SMALL_PIECE = 256
# Tokens of old versions kept per process, most recently used files first.
BUDGET = 1_500_000

# Tokens of a text long enough that a walk over a few stretches of it looks its brackets'
# partners up one by one rather than setting them all.
LONG = 16384
# Runs of line shifts a version's tokens may hold before they are all put right.
RUNS = 32
RUNS_PER_TOKENS = 1024


class Version(NamedTuple):
    text: str  # as the scanner read it
    lexed: Lexed  # the kept tokens' lines are put right by `shifts`
    walked: Walked | None
    functions: list[Function] | None
    brackets: Brackets | None = None  # when they balance (brace languages and resumable readers)
    shifts: Shifts | None = None  # None when every token carries its own lines
    read: Any = None  # what a resumable whole-text reader reads the next version from


class Splice(NamedTuple):
    """A changed text's tokens, the stretches of them kept from the old text, and the
    line shifts of the kept ones."""

    lexed: Lexed
    kept: list[Kept]
    shifts: Shifts


class Same(NamedTuple):
    """Equal text of whole lines: `length` characters at `old` in the old text, at `new`
    in the new one, whose first line is line `old_line` / `new_line`."""

    old: int
    new: int
    length: int
    old_line: int
    new_line: int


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


def _line_start_after(text: str, pos: int) -> int:
    """The first line start at or after `pos`."""
    return pos if pos == 0 or text[pos - 1] == "\n" else text.find("\n", pos) + 1 or len(text)


def same_stretches(old_text: str, text: str) -> list[Same]:
    """Runs of whole lines the two texts share, in order: the common start and end, and
    between them a piece (`PIECE` characters and the rest of a line) at a time, each found
    in the new text after the one before (a line moved elsewhere, or repeated, is only
    found again if it keeps its order); a piece not found is looked for again in pieces of
    `SMALL_PIECE`, so that a change costs a scan of little more than itself."""
    p = _common_prefix(old_text, text)
    q = _common_suffix(old_text, text, min(len(old_text), len(text)) - p)
    head = old_text.rfind("\n", 0, p) + 1
    out = [Same(0, 0, head, 1, 1)] if head else []
    # The line end before the last stretch must be shared too.
    tail_old = _line_start_after(old_text, len(old_text) - q + 1) if q else len(old_text)
    tail_new = tail_old + len(text) - len(old_text)
    slack = abs(len(text) - len(old_text)) + 4096
    pos, at = head, head
    old_line, new_line = old_text.count("\n", 0, head) + 1, 0
    new_line = old_line
    small_until = pos  # pieces before this are small ones
    while pos < tail_old:
        size = SMALL_PIECE if pos < small_until else PIECE
        end = min(old_text.find("\n", pos + size) + 1 or tail_old, tail_old)
        chunk = old_text[pos:end]
        found = text.find(chunk, at, min(tail_new, at + len(chunk) + slack))
        shared = found >= 0 and (found == 0 or text[found - 1] == "\n")
        if not shared and size == PIECE and end - pos > SMALL_PIECE:
            small_until = end
            continue
        lines = chunk.count("\n")
        if shared:
            new_line += text.count("\n", at, found)
            last = out[-1] if out else None
            if (
                last is not None
                and last.old + last.length == pos
                and last.new + last.length == found
            ):
                out[-1] = last._replace(length=last.length + len(chunk))
            else:
                out.append(Same(pos, found, len(chunk), old_line, new_line))
            at = found + len(chunk)
            new_line += lines
        old_line += lines
        pos = end
    if tail_old < len(old_text):
        lines_old = old_text.count("\n", 0, tail_old) + 1
        out.append(
            Same(
                tail_old,
                tail_new,
                len(old_text) - tail_old,
                lines_old,
                lines_old + text.count("\n") - old_text.count("\n"),
            )
        )
    return out


def rescan(
    lexer: Lexer, old_text: str, old: Lexed, text: str, old_shifts: Shifts, eager: bool = False
) -> Splice:
    """Scan `text` again only around its differences from `old_text`: from shortly before
    each, to where the scan's state meets the old scan's in the text that follows. The
    tokens taken over keep the lines they carry and the splice's shifts put them right,
    or, `eager` (for a reader that reads every line), they are rebuilt with their lines."""
    meeting = _Meeting(old_text, old, old_shifts, text)
    pos, line = _resume_at(old_text, old, meeting.same)
    first = first_from_line(old.tokens, old_shifts, line)
    tokens = old.tokens[:first]
    kept = [Kept(0, 0, first, 0)]
    shifts = Shifts([], [])
    add_kept(shifts, old_shifts, 0, first, 0, 0)
    flags = old.flags[:line] + bytearray(text.count("\n", pos) + 2)
    inside = old.inside[:line] + bytearray(len(flags) - line)
    old_lines = len(old.inside) - 1
    while True:
        add_run(shifts, len(tokens), 0)  # scanned tokens carry their own lines
        stop = lexer.resume(
            text,
            pos,
            line,
            tokens[-1] if tokens else None,
            tokens,
            flags,
            inside,
            meeting,
            line + 1,
        )
        if not stop:
            lexed = Lexed(tokens, *_trimmed(text, flags, inside))
            return Splice(lexed, kept, finish(shifts, len(tokens)))
        assert meeting.found is not None
        j, old_line, until, until_pos, piece = meeting.found
        shift = piece.new_line - piece.old_line
        if until > old_lines:
            end = len(old.tokens)
        else:
            end = first_from_line(old.tokens, old_shifts, until)
        kept.append(Kept(len(tokens), j, end - j, shift))
        if eager and old_shifts.by == [0]:
            add_run(shifts, len(tokens), 0)
            tokens += shifted(old.tokens[j:end], shift) if shift else old.tokens[j:end]
        else:
            add_kept(shifts, old_shifts, j, end, len(tokens), shift)
            tokens += old.tokens[j:end]
        if until > old_lines:
            flags[stop:] = old.flags[old_line:]
            inside[stop:] = old.inside[old_line:]
            return Splice(Lexed(tokens, flags, inside), kept, finish(shifts, len(tokens)))
        flags[stop : stop + until - old_line] = old.flags[old_line:until]
        inside[stop : stop + until - old_line] = old.inside[old_line:until]
        line = until + shift
        pos = until_pos + piece.new - piece.old


def _resume_at(old_text: str, old: Lexed, same: list[Same]) -> tuple[int, int]:
    """Where the scan resumes, and its line: the start of a line no construct runs into,
    before the handlers' lookahead from the first change."""
    p = same[0].length if same and same[0].old == 0 and same[0].new == 0 else 0
    pos = old_text.rfind("\n", 0, max(0, p - LOOKAHEAD)) + 1
    line = old_text.count("\n", 0, pos) + 1
    while line > 1 and old.inside[line]:
        pos = old_text.rfind("\n", 0, pos - 1) + 1
        line -= 1
    return pos, line


class _Meeting:
    """Asked at each line start a resumed scan reaches: whether the old scan's tokens can
    be taken over from there (the line and the line end before it lie in a stretch the
    texts share, no construct runs into it, and the token before it is the old scan's),
    and then how far (`found`: the old tokens' index there, the old line, the old line
    and position before which they hold, and the stretch)."""

    def __init__(self, old_text: str, old: Lexed, old_shifts: Shifts, text: str) -> None:
        self.old_text = old_text
        self.old = old
        self.old_shifts = old_shifts
        self.text = text
        self.old_lines = len(old.inside) - 1
        self.same = same_stretches(old_text, text)
        self.cursor = 0  # the stretch the scan is in or before
        self.found: tuple[int, int, int, int, Same] | None = None

    def __call__(self, at: int, after: int, count: int, prev: Token | None) -> bool:
        start = self.text.rfind("\n", 0, after) + 1
        piece = self._stretch_holding(start)
        if piece is None:
            return False
        old = self.old
        old_line = at - piece.new_line + piece.old_line
        if old_line > self.old_lines or old.inside[old_line]:
            return False
        j = first_from_line(old.tokens, self.old_shifts, old_line)
        was = old.tokens[j - 1] if j else None
        if (was is None) != (prev is None) or (
            was is not None and prev is not None and (was[0], was[1]) != (prev[0], prev[1])
        ):
            return False
        until = self._holding_until(piece, start, old_line)
        if until is None:
            return False
        self.found = (j, old_line, *until, piece)
        return True

    def _stretch_holding(self, start: int) -> Same | None:
        """The shared stretch holding the line at `start` and the line end before it."""
        same = self.same
        k = self.cursor
        while k < len(same) and same[k].new + same[k].length <= start:
            k += 1
        self.cursor = k
        return None if k == len(same) or start <= same[k].new else same[k]

    def _holding_until(self, piece: Same, start: int, old_line: int) -> tuple[int, int] | None:
        """The old line and position, shortly before the stretch ends (or the end), up to
        which the old tokens from the line at `start` hold; None when that is no line on."""
        old_text, inside = self.old_text, self.old.inside
        piece_end = piece.old + piece.length
        if piece_end >= len(old_text) and piece.new + piece.length >= len(self.text):
            return self.old_lines + 1, len(old_text)
        here = piece.old + (start - piece.new)
        limit = piece_end - LOOKAHEAD
        until_pos = old_text.rfind("\n", here, limit) + 1 if limit > here else 0
        if until_pos <= here:
            return None
        until = old_line + old_text.count("\n", here, until_pos)
        while until > old_line and inside[until]:
            until_pos = old_text.rfind("\n", 0, until_pos - 1) + 1
            until -= 1
        return (until, until_pos) if until > old_line else None


def advance(reader: Reader, previous: Version | None, text: str) -> Version | None:
    """The next version's functions and what the one after needs; None when it does not
    tokenize."""
    assert reader.find is not None  # only readers that find functions come here
    lexer = reader.lexer
    core = cast(Lexer, getattr(lexer, "core", lexer))  # the Lexer a preparing scanner wraps
    read = lexer.prepare(text) if hasattr(lexer, "prepare") else text
    if previous is not None and previous.text == read:
        return previous
    try:
        if previous is None:
            splice = None
            lexed = core.scan(read)
            shifts = unshifted()
        else:
            old_shifts = previous.shifts or unshifted()
            # Readers that read every line take the kept tokens rebuilt with their lines.
            eager = reader.brace is None and reader.resume is None
            splice = rescan(core, previous.text, previous.lexed, read, old_shifts, eager)
            lexed, shifts = splice.lexed, splice.shifts
            if len(shifts.at) > RUNS + len(lexed.tokens) // RUNS_PER_TOKENS:
                settle_all(lexed.tokens, shifts)
        if reader.resume is not None:
            return _reread(reader, previous, splice, lexed, shifts, read, text)
        if reader.brace is None:
            settle_all(lexed.tokens, shifts)  # read whole, by lines
            return Version(read, lexed, None, reader.find(lexed.tokens, text))
        if splice is None or previous is None or previous.brackets is None:
            brackets = pair_brackets(lexed.tokens)
        else:
            brackets = repair(lexed.tokens, previous.brackets, splice.kept)
        if brackets is None:
            return Version(read, lexed, None, None, None, shifts)
        n = len(lexed.tokens)
        if splice is None or previous is None or previous.walked is None:
            settle_all(lexed.tokens, shifts)
            walked = walk_tokens(lexed.tokens, partners(n, brackets), reader.brace)
        else:
            walked = rewalk(
                lexed.tokens,
                Partners(n, brackets) if n > LONG else partners(n, brackets),
                reader.brace,
                previous.walked,
                splice.kept,
                shifts,
            )
    except (LexError, RecursionError):
        return None
    return Version(read, lexed, walked, ordered(walked), brackets, shifts)


def _reread(
    reader: Reader,
    previous: Version | None,
    splice: Splice | None,
    lexed: Lexed,
    shifts: Shifts,
    read: str,
    text: str,
) -> Version:
    """A whole-text reader's version, read from the version before's read where it has one;
    it puts right the lines of the kept tokens it reads."""
    assert reader.resume is not None
    tokens = lexed.tokens
    if splice is None or previous is None or previous.brackets is None:
        brackets = pair_brackets(tokens)
    else:
        brackets = repair(tokens, previous.brackets, splice.kept)
    if brackets is None:
        return Version(read, lexed, None, None, None, shifts)
    change = None
    if splice is not None and previous is not None and previous.read is not None:
        was = previous.text
        p = _common_prefix(was, read)
        q = _common_suffix(was, read, min(len(was), len(read)) - p)
        first = read.count("\n", 0, p) + 1  # the line of the first changed character
        last = read.count("\n", 0, len(read) - q) + 2  # the first line after the last one
        old_tokens = previous.lexed.tokens
        old_shifts = previous.shifts or unshifted()
        change = change_of(tokens, shifts, old_tokens, old_shifts, splice.kept, first, last)
    old = previous.read if change is not None and previous is not None else None
    functions, done = reader.resume(tokens, shifts, text, brackets, old, change)
    return Version(read, lexed, None, functions, brackets, shifts, done)


class Finder:
    """Finds the functions of each path's versions from the path's version before, keeping
    the latest version of the most recently seen paths within a budget of tokens."""

    def __init__(self, budget: int = BUDGET) -> None:
        self.budget = budget
        self.kept = 0
        self.versions: OrderedDict[tuple[str, str | None], Version] = OrderedDict()

    def clear(self) -> None:
        self.versions.clear()
        self.kept = 0

    def find(self, path: str, text: str) -> list[Function] | None:
        with collector_paused():
            return self._find(path, text)

    def _find(self, path: str, text: str) -> list[Function] | None:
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

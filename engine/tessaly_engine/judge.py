"""The viewer's Code tab judgement, read from a measurement document as the page reads it.

The page is the reference: the same rows, the same levels and the same windows (a history longer
than the controls is judged over the commits they cover). Arithmetic follows the page's order of
operations, so a value on a level's edge lands on the same side in both.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

COMPLEXITY_LIMIT = 10
COMPLEXITY_WATCH = 15
_ROUNDING_TOLERANCE = 1e-9

QUALITY_KEYS = (
    "fnlen_p90",
    "fn_over_50",
    "depth_p90",
    "file_lines_p90",
    "dup_6line",
    "comment_ratio",
)

Range = tuple[float, float]


def figure(value) -> float | None:
    """The value when it is a finite number (never a truth value), else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    number = float(value)
    return number if math.isfinite(number) else None


def record(value) -> dict:
    return value if isinstance(value, dict) else {}


def round_half_up(x: float) -> int:
    return math.floor(x + 0.5 + _ROUNDING_TOLERANCE)


# Levels: "ok", "watch", "high" (shown as usual, check, high).


def lower_is_better(value: float, high: float) -> str:
    if value <= high:
        return "ok"
    return "watch" if value <= high + abs(high) / 2 else "high"


def higher_is_better(value: float, low: float) -> str:
    if value >= low:
        return "ok"
    # value >= low / 1.5, multiplied out, as the page does.
    return "watch" if value * 1.5 >= low else "high"


def complexity_level(value: float) -> str:
    if value <= COMPLEXITY_LIMIT:
        return "ok"
    return "watch" if value <= COMPLEXITY_WATCH else "high"


# The controls record, parsed as the page parses it.


def _range_of(value) -> Range | None:
    if not isinstance(value, list) or len(value) != 2:
        return None
    low, high = figure(value[0]), figure(value[1])
    return (low, high) if low is not None and high is not None and low <= high else None


@dataclass(frozen=True)
class Controls:
    ranges: dict[str, Range]
    names: list[str]
    commits: int | None
    over_band: list[Range | None]


def parse_controls(raw) -> Controls:
    raw = record(raw)
    ranges = {}
    for key in (*QUALITY_KEYS, "cc_trend"):
        span = _range_of(raw.get(key))
        if span:
            ranges[key] = span
    names = (
        [n for n in raw.get("names", []) if isinstance(n, str)]
        if isinstance(raw.get("names"), list)
        else []
    )
    commits = figure(raw.get("commits"))
    band = raw.get("overBand")
    return Controls(
        ranges=ranges,
        names=names,
        commits=int(commits)
        if commits is not None and commits.is_integer() and commits > 0
        else None,
        over_band=[_range_of(b) for b in band] if isinstance(band, list) else [],
    )


@dataclass(frozen=True)
class Window:
    total: int
    covered: int | None
    judged: int
    cut: bool


def controls_window(total: int, ctl: Controls) -> Window:
    covered = ctl.commits if ctl.commits is not None else (len(ctl.over_band) or None)
    judged = total if covered is None else min(total, covered)
    return Window(total, covered, judged, judged < total)


# Complexity per commit, from the document's `complexity` list in either form.


def _unit_of_key(key: str, unit_count: int) -> int:
    if not (0 < len(key) <= 10) or (len(key) > 1 and key[0] == "0") or not key.isascii():
        return -1
    if not key.isdigit():
        return -1
    u = int(key)
    return u if u < unit_count else -1


def _read_triple(value) -> tuple[float, float, float] | None:
    if not isinstance(value, list) or len(value) < 3:
        return None
    triple = [figure(v) for v in value[:3]]
    if any(v is None or v < 0 for v in triple):
        return None
    return triple[0], triple[1], triple[2]  # type: ignore[return-value]


def _keys_in_order(entry: dict, unit_count: int) -> list[tuple[int, str]]:
    # The page walks an object's keys in ascending numeric order, as the language orders
    # integer-like keys.
    units = [(_unit_of_key(k, unit_count), k) for k in entry]
    return sorted((u, k) for u, k in units if u >= 0)


class _Changes:
    """Changes in commit order; a second change of a unit in one commit replaces the first,
    and a change that restates the unit's state is not kept."""

    def __init__(self, unit_count: int):
        self.items: list[list] = []
        self.current = [-1] * unit_count

    def push(self, commit: int, unit: int, triple) -> None:
        now = self.current[unit]
        if now >= 0 and self.items[now][0] == commit:
            self.items[now][2] = triple
            return
        ended = now < 0 or self.items[now][2] is None
        if ended if triple is None else (not ended and self.items[now][2] == triple):
            return
        self.items.append([commit, unit, triple])
        self.current[unit] = len(self.items) - 1


def _list(value) -> list:
    return value if isinstance(value, list) else []


def complexity_changes(doc: dict) -> tuple[list[list], int]:
    """The document's complexity changes and the number of commits they cover."""
    commits, units = _list(doc.get("commits")), _list(doc.get("units"))
    entries = _list(doc.get("complexity"))
    length, unit_count = len(commits), len(units)
    count = min(len(entries), length)
    changes = _Changes(unit_count)
    if doc.get("complexity_as_changes") is True:
        for i in range(count):
            entry = entries[i]
            if isinstance(entry, dict):
                for u, key in _keys_in_order(entry, unit_count):
                    changes.push(i, u, _read_triple(entry[key]))
        return changes.items, length
    present: dict[int, None] = {}  # insertion-ordered, as the page's set
    seen = [-1] * unit_count
    for i in range(length):
        entry = entries[i] if i < count else None
        listed = 0
        if isinstance(entry, dict):
            for u, key in _keys_in_order(entry, unit_count):
                if seen[u] == i:
                    continue
                triple = _read_triple(entry[key])
                if triple is None:
                    continue
                seen[u] = i
                listed += 1
                present[u] = None
                changes.push(i, u, triple)
        if listed == len(present):
            continue
        for u in list(present):
            if seen[u] != i:
                del present[u]
                changes.push(i, u, None)
    return changes.items, length


def _per_commit(changes: list[list], length: int, value) -> list[float | None]:
    out: list[float | None] = [None] * length
    current: dict[int, tuple] = {}
    triples, total, over, at = 0, 0.0, 0, 0

    def settle(until: int) -> None:
        nonlocal at
        while at < until:
            out[at] = value(triples, total, over) if triples > 0 else None
            at += 1

    for commit, u, triple in changes:
        settle(commit)
        old = current.pop(u, None)
        if old:
            triples -= 1
            total -= old[1]
            if old[0] > COMPLEXITY_LIMIT:
                over -= 1
        if triple:
            triples += 1
            total += triple[1]
            if triple[0] > COMPLEXITY_LIMIT:
                over += 1
            current[u] = triple
        if triples == 0:
            total = 0.0
    settle(length)
    return out


def mean_complexity_series(changes, length) -> list[float | None]:
    return _per_commit(changes, length, lambda n, means, _over: means / n)


def over_limit_series(changes, length) -> list[float | None]:
    return _per_commit(changes, length, lambda n, _means, over: over / n)


def _mean_of_present(values) -> float | None:
    present = [v for v in values if v is not None]
    if not present:
        return None
    total = 0.0
    for v in present:
        total += v
    return total / len(present)


@dataclass(frozen=True)
class Trend:
    start: float
    end: float
    change: float


def series_trend(series: list[float | None]) -> Trend | None:
    f = max(1, round_half_up(len(series) / 5))
    start = _mean_of_present(series[:f])
    end = _mean_of_present(series[max(0, len(series) - f) :])
    if start is None or end is None or start == 0:
        return None
    return Trend(start, end, (end - start) / start)


# The judged rows.


@dataclass(frozen=True)
class Judged:
    key: str
    label: str
    value: float | None
    # "ok", "watch", "high", or None when there is nothing to judge against.
    level: str | None
    # The range judged against ([10, 15] for the fixed complexity limit), or None.
    controls: Range | None
    # "plain", "percent", "signed", "lines": how the page shows the value.
    form: str


_TREE_ROWS = (
    ("fnlen_p90", "Function length", "lines", "lower"),
    ("fn_over_50", "Functions over 50 lines", "percent", "lower"),
    ("depth_p90", "Nesting depth", "plain", "lower"),
    ("file_lines_p90", "File length", "lines", "lower"),
    ("comment_ratio", "Comment lines", "percent", "higher"),
    ("dup_6line", "Duplicated code", "percent", "lower"),
)


def tree_rows(quality, ctl: Controls) -> list[Judged]:
    q = record(quality)
    rows = []
    for key, label, form, better in _TREE_ROWS:
        value = figure(q.get(key))
        span = ctl.ranges.get(key)
        level = None
        if value is not None and span is not None:
            level = (
                lower_is_better(value, span[1])
                if better == "lower"
                else higher_is_better(value, span[0])
            )
        rows.append(Judged(key, label, value, level, span, form))
    return rows


def _trend_row(mean: list, ctl: Controls, w: Window) -> list[Judged]:
    trend = series_trend(mean[: w.judged])
    if trend is None:
        return []
    span = ctl.ranges.get("cc_trend")
    level = lower_is_better(trend.change, span[1]) if span else None
    return [Judged("cc_trend", "Complexity over the window", trend.change, level, span, "signed")]


def _over_rows(over: list, ctl: Controls, w: Window) -> list[Judged]:
    band = ctl.over_band
    last = over[-1] if over else None
    if last is None or not band:
        return []

    def band_at(i: int) -> Range | None:
        return band[i] if 0 <= i < len(band) else None

    def row(key: str, label: str, share: float, span: Range | None) -> Judged:
        level = lower_is_better(share, span[1]) if span else None
        return Judged(key, label, share, level, span, "percent")

    rows = []
    edge = min(w.judged, len(band)) - 1
    at_edge = over[edge] if 0 <= edge < len(over) else None
    if edge < len(over) - 1 and at_edge is not None and band_at(edge):
        label = f"Files over the limit at commit {edge + 1:,}"
        rows.append(row("over_limit_at_edge", label, at_edge, band_at(edge)))
    rows.append(row("over_limit", "Files over the limit", last, band_at(len(over) - 1)))
    return rows


def glance_rows(doc: dict, ctl: Controls, w: Window) -> list[Judged]:
    q = record(doc.get("quality"))
    cc = figure(q.get("cc_p90"))
    changes, length = complexity_changes(doc)
    return [
        Judged(
            "cc_p90",
            "Complexity per function",
            cc,
            None if cc is None else complexity_level(cc),
            (COMPLEXITY_LIMIT, COMPLEXITY_WATCH),
            "plain",
        ),
        *_trend_row(mean_complexity_series(changes, length), ctl, w),
        *_over_rows(over_limit_series(changes, length), ctl, w),
    ]


def judged_rows(doc: dict, ctl: Controls) -> tuple[list[Judged], list[Judged], Window]:
    """The At-a-glance rows and the six tree rows, and the window they are judged over."""
    w = controls_window(len(_list(doc.get("commits"))), ctl)
    return glance_rows(doc, ctl, w), tree_rows(doc.get("quality"), ctl), w

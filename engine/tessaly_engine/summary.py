"""The summary for a CI job: the Code tab's judged figures against the controls and the Compare
table's rows, as aligned text or JSON, and the exit status `--fail-on` asks for.

The controls and comparison records come from `corpus-reference.json`, which the page build
writes beside the engine's page template (and into the one-file engine).
"""

from __future__ import annotations

import json
import math
import os
import re
from decimal import Decimal

from . import judge
from .judge import Judged, record

REFERENCE_NAME = "corpus-reference.json"
SCHEMA = "tessaly-summary/1"
LEVEL_WORDS = {"ok": "usual", "watch": "check", "high": "high"}
# --fail-on's words, with the levels each stops on.
FAIL_ON = {"high": ("high",), "check": ("watch", "high")}
FAILED_STATUS = 3
LARGEST_DOCUMENT = 256 << 20


class SummaryError(Exception):
    """A summary that cannot be made: a file that is no measurement, a reference that is gone."""


# Number forms, as the page shows them.


def js_number(x: float) -> str:
    """The number as the page's String(n) writes it: shortest form, decimals from 1e-6 to 1e21."""
    if x == 0:
        return "0"
    if x.is_integer() and abs(x) < 2**53:
        return str(int(x))
    sign, digits, exponent = Decimal(repr(x)).as_tuple()
    text = "".join(map(str, digits))
    point = len(text) + int(exponent)  # the decimal point's place in `text`
    minus = "-" if sign else ""
    if 1e-6 <= abs(x) < 1e21:
        if point <= 0:
            return f"{minus}0.{'0' * -point}{text}"
        if point >= len(text):
            return f"{minus}{text}{'0' * (point - len(text))}"
        return f"{minus}{text[:point]}.{text[point:]}"
    mantissa = text[0] + ("." + text[1:] if len(text) > 1 else "")
    e = point - 1
    return f"{minus}{mantissa}e{'+' if e >= 0 else '-'}{abs(e)}"


def _whole_percent(share: float) -> int:
    # Rounded at 12 significant digits first so 0.285 gives 29, not 28; halves up.
    return math.floor(float(f"{share * 100:.12g}") + 0.5) + 0


def plain(x: float) -> str:
    return js_number(x)


def percent(share: float) -> str:
    return f"{_whole_percent(share)} %"


def signed_percent(share: float) -> str:
    if share >= 0:
        return f"+{percent(share)}"
    whole = _whole_percent(share)
    return "-0 %" if whole == 0 else f"{whole} %"


def whole_lines(x: float) -> str:
    """A line figure (a percentile may land between two files) in whole lines, grouped."""
    return f"{judge.round_half_up(x):,}"


def lines(x: float) -> str:
    return f"{whole_lines(x)} lines"


FORMS = {
    "plain": plain,
    "percent": percent,
    "signed": signed_percent,
    "lines": lines,
    "whole": whole_lines,
}
# A range of line figures reads without the word.
RANGE_FORMS = {**FORMS, "lines": whole_lines}


def range_text(span, form: str) -> str:
    show = RANGE_FORMS[form]
    low, high = span
    if low == high:
        return show(low)
    return f"{show(low)}{' to ' if low < 0 else '–'}{show(high)}"


def _shown(value: float | None, form: str) -> str:
    return "—" if value is None else FORMS[form](value)


# The comparison rows, in the Compare tab's order: label, channel, block, field, form.
COMPARE_ROWS = (
    ("Median lines per commit", "bead height", "signature", "size_median", "plain"),
    ("Median files per commit", "bead width", "signature", "files_median", "plain"),
    (
        "Commits touching code and tests together",
        "no channel",
        "signature",
        "tests_with_code",
        "percent",
    ),
    (
        "Units untouched in the last 20 commits",
        "orbital speed",
        "signature",
        "dormant_share",
        "percent",
    ),
    ("Lines later rewritten", "no channel", "correction", "rewrite_rate", "percent"),
    (
        "Peak cyclomatic complexity",
        "paths through the most complex function; knot hue",
        "quality",
        "cc_max",
        "plain",
    ),
    ("Median lines per file", "no channel", "quality", "file_lines_median", "whole"),
    ("Commits with a message body", "no channel", "signature", "body_share", "percent"),
    ("Lines changed in whitespace only", "bead grey", "signature", "cosmetic", "percent"),
    ("Commits under 10 min after the last", "axial spacing", "signature", "gap_under10", "percent"),
    ("Deletions against young units", "wave amplitude", "signature", "young_churn", "percent"),
    ("Median cyclomatic complexity", "knot hue", "quality", "cc_median", "plain"),
    ("On weekends", "outer ring", "signature", "weekend", "percent"),
    (
        "Spread across the day",
        "outer ring; 1 = evenly over 24 h",
        "signature",
        "hour_entropy",
        "plain",
    ),
)


def _mark(value: float | None, span) -> str | None:
    if value is None or span is None:
        return None
    return "↑" if value > span[1] else "↓" if value < span[0] else None


def compare_rows(doc: dict, compare, w: judge.Window) -> list[dict]:
    """Each row: the repository's value and mark, the agentic sample's, the controls' range.
    A history longer than the controls is not marked, as on the page."""
    compare = record(compare)
    ranges = record(compare.get("controls"))
    agentic = record(record(compare.get("agentic")).get("values"))
    rows = []
    for label, channel, block, field, form in COMPARE_ROWS:
        key = f"{block}.{field}"
        value = judge.figure(record(doc.get(block)).get(field))
        theirs = judge.figure(agentic.get(key))
        span = judge._range_of(ranges.get(key))
        rows.append(
            {
                "key": key,
                "label": label,
                "channel": channel,
                "value": value,
                "shown": _shown(value, form),
                "mark": None if w.cut else _mark(value, span),
                "agentic": theirs,
                "agentic_shown": _shown(theirs, form),
                "agentic_mark": _mark(theirs, span),
                "controls": list(span) if span else None,
                "controls_shown": (
                    f"{FORMS[form](span[0])} – {FORMS[form](span[1])}" if span else "—"
                ),
            }
        )
    return rows


# The summary itself.


def _judged_json(row: Judged) -> dict:
    if row.key == "cc_p90":
        controls_shown = "limit 10, check to 15"
    else:
        controls_shown = range_text(row.controls, row.form) if row.controls else "—"
    return {
        "key": row.key,
        "label": row.label,
        "value": row.value,
        "shown": _shown(row.value, row.form),
        "controls": list(row.controls) if row.controls else None,
        "controls_shown": controls_shown,
        "level": LEVEL_WORDS.get(row.level) if row.level else None,
    }


def _tree_summary(tree: list[Judged]) -> dict:
    def named(level: str) -> str:
        return ", ".join(r.label.lower() for r in tree if r.level == level)

    judged_any = any(r.level for r in tree)
    high, watch = named("high"), named("watch")
    parts = [p for p in (high and f"High: {high}.", watch and f"Check: {watch}.") if p]
    usual = sum(1 for r in tree if r.level == "ok")
    if not judged_any:
        return {"usual": None, "of": len(tree), "shown": "—", "note": ""}
    return {
        "usual": usual,
        "of": len(tree),
        "shown": f"{usual} of {len(tree)} usual",
        "note": " ".join(parts) or "All inside the range of the human-written controls.",
    }


def summarise(doc: dict, reference: dict | None) -> dict:
    reference = record(reference)
    ctl = judge.parse_controls(reference.get("controls"))
    glance, tree, w = judge.judged_rows(doc, ctl)
    compare = record(reference.get("compare"))
    agentic = record(compare.get("agentic")).get("name")
    return {
        "schema": SCHEMA,
        "repo": doc.get("repo") if isinstance(doc.get("repo"), str) else "",
        "commits": w.total,
        "controls": ctl.names,
        "window": {"judged": w.judged, "covered": w.covered, "cut": w.cut},
        "judged": [_judged_json(r) for r in (*glance, *tree)],
        "tree": _tree_summary(tree),
        "compare": {
            "agentic": agentic if isinstance(agentic, str) else None,
            "rows": compare_rows(doc, compare, w) if compare else [],
        },
    }


def failed(summary: dict, fail_on: str | None) -> bool:
    if fail_on is None:
        return False
    stops = {LEVEL_WORDS[level] for level in FAIL_ON[fail_on]}
    return any(row["level"] in stops for row in summary["judged"])


def _table(rows: list[list[str]]) -> list[str]:
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    return ["  ".join(cell.ljust(widths[i]) for i, cell in enumerate(r)).rstrip() for r in rows]


def _with_mark(shown: str, mark: str | None) -> str:
    return f"{shown} {mark}" if mark else shown


def summary_text(summary: dict) -> str:
    name = summary["repo"] or "this repository"
    controls = summary["controls"]
    n = summary["commits"]
    head = [f"Tessaly summary of {name}: {n:,} {'commit' if n == 1 else 'commits'}"]
    if controls:
        head.append(f"read against the human-written controls {', '.join(controls)}")
    else:
        head.append("no controls record: only complexity per function is judged")
    window = summary["window"]
    if window["cut"]:
        head.append(
            f"the controls cover their first {window['covered']:,} commits: trends are read over "
            f"the first {window['judged']:,}, and figures past that are not judged"
        )
    judged = [["Judged", "Value", "Controls", "Level"]] + [
        [r["label"], r["shown"], r["controls_shown"], r["level"] or "—"] for r in summary["judged"]
    ]
    tree = summary["tree"]
    out = ["; ".join(head[:2]) + ".", *([head[2] + "."] if len(head) > 2 else []), ""]
    out += _table(judged)
    out.append(f"The rest of the tree: {tree['shown']}. {tree['note']}".rstrip())
    rows = summary["compare"]["rows"]
    if rows:
        agentic = summary["compare"]["agentic"] or "agentic sample"
        table = [["Compare", short_name(name), agentic, "human controls"]] + [
            [
                r["label"],
                _with_mark(r["shown"], r["mark"]),
                _with_mark(r["agentic_shown"], r["agentic_mark"]),
                r["controls_shown"],
            ]
            for r in rows
        ]
        out += ["", *_table(table)]
        out.append("↑ above every control, ↓ below every control, by exact values.")
    return "\n".join(out) + "\n"


def short_name(repo: str) -> str:
    word = repo.split(" ")[0]
    return word[word.rfind("/") + 1 :] or repo


# Reading the inputs.


def read_reference(loader, engine_folder: str) -> dict | None:
    """The corpus reference beside the engine package, in its folder or in the zip application."""
    try:
        value = json.loads(loader.get_data(os.path.join(engine_folder, REFERENCE_NAME)))
    except (OSError, ValueError):
        return None
    return value if isinstance(value, dict) else None


_DOC_ELEMENT = re.compile(
    r'<script id="doc" type="application/json">(.*?)</script>', re.DOTALL | re.IGNORECASE
)


def read_measurement(path: str) -> dict:
    """A measurement.json, or the one-page form the engine writes."""
    try:
        with open(path, "rb") as f:
            data = f.read(LARGEST_DOCUMENT + 1)
    except OSError as err:
        raise SummaryError(f"could not read {path}: {err.strerror or err}") from err
    if len(data) > LARGEST_DOCUMENT:
        raise SummaryError(
            f"{path} is larger than the {LARGEST_DOCUMENT >> 20} MiB a summary reads"
        )
    text = data.decode("utf-8", "replace").strip()
    if text.startswith("<"):
        found = _DOC_ELEMENT.search(text)
        text = found.group(1) if found else ""
    try:
        doc = json.loads(text)
    except ValueError:
        doc = None
    if not (isinstance(doc, dict) and isinstance(doc.get("commits"), list) and doc["commits"]):
        raise SummaryError(f"{path} is not a Tessaly measurement")
    return doc


def write_json(summary: dict, path: str) -> None:
    text = json.dumps(summary, ensure_ascii=False, indent=2) + "\n"
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    except OSError as err:
        raise SummaryError(f"could not write {path}: {err.strerror or err}") from err


def report(args, doc: dict, engine_folder: str) -> int:
    """Prints and writes what the command line asked for; the exit status (3 on --fail-on)."""
    if not (args.summary or args.summary_json or args.fail_on):
        return 0
    reference = read_reference(__loader__, engine_folder)  # type: ignore[name-defined]
    if reference is None and args.fail_on:
        raise SummaryError(
            f"no {REFERENCE_NAME} beside the engine (make site writes it): nothing to judge against"
        )
    summary = summarise(doc, reference)
    if args.summary:
        print(summary_text(summary), end="", flush=True)
    if args.summary_json:
        write_json(summary, args.summary_json)
    return FAILED_STATUS if failed(summary, args.fail_on) else 0

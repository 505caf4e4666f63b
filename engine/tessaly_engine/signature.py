"""The `signature` block: size, rhythm, hour of day, formatting, messages and motion."""

from __future__ import annotations

import math
from datetime import datetime

from .stats import median, percentile, round_half_up

WINDOW = 20  # commits counted as "recent" for dormancy and touch rates


def _share(num: float, den: float, digits: int) -> float:
    return round_half_up(num / den, digits) if den else 0


def gap_minutes(times: list[datetime]) -> list[float]:
    """Gaps between consecutive commits in time order (author times sorted), in minutes."""
    instants = sorted(t.timestamp() for t in times)
    return [(b - a) / 60 for a, b in zip(instants, instants[1:])]


def signature_block(commits: list[dict]) -> dict:
    n = len(commits)
    times = [datetime.fromisoformat(c["t"]) for c in commits]
    gaps = gap_minutes(times)
    span = (times[-1].timestamp() - times[0].timestamp()) if n else 0
    days = math.ceil(max(0.0, span) / 86400)

    mean_gap = sum(gaps) / len(gaps) if gaps else 0
    if gaps and mean_gap > 0:
        sd = math.sqrt(sum((g - mean_gap) ** 2 for g in gaps) / len(gaps))
        gap_cv = round_half_up(sd / mean_gap, 2)
    else:
        gap_cv = 0

    hours = [0] * 24
    weekend = 0
    for t in times:
        hours[t.hour] += 1  # the author's own clock: `t` carries their offset
        weekend += t.weekday() >= 5
    daytime = sum(hours[9:19])
    entropy = -sum((h / n) * math.log(h / n) for h in hours if h) / math.log(24) if n else 0

    sizes = [c["add"] + c["del"] for c in commits]
    changed = sum(sizes)
    cos = sum(c["cos"] for c in commits)
    mostly_cosmetic = sum(1 for c, s in zip(commits, sizes) if s > 0 and c["cos"] * 2 > s)
    deleted = sum(c["del"] for c in commits)
    spots = [c["hunks"] / c["files"] for c in commits if c["files"] > 0]
    bodies = [c["msg"] for c in commits if c["msg"] > 0]

    # Units alive after the last commit, and how many of the last commits touched each.
    tot: dict[int, int] = {}
    for c in commits:
        tot.update(c.get("merged", []))
        for u, _a, _d, lines in c["changes"]:
            tot[u] = lines
    touches: dict[int, int] = {}
    for c in commits[-WINDOW:]:
        for u, *_ in c["changes"]:
            touches[u] = touches.get(u, 0) + 1
    alive = [u for u, t in tot.items() if t > 0]
    rates = [touches.get(u, 0) / WINDOW for u in alive]

    return {
        "n": n,
        "days": days,
        "gap_median": round_half_up(median(gaps), 1),
        "gap_p90": round_half_up(percentile(gaps, 90), 1),
        "gap_under10": _share(sum(1 for g in gaps if g < 10), len(gaps), 2),
        "gap_cv": gap_cv,
        "hours": hours,
        "daytime": _share(daytime, n, 2),
        "hour_entropy": round_half_up(entropy, 2),
        "weekend": _share(weekend, n, 2),
        "size_median": round_half_up(median(sizes), 1),
        "size_p90": round_half_up(percentile(sizes, 90), 0),
        "files_median": round_half_up(median([c["files"] for c in commits]), 1),
        "tests_with_code": _share(sum(c["tc"] for c in commits), n, 2),
        "cosmetic": _share(cos, changed, 3),
        "cosmetic_commits": _share(mostly_cosmetic, n, 2),
        "young_churn": _share(sum(c["young"] for c in commits), deleted, 2),
        "hunks_per_file": round_half_up(median(spots), 2),
        "subject_median": round_half_up(median([len(c["s"]) for c in commits]), 1),
        "body_share": _share(len(bodies), n, 2),
        "body_median": round_half_up(median(bodies), 1),
        "dormant_share": _share(sum(1 for u in alive if u not in touches), len(alive), 2),
        "touch_rate_median": round_half_up(median(rates), 2),
    }

"""The one percentile, median and rounding rules used by every statistic of the engine.

Definitions (also in engine/README.md, "Shared statistics"):
- percentile(values, p): linear interpolation between closest ranks. Sort the n values
  ascending as v[0..n-1]; h = (n - 1) * p / 100; the result is
  v[floor(h)] + (h - floor(h)) * (v[floor(h) + 1] - v[floor(h)]). One value gives that
  value; no values give 0.
- median(values) = percentile(values, 50).
- round_half_up(x, digits): rounds the shortest decimal form of x (what repr prints) to
  `digits` decimals, halves away from zero, so 0.125 -> 0.13 and 2.675 -> 2.68, unlike
  the binary-float rounding of round().
"""

from __future__ import annotations

import math
from decimal import ROUND_HALF_UP, Decimal
from typing import Iterable


def percentile(values: Iterable[float], p: float) -> float:
    """The p-th percentile (0 <= p <= 100) by linear interpolation between closest ranks."""
    v = sorted(values)
    if not v:
        return 0
    if not 0 <= p <= 100:
        raise ValueError(f"percentile out of range: {p}")
    h = (len(v) - 1) * p / 100
    lo = math.floor(h)
    if lo + 1 >= len(v):
        return v[-1]
    frac = h - lo
    if frac == 0:
        return v[lo]
    return v[lo] + frac * (v[lo + 1] - v[lo])


def median(values: Iterable[float]) -> float:
    return percentile(values, 50)


def round_half_up(x: float, digits: int = 0) -> float | int:
    """Round half away from zero on the decimal form of x; an int when digits is 0."""
    if isinstance(x, float) and not math.isfinite(x):
        raise ValueError(f"cannot round {x}")
    q = Decimal(1).scaleb(-digits)
    d = Decimal(repr(x)).quantize(q, rounding=ROUND_HALF_UP)
    return int(d) if digits <= 0 else float(d)

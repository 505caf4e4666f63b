"""Author times from git's raw form ("1500000000 +0100"), whatever a commit holds.

Old and imported histories carry dates `datetime` cannot hold (zone offsets of a day or
more, years past 9999) or none at all; such a commit gets the nearest time that can be
written, so one odd date never fails a whole measurement."""

from __future__ import annotations

import re
from datetime import datetime, timedelta, timezone

_RAW = re.compile(r"^\s*(-?\d+)\s+([+-])(\d{2})(\d{2})\s*$")
_MAX_OFFSET = 24 * 60 - 1  # minutes; `datetime` offsets must stay within a day
_EPOCH = datetime(1970, 1, 1)
# The local clocks `datetime` can write, in seconds from the epoch.
_FIRST = int((datetime(1, 1, 1) - _EPOCH).total_seconds())
_LAST = int((datetime(9999, 12, 31, 23, 59, 59) - _EPOCH).total_seconds())


def _parse(raw: str) -> tuple[int, int] | None:
    m = _RAW.match(raw)
    if not m:
        return None
    minutes = int(m.group(3)) * 60 + int(m.group(4))
    sign = -1 if m.group(2) == "-" else 1
    return int(m.group(1)), sign * min(minutes, _MAX_OFFSET)


def iso_time(author: str, committer: str = "") -> str:
    """ISO 8601 local time with its offset ("2017-07-14T04:40:00+02:00") of a raw author
    date; the committer date stands in for a missing one, and the start of 1970 (UTC) for both."""
    seconds, offset = _parse(author) or _parse(committer) or (0, 0)
    local = _EPOCH + timedelta(seconds=min(max(seconds + offset * 60, _FIRST), _LAST))
    return local.replace(tzinfo=timezone(timedelta(minutes=offset))).isoformat()

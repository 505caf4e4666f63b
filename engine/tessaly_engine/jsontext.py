"""JSON text as the engine writes it: compact, and UTF-8 rather than escapes."""

from __future__ import annotations

import json


def compact_json(value) -> str:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))

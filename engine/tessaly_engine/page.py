"""The one-page form of a measurement: the document as the text of `<script id="doc">`."""

from __future__ import annotations

import html
import json

_EMPTY_DOC = '<script id="doc" type="application/json"></script>'

# Inside a script element the JSON text must not be able to close it or open a comment;
# escaped this way the text stays valid JSON with the same value.
_SCRIPT_SAFE = (
    ("<", "\\u003c"),
    (">", "\\u003e"),
    ("&", "\\u0026"),
    ("\u2028", "\\u2028"),
    ("\u2029", "\\u2029"),
)


def embed_json(text: str) -> str:
    # One scan per character replaced: a table looked up for every character of a document
    # of megabytes costs twenty times as much.
    for plain, escaped in _SCRIPT_SAFE:
        text = text.replace(plain, escaped)
    return text


def render_page(document_json: str, repo: str, template: str | None) -> str:
    """Fill the template's empty doc element, or wrap the document in a minimal page."""
    doc = f'<script id="doc" type="application/json">{embed_json(document_json)}</script>'
    if template is not None and _EMPTY_DOC in template:
        head, tail = template.split(_EMPTY_DOC, 1)
        return head + doc + tail
    title = html.escape(f"{repo} · Tessaly")
    return (
        "<!DOCTYPE html>\n"
        '<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        f"<title>{title}</title>\n</head>\n<body>\n{doc}\n</body>\n</html>\n"
    )


def document_json(document: dict) -> str:
    return json.dumps(_plain(document), ensure_ascii=False, separators=(",", ":"))


_LEAVES = (int, str, bool, type(None))


def _plain(value):
    """Whole floats become integers (a median of 6.0 is written 6)."""
    if isinstance(value, float):
        return int(value) if value.is_integer() else value
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, list):
        # Most lists (a commit's changes, line numbers) hold no float: taken as they are.
        if all(type(v) in _LEAVES or (type(v) is list and _flat(v)) for v in value):
            return value
        return [_plain(v) for v in value]
    return value


def _flat(values: list) -> bool:
    return all(type(v) in _LEAVES for v in values)

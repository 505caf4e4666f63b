"""The published JSON Schemas of the document and the code history."""

from __future__ import annotations

import json
from functools import lru_cache

from jsonschema import Draft202012Validator

from gitrepo import ROOT


@lru_cache(maxsize=None)
def _validator(name: str) -> Draft202012Validator:
    schema = json.loads((ROOT / "document" / name).read_text(encoding="utf-8"))
    Draft202012Validator.check_schema(schema)
    return Draft202012Validator(schema)


def _validate(name: str, value: dict) -> None:
    errors = sorted(_validator(name).iter_errors(value), key=lambda e: list(e.path))
    assert not errors, "\n".join(f"{list(e.path)}: {e.message}" for e in errors[:10])


def validate_document(doc: dict) -> None:
    _validate("measurement.schema.json", doc)


def validate_history(history: dict) -> None:
    _validate("code-history.schema.json", history)

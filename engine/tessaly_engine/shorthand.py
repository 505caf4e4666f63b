"""`owner/name` as short for that repository's address on the code host the pages link to."""

from __future__ import annotations

import os
import re

# The pages link a repository string of this shape to the same host.
CODE_HOST = "https://github.com"
_OWNER_AND_NAME = re.compile(r"[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+\Z")


def expand_owner_name(target: str) -> str:
    """The clone address `owner/name` stands for; any other target is returned unchanged.

    A path that exists stays a path, and so does one with a "." or ".." segment."""
    if not _OWNER_AND_NAME.match(target) or os.path.lexists(target):
        return target
    if any(not part.strip(".") for part in target.split("/")):
        return target
    return f"{CODE_HOST}/{target}"

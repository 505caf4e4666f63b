"""Building many small objects that form no reference cycles with the cycle collector off."""

from __future__ import annotations

import gc
from contextlib import contextmanager
from typing import Iterator


@contextmanager
def collector_paused() -> Iterator[None]:
    """Collecting while a version's tokens or functions are built only walks, again and again,
    the whole heap of a process that holds a long history; nothing built there is a cycle."""
    collecting = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if collecting:
            gc.enable()

"""Progress lines on standard output: "[{i}/{n}] {word} {done}/{total}", at most ~10 a second."""

from __future__ import annotations

import sys
import time
from typing import TextIO

_INTERVAL = 0.1


class Progress:
    def __init__(self, steps: int, out: TextIO | None = None):
        self.steps = steps
        self.out = out or sys.stdout
        self.index = 0

    def say(self, text: str) -> None:
        """A line announcing something other than a step's progress; begins with "["."""
        self.out.write(text + "\n")
        self.out.flush()

    def step(self, word: str, total: int) -> "Step":
        self.index += 1
        return Step(self, self.index, word, total)


class Step:
    def __init__(self, owner: Progress, index: int, word: str, total: int):
        self.owner = owner
        self.prefix = f"[{index}/{owner.steps}] {word} "
        self.total = total
        self.done = 0
        self._last = 0.0
        self._emit()

    def _emit(self) -> None:
        self._last = time.monotonic()
        self.owner.say(f"{self.prefix}{self.done}/{self.total}")

    def advance(self, done: int) -> None:
        self.done = done
        if time.monotonic() - self._last >= _INTERVAL:
            self._emit()

    def finish(self) -> None:
        self.done = self.total
        self._emit()

"""Progress lines on standard output: "[{i}/{n}] {word} {done}/{total}", at most ~10 a second.

While a step runs, its line is said again after every second without a line, so a
reader sees the engine at work through one long commit or while git computes a large
diff (`beat`, run on a thread of its own until `stop`)."""

from __future__ import annotations

import sys
import threading
import time
from typing import TextIO

_INTERVAL = 0.1
_QUIET = 1.0


class Progress:
    def __init__(self, steps: int, out: TextIO | None = None):
        self.steps = steps
        self.out = out or sys.stdout
        self.index = 0
        self.current: Step | None = None
        self._lock = threading.Lock()
        self._last = time.monotonic()
        self._stopped = threading.Event()
        self._beat: threading.Thread | None = None

    def say(self, text: str) -> None:
        """A line announcing something other than a step's progress; begins with "["."""
        with self._lock:
            self.out.write(text + "\n")
            self.out.flush()
            self._last = time.monotonic()

    def step(self, word: str, total: int) -> "Step":
        self.index += 1
        self.current = Step(self, self.index, word, total)
        if self._beat is None:
            self._beat = threading.Thread(target=self.beat, daemon=True)
            self._beat.start()
        return self.current

    def beat(self) -> None:
        while not self._stopped.wait(_QUIET / 4):
            step = self.current
            if step is not None and time.monotonic() - self._last >= _QUIET:
                step.emit()

    def stop(self) -> None:
        self._stopped.set()
        if self._beat is not None:
            self._beat.join()


class Step:
    def __init__(self, owner: Progress, index: int, word: str, total: int):
        self.owner = owner
        self.prefix = f"[{index}/{owner.steps}] {word} "
        self.total = total
        self.done = 0
        self._last = 0.0
        self.emit()

    def emit(self) -> None:
        self._last = time.monotonic()
        self.owner.say(f"{self.prefix}{self.done}/{self.total}")

    def advance(self, done: int) -> None:
        self.done = done
        if time.monotonic() - self._last >= _INTERVAL:
            self.emit()

    def finish(self) -> None:
        self.done = self.total
        self.emit()
        if self.owner.current is self:
            self.owner.current = None

"""Writing a run's files so that they appear together or not at all.

Everything is written into hidden folders beside its place, then moved into place at the
end: the code histories first, the page last. A failed or stopped run leaves the earlier
set as it was; a finished one leaves the whole new set, with no code history of the old
set among it."""

from __future__ import annotations

import errno
import os
import re
import shutil
import stat
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable, Sequence

_STAGE_PREFIX = ".tessaly-"
_HISTORY_NAME = re.compile(r"^\d+\.json$")


class WriteError(Exception):
    """A file could not be written; the message names it and why."""


def remove_tree(path: str | Path) -> None:
    def retry(func, p, _exc):
        # Pack files are read-only on some systems; make them writable and try again.
        try:
            os.chmod(p, stat.S_IWRITE | stat.S_IREAD)
            func(p)
        except OSError:
            pass

    shutil.rmtree(path, onerror=retry)


def _error(path: Path, err: OSError) -> WriteError:
    if err.errno == errno.ENOSPC:
        return WriteError(f"the disk is full: could not write {path}")
    return WriteError(f"could not write {path}: {err.strerror or err}")


@dataclass
class Outputs:
    """Where the page, the kept document and the code histories go (the last two optional)."""

    page: Path
    document: Path | None = None
    code: Path | None = None
    # The state to measure again from (`resume.py`).
    state: Path | None = None

    def check(self) -> None:
        """Refuse, before any work, places that cannot take what would be written there."""
        if self.page.is_dir():
            raise WriteError(f"{self.page} is a folder: --out names the page file to write")
        if self.document is not None and _same(self.page, self.document):
            raise WriteError(
                f"--out {self.page} names the measurement.json that --keep-json writes beside it"
            )
        if self.code is not None and self.code.exists() and not self.code.is_dir():
            raise WriteError(
                f"{self.code} is not a folder: --code-dir names the folder of the code histories"
            )

    def write(
        self,
        page: str,
        document: str,
        histories: Sequence[Iterable[bytes]],
        advance: Callable[[int], None],
        state: Callable[[], bytes] | None = None,
    ) -> None:
        """Write the set: the pieces of `histories[n]` become `{n}.json` in the code folder;
        `state` is asked for once they are written."""
        stage = _Stage()
        try:
            if self.code is not None:
                folder = stage.folder(self.code.parent)
                for n, pieces in enumerate(histories):
                    _write_pieces(folder / f"{n}.json", pieces, self.code / f"{n}.json")
                    advance(n + 1)
            files: list[tuple[Path, Path]] = []
            if self.document is not None:
                files.append(
                    (
                        _write(
                            stage.folder(self.document.parent) / "document", document, self.document
                        ),
                        self.document,
                    )
                )
            if self.state is not None and state is not None:
                staged = stage.folder(self.state.parent) / "state"
                _write_pieces(staged, [state()], self.state)
                files.append((staged, self.state))
            files.append(
                (_write(stage.folder(self.page.parent) / "page", page, self.page), self.page)
            )
            stage.commit(self.code, files)
        finally:
            stage.remove()


def _same(a: Path, b: Path) -> bool:
    return os.path.normcase(os.path.abspath(a)) == os.path.normcase(os.path.abspath(b))


def _write(path: Path, text: str, shown: Path) -> Path:
    try:
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    except OSError as err:
        raise _error(shown, err) from err
    return path


def _write_pieces(path: Path, pieces: Iterable[bytes], shown: Path) -> None:
    try:
        with open(path, "wb") as f:
            for piece in pieces:
                f.write(piece)
    except OSError as err:
        raise _error(shown, err) from err


@dataclass
class _Stage:
    folders: dict[Path, Path] = field(default_factory=dict)
    # Steps taking back what `commit` moved, last first.
    undo: list[Callable[[], None]] = field(default_factory=list)

    def folder(self, parent: Path) -> Path:
        """The hidden folder beside the outputs in `parent` (created, with `parent`, once)."""
        key = Path(os.path.abspath(parent))
        if key not in self.folders:
            try:
                key.mkdir(parents=True, exist_ok=True)
                self.folders[key] = Path(tempfile.mkdtemp(prefix=_STAGE_PREFIX, dir=key))
            except OSError as err:
                raise _error(key, err) from err
        return self.folders[key]

    def commit(self, code: Path | None, files: list[tuple[Path, Path]]) -> None:
        placing = code
        try:
            if code is not None:
                self._place_histories(self.folder(code.parent), code)
            for staged, final in files:
                placing = final
                self._place_file(staged, final)
        except BaseException as err:
            # Put the earlier set back as it was; a second stop waits for this.
            for step in reversed(self.undo):
                try:
                    step()
                except OSError:
                    pass
            if isinstance(err, OSError) and placing is not None:
                raise _error(placing, err) from err
            raise

    def _place_histories(self, staged: Path, code: Path) -> None:
        """Move the new histories into the code folder and the old set's out of it (other
        files there stay)."""
        code.mkdir(parents=True, exist_ok=True)
        old = [p for p in code.iterdir() if _HISTORY_NAME.match(p.name) and p.is_file()]
        if old:
            put_aside = staged / "old"
            put_aside.mkdir()
            for p in old:
                os.replace(p, put_aside / p.name)
                self.undo.append(_move_back(put_aside / p.name, p))
        for p in sorted(staged.glob("*.json")):
            os.replace(p, code / p.name)
            self.undo.append(_move_back(code / p.name, p))

    def _place_file(self, staged: Path, final: Path) -> None:
        if final.is_file():
            # The earlier file waits in the stage folder, which goes when the run ends.
            aside = staged.with_name(staged.name + ".old")
            os.replace(final, aside)
            self.undo.append(lambda: os.replace(aside, final))
        os.replace(staged, final)
        self.undo.append(lambda: os.replace(final, staged))

    def remove(self) -> None:
        for folder in self.folders.values():
            remove_tree(folder)


def _move_back(moved: Path, back: Path) -> Callable[[], None]:
    """Undoes one move of a file into place."""
    return lambda: os.replace(moved, back)

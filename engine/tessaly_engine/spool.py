"""Texts set aside in an unnamed temporary file until they are written out.

The code histories of a long history can outweigh everything else the engine holds (every
snapshot of a long file lists its line origins and functions again), so they wait on disk,
not in memory: each text is kept as its place in the file, and copied out in pieces."""

from __future__ import annotations

import os
import tempfile
import zlib
from typing import IO, Iterable, Iterator

# A place in the spool: (offset, length) in bytes.
Ref = tuple[int, int]

_PIECE = 1 << 20
# Few large writes: each one lets the engine's other threads take the interpreter.
_BUFFER = 1 << 20


class Spool:
    def __init__(self) -> None:
        self._file: IO[bytes] = tempfile.TemporaryFile(prefix="tessaly-", buffering=_BUFFER)
        self._end = 0
        self._reading = False

    def put(self, text: str) -> Ref:
        return self.put_bytes(text.encode("utf-8"))

    def put_bytes(self, data: bytes) -> Ref:
        if self._reading:
            self._file.seek(0, 2)
            self._reading = False
        self._file.write(data)
        ref = (self._end, len(data))
        self._end += len(data)
        return ref

    def copy_in(self, source: IO[bytes], size: int, crc: int = 0) -> tuple[Ref, int]:
        """`size` bytes from `source` (fewer when it ends first), copied in pieces, and the
        CRC-32 `crc` goes on to over them."""
        start = self._end
        left = size
        while left:
            data = source.read(min(left, _PIECE))
            if not data:
                break
            self.put_bytes(data)
            crc = zlib.crc32(data, crc)
            left -= len(data)
        return (start, self._end - start), crc

    def pieces(self, ref: Ref) -> Iterator[bytes]:
        """The bytes at `ref`, in pieces of at most a mebibyte."""
        offset, length = ref
        if not self._reading:
            self._file.flush()
            self._reading = True
        # Read past the file object's buffer: it would read a whole buffer for each of the
        # many small texts, which lie scattered over the file.
        fd = self._file.fileno()
        while length:
            os.lseek(fd, offset, os.SEEK_SET)
            data = os.read(fd, min(length, _PIECE))
            if not data:
                raise OSError("the temporary file of the code histories was cut short")
            offset += len(data)
            length -= len(data)
            yield data

    def read(self, ref: Ref) -> bytes:
        return b"".join(self.pieces(ref))

    def close(self) -> None:
        self._file.close()


def joined(chunks: Iterable[bytes]) -> Iterator[bytes]:
    """The same bytes in pieces of about a mebibyte: the many small texts of a code history
    become few writes."""
    gathered: list[bytes] = []
    size = 0
    for chunk in chunks:
        gathered.append(chunk)
        size += len(chunk)
        if size >= _PIECE:
            yield b"".join(gathered)
            gathered, size = [], 0
    if gathered:
        yield b"".join(gathered)


class Tally:
    """The length and CRC-32 of the bytes that pass through it."""

    def __init__(self, chunks: Iterable[bytes]) -> None:
        self._chunks = chunks
        self.size = 0
        self.crc = 0

    def __iter__(self) -> Iterator[bytes]:
        for chunk in self._chunks:
            self.size += len(chunk)
            self.crc = zlib.crc32(chunk, self.crc)
            yield chunk

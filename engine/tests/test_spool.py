"""The spool: texts set aside on disk and read back, while more are still being put."""

from __future__ import annotations

from tessaly_engine.spool import Spool, joined


def test_texts_read_back_whole_between_writes_and_in_pieces():
    spool = Spool()
    try:
        big = bytes(range(256)) * 5000  # over a mebibyte: read in pieces
        refs = [spool.put("first"), spool.put_bytes(big)]
        assert spool.read(refs[0]) == b"first"
        refs.append(spool.put("después"))  # a write after a read lands at the end
        assert [len(p) for p in spool.pieces(refs[1])] == [1 << 20, len(big) - (1 << 20)]
        refs.append(spool.put("last"))
        assert [spool.read(r) for r in refs] == [b"first", big, "después".encode(), b"last"]
    finally:
        spool.close()


def test_joined_keeps_the_bytes_in_fewer_pieces():
    chunks = [b"x" * 1000] * 2000 + [b"tail"]
    pieces = list(joined(chunks))
    assert b"".join(pieces) == b"".join(chunks)
    assert len(pieces) == 2
    assert list(joined([])) == []

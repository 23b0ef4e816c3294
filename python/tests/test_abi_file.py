"""seqtrace.AbiFile: every tag of a real file, typed by its element type."""

import numpy as np
import pytest

import seqtrace
from seqtrace._abi import AbiDate, AbiTime

TYPES = {1: np.uint8, 3: np.uint16, 4: np.int16, 5: np.int32, 7: np.float32, 8: np.float64,
         13: np.bool_}


def test_every_tag_has_the_python_type_of_its_element_type(ab1):
    with seqtrace.AbiFile(ab1) as abi:
        assert abi.version == 101 and len(abi) == len(abi.tags()) == 123
        for entry in abi.tags():
            value = abi[entry.name, entry.number]
            kind = entry.element_type
            if kind in TYPES:
                assert isinstance(value, np.ndarray) and value.dtype == TYPES[kind], entry
                assert value.shape == (entry.count,), entry
            elif kind in (18, 19):
                assert isinstance(value, str), entry
            elif kind == 10:
                assert all(isinstance(v, AbiDate) for v in value) and len(value) == entry.count
            elif kind == 11:
                assert all(isinstance(v, AbiTime) for v in value) and len(value) == entry.count
            else:
                assert isinstance(value, bytes), entry
            assert abi.entry(entry.name, entry.number) == entry
            assert len(abi.raw(entry.name, entry.number)) == entry.data_size


def test_tags_match_the_trace(ab1):
    abi = seqtrace.AbiFile(ab1)
    t = seqtrace.read(ab1)
    order = abi["FWO_", 1].decode()
    assert order == "GATC"
    for k, base in enumerate(order):
        data = abi["DATA", 9 + k].astype(np.int64)
        assert np.array_equal(np.maximum(data, 0), t.channels["ACGT".index(base)])
    assert abi["PBAS", 2].decode() == t.sequence
    assert abi["SMPL", 1] == t.name
    assert abi["RUND", 1] == (AbiDate(2009, 12, 12),)
    assert abi.trace(calls="basecaller").sequence == t.sequence
    assert abi.trace().path == ab1


def test_missing_tags_and_lookups(ab1):
    abi = seqtrace.AbiFile(ab1)
    assert ("DATA", 9) in abi and ("DATA", 99) not in abi and "DATA" not in abi
    with pytest.raises(KeyError):
        abi["DATA", 99]
    with pytest.raises(KeyError):
        abi.entry("NOPE")
    with pytest.raises(TypeError, match="pair"):
        abi["DATA"]
    assert abi.get("NOPE", 1, "none") == "none" and abi.get("SMPL") == abi["SMPL", 1]
    assert [e.name for e in abi][:2] == ["AEPt", "AEPt"]


def test_opens_bytes_and_refuses_what_read_refuses(ab1, no_points, tmp_path):
    with open(ab1, "rb") as f:
        content = f.read()
    abi = seqtrace.AbiFile(content)
    assert abi.path is None and abi["SMPL", 1] == "226032_C-ME-18_pCAGseqF"
    assert seqtrace.AbiFile(no_points)["SMPL", 1] == "abc"
    with pytest.raises(FileNotFoundError):
        seqtrace.AbiFile(tmp_path / "missing.ab1")
    with pytest.raises(seqtrace.TraceError):
        seqtrace.AbiFile(b"ABIF")
    with pytest.raises(seqtrace.TraceError):
        seqtrace.AbiFile(open(tmp_path.parent / "x", "wb").close() or b".scf" + bytes(200))


def test_damaged_tag_data_raises_trace_error(no_points):
    import struct

    # An entry whose 400 bytes would lie past the file's end.
    damaged = no_points[:128] + struct.pack(">4siHHiiii", b"DATA", 9, 4, 2, 200, 400, 9999, 0)
    abi = seqtrace.AbiFile(damaged)
    assert abi.entry("DATA", 9).count == 200
    with pytest.raises(seqtrace.TraceError, match="damaged"):
        abi["DATA", 9]


def test_a_closed_file_refuses_every_use(ab1):
    abi = seqtrace.AbiFile(ab1)
    abi.close()
    abi.close()
    for use in (lambda: abi["SMPL", 1], abi.tags, lambda: len(abi), abi.trace):
        with pytest.raises(ValueError, match="closed"):
            use()
    assert "closed" in repr(abi)

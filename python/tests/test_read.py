"""seqtrace.read: its sources, its calls, its errors, and the arrays and facts
of the Trace it gives."""

import errno
import gc
import os
import pathlib

import numpy as np
import pytest

import seqtrace


class PathOf:
    """An os.PathLike that is not a pathlib path; its path may be bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_reads_a_path_in_every_form_and_bytes_alike(ab1):
    with open(ab1, "rb") as f:
        content = f.read()
    sources = [ab1, pathlib.Path(ab1), PathOf(ab1), PathOf(os.fsencode(ab1)), content,
               bytearray(content), memoryview(content), np.frombuffer(content, np.uint8)]
    first = seqtrace.read(ab1)
    for source in sources:
        t = seqtrace.read(source)
        assert (t.sequence, t.format, t.name) == (first.sequence, "abi", "226032_C-ME-18_pCAGseqF")
        assert np.array_equal(t.channels, first.channels)
        is_content = isinstance(source, (bytes, bytearray, memoryview, np.ndarray))
        assert t.path == (None if is_content else os.fspath(source))


def test_reads_compressed_content_and_says_so(scf_gz):
    t = seqtrace.read(scf_gz)
    assert (t.format, t.compression, t.version, len(t), t.points) == ("scf", "gzip", "3.00", 39, 400)


def test_calls_choose_the_abif_call_set_and_other_formats_ignore_them(ab1, scf):
    assert seqtrace.read(ab1, calls="basecaller").sequence == seqtrace.read(ab1).sequence
    # 3730.ab1 has no edited calls of its own: "edited" asks for them alone.
    assert seqtrace.read(ab1, calls="edited").sequence in ("", seqtrace.read(ab1).sequence)
    for calls in ("default", "edited", "basecaller"):
        assert seqtrace.read(scf, calls=calls).sequence == seqtrace.read(scf).sequence
    with pytest.raises(ValueError, match="calls"):
        seqtrace.read(ab1, calls="Edited")


@pytest.mark.parametrize("source, error", [(42, TypeError), (None, TypeError),
                                           ("a\0b", ValueError), (PathOf(b"a\0b"), ValueError)])
def test_refuses_sources_of_the_wrong_kind(source, error):
    with pytest.raises(error):
        seqtrace.read(source)


def test_a_missing_file_raises_file_not_found_with_its_errno_and_path(tmp_path):
    missing = tmp_path / "missing.ab1"
    with pytest.raises(FileNotFoundError) as caught:
        seqtrace.read(missing)
    assert caught.value.errno == errno.ENOENT
    assert caught.value.filename == str(missing)


def test_a_folder_raises_the_os_error_of_reading_it(tmp_path):
    with pytest.raises(IsADirectoryError) as caught:
        seqtrace.read(tmp_path)
    assert caught.value.filename == str(tmp_path)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_raises_permission_error(tmp_path, scf):
    locked = tmp_path / "locked.scf"
    locked.write_bytes(open(scf, "rb").read())
    locked.chmod(0)
    with pytest.raises(PermissionError):
        seqtrace.read(locked)


@pytest.mark.parametrize("content, reason", [
    (b"", "not a trace in any known format"),
    (b"This is not a trace", "not a trace in any known format"),
    (b".scf" + b"\0" * 60, None),  # an SCF header of zeros: damaged, whatever the section
])
def test_content_that_is_no_trace_raises_trace_error(tmp_path, content, reason):
    for source, path in ((content, None), (tmp_path / "bad.scf", str(tmp_path / "bad.scf"))):
        if path is not None:
            source.write_bytes(content)
        with pytest.raises(seqtrace.TraceError) as caught:
            seqtrace.read(source)
        e = caught.value
        assert e.path == path and e.code > 0 and e.reason
        assert reason is None or e.reason == reason
        assert str(e) == (f"{path}: {e.reason}" if path else e.reason)


def test_trace_error_pickles_and_keeps_its_fields():
    import pickle

    e = pickle.loads(pickle.dumps(seqtrace.TraceError("damaged", "x.scf", 16)))
    assert (e.reason, e.path, e.code, str(e)) == ("damaged", "x.scf", 16, "x.scf: damaged")


def test_arrays_have_their_types_and_shapes_and_are_read_only(ab1):
    t = seqtrace.read(ab1)
    n = len(t)
    expected = {"qualities": (np.uint8, (n,)), "peaks": (np.uint32, (n,)),
                "channels": (np.uint16, (4, t.points)), "probabilities": (np.uint8, (4, n))}
    for name, (dtype, shape) in expected.items():
        a = getattr(t, name)
        assert (a.dtype, a.shape) == (dtype, shape), name
        assert not a.flags.writeable, name
        with pytest.raises(ValueError):
            a[..., 0] = 1
    assert n == len(t.sequence) == 1165
    assert np.all(np.diff(t.peaks.astype(np.int64)) >= 0) and t.peaks[-1] < t.points
    # The probabilities hold each call's quality under its base.
    row = {"A": 0, "C": 1, "G": 2, "T": 3}
    for i, base in enumerate(t.sequence[:50]):
        if base in row:
            assert t.probabilities[row[base], i] == t.qualities[i]


def test_arrays_outlive_the_trace_they_came_from(ab1):
    t = seqtrace.read(ab1)
    expected = t.qualities.copy(), t.peaks.copy(), t.channels.copy()
    kept = t.qualities, t.peaks, t.channels
    del t
    gc.collect()
    for _ in range(20):  # memory freed too early would be reused by these
        seqtrace.read(ab1)
    for a, b in zip(kept, expected):
        assert np.array_equal(a, b)


def test_a_trace_without_points_or_calls_has_empty_arrays(no_points):
    t = seqtrace.read(no_points)
    assert (t.name, len(t), t.points, t.sequence) == ("abc", 0, 0, "")
    assert t.channels.shape == (4, 0) and t.probabilities.shape == (4, 0)
    assert t.qualities.shape == t.peaks.shape == (0,)
    assert t.clear_range() == (0, 0) and t.mixed() == ()
    assert t.to_fastq() == "@abc\n\n+\n\n"


def test_facts_of_an_abif_read(ab1):
    t = seqtrace.read(ab1)
    assert t.comments["TUBE"] == "B9" and t.comments["SPAC"] == "14.20"
    assert (t.clip, t.dropped, t.notes, t.version, t.compression) == ((0, 0), (), (), "101", "none")
    assert repr(t) == "<seqtrace.Trace abi '226032_C-ME-18_pCAGseqF': 1165 calls, 16302 points>"
    t.comments["TUBE"] = "changed"  # a new dict each time: the trace stays as it was
    assert t.comments["TUBE"] == "B9"


def test_a_trace_is_immutable(scf):
    t = seqtrace.read(scf)
    for name, value in (("sequence", "ACGT"), ("name", "x"), ("anything", 1)):
        with pytest.raises(AttributeError):
            setattr(t, name, value)


def test_the_version_is_the_librarys():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
        text = f.read()
    assert f"project(seqtrace VERSION {seqtrace.__version__} " in text

"""Fixtures for the package's tests: the sample traces in examples/data, small
files made here, and, where the build gives them, the folder of real traces
(SEQTRACE_TRACES_DIR) and the C library's own reading (SEQTRACE_TRACE_DUMP)."""

import json
import os
import struct
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SEQTRACE_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.path.join(SOURCE_DIR, "examples", "data")


@pytest.fixture
def ab1():
    """A real read from an ABI 3730, 1,165 calls."""
    return os.path.join(EXAMPLES, "3730.ab1")


@pytest.fixture
def scf():
    """A small synthetic SCF 3.00 trace, 39 calls on 400 points."""
    return os.path.join(EXAMPLES, "trace8.scf")


@pytest.fixture
def scf_gz():
    return os.path.join(EXAMPLES, "trace16z.scf.gz")


def abif(entries):
    """The bytes of an ABIF file whose directory holds entries, each (name,
    number, element type, element size, count, data of at most 4 bytes), the
    data in the entry itself."""
    directory = b"".join(
        struct.pack(">4siHHii", name, number, kind, size, count, len(data)) + data.ljust(4, b"\0")
        + b"\0" * 4 for name, number, kind, size, count, data in entries)
    header = b"ABIF" + struct.pack(">H4siHHiiii", 101, b"tdir", 1, 1023, 28, len(entries),
                                    28 * len(entries), 128, 0)
    return header.ljust(128, b"\0") + directory


@pytest.fixture
def no_points():
    """An ABIF file holding only a sample name: a trace without points or calls."""
    return abif([(b"SMPL", 1, 18, 1, 4, b"\x03abc")])


def traces_dir():
    path = os.environ.get("SEQTRACE_TRACES_DIR", "")
    return path if path and os.path.isdir(path) else None


def corpus_files():
    """Every file of the real traces' folder but its notes; [] without the folder."""
    root = traces_dir()
    if root is None:
        return []
    found = []
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if name.endswith((".ab1", ".scf", ".ztr", ".fsa")):
                found.append(os.path.join(folder, name))
    return found


def c_library_reads(paths, calls="default"):
    """The C library's reading of each path, as python_trace_dump prints it."""
    dump = os.environ.get("SEQTRACE_TRACE_DUMP")
    if not dump or not os.path.exists(dump):
        pytest.skip("no python_trace_dump: run through ctest to compare with the C library")
    out = subprocess.run([dump, calls, *paths], capture_output=True, check=True).stdout
    return [json.loads(line) for line in out.decode("ascii").splitlines()]

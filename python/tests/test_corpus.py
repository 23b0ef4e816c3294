"""The real traces of the corpus folder (SEQTRACE_TRACES_DIR) read through the
package: the same calls, qualities, peaks, channels and probabilities as the C
library gives, the same reason for every file it refuses, and, for ABIF, the
same sequence and qualities as Biopython's reader."""


import numpy as np
import pytest

import seqtrace
from conftest import c_library_reads, corpus_files

FILES = corpus_files()
pytestmark = pytest.mark.skipif(not FILES, reason="no folder of real traces (SEQTRACE_TRACES_DIR)")


def latin1(values):
    return bytes(values).decode("latin-1")


def compare(trace, c):
    assert trace.format == c["format"]
    assert trace.sequence == latin1(c["sequence"])
    n = len(trace)
    assert np.array_equal(trace.qualities, c["qualities"] or np.zeros(n, np.uint8))
    assert np.array_equal(trace.peaks, c["peaks"] or np.zeros(n, np.uint32))
    channels = [c["c" + b] or [0] * c["points"] for b in "ACGT"]
    assert np.array_equal(trace.channels, np.array(channels, np.uint16).reshape(4, c["points"]))
    probabilities = [c["p" + b] or [0] * n for b in "ACGT"]
    assert np.array_equal(trace.probabilities, np.array(probabilities, np.uint8).reshape(4, n))
    assert list(trace.clip) == c["clip"]
    lines = bytes(c["comments"]).decode("utf-8", "surrogateescape").split("\n")
    names = {line.split("=", 1)[0] for line in lines if line}
    assert set(trace.comments) == names


@pytest.mark.parametrize("calls", ["default", "basecaller"])
def test_every_file_reads_as_the_c_library_reads_it(calls):
    expected = c_library_reads(FILES, calls)
    refused = 0
    for path, c in zip(FILES, expected):
        if "error" in c:
            refused += 1
            with pytest.raises(seqtrace.TraceError) as caught:
                seqtrace.read(path, calls=calls)
            assert (caught.value.reason, caught.value.code, caught.value.path) == \
                (c["error"], c["code"], path), path
            continue
        compare(seqtrace.read(path, calls=calls), c)
        with open(path, "rb") as f:  # and from memory, the same
            compare(seqtrace.read(f.read(), calls=calls), c)
    assert refused >= 4 and len(FILES) - refused >= 20


def test_read_many_gives_each_file_in_order_on_one_and_four_jobs():
    def key(r):
        if isinstance(r, Exception):
            return (type(r), str(r))
        return (r.path, r.sequence, r.qualities.tobytes(), r.peaks.tobytes(), r.channels.tobytes())

    one = [key(r) for r in seqtrace.read_many(FILES * 3, jobs=1, errors="return")]
    four = [key(r) for r in seqtrace.read_many(FILES * 3, jobs=4, errors="return")]
    assert one == four
    assert [k[0] for k in one if not isinstance(k[0], type)] == \
        [p for p in FILES * 3 if not isinstance(_read_or_error(p), Exception)]


def _read_or_error(path):
    try:
        return seqtrace.read(path)
    except seqtrace.TraceError as e:
        return e


def abif_files():
    for path in FILES:
        with open(path, "rb") as f:
            start = f.read(132)
        if start[:4] == b"ABIF" or start[128:132] == b"ABIF":
            yield path


def test_seqrecords_equal_biopythons_for_every_readable_abif_file():
    SeqIO = pytest.importorskip("Bio.SeqIO")
    compared = 0
    for path in abif_files():
        try:
            theirs = SeqIO.read(path, "abi")
        except Exception:  # Biopython refuses it: nothing to compare with
            continue
        try:
            ours = seqtrace.read(path, calls="basecaller").to_seqrecord()
        except seqtrace.TraceError:
            continue
        assert str(ours.seq) == str(theirs.seq), path
        assert ours.letter_annotations["phred_quality"] == \
            list(theirs.letter_annotations.get("phred_quality", [])), path
        compared += 1
    assert compared >= 10


def test_every_abif_file_opens_as_tags():
    for path in abif_files():
        try:
            abi = seqtrace.AbiFile(path)
        except seqtrace.TraceError:
            continue
        with abi:
            for entry in abi.tags():
                try:
                    abi[entry.name, entry.number]
                except seqtrace.TraceError:  # a damaged tag: said, never a crash
                    pass

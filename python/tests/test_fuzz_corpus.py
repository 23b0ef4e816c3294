"""Every file of the fuzz corpora read from memory: each gives a trace or
raises the package's exceptions, never crashes the interpreter."""

import os

import pytest

import seqtrace
from conftest import SOURCE_DIR

CORPUS = os.path.join(SOURCE_DIR, "fuzz", "corpus")


def corpus():
    for folder, _, names in sorted(os.walk(CORPUS)):
        for name in sorted(names):
            with open(os.path.join(folder, name), "rb") as f:
                yield os.path.join(os.path.basename(folder), name), f.read()


@pytest.mark.skipif(not os.path.isdir(CORPUS), reason="no fuzz corpus beside the package")
def test_every_fuzz_input_reads_or_raises():
    inputs = list(corpus())
    assert len(inputs) > 50
    for name, content in inputs:
        for calls in ("default", "edited", "basecaller"):
            try:
                t = seqtrace.read(content, calls=calls)
            except (seqtrace.TraceError, MemoryError):
                continue
            t.channels, t.probabilities, t.comments, t.metrics(), t.mixed(), t.to_fastq()
            t._repr_svg_()
        try:
            abi = seqtrace.AbiFile(content)
        except (seqtrace.TraceError, MemoryError):
            continue
        for entry in abi.tags():
            try:
                abi[entry.name, entry.number]
            except seqtrace.TraceError:
                pass

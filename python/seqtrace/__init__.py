"""DNA sequencing traces (SCF, ABIF, ZTR, CTF; plain, gzip or bzip2) read and
written by the seqtrace library.

    >>> import seqtrace
    >>> t = seqtrace.read("run.ab1")
    >>> t.format, t.name, t.sequence[:10]
    ('abi', '226032_C-ME-18_pCAGseqF', 'TTTTGGCAAG')
    >>> start, end = t.clear_range()
    >>> print(t.to_fastq(trim=True), end="")

read() reads one trace from a path or from bytes; read_many() reads many on
several threads, in the order given; AbiFile opens an ABIF file's tags. A
Trace is immutable: its arrays are read-only numpy views of the trace's memory
(or one copy of it) that stay valid however long they outlive the trace.

Errors: a file that cannot be opened or read raises the OSError subclass its
errno picks (FileNotFoundError, PermissionError, ...); a file that is not a
trace, or is damaged, raises TraceError with the library's reason; running out
of memory raises MemoryError. Nothing is ever printed.

The package's threads release the GIL while they read: read() from several
threads, or read_many(), use every core.
"""

import itertools
import os

from seqtrace._errors import TraceError
from seqtrace import _core
from seqtrace._abi import AbiEntry, AbiFile
from seqtrace._trace import Metrics, MixedCall, Trace

__all__ = [
    "AbiEntry",
    "AbiFile",
    "DEFAULT_CUTOFF",
    "DEFAULT_MIXED_RATIO",
    "Metrics",
    "MixedCall",
    "Trace",
    "TraceError",
    "read",
    "read_many",
    "__version__",
]

__version__ = _core.__version__

DEFAULT_CUTOFF = _core.DEFAULT_CUTOFF
DEFAULT_MIXED_RATIO = _core.DEFAULT_MIXED_RATIO

read = _core.read

_ERRORS = ("raise", "return")


def read_many(sources, jobs=None, *, calls="default", errors="raise"):
    """Reads every source (paths or bytes-like contents, as read() takes them)
    on up to jobs threads, the GIL released while they read, and yields the
    traces in the order of sources.

    jobs: threads to read on; None for every core (os.cpu_count()).
    calls: as read() takes it.
    errors: "raise" raises a source's exception when its turn comes, after the
        traces before it; "return" yields the exception object (TraceError,
        FileNotFoundError, ...) in that source's place and goes on.

    sources is taken a few at a time, ahead of the traces yielded, so an
    endless iterable works and no more than a few traces a thread are held at
    once. Arguments are checked at once, before any read.
    """
    if jobs is None:
        jobs = os.cpu_count() or 1
    if not isinstance(jobs, int) or isinstance(jobs, bool) or jobs < 1:
        raise ValueError(f"jobs must be a whole number of 1 or more, not {jobs!r}")
    if errors not in _ERRORS:
        raise ValueError(f"errors must be 'raise' or 'return', not {errors!r}")
    if calls not in ("default", "edited", "basecaller"):
        raise ValueError(f"calls must be 'default', 'edited' or 'basecaller', not {calls!r}")
    if isinstance(sources, (str, bytes, bytearray, memoryview, os.PathLike)):
        raise TypeError("read_many takes an iterable of sources; read() takes one")
    return _read_many(iter(sources), jobs, calls, errors)


def _read_many(sources, jobs, calls, errors):
    reader = _core.Reader(jobs, calls)
    # The sources go to the threads two a thread at a time, up to two such
    # chunks ahead of the one yielded, so that the threads and the generator
    # wake once a chunk, not once a read. Few traces in flight keep their
    # memory with the allocator: with dozens, freeing them in bursts would hand
    # pages back to the system that the next reads take again, a fault a page.
    chunk = 2 * jobs
    while True:
        batch = list(itertools.islice(sources, chunk))
        if batch:
            reader.submit(batch)
            if reader.pending < 2 * chunk:
                continue
        elif not reader.pending:
            return
        for result in reader.take(chunk):
            yield _result(result, errors)


def _result(result, errors):
    if errors == "raise" and isinstance(result, BaseException):
        raise result
    return result

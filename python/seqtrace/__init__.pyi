"""Type stubs for seqtrace: DNA sequencing traces read and written by the
seqtrace library."""

import os
from typing import Any, Iterable, Iterator, Literal, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

__version__: str
DEFAULT_CUTOFF: float
DEFAULT_MIXED_RATIO: float

Path = Union[str, os.PathLike[str], os.PathLike[bytes]]
Content = Union[bytes, bytearray, memoryview]
Source = Union[Path, Content]
Calls = Literal["default", "edited", "basecaller"]

class TraceError(Exception):
    """A file, or bytes, that is not a trace, or a trace that is damaged or
    cannot be written as asked."""

    reason: str
    path: Optional[Union[str, bytes]]
    code: int
    def __init__(self, reason: str, path: Optional[Union[str, bytes]] = ..., code: int = ...) -> None: ...

class MixedCall(NamedTuple):
    """A call with a second base under it (Trace.mixed)."""

    index: int
    call: str
    primary: str
    secondary: str
    ratio: float
    code: str

class Metrics(NamedTuple):
    """The figures of a read (Trace.metrics)."""

    calls: int
    clear_range: tuple[int, int]
    clear_length: int
    qv20: int
    crl_range: tuple[int, int]
    crl: int
    mixed: int
    mean_quality: float
    signal: dict[str, float]
    signal_source: Literal["file", "peaks", "none"]
    well: str
    run: str

class Trace:
    """One trace, as read() and read_many() give it; immutable."""

    @property
    def format(self) -> Literal["abi", "scf", "ztr", "ctf"]:
        """The format read."""
    @property
    def name(self) -> Optional[str]:
        """The sample name (the NAME comment), or None without one."""
    @property
    def sequence(self) -> str:
        """The calls."""
    @property
    def qualities(self) -> npt.NDArray[np.uint8]:
        """The calls' qualities, one a call, read-only."""
    @property
    def peaks(self) -> npt.NDArray[np.uint32]:
        """Each call's peak, an index into the channels, read-only."""
    @property
    def channels(self) -> npt.NDArray[np.uint16]:
        """The four channels, shape (4, points), rows A, C, G, T, read-only."""
    @property
    def probabilities(self) -> npt.NDArray[np.uint8]:
        """Each call's probability of A, C, G and T, shape (4, calls), read-only."""
    @property
    def comments(self) -> dict[str, str]:
        """The run's facts, a new dict of NAME to VALUE."""
    @property
    def clip(self) -> tuple[int, int]:
        """The clip points as the file gives them."""
    @property
    def dropped(self) -> tuple[str, ...]:
        """What the read left out as damaged, in the library's words."""
    @property
    def notes(self) -> tuple[str, ...]:
        """What the read found amiss but read all the same."""
    @property
    def version(self) -> str:
        """The version the file states, or ''."""
    @property
    def compression(self) -> Literal["none", "gzip", "bzip2"]:
        """How the content came."""
    @property
    def path(self) -> Optional[Union[str, bytes]]:
        """The path read, as given, or None for content from memory."""
    @property
    def points(self) -> int:
        """The sample points in each channel."""
    def __len__(self) -> int:
        """The number of calls."""
    def clear_range(self, cutoff: float = ...) -> tuple[int, int]:
        """The Mott-trimmed read as (start, end), Python's slice convention."""
    def secondary_peaks(self) -> tuple[str, str, npt.NDArray[np.float64]]:
        """Each call's primary base, secondary base and their heights' ratio."""
    def mixed(self, ratio: float = ...) -> tuple[MixedCall, ...]:
        """The calls with a second base at least ratio times the called one's height."""
    def metrics(self, cutoff: float = ..., ratio: float = ...) -> Metrics:
        """The figures a read is judged by."""
    def write(self, path: Path, format: Optional[Literal["scf", "ztr", "ctf"]] = ...) -> None:
        """Writes the trace, whole or not at all, never over the file it was read from."""
    def to_fastq(self, trim: bool = ..., cutoff: float = ..., name: Optional[str] = ...) -> str:
        """The calls as one FASTQ record."""
    def to_seqrecord(self, trim: bool = ..., cutoff: float = ...) -> Any:
        """The calls as a Biopython SeqRecord (Bio.SeqRecord.SeqRecord)."""
    def to_svg(self, start: Optional[int] = ..., end: Optional[int] = ...,
               cutoff: Optional[float] = ..., title: Optional[str] = ...) -> str:
        """The library's chromatogram of calls [start:end] as SVG text."""
    def plot(self, ax: Any = ..., start: Optional[int] = ..., end: Optional[int] = ...) -> Any:
        """Draws calls [start:end] with matplotlib; returns the axes."""
    def _repr_svg_(self) -> Optional[str]: ...

def read(source: Source, *, calls: Calls = ...) -> Trace:
    """Reads one trace from a path, or from bytes-like content."""

def read_many(sources: Iterable[Source], jobs: Optional[int] = ..., *, calls: Calls = ...,
              errors: Literal["raise", "return"] = ...) -> Iterator[Union[Trace, Exception]]:
    """Reads every source on up to jobs threads, yielding the traces in order."""

class AbiEntry(NamedTuple):
    """One entry of an ABIF file's directory."""

    name: str
    number: int
    element_type: int
    element_size: int
    count: int
    data_size: int
    data_offset: int

class AbiFile:
    """An ABIF file opened as its directory of tags."""

    def __init__(self, source: Source) -> None: ...
    @property
    def path(self) -> Optional[Union[str, bytes]]: ...
    @property
    def version(self) -> int: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: tuple[str, int]) -> Any:
        """The tag's data, typed by its element type."""
    def __contains__(self, key: object) -> bool: ...
    def __iter__(self) -> Iterator[AbiEntry]: ...
    def get(self, name: str, number: int = ..., default: Any = ...) -> Any: ...
    def entry(self, name: str, number: int = ...) -> AbiEntry: ...
    def raw(self, name: str, number: int = ...) -> bytes: ...
    def tags(self) -> list[AbiEntry]: ...
    def trace(self, calls: Calls = ...) -> Trace: ...
    def close(self) -> None: ...
    def __enter__(self) -> "AbiFile": ...
    def __exit__(self, *exc: object) -> None: ...

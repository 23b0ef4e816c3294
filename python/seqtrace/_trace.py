"""seqtrace.Trace's methods written in Python, over the compiled class."""

import math
import os
import re
from typing import NamedTuple

import numpy as np

from seqtrace import _core
from seqtrace._errors import TraceError

Trace = _core.Trace
Trace.__doc__ = """One trace, as read() and read_many() give it; immutable.

Its calls are `sequence` (a str), `qualities` and `peaks` (numpy arrays, one
element a call), its signal `channels` (shape (4, points), rows A, C, G, T)
and `probabilities` (shape (4, calls)); `len(trace)` is its number of calls.
The arrays are read-only; each is a view of the trace's own memory, or for
the channels and probabilities one copy made on first use, and stays valid
after the trace itself is gone. Its facts: `format`, `name`, `comments`,
`clip`, `dropped` (what the read left out as damaged), `notes`, `version`,
`compression`, `path`, `points`.
"""

# The chromatogram's colours, as the library's own pictures draw the bases.
COLOURS = {"A": "#008000", "C": "#0000ff", "G": "#000000", "T": "#ff0000"}
# The most calls the library draws in one picture.
MOST_CALLS_DRAWN = 13500


class MixedCall(NamedTuple):
    """A call with a second base under it (Trace.mixed)."""

    index: int  #: the call's index, counting from 0
    call: str  #: the call as the file gives it
    primary: str  #: the called channel's base: A, C, G or T ('-' for none)
    secondary: str  #: the highest of the other three channels' bases
    ratio: float  #: the secondary's height over the primary's (inf beside a primary of 0)
    code: str  #: the IUPAC code for the two bases, such as 'R' for A and G


class Metrics(NamedTuple):
    """The figures of a read (Trace.metrics). Ranges are (start, end), Python's
    slice convention, counting calls from 0; (0, 0) when empty."""

    calls: int  #: the read's calls
    clear_range: tuple  #: the clear range at the cutoff asked for
    clear_length: int  #: the calls in it
    qv20: int  #: QV20+: the calls of quality 20 or more in the whole read
    crl_range: tuple  #: where the contiguous read length's run of calls lies
    crl: int  #: the contiguous read length: calls whose moving mean quality is 20 or more
    mixed: int  #: the calls in the clear range mixed at the ratio asked for
    mean_quality: float  #: the mean quality over the clear range (the trace score)
    signal: dict  #: the signal strength of each base, {"A": ..., "C": ..., "G": ..., "T": ...}
    signal_source: str  #: "file" (the file's own figures), "peaks" (median peak heights) or "none"
    well: str  #: the well the sample ran in (TUBE), or ''
    run: str  #: the plate or run name (RUNN or RunN), or ''


def _format_code(path, format):
    """The format code to write path in: format's key, or else path's suffix."""
    rows = _core.formats
    if format is not None:
        chosen = [row for row in rows if row[2] == str(format).lower()]
        if not chosen:
            keys = ", ".join(repr(row[2]) for row in rows if row[5])
            raise ValueError(f"no format {format!r}: seqtrace writes {keys}")
    else:
        name = os.fsdecode(os.path.basename(os.fspath(path))).lower()
        chosen = [row for row in rows if any(name.endswith(s) for s in row[3].split())]
        if not chosen:
            raise ValueError(f"no format known by the name {name!r}: give format=")
    code, label, _, _, _, writable = chosen[0]
    if not writable:
        raise ValueError(f"seqtrace reads {label} but does not write it")
    return code


def write(self, path, format=None):
    """Writes the trace to the file at path, whole or not at all (a temporary
    file beside it, renamed over it once complete), in format: "scf" (SCF 3.00),
    "ztr" (ZTR 1.2) or "ctf"; without format, the one path's suffix names.

    Never writes over the file the trace was read from (ValueError). Raises the
    OSError subclass for a file that cannot be written, TraceError for a trace
    the format cannot hold, ValueError for a format not known or not written.
    """
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"write takes a path (str or os.PathLike), not {type(path).__name__}")
    code = _format_code(path, format)
    if self.path is not None:
        try:
            same = os.path.samefile(self.path, path)
        except OSError:
            same = False
        if same:
            raise ValueError(f"{os.fsdecode(os.fspath(path))}: the file this trace was read "
                             "from; seqtrace never writes over its input")
    self._write(path, code)


_NOT_A_CALL = re.compile(r"[^A-Za-z*-]")


def _record_name(self, name):
    if name is None:
        name = self.name
    if name is None and self.path is not None:
        name = os.path.splitext(os.path.basename(os.fsdecode(self.path)))[0]
    # One line, whatever the file called it.
    return re.sub(r"[\x00-\x1f\x7f]", " ", name or "trace")


def _kept(self, trim, cutoff):
    return self.clear_range(cutoff) if trim else (0, len(self))


def to_fastq(self, trim=False, cutoff=_core.DEFAULT_CUTOFF, name=None):
    """The calls as one FASTQ record (a str ending in a line break): its name
    (name, else the sample name, else the file's name without its suffix), the
    calls (any that is not a letter, '-' or '*' written 'N') and the
    qualities (phred + 33, at most 93). trim=True keeps only the clear range
    at cutoff (clear_range)."""
    start, end = _kept(self, trim, cutoff)
    calls = _NOT_A_CALL.sub("N", self.sequence[start:end])
    qualities = (np.minimum(self.qualities[start:end], 93) + 33).astype(np.uint8)
    return f"@{_record_name(self, name)}\n{calls}\n+\n{qualities.tobytes().decode('ascii')}\n"


def to_seqrecord(self, trim=False, cutoff=_core.DEFAULT_CUTOFF):
    """The calls as a Biopython SeqRecord, with their qualities as the
    letter annotation "phred_quality"; its id and name are the sample name (or
    the file's name), its annotations the trace's comments. trim=True keeps
    only the clear range. Imports Biopython, which only this method needs."""
    from Bio.Seq import Seq
    from Bio.SeqRecord import SeqRecord

    start, end = _kept(self, trim, cutoff)
    name = _record_name(self, None)
    record = SeqRecord(Seq(self.sequence[start:end]), id=name, name=name, description="",
                       letter_annotations={"phred_quality": self.qualities[start:end].tolist()})
    record.annotations = {"molecule_type": "DNA", "format": self.format, **self.comments}
    return record


def mixed(self, ratio=_core.DEFAULT_MIXED_RATIO):
    """The calls with a second base under them: each whose secondary peak (the
    highest channel but the called one, within two points of its peak) is at
    least ratio times the called channel's height, as a tuple of MixedCall in
    call order."""
    if not (ratio > 0 and math.isfinite(ratio)):
        raise ValueError("ratio must be above 0 and finite")
    primary, secondary, ratios = self._secondary_peaks()
    sequence = self.sequence
    return tuple(
        MixedCall(int(i), sequence[i], primary[i], secondary[i], float(ratios[i]),
                  _core.iupac_pair(primary[i], secondary[i]))
        for i in np.flatnonzero(ratios >= ratio))


def secondary_peaks(self):
    """Each call's primary base, secondary base and the ratio of their
    heights: (str, str, numpy float64 array), one element a call; '-' and a
    ratio of 0 where a call has no secondary peak."""
    return self._secondary_peaks()


def metrics(self, cutoff=_core.DEFAULT_CUTOFF, ratio=_core.DEFAULT_MIXED_RATIO):
    """The figures a read is judged by, as a Metrics: the clear range at cutoff,
    QV20+, the contiguous read length, the mean quality, the mixed calls at
    ratio in the clear range, each base's signal strength, the well and run."""
    figures = self._metrics(cutoff, ratio)
    figures["signal"] = dict(zip("ACGT", figures["signal"]))
    return Metrics(**figures)


def to_svg(self, start=None, end=None, cutoff=None, title=None):
    """The library's chromatogram of calls [start:end] (every call by default,
    at most 13,500) as SVG text: the channels, each call's letter at its peak,
    its quality as a bar; the calls outside the clear range at cutoff shaded
    when cutoff is given; titled title, else the sample name."""
    first, last, _ = slice(start, end).indices(len(self))
    if len(self) > 0 and first >= last:
        raise ValueError("no calls to draw between start and end")
    return self._plot_svg(first, last if len(self) else 0, cutoff or 0.0, title)


def _repr_svg_(self):
    """The chromatogram for a notebook: the first 13,500 calls, the ends
    trimming cuts shaded; None (no picture) for a trace the library cannot draw."""
    try:
        return self._plot_svg(0, min(len(self), MOST_CALLS_DRAWN), _core.DEFAULT_CUTOFF, None)
    except (TraceError, ValueError):
        return None


def plot(self, ax=None, start=None, end=None):
    """Draws calls [start:end] (every call by default) with matplotlib, imported
    only here: the four channels, each call's letter at its peak, the ends
    trimming cuts shaded. Draws on ax, or on a new figure's axes; returns the
    axes."""
    if ax is None:
        import matplotlib.pyplot as plt

        ax = plt.figure(figsize=(12, 3)).add_subplot()
    first, last, _ = slice(start, end).indices(len(self))
    peaks, channels = self.peaks, self.channels
    if last > first:
        margin = 6
        x0 = max(0, int(peaks[first]) - margin)
        x1 = min(self.points, int(peaks[last - 1]) + margin + 1)
    else:
        x0, x1 = 0, self.points
    x = np.arange(x0, x1)
    for row, base in enumerate("ACGT"):
        ax.plot(x, channels[row, x0:x1], color=COLOURS[base], linewidth=0.8, label=base)
    top = float(channels[:, x0:x1].max()) if x1 > x0 else 1.0
    sequence = self.sequence
    for i in range(first, last):
        ax.text(int(peaks[i]), top * 1.03, sequence[i], ha="center", va="bottom", fontsize=8,
                color=COLOURS.get(sequence[i].upper(), "#808080"), family="monospace")
    begin, finish = self.clear_range() if len(self) else (0, 0)
    for a, b in ((first, min(begin, last)), (max(finish, first), last)):
        if b > a:
            ax.axvspan(int(peaks[a]) - 0.5, int(peaks[b - 1]) + 0.5, color="0.85", zorder=0)
    ax.set_xlim(x0, max(x1 - 1, x0 + 1))
    ax.set_ylim(0, top * 1.12 or 1.0)
    ax.set_xlabel("sample point")
    ax.set_ylabel("signal")
    ax.set_title(self.name or "", fontsize=9, loc="left")
    ax.legend(loc="lower right", bbox_to_anchor=(1.0, 1.0), fontsize=8, ncol=4, frameon=False,
              borderaxespad=0.2)
    return ax


for _method in (write, to_fastq, to_seqrecord, mixed, secondary_peaks, metrics, to_svg,
                _repr_svg_, plot):
    setattr(Trace, _method.__name__, _method)
del _method

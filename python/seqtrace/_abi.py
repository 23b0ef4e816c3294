"""seqtrace.AbiFile: an ABIF file's tags, each typed by its element type."""

from typing import NamedTuple

from seqtrace import _core


class AbiEntry(NamedTuple):
    """One entry of an ABIF file's directory, as the file gives it."""

    name: str  #: the tag's four characters, such as "DATA"
    number: int  #: its number: a (name, number) pair is unique
    element_type: int  #: 1 byte, 2 char, 3 word, 4 short, 5 long, 7 float, 8 double,
    #: 10 date, 11 time, 13 bool, 18 pString, 19 cString; others opaque
    element_size: int  #: bytes an element
    count: int  #: elements (for strings: characters)
    data_size: int  #: bytes of data
    data_offset: int  #: where the data starts, from the magic (in the entry when 4 bytes or less)


class AbiDate(NamedTuple):
    """A date, as an ABIF date element holds it."""

    year: int
    month: int
    day: int


class AbiTime(NamedTuple):
    """A time of day, as an ABIF time element holds it."""

    hour: int
    minute: int
    second: int
    hundredths: int


_DATE, _TIME = 10, 11


class AbiFile:
    """An ABIF file (.ab1, .abi, .fsa) opened as its directory of tags, for
    the tags a Trace does not carry (dye names, run modules, a fifth dye...).

        abi = seqtrace.AbiFile("run.ab1")
        abi["DATA", 9]        # numpy int16 array: the first analysed channel
        abi["SMPL", 1]        # str: the sample name
        abi["PBAS", 2]        # bytes: the basecaller's calls
        abi.tags()            # [AbiEntry(name='AEPt', number=1, ...), ...]

    abi[name, number] gives the entry's data by its element type:

        byte, word, short, long  numpy uint8, uint16, int16, int32 array
        float, double            numpy float32, float64 array
        bool                     numpy bool array
        char                     bytes (chars hold text and small values alike)
        pString, cString         str (UTF-8; bytes that are not, as surrogate escapes)
        date, time               tuple of AbiDate or AbiTime
        anything else            bytes, as they stand in the file

    source is a path (str or os.PathLike) or the file's bytes (bytes-like,
    held until close). A plain file stays open and each tag is read when asked
    for: close() it, or use the AbiFile in a with statement. Opening raises
    as read() does; a missing tag raises KeyError; damaged tag data TraceError.
    """

    def __init__(self, source):
        self._file = _core.AbiFile(source)

    @property
    def path(self):
        """The path opened, as given, or None for bytes."""
        return self._file.path

    @property
    def version(self):
        """The file's version, as its header gives it (101 in practice)."""
        return self._file.version

    def __len__(self):
        return len(self._file)

    def _index(self, key):
        if not (isinstance(key, tuple) and len(key) == 2):
            raise TypeError(f"an ABIF tag is a (name, number) pair, such as ('DATA', 9), not {key!r}")
        name, number = key
        index = self._file.find(name, number)
        if index < 0:
            raise KeyError(key)
        return index

    def __getitem__(self, key):
        index = self._index(key)
        value = self._file.value(index)
        kind = self._file.entry(index)[2]
        if kind == _DATE:
            return tuple(AbiDate(*d) for d in value)
        if kind == _TIME:
            return tuple(AbiTime(*t) for t in value)
        return value

    def __contains__(self, key):
        try:
            name, number = key
        except (TypeError, ValueError):
            return False
        return self._file.find(name, number) >= 0

    def get(self, name, number=1, default=None):
        """abi[name, number], or default when the file has no such tag."""
        return self[name, number] if (name, number) in self else default

    def entry(self, name, number=1):
        """The directory entry of tag (name, number), an AbiEntry; KeyError without one."""
        return AbiEntry(*self._file.entry(self._index((name, number))))

    def raw(self, name, number=1):
        """Tag (name, number)'s data as the bytes stand in the file (numbers big-endian)."""
        return self._file.raw(self._index((name, number)))

    def tags(self):
        """Every entry of the directory, in its order: a list of AbiEntry."""
        return [AbiEntry(*self._file.entry(i)) for i in range(len(self._file))]

    def __iter__(self):
        return iter(self.tags())

    def trace(self, calls="default"):
        """The file as a Trace, with the calls asked for, as read() gives it."""
        return self._file.trace(calls)

    def close(self):
        """Closes the file; the AbiFile is of no further use. Closing twice is harmless."""
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        try:
            return f"<seqtrace.AbiFile {self.path!r}: {len(self)} tags>"
        except ValueError:
            return f"<seqtrace.AbiFile {self.path!r}: closed>"

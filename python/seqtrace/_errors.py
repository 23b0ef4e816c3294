"""The exception seqtrace raises for a file that is not a trace or is damaged."""

import os

__all__ = ["TraceError"]


class TraceError(Exception):
    """A file, or bytes, that is not a trace, or a trace that is damaged or
    cannot be written as asked.

    Attributes:
        reason: the library's words for what is wrong, such as "damaged: the
            base section is cut short or out of bounds".
        path: the path the trace was read from or written to, as it was given
            (a str, or bytes for a bytes path); None for content read from memory.
        code: the library's number for the reason (TRACE_ERROR_* in trace.h).

    A file that cannot be opened, read or written raises the OSError subclass its
    errno picks instead (FileNotFoundError, PermissionError, ...), and running
    out of memory raises MemoryError.
    """

    def __init__(self, reason, path=None, code=0):
        super().__init__(reason, path, code)
        self.reason = reason
        self.path = path
        self.code = code

    def __str__(self):
        if self.path is None:
            return self.reason
        return f"{os.fsdecode(self.path)}: {self.reason}"


TraceError.__module__ = "seqtrace"

// Internal to the library, not installed: what every reader and writer of the
// trace record checks or needs.
#ifndef SEQTRACE_SRC_CORE_RECORD_H
#define SEQTRACE_SRC_CORE_RECORD_H

#include <seqtrace/trace.h>

#include <cstdint>

namespace seqtrace_internal {

// Checks that a trace's counts and arrays agree (counts not negative, an array
// present for every non-zero count). Returns 0 or TRACE_ERROR_INVALID.
int32_t check_trace(const TraceRecord *trace);

// Gives trace a copy of path as its file name, replacing any it had. Returns 0,
// or TRACE_ERROR_NO_MEMORY with the trace unchanged but for its old name.
int32_t name_trace(TraceRecord *trace, const char *path);

// What a reader by path returns: trace, named path when path is not NULL; NULL
// for a NULL trace, and NULL with the reason set and the trace released when
// the name cannot be had.
TraceRecord *named(TraceRecord *trace, const char *path);

// 0 to 3 for the bases A, C, G and T a call names, in either case; 4 for any
// other call (IUPAC codes, N, gaps).
inline int base_index(char call) {
    switch (call) {
    case 'A':
    case 'a':
        return 0;
    case 'C':
    case 'c':
        return 1;
    case 'G':
    case 'g':
        return 2;
    case 'T':
    case 't':
        return 3;
    default:
        return 4;
    }
}

} // namespace seqtrace_internal

#endif

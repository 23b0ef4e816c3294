// ZTR files by path, stream and memory.
#include <seqtrace/ztr_file.h>

#include "core/detect.h"
#include "core/errors.h"
#include "core/record.h"
#include "formats/ztr/ztr_format.h"
#include "io/input.h"

#include <seqtrace/trace.h>

using namespace seqtrace_internal;

namespace {

// Opens input with open and reads its trace, named path when there is one.
template <typename Open> TraceRecord *read_with(Open open, const char *path, ZtrSummary *summary) {
    clear_dropped();
    // The summary is zeroed before the input is opened, so a read that fails at opening or format
    // detection leaves it empty rather than holding an earlier file's values.
    if (summary != nullptr)
        *summary = ZtrSummary{};
    Input input;
    if (const int32_t status = open(input))
        return fail(status);
    // The format is judged from the input's first bytes alone: unrecognised input counts as not a
    // trace, and any other recognised format as the wrong one.
    const int32_t format = format_of(input.start(), input.start_size());
    if (format != TRACE_FORMAT_ZTR)
        return fail(format == TRACE_FORMAT_UNKNOWN ? TRACE_ERROR_NOT_TRACE
                                                   : TRACE_ERROR_WRONG_FORMAT);
    // info is local, so the version string and notes it gathers are not passed out through these
    // entries.
    TraceInfo info{};
    return named(read_ztr_gathered(input.source(), &info, summary), path);
}

} // namespace

namespace seqtrace_internal {

// The read options are ignored and no summary is kept; version and notes go into the caller's
// info.
TraceRecord *read_ztr_trace(const Source &source, const TraceReadOptions &, TraceInfo *info) {
    return read_ztr_gathered(source, info, nullptr);
}

} // namespace seqtrace_internal

extern "C" {

TraceRecord *read_ztr(const char *path, ZtrSummary *summary) {
    // Each entry passes its way of opening as a lambda, so all three share the same reset,
    // detection and naming steps.
    return read_with([path](Input &input) { return input.open_path(path); }, path, summary);
}

TraceRecord *fread_ztr(FILE *stream, ZtrSummary *summary) {
    return read_with([stream](Input &input) { return input.open_stream(stream); }, nullptr,
                     summary);
}

TraceRecord *read_ztr_memory(const void *data, size_t size, ZtrSummary *summary) {
    return read_with(
        [data, size](Input &input) {
            return input.open_memory(static_cast<const unsigned char *>(data), size);
        },
        nullptr, summary);
}

} // extern "C"

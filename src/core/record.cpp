// The trace record: its release, and the checks every writer makes of it.
#include "core/record.h"

#include "core/block.h"
#include "core/errors.h"

#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <cstring>

namespace seqtrace_internal {

int32_t check_trace(const TraceRecord *trace) {
    if (trace == nullptr || trace->num_points < 0 || trace->num_bases < 0 ||
        trace->private_size < 0)
        return TRACE_ERROR_INVALID;
    if (trace->num_points > 0 && (trace->trace_A == nullptr || trace->trace_C == nullptr ||
                                  trace->trace_G == nullptr || trace->trace_T == nullptr))
        return TRACE_ERROR_INVALID;
    if (trace->num_bases > 0 && (trace->bases == nullptr || trace->base_peaks == nullptr))
        return TRACE_ERROR_INVALID;
    if (trace->private_size > 0 && trace->private_data == nullptr)
        return TRACE_ERROR_INVALID;
    return 0;
}

int32_t name_trace(TraceRecord *trace, const char *path) {
    if (trace->file_name != nullptr) // a codec may have named it; the path is the name
        xfree(trace->file_name);
    trace->file_name = static_cast<char *>(copy_block(path, std::strlen(path) + 1));
    return trace->file_name != nullptr ? 0 : TRACE_ERROR_NO_MEMORY;
}

TraceRecord *named(TraceRecord *trace, const char *path) {
    if (trace == nullptr || path == nullptr || name_trace(trace, path) == 0)
        return trace;
    free_trace(trace);
    return fail(TRACE_ERROR_NO_MEMORY);
}

} // namespace seqtrace_internal

extern "C" {

const char *trace_comment(const TraceRecord *trace, const char *name, size_t *length) {
    if (trace == nullptr || name == nullptr || length == nullptr || trace->comments == nullptr)
        return nullptr;
    const size_t name_length = std::strlen(name);
    // The lines are found within the text's known length, never by a search
    // to its end from each line: many comments stay linear, for tools that
    // check a search's whole span too.
    const char *line = trace->comments;
    for (size_t left = std::strlen(line); left > 0;) {
        const auto *end = static_cast<const char *>(std::memchr(line, '\n', left));
        const size_t line_length = end != nullptr ? size_t(end - line) : left;
        if (line_length > name_length && line[name_length] == '=' &&
            std::strncmp(line, name, name_length) == 0) {
            *length = line_length - name_length - 1;
            return line + name_length + 1;
        }
        const size_t step = line_length + (end != nullptr ? 1 : 0);
        line += step;
        left -= step;
    }
    return nullptr;
}

void free_trace(TraceRecord *trace) {
    if (trace == nullptr)
        return;
    void *const blocks[] = {trace->file_name,  trace->trace_A,      trace->trace_C,
                            trace->trace_G,    trace->trace_T,      trace->bases,
                            trace->base_peaks, trace->base_quality, trace->prob_A,
                            trace->prob_C,     trace->prob_G,       trace->prob_T,
                            trace->comments,   trace->private_data};
    for (void *block : blocks)
        if (block != nullptr)
            xfree(block);
    xfree(trace);
}

} // extern "C"

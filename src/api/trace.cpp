// Any trace, by its content: the first bytes choose the row of the format
// table, after any decompression; writing dispatches through the same table
// on the format the caller names.
#include "api/formats.h"
#include "core/block.h"
#include "core/detect.h"
#include "core/errors.h"
#include "core/record.h"
#include "io/input.h"
#include "io/whole_file.h"

#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>

using namespace seqtrace_internal;

namespace {

// Reads the trace input holds through its format's row, naming it path when
// there is one.
TraceRecord *read_input(const Input &input, const char *path, const TraceReadOptions &options,
                        TraceInfo *info) {
    info->format = format_of(input.start(), input.start_size());
    const Format *row = format_row(info->format);
    if (row == nullptr)
        return fail(TRACE_ERROR_NOT_TRACE);
    if (row->read == nullptr)
        return fail(TRACE_ERROR_UNREAD_FORMAT);
    return named(row->read(input.source(), options, info), path);
}

// Opens an input with open and reads its trace, with options (NULL: the
// defaults) and what is learned into info (NULL: nowhere).
template <typename Open>
TraceRecord *read_with(Open open, const char *path, const TraceReadOptions *options,
                       TraceInfo *info) {
    clear_dropped();
    TraceInfo unwanted;
    TraceInfo *facts = info != nullptr ? info : &unwanted;
    *facts = TraceInfo{};
    const TraceReadOptions chosen = options != nullptr ? *options : TraceReadOptions{};
    if (chosen.abi_calls != ABI_CALLS_DEFAULT && chosen.abi_calls != ABI_CALLS_EDITED &&
        chosen.abi_calls != ABI_CALLS_BASECALLER)
        return fail(TRACE_ERROR_INVALID);
    Input input;
    const int32_t status = open(input);
    facts->compression = input.compression();
    if (status != 0)
        return fail(status);
    return read_input(input, path, chosen, facts);
}

auto open_path(const char *path) {
    return [path](Input &input) { return input.open_path(path); };
}

auto open_stream(FILE *stream) {
    return [stream](Input &input) { return input.open_stream(stream); };
}

auto open_memory(const void *data, size_t size) {
    return [data, size](Input &input) {
        return input.open_memory(static_cast<const unsigned char *>(data), size);
    };
}

// Checks trace, finds the row that writes format and lets it check and encode
// the trace into encoded, all before any file is touched. Returns 0 with *row
// set, or a TRACE_ERROR_* code.
int32_t prepare(const TraceRecord *trace, int32_t format, const Format **row, Block *encoded) {
    if (const int32_t invalid = check_trace(trace))
        return invalid;
    *row = format_row(format);
    if (*row == nullptr)
        return TRACE_ERROR_INVALID;
    if ((*row)->prepare == nullptr)
        return TRACE_ERROR_WRITE_FORMAT;
    return (*row)->prepare(trace, encoded);
}

// What write_atomically hands the row's writer.
struct Prepared {
    const Format *row;
    const TraceRecord *trace;
    const Block &encoded;
};

int32_t emit_prepared(FILE *stream, const void *prepared) {
    const auto *p = static_cast<const Prepared *>(prepared);
    return p->row->emit(stream, p->trace, p->encoded);
}

} // namespace

extern "C" {

TraceRecord *read_trace(const char *path) {
    return read_with(open_path(path), path, nullptr, nullptr);
}

TraceRecord *fread_trace(FILE *stream) {
    return read_with(open_stream(stream), nullptr, nullptr, nullptr);
}

TraceRecord *read_trace_memory(const void *data, size_t size) {
    return read_with(open_memory(data, size), nullptr, nullptr, nullptr);
}

TraceRecord *read_trace_with(const char *path, const TraceReadOptions *options, TraceInfo *info) {
    return read_with(open_path(path), path, options, info);
}

TraceRecord *fread_trace_with(FILE *stream, const TraceReadOptions *options, TraceInfo *info) {
    return read_with(open_stream(stream), nullptr, options, info);
}

TraceRecord *read_trace_memory_with(const void *data, size_t size, const TraceReadOptions *options,
                                    TraceInfo *info) {
    return read_with(open_memory(data, size), nullptr, options, info);
}

int32_t write_trace(const char *path, const TraceRecord *trace, int32_t format) {
    if (path == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    const Format *row = nullptr;
    Block encoded;
    if (const int32_t status = prepare(trace, format, &row, &encoded))
        return fail_status(status);
    const Prepared prepared{row, trace, encoded};
    return write_atomically(path, emit_prepared, &prepared);
}

int32_t fwrite_trace(FILE *stream, const TraceRecord *trace, int32_t format) {
    if (stream == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    const Format *row = nullptr;
    Block encoded;
    int32_t status = prepare(trace, format, &row, &encoded);
    if (status == 0)
        status = row->emit(stream, trace, encoded);
    return status == 0 ? 0 : fail_status(status);
}

} // extern "C"

// SCF files by path, stream and memory: opened once, parsed, and written whole.
#include <seqtrace/scf_file.h>

#include "core/block.h"
#include "core/errors.h"
#include "formats/scf/scf_format.h"
#include "io/input.h"
#include "io/whole_file.h"

using namespace seqtrace_internal;

namespace {

// Opens input with open and parses its record.
template <typename Open> ScfRecord *read_with(Open open) {
    // Cleared first, so notes of what an earlier read dropped do not carry into this one.
    clear_dropped();
    Input input;
    if (const int32_t status = open(input))
        return fail(status);
    // Parsed while input is still open, since the source belongs to it.
    return parse_scf(input.source());
}

} // namespace

extern "C" {

ScfRecord *read_scf(const char *path) {
    return read_with([path](Input &input) { return input.open_path(path); });
}

ScfRecord *fread_scf(FILE *stream) {
    return read_with([stream](Input &input) { return input.open_stream(stream); });
}

ScfRecord *read_scf_memory(const void *data, size_t size) {
    return read_with([data, size](Input &input) {
        return input.open_memory(static_cast<const unsigned char *>(data), size);
    });
}

int32_t write_scf(const char *path, const ScfRecord *record) {
    if (path == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    // The whole file is encoded before anything is written, so a failed encoding leaves path
    // untouched.
    Block encoded;
    if (const int32_t status = encode_scf(record, &encoded))
        return fail_status(status);
    return write_atomically(path, emit_block, &encoded);
}

int32_t fwrite_scf(FILE *stream, const ScfRecord *record) {
    if (stream == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    // A failed encoding writes nothing to stream; a write error passes through fail_status like
    // any other.
    Block encoded;
    int32_t status = encode_scf(record, &encoded);
    if (status == 0)
        status = write_bytes(stream, encoded.data(), encoded.size());
    return status == 0 ? 0 : fail_status(status);
}

} // extern "C"

// Any trace, by its content: the first bytes choose the reader, after any
// decompression; writing dispatches on the format the caller names.
#include <seqtrace/ctf_codec.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include "compression.h"
#include "trace_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace seqtrace_internal {

namespace {

// ---- The readers, one per format ---------------------------------------------------

// The codec reads streams, so the bytes are lent to it as one, read whole first
// when they are in a file. It reports no reason, so every refusal, running out
// of memory included, is undecodable data.
TraceRecord *read_ctf_content(const Source &source) {
    Block whole;
    const unsigned char *data = source.bytes();
    const auto size = static_cast<size_t>(source.size());
    if (data == nullptr) {
        if (!whole.allocate(size))
            return fail(size > INT32_MAX ? TRACE_ERROR_TOO_LARGE : TRACE_ERROR_NO_MEMORY);
        const int32_t status = source.read(0, size, whole.data());
        if (status != 0)
            return fail(status == Source::kShort ? TRACE_ERROR_DAMAGED_DATA : status);
        data = whole.data();
    }
    FILE *stream = fmemopen(const_cast<unsigned char *>(data), size, "rb");
    if (stream == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    TraceRecord *trace = ctfFRead(stream);
    std::fclose(stream);
    if (trace == nullptr)
        return fail(TRACE_ERROR_DAMAGED_DATA);
    trace->format = TRACE_FORMAT_CTF;
    return trace;
}

bool is_scf_content(const unsigned char *data, size_t size) {
    return starts_with(data, size, "\x2E\x73\x63\x66", 4);
}

bool is_ctf_content(const unsigned char *data, size_t size) {
    return starts_with(data, size, "\x2E\x63\x74\x66", 4);
}

// ABIF, also behind the 128-byte prefix that old Macintosh copies carry.
bool is_abi_content(const unsigned char *data, size_t size) {
    return starts_with(data, size, "ABIF", 4) ||
           (size > 128 && starts_with(data + 128, size - 128, "ABIF", 4));
}

bool is_ztr_content(const unsigned char *data, size_t size) {
    return starts_with(data, size, "\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A", 8);
}

// How a format is told by its first bytes, and its reader; a format recognised
// but not read has none.
struct Format {
    int32_t code;
    bool (*recognise)(const unsigned char *data, size_t size);
    TraceRecord *(*read)(const Source &source);
};

const Format kFormats[] = {
    {TRACE_FORMAT_SCF, is_scf_content, parse_scf_trace},
    {TRACE_FORMAT_CTF, is_ctf_content, read_ctf_content},
    {TRACE_FORMAT_ABI, is_abi_content, parse_abi_trace},
    {TRACE_FORMAT_ZTR, is_ztr_content, nullptr},
};

const Format *format_for(const unsigned char *data, size_t size) {
    for (const Format &format : kFormats)
        if (format.recognise(data, size))
            return &format;
    return nullptr;
}

// Reads the trace input holds, naming it path when there is one.
TraceRecord *read_input(const Input &input, const char *path) {
    const Format *format = format_for(input.start(), input.start_size());
    if (format == nullptr)
        return fail(TRACE_ERROR_NOT_TRACE);
    if (format->read == nullptr)
        return fail(TRACE_ERROR_UNREAD_FORMAT);
    TraceRecord *trace = format->read(input.source());
    if (trace == nullptr || path == nullptr)
        return trace;
    if (trace->file_name != nullptr) // a codec may have named it; the path is the name
        xfree(trace->file_name);
    trace->file_name = static_cast<char *>(copy_block(path, std::strlen(path) + 1));
    if (trace->file_name == nullptr) {
        free_trace(trace);
        return fail(TRACE_ERROR_NO_MEMORY);
    }
    return trace;
}

// ---- Writing ----------------------------------------------------------------------

int32_t emit_ctf(FILE *stream, const void *trace) {
    return ctfFWrite(stream, const_cast<TraceRecord *>(static_cast<const TraceRecord *>(trace))) ==
                   0
               ? 0
               : TRACE_ERROR_WRITE;
}

// Checks trace for format and, for SCF, encodes it into scf. Returns 0 or a
// TRACE_ERROR_* code.
int32_t prepare(const TraceRecord *trace, int32_t format, Block *scf) {
    if (const int32_t invalid = check_trace(trace))
        return invalid;
    switch (format) {
    case TRACE_FORMAT_SCF: {
        ScfRecord *record = trace_to_scf(trace, 0);
        if (record == nullptr)
            return trace_error();
        const int32_t status = encode_scf(record, scf);
        scf_deallocate(record);
        return status;
    }
    case TRACE_FORMAT_CTF:
        return trace->num_points > CTF_MAX_COUNT || trace->num_bases > CTF_MAX_COUNT
                   ? TRACE_ERROR_TOO_LARGE
                   : 0;
    case TRACE_FORMAT_ABI:
    case TRACE_FORMAT_ZTR:
        return TRACE_ERROR_WRITE_FORMAT;
    default:
        return TRACE_ERROR_INVALID;
    }
}

} // namespace

int32_t format_of(const unsigned char *data, size_t size) {
    const Format *format = format_for(data, size);
    return format != nullptr ? format->code : TRACE_FORMAT_UNKNOWN;
}

} // namespace seqtrace_internal

using namespace seqtrace_internal;

namespace {

// The first bytes of the content of a compressed file whose first have bytes
// are already in first: decompresses piece by piece, each piece what one read
// gives, until enough has come out, so that a pipe is not waited on for more.
int32_t decompressed_start(int fd, int32_t kind, const unsigned char *first, size_t have,
                           unsigned char *out, size_t *out_size) {
    Decompressor decompressor(kind);
    if (const int32_t started = decompressor.start())
        return started;
    unsigned char piece[16384];
    const unsigned char *in = first;
    size_t in_left = have;
    unsigned char *next = out;
    size_t out_left = *out_size;
    for (;;) {
        const int32_t status = decompressor.run(&in, &in_left, &next, &out_left);
        if (status == Decompressor::kEnded || out_left == 0)
            break;
        if (status != 0)
            return status;
        const long got = read_some(fd, piece, sizeof piece);
        if (got < 0)
            return TRACE_ERROR_READ;
        if (got == 0)
            break; // what came out before the data stopped is enough to judge
        in = piece;
        in_left = static_cast<size_t>(got);
    }
    *out_size -= out_left;
    return 0;
}

// The format of the content at fd, from its first bytes. Returns 0 or a
// TRACE_ERROR_* code.
int32_t format_at(int fd, int32_t *format) {
    unsigned char first[kFormatBytes];
    bool failed;
    const size_t have = read_up_to(fd, first, sizeof first, &failed);
    if (failed)
        return TRACE_ERROR_READ;
    const int32_t compression = compression_of(first, have);
    if (compression == TRACE_COMPRESSION_NONE) {
        *format = format_of(first, have);
        return 0;
    }
    unsigned char start[kFormatBytes];
    size_t start_size = sizeof start;
    if (const int32_t status = decompressed_start(fd, compression, first, have, start, &start_size))
        return status;
    *format = format_of(start, start_size);
    return 0;
}

} // namespace

extern "C" {

TraceRecord *read_trace(const char *path) {
    clear_dropped();
    Input input;
    if (const int32_t status = input.open_path(path))
        return fail(status);
    return read_input(input, path);
}

TraceRecord *fread_trace(FILE *stream) {
    clear_dropped();
    Input input;
    if (const int32_t status = input.open_stream(stream))
        return fail(status);
    return read_input(input, nullptr);
}

TraceRecord *read_trace_memory(const void *data, size_t size) {
    clear_dropped();
    Input input;
    if (const int32_t status = input.open_memory(static_cast<const unsigned char *>(data), size))
        return fail(status);
    return read_input(input, nullptr);
}

int32_t trace_format(const char *path) {
    if (path == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_status(TRACE_ERROR_OPEN);
    int32_t format = TRACE_FORMAT_UNKNOWN;
    const int32_t status = format_at(fd, &format);
    ::close(fd); // only read from: closing cannot lose anything
    return status == 0 ? format : fail_status(status);
}

int32_t trace_compression(const char *path) {
    if (path == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_status(TRACE_ERROR_OPEN);
    unsigned char first[4];
    bool failed;
    const size_t have = read_up_to(fd, first, sizeof first, &failed);
    ::close(fd);
    return failed ? fail_status(TRACE_ERROR_READ) : compression_of(first, have);
}

int32_t write_trace(const char *path, const TraceRecord *trace, int32_t format) {
    if (path == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    Block scf;
    if (const int32_t status = prepare(trace, format, &scf))
        return fail_status(status);
    if (format == TRACE_FORMAT_SCF)
        return write_whole_file(path, emit_block, &scf);
    return write_whole_file(path, emit_ctf, trace);
}

int32_t fwrite_trace(FILE *stream, const TraceRecord *trace, int32_t format) {
    if (stream == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    Block scf;
    int32_t status = prepare(trace, format, &scf);
    if (status == 0)
        status = format == TRACE_FORMAT_SCF ? emit_block(stream, &scf) : emit_ctf(stream, trace);
    return status == 0 ? 0 : fail_status(status);
}

} // extern "C"

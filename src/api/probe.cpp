// Probes of a file that read no more of it than its first bytes tell.
#include "core/detect.h"
#include "core/errors.h"
#include "io/compression.h"
#include "io/source.h"

#include <seqtrace/trace.h>

#include <fcntl.h>
#include <unistd.h>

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

} // extern "C"

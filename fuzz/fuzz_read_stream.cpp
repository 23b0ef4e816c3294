// The stream readers (fread_trace, fread_scf, fread_abi, abi_fopen) on a stream
// whose reads the fuzzer's bytes steer: each read gives fewer bytes than asked,
// by a pattern from the input, and the stream ends early or fails with an
// error at a chosen byte. The input's first four bytes steer; the rest is the
// data. Short reads change nothing: every reader gives what it gives for the
// same bytes in memory. An early end is the data cut there. An error is a
// failure with TRACE_ERROR_READ, unless the reader had refused the content
// first. No crash, no leak.
#include <seqtrace/abi_file.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/trace.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>

#include "same_trace.h"
#include "test_alloc.h"

namespace {

// What the stream gives: data up to stop, in reads of at most the pattern's
// sizes; then the end, or an error when fails.
struct Script {
    const unsigned char *data;
    size_t size;
    size_t stop;
    bool fails;
    unsigned pattern;
    size_t position = 0;
    unsigned step = 0;
};

ssize_t read_script(void *c, char *buffer, size_t size) {
    auto *s = static_cast<Script *>(c);
    if (s->position >= s->stop) {
        if (s->fails) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    // 1 to 15 bytes, or a large piece for 0, as the pattern's bits say in turn.
    const unsigned bits = (s->pattern >> (4 * (s->step++ % 8))) & 0xF;
    const size_t most = bits == 0 ? size_t{1} << 20 : bits;
    size_t n = size < most ? size : most;
    n = n < s->stop - s->position ? n : s->stop - s->position;
    std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    return static_cast<ssize_t>(n);
}

FILE *scripted(Script *script) {
    cookie_io_functions_t functions{};
    functions.read = read_script;
    FILE *stream = fopencookie(script, "r", functions);
    if (stream == nullptr)
        abort();
    return stream;
}

// A reader's result as a trace, whatever it hands out; NULL when it failed.
// From stream, or when that is NULL, from the size bytes at data.
TraceRecord *read_as(int reader, FILE *stream, const unsigned char *data, size_t size) {
    switch (reader) {
    case 0:
        return stream != nullptr ? fread_trace(stream) : read_trace_memory(data, size);
    case 1: {
        ScfRecord *record = stream != nullptr ? fread_scf(stream) : read_scf_memory(data, size);
        if (record == nullptr)
            return nullptr;
        TraceRecord *trace = scf_to_trace(record);
        scf_deallocate(record);
        return trace;
    }
    case 2:
        return stream != nullptr ? fread_abi(stream, ABI_CALLS_BASECALLER)
                                 : read_abi_memory(data, size, ABI_CALLS_BASECALLER);
    default: {
        AbiFile *file = stream != nullptr ? abi_fopen(stream) : abi_open_memory(data, size);
        if (file == nullptr)
            return nullptr;
        TraceRecord *trace = abi_to_trace(file, ABI_CALLS_DEFAULT);
        abi_close(file);
        return trace;
    }
    }
}

// Bytes a reader takes of a pipe before it judges them, as the library does.
constexpr size_t kJudged = size_t{64} << 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 4)
        return 0;
    test_alloc::reset();
    const int reader = input[0] % 4;
    const bool fails = (input[0] & 0x80) != 0;
    // Where the stream stops: 0xFFFF for never, else that byte.
    const size_t stop_at = size_t{input[1]} << 8 | input[2];
    const unsigned pattern = input[3] * 0x01010101u ^ 0x9E3779B9u;
    Script script{input + 4, size - 4, 0, fails, pattern};
    script.stop = stop_at == 0xFFFF || stop_at > script.size ? script.size : stop_at;

    FILE *stream = scripted(&script);
    TraceRecord *got = read_as(reader, stream, nullptr, 0);
    const int32_t reason = trace_error();
    const uint32_t dropped = trace_dropped();
    std::fclose(stream);

    if (fails) {
        // Every reader reads to the end, so the error is met, unless the
        // reader refused the content before it.
        if (got != nullptr)
            abort();
        if (reason != TRACE_ERROR_READ &&
            !(reason == TRACE_ERROR_NOT_TRACE && script.stop >= kJudged))
            abort();
    } else {
        TraceRecord *want = read_as(reader, nullptr, script.data, script.stop);
        if (!seqtrace_fuzz::same_trace(got, want) || (got == nullptr && trace_error() != reason) ||
            (got != nullptr && trace_dropped() != dropped))
            abort();
        free_trace(want);
    }
    free_trace(got);
    if (test_alloc::live_blocks() != 0 || test_alloc::bad_frees() != 0)
        abort();
    return 0;
}

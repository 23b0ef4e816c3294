// ctfFRead on large inputs, where its arrays grow chunk by chunk, with one
// allocation failed or the stream failing at a byte the input chooses: the
// first two bytes name the allocation to fail (0 for none), the next three the
// byte at which the stream fails (0xFFFFFF for none); the rest is the data.
// A read that meets a failure gives NULL and leaves nothing allocated; one that
// meets none gives what the same bytes give read plainly, and allocates no
// more than the data can back.
#include <seqtrace/ctf_codec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "failing_stream.h"
#include "same_trace.h"
#include "test_alloc.h"

using seqtrace_fuzz::same_trace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 5)
        return 0;
    const long fail_request = long{input[0]} << 8 | input[1];
    const size_t fail_byte = size_t{input[2]} << 16 | size_t{input[3]} << 8 | input[4];
    const std::string data(reinterpret_cast<const char *>(input + 5), size - 5);

    test_alloc::reset();
    FILE *plain = fmemopen(const_cast<char *>(data.data()), data.size(), "rb");
    if (plain == nullptr)
        abort();
    TraceRecord *want = data.empty() ? nullptr : ctfFRead(plain);
    const auto consumed = static_cast<size_t>(std::ftell(plain));
    std::fclose(plain);
    const int64_t backed = std::max<int64_t>(int64_t{sizeof(TraceRecord)}, 2 * int64_t(size));
    if (test_alloc::largest_request() > std::min<int64_t>(int64_t{CTF_MAX_COUNT} * 4, backed))
        abort();

    const long live = test_alloc::live_blocks();
    FILE *stream = seqtrace_test::failing_stream(
        data, fail_byte == 0xFFFFFF ? data.size() + 1 : fail_byte, "r");
    if (stream == nullptr)
        abort();
    test_alloc::reset();
    test_alloc::fail_at(fail_request);
    TraceRecord *got = ctfFRead(stream);
    test_alloc::fail_at(0);
    const bool failed = test_alloc::failures() != 0;
    std::fclose(stream);
    // The stream is unbuffered, so it fails only when the reader asks for the
    // failing byte: a trace that ends before it is read whole.
    const bool whole = want != nullptr && fail_byte >= consumed;
    if (failed  ? got != nullptr || test_alloc::live_blocks() != live
        : whole ? !same_trace(got, want)
                : got != nullptr)
        abort();
    ctfFreeTrace(got);
    ctfFreeTrace(want);
    if (test_alloc::live_blocks() != 0 || test_alloc::bad_frees() != 0)
        abort();
    return 0;
}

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
#include "test_alloc.h"

namespace {

template <typename T> bool same_block(const T *a, const T *b, int32_t n) {
    return (a == nullptr) == (b == nullptr) &&
           (a == nullptr || n <= 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(T)) == 0);
}

bool same_trace(const TraceRecord *a, const TraceRecord *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    const int32_t p = a->num_points;
    const int32_t n = a->num_bases;
    return a->format == b->format && p == b->num_points && n == b->num_bases &&
           same_block(a->trace_A, b->trace_A, p) && same_block(a->trace_T, b->trace_T, p) &&
           same_block(a->bases, b->bases, n) && same_block(a->base_peaks, b->base_peaks, n) &&
           same_block(a->base_quality, b->base_quality, n) &&
           (a->comments == nullptr) == (b->comments == nullptr) &&
           (a->comments == nullptr || std::strcmp(a->comments, b->comments) == 0) &&
           a->private_size == b->private_size;
}

} // namespace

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
    if (failed ? got != nullptr || test_alloc::live_blocks() != live
               : whole ? !same_trace(got, want) : got != nullptr)
        abort();
    ctfFreeTrace(got);
    ctfFreeTrace(want);
    if (test_alloc::live_blocks() != 0 || test_alloc::bad_frees() != 0)
        abort();
    return 0;
}

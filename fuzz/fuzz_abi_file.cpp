// ABIF from memory on arbitrary bytes: the directory, every entry read in every
// typed way, and the trace with each call set. No crash, no leak, a reason for
// every refusal, and nothing allocated beyond what the data backs.
#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdlib>

#include "test_alloc.h"

namespace {

// Every typed read of entry, into buffers smaller than many entries hold.
void read_all_ways(const AbiFile *file, const AbiEntry *entry) {
    unsigned char bytes[64];
    int32_t integers[16];
    double reals[8];
    char text[32];
    AbiDate dates[4];
    AbiTime times[4];
    const int32_t counts[] = {
        abi_read_bytes(file, entry, bytes, sizeof bytes),
        abi_read_integers(file, entry, integers, 16),
        abi_read_reals(file, entry, reals, 8),
        abi_read_text(file, entry, text, sizeof text),
        abi_read_dates(file, entry, dates, 4),
        abi_read_times(file, entry, times, 4),
    };
    for (const int32_t count : counts)
        if (count < 0 && trace_error() == TRACE_ERROR_NONE)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    test_alloc::reset();
    AbiFile *file = abi_open_memory(data, size);
    if (file == nullptr) {
        if (trace_error() == TRACE_ERROR_NONE)
            abort();
    } else {
        for (int32_t k = 0; k < abi_count(file); ++k)
            read_all_ways(file, abi_entry(file, k));
        for (const int32_t calls : {ABI_CALLS_DEFAULT, ABI_CALLS_EDITED, ABI_CALLS_BASECALLER}) {
            TraceRecord *trace = abi_to_trace(file, calls);
            if (trace == nullptr)
                abort(); // an open file always makes a trace, perhaps an empty one
            for (int32_t i = 0; i < trace->num_bases; ++i)
                if (trace->num_points > 0 &&
                    trace->base_peaks[i] >= static_cast<uint32_t>(trace->num_points))
                    abort();
            free_trace(trace);
        }
        abi_close(file);
    }
    const int64_t backed = 2 * (int64_t(size) + int64_t{TRACE_MAX_DECOMPRESSED}) + 4096;
    if (test_alloc::largest_request() > backed || test_alloc::live_blocks() != 0 ||
        test_alloc::bad_frees() != 0)
        abort();
    return 0;
}

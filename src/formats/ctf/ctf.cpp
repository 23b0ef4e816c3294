// CTF content through the codec, which reads and writes streams: bytes are lent
// to it as one, read whole first when they are in a file.
#include "formats/ctf/ctf_format.h"

#include "core/errors.h"

#include <seqtrace/ctf_codec.h>
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>

namespace seqtrace_internal {

TraceRecord *read_ctf_trace(const Source &source, const TraceReadOptions &, TraceInfo *) {
    // The codec reports no reason, so every refusal, running out of memory
    // included, is undecodable data.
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

int32_t prepare_ctf(const TraceRecord *trace, Block *) {
    return trace->num_points > CTF_MAX_COUNT || trace->num_bases > CTF_MAX_COUNT
               ? TRACE_ERROR_TOO_LARGE
               : 0;
}

int32_t emit_ctf(FILE *stream, const TraceRecord *trace, const Block &) {
    return ctfFWrite(stream, const_cast<TraceRecord *>(trace)) == 0 ? 0 : TRACE_ERROR_WRITE;
}

} // namespace seqtrace_internal

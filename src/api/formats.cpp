// The table of formats: one row a format, and the names the library gives
// formats and compressions.
#include "api/formats.h"

#include "formats/abi/abi_format.h"
#include "formats/ctf/ctf_format.h"
#include "formats/scf/scf_format.h"
#include "formats/ztr/ztr_format.h"
#include "io/whole_file.h"

#include <seqtrace/trace.h>

namespace seqtrace_internal {

namespace {

// Writes a trace encoded whole beforehand.
int32_t emit_encoded(FILE *stream, const TraceRecord *, const Block &encoded) {
    return write_bytes(stream, encoded.data(), encoded.size());
}

#ifdef SEQTRACE_WITH_COMPRESSION
constexpr int32_t kWithZlib = 1;
#else
constexpr int32_t kWithZlib = 0;
#endif

// In code order, from TRACE_FORMAT_SCF on, without gaps.
constexpr Format kFormats[] = {
    {{TRACE_FORMAT_SCF, "SCF", "scf", ".scf", 1, 1},
     read_scf_trace,
     encode_scf_trace,
     emit_encoded},
    {{TRACE_FORMAT_CTF, "CTF", "ctf", ".ctf", 1, 1}, read_ctf_trace, prepare_ctf, emit_ctf},
    {{TRACE_FORMAT_ABI, "ABIF", "abi", ".ab1 .abi .fsa", 1, 0}, read_abi_trace, nullptr, nullptr},
    // ZTR's chunks are zlib streams: a build without compression reads only the
    // files whose chunks have none, and writes none.
    {{TRACE_FORMAT_ZTR, "ZTR", "ztr", ".ztr", 1, kWithZlib},
     read_ztr_trace,
     kWithZlib ? encode_ztr_trace : nullptr,
     kWithZlib ? emit_encoded : nullptr},
};

// Whether every row stands at its code. (Whether its flags say truly what its
// functions do is a test's to check: comparing a function's address with null
// is no constant expression under every sanitizer.)
constexpr bool rows_in_order() {
    int32_t code = TRACE_FORMAT_SCF;
    for (const Format &f : kFormats)
        if (f.info.format != code++)
            return false;
    return true;
}
static_assert(rows_in_order(), "each row at its code");

} // namespace

const Format *format_row(int32_t code) {
    const int32_t count = static_cast<int32_t>(sizeof kFormats / sizeof kFormats[0]);
    return code >= TRACE_FORMAT_SCF && code < TRACE_FORMAT_SCF + count
               ? &kFormats[code - TRACE_FORMAT_SCF]
               : nullptr;
}

} // namespace seqtrace_internal

extern "C" {

const TraceFormatInfo *trace_format_info(int32_t format) {
    const seqtrace_internal::Format *row = seqtrace_internal::format_row(format);
    return row != nullptr ? &row->info : nullptr;
}

const char *trace_format_name(int32_t format) {
    const TraceFormatInfo *info = trace_format_info(format);
    return info != nullptr ? info->name : "unknown";
}

const char *trace_compression_name(int32_t compression) {
    static const char *const kNames[] = {"none", "gzip", "bzip2", "compress", "bzip"};
    return compression >= 0 && compression < static_cast<int32_t>(sizeof kNames / sizeof kNames[0])
               ? kNames[compression]
               : "unknown";
}

} // extern "C"

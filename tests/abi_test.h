// What the ABIF tests share: files opened and read from memory, and what
// abi_fixture's channels become in a trace.
#ifndef SEQTRACE_TESTS_ABI_TEST_H
#define SEQTRACE_TESTS_ABI_TEST_H

#include <seqtrace/abi_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abi_fixture.h"
#include "every_failure.h"
#include "same_reads.h"

namespace seqtrace_test {

using AbiFileTest = test_alloc::CheckedTest;

using Abi = seqtrace::abi;
using Trace = seqtrace::trace;

// The file reads bytes where they lie, so they must outlive it: no temporaries.
inline Abi open(const std::string &bytes) {
    return Abi(abi_open_memory(bytes.data(), bytes.size()));
}
Abi open(const std::string &&bytes) = delete;

inline Trace trace_of(const std::string &bytes, int32_t calls = ABI_CALLS_DEFAULT) {
    return Trace(read_abi_memory(bytes.data(), bytes.size(), calls));
}

inline std::string calls_of(const TraceRecord &t) {
    return t.bases == nullptr ? "" : std::string(t.bases, size_t(t.num_bases));
}

// The channel a trace holds for base ('A', 'C', 'G' or 'T').
inline std::vector<uint16_t> channel(const TraceRecord &t, char base) {
    const uint16_t *p = base == 'A'   ? t.trace_A
                        : base == 'C' ? t.trace_C
                        : base == 'G' ? t.trace_G
                                      : t.trace_T;
    return values(p, t.num_points);
}

// What abi_fixture's DATA 9 + k becomes in a trace: negative values made 0.
inline std::vector<uint16_t> expected_channel(int k, int32_t points) {
    std::vector<uint16_t> v;
    for (int32_t i = 0; i < points; ++i) {
        const int16_t x = abi_fixture_value(k, i);
        v.push_back(static_cast<uint16_t>(x < 0 ? 0 : x));
    }
    return v;
}

} // namespace seqtrace_test

#endif

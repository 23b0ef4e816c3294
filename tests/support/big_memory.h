// Whether this machine can run a test that needs a few gigabytes at once: the
// tests at the largest counts the 32-bit interface allows skip, saying why, where
// it cannot.
#ifndef SEQTRACE_TESTS_SUPPORT_BIG_MEMORY_H
#define SEQTRACE_TESTS_SUPPORT_BIG_MEMORY_H

#include <cstdint>
#include <string>

namespace seqtrace_test {

// Empty when bytes (plus a margin for everything else) are available now and the
// test is not running under valgrind, an emulator or coverage counters, which
// would take minutes over such arrays; otherwise the reason to skip.
std::string big_memory_skip_reason(uint64_t bytes);

} // namespace seqtrace_test

#endif

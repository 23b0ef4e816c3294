/*
 * Decides whether a test needing a given number of bytes at once should run: builds under
 * valgrind, an emulator or coverage counters skip, and otherwise the kernel's MemAvailable figure
 * must cover the request plus a fixed margin.
 */
#include "big_memory.h"

#include <cstdio>
#include <cstring>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

namespace seqtrace_test {

namespace {

// MemAvailable from /proc/meminfo, in bytes; 0 when it cannot be read.
uint64_t available_memory() {
    FILE *f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    // Lines without the MemAvailable label convert nothing; if no line matches, kib stays 0 and
    // the caller sees no memory, so the test skips.
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    std::fclose(f);
    return uint64_t{kib} * 1024;
}

} // namespace

std::string big_memory_skip_reason(uint64_t bytes) {
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND)
        return "skipped under valgrind: minutes for arrays of gigabytes";
#endif
#ifdef SEQTRACE_TESTS_EMULATED
    return "skipped under an emulator (qemu): minutes for arrays of gigabytes";
#endif
#ifdef SEQTRACE_TESTS_COUNTED
    return "skipped in a coverage build: minutes for arrays of gigabytes";
#endif
    // 512 MiB kept for everything else: a 2 GiB request needs 2560 MiB available.
    const uint64_t margin = uint64_t{512} << 20;
    const uint64_t available = available_memory();
    if (available < bytes + margin)
        return "skipped: needs " + std::to_string((bytes + margin) >> 20) + " MiB of memory, " +
               std::to_string(available >> 20) + " MiB available";
    return "";
}

} // namespace seqtrace_test

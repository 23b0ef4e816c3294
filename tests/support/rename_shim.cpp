// Calls changed for preloading into the seqtrace program (LD_PRELOAD) in tests:
// while the file named by SEQTRACE_HOLD_RENAMES exists, each rename waits, so
// that a test can find an output's temporary file in place and send a signal;
// with SEQTRACE_HIDE_PROC_FD set, access finds no /proc/self/fd, as on a system
// without it. Every other call is the C library's. It allocates nothing and
// prints nothing.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int rename(const char *from, const char *to) {
    using Rename = int (*)(const char *, const char *);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char *hold = std::getenv("SEQTRACE_HOLD_RENAMES");
    while (hold != nullptr && access(hold, F_OK) == 0)
        usleep(1000);
    if (next == nullptr)
        std::abort();
    return next(from, to);
}

extern "C" int access(const char *path, int mode) {
    using Access = int (*)(const char *, int);
    static const auto next = reinterpret_cast<Access>(dlsym(RTLD_NEXT, "access"));
    static const char kFds[] = "/proc/self/fd/";
    if (std::getenv("SEQTRACE_HIDE_PROC_FD") != nullptr &&
        std::strncmp(path, kFds, sizeof kFds - 1) == 0) {
        errno = ENOENT;
        return -1;
    }
    if (next == nullptr)
        std::abort();
    return next(path, mode);
}

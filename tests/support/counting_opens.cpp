#include "counting_opens.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

std::atomic<bool> watching{false};
std::atomic<dev_t> device{0};
std::atomic<ino_t> inode{0};
std::atomic<long> count{0};

// Counts fd when it is the watched file; returns fd. (The C library's fopen
// opens its file by a call of its own that nothing outside can take the place
// of, so fopen is counted by its stream below.)
int counted(int fd) {
    struct stat info;
    if (fd >= 0 && watching && fstat(fd, &info) == 0 && info.st_dev == device &&
        info.st_ino == inode)
        ++count;
    return fd;
}

template <typename F> F next(const char *name) {
    const auto real = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (real == nullptr)
        std::abort();
    return real;
}

// The mode argument, which is there only when the flags create a file.
mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

} // namespace

namespace counting_opens {

void watch(const std::string &path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot stat " + path);
    device = info.st_dev;
    inode = info.st_ino;
    count = 0;
    watching = true;
}

long opens() {
    return count;
}

} // namespace counting_opens

extern "C" {

int open(const char *path, int flags, ...) {
    using Open = int (*)(const char *, int, ...);
    static const Open real = next<Open>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return counted(real(path, flags, mode));
}

int open64(const char *path, int flags, ...) {
    using Open = int (*)(const char *, int, ...);
    static const Open real = next<Open>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return counted(real(path, flags, mode));
}

int openat(int folder, const char *path, int flags, ...) {
    using Openat = int (*)(int, const char *, int, ...);
    static const Openat real = next<Openat>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return counted(real(folder, path, flags, mode));
}

FILE *fopen(const char *path, const char *mode) {
    using Fopen = FILE *(*)(const char *, const char *);
    static const Fopen real = next<Fopen>("fopen");
    FILE *stream = real(path, mode);
    if (stream != nullptr)
        counted(fileno(stream));
    return stream;
}

FILE *fopen64(const char *path, const char *mode) {
    using Fopen = FILE *(*)(const char *, const char *);
    static const Fopen real = next<Fopen>("fopen64");
    FILE *stream = real(path, mode);
    if (stream != nullptr)
        counted(fileno(stream));
    return stream;
}

} // extern "C"

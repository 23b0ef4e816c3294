// A preloaded library (LD_PRELOAD) that makes one call of a whole program fail
// on request, as the system would: the Nth allocation (malloc, calloc, realloc,
// the aligned forms and every operator new), or the Nth file operation with
// EIO, or the Nth write with ENOSPC. tests/faults/run_faults.py runs seqtrace
// under it for every N in turn.
//
// Counting starts when main starts: the shim takes __libc_start_main's place
// and arms itself in a wrapper around main, so the dynamic loader, the C
// library's own set-up and static initialisers never count, and every run of
// one command line counts the same calls. A thread the program starts counts
// from its start routine on, and pthread_create's own allocations count as the
// creating thread's: what runs between the two is the runtime's set-up of the
// thread (a sanitizer's included), which the program cannot see fail. Calls on standard error
// (descriptor 2) never count or fail: a program that cannot write its reasons has nothing left to
// say, and the driver needs them.
//
// Set in the environment:
//   SEQTRACE_FAULT_KIND    alloc: malloc, calloc, realloc, posix_memalign,
//                            aligned_alloc, memalign and operator new (the
//                            throwing forms throw std::bad_alloc);
//                          io: open, openat, fopen, read, pread, preadv,
//                            fread, fgets, write, pwrite, fwrite, fseek,
//                            fseeko, fflush (of a stream with bytes waiting),
//                            fclose, close and rename;
//                          write: what writes a file: write, pwrite, fwrite,
//                            fflush, fclose of a stream open for writing,
//                            close of a descriptor open for writing, open and
//                            fopen for writing, and rename.
//   SEQTRACE_FAULT_AT      N: the Nth call of that kind from main on fails;
//                          unset or 0: nothing fails, calls are only counted.
//   SEQTRACE_FAULT_MODE    once (the default): only the Nth; from: the Nth and
//                          every one after it (memory or a disk that stays
//                          gone); every: every Nth (N, 2N, 3N, ...).
//   SEQTRACE_FAULT_ERRNO   the errno a failed file operation sets: EIO (the
//                          default) or ENOSPC.
//   SEQTRACE_FAULT_REPORT  a file the shim appends to: "failed KIND CALL N" at
//                          the first failure it makes, and at exit "calls
//                          alloc A io I write W failed F".
//
// Under AddressSanitizer (gcc's, a shared runtime) the shim goes first in
// LD_PRELOAD, ahead of the runtime, with ASAN_OPTIONS=verify_asan_link_order=0:
// the program's calls then reach the shim, and the shim forwards the calls it
// lets through to the sanitizer's own malloc, operator new and interceptors
// through dlsym(RTLD_NEXT), so every block is still checked and leak-checked.
// Without a sanitizer it forwards to the C library and libstdc++ the same way.
// The shim itself is built without sanitizers and never allocates.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum Kind { kAlloc, kIo, kWrite, kKinds };
const char *const kKindNames[kKinds] = {"alloc", "io", "write"};
enum Mode { kOnce, kFrom, kEvery };

struct Settings {
    int kind = -1; // none: count only
    unsigned long at = 0;
    Mode mode = kOnce;
    int error = EIO;
    char report[4096] = "";
};

Settings settings;
// Whether the calling thread is running the program's code: main, or a start
// routine the program gave pthread_create.
__attribute__((tls_model("initial-exec"))) thread_local bool in_program = false;
std::atomic<unsigned long> counts[kKinds];
std::atomic<unsigned long> failures{0};

// Set while a call made by the shim itself is running, so that what the real
// function calls in turn (libstdc++'s operator new calling malloc) neither
// counts twice nor fails twice.
__attribute__((tls_model("initial-exec"))) thread_local int nested = 0;

struct Nest {
    Nest() { ++nested; }
    ~Nest() { --nested; }
};

// Decimal text into a number; 0 for anything else.
unsigned long number(const char *text) {
    unsigned long n = 0;
    for (; text != nullptr && *text >= '0' && *text <= '9'; ++text)
        n = n * 10 + static_cast<unsigned long>(*text - '0');
    return text != nullptr && *text == '\0' ? n : 0;
}

// Writes text to the report with system calls alone: no stdio, no allocation,
// nothing the shim counts.
void report(const char *text) {
    if (settings.report[0] == '\0')
        return;
    const long fd = syscall(SYS_openat, AT_FDCWD, settings.report,
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const size_t length = std::strlen(text);
    for (size_t done = 0; done < length;) {
        const long wrote = syscall(SYS_write, fd, text + done, length - done);
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    syscall(SYS_close, fd);
}

// Appends n in decimal to text.
void append_number(char *text, size_t room, unsigned long n) {
    char digits[24];
    size_t k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    size_t at = std::strlen(text);
    while (k > 0 && at + 1 < room)
        text[at++] = digits[--k];
    text[at] = '\0';
}

void append(char *text, size_t room, const char *more) {
    std::strncat(text, more, room - std::strlen(text) - 1);
}

__attribute__((constructor)) void read_settings() {
    const char *kind = std::getenv("SEQTRACE_FAULT_KIND");
    for (int k = 0; kind != nullptr && k < kKinds; ++k)
        if (std::strcmp(kind, kKindNames[k]) == 0)
            settings.kind = k;
    settings.at = number(std::getenv("SEQTRACE_FAULT_AT"));
    const char *mode = std::getenv("SEQTRACE_FAULT_MODE");
    if (mode != nullptr && std::strcmp(mode, "from") == 0)
        settings.mode = kFrom;
    else if (mode != nullptr && std::strcmp(mode, "every") == 0)
        settings.mode = kEvery;
    const char *error = std::getenv("SEQTRACE_FAULT_ERRNO");
    if (error != nullptr && std::strcmp(error, "ENOSPC") == 0)
        settings.error = ENOSPC;
    const char *path = std::getenv("SEQTRACE_FAULT_REPORT");
    if (path != nullptr && std::strlen(path) < sizeof settings.report)
        std::strcpy(settings.report, path);
}

__attribute__((destructor)) void write_totals() {
    char text[256] = "calls";
    for (int k = 0; k < kKinds; ++k) {
        append(text, sizeof text, " ");
        append(text, sizeof text, kKindNames[k]);
        append(text, sizeof text, " ");
        append_number(text, sizeof text, counts[k].load());
    }
    append(text, sizeof text, " failed ");
    append_number(text, sizeof text, failures.load());
    append(text, sizeof text, "\n");
    report(text);
}

// Counts a call of kind, made through the function named call; true when it
// is to fail.
bool fails(Kind kind, const char *call) {
    if (!in_program || nested > 0)
        return false;
    const unsigned long n = counts[kind].fetch_add(1) + 1;
    if (kind != settings.kind || settings.at == 0)
        return false;
    const bool fail = settings.mode == kOnce   ? n == settings.at
                      : settings.mode == kFrom ? n >= settings.at
                                               : n % settings.at == 0;
    if (fail && failures.fetch_add(1) == 0) {
        char text[256] = "failed ";
        append(text, sizeof text, kKindNames[kind]);
        append(text, sizeof text, " ");
        append(text, sizeof text, call);
        append(text, sizeof text, " ");
        append_number(text, sizeof text, n);
        append(text, sizeof text, "\n");
        report(text);
    }
    return fail;
}

// Counts a file operation, and a write too when writes is true; true, with
// errno set, when it is to fail. Both counts move on every call, so that the
// totals a run reports hold whichever kind fails.
bool io_fails(bool writes, const char *call) {
    const bool as_io = fails(kIo, call);
    const bool as_write = writes && fails(kWrite, call);
    if (as_io || as_write) {
        errno = settings.error;
        return true;
    }
    return false;
}

// ---- the real functions ----------------------------------------------------

// dlsym may allocate while it looks a name up (its error buffer); what it
// asks for then comes from here, before the real allocator is known.
alignas(std::max_align_t) unsigned char arena[64 << 10];
std::atomic<size_t> arena_used{0};
__attribute__((tls_model("initial-exec"))) thread_local bool resolving = false;

void *from_arena(size_t size) {
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    const size_t at = arena_used.fetch_add(size);
    return at + size <= sizeof arena ? arena + at : nullptr;
}

bool in_arena(const void *block) {
    return block >= static_cast<const void *>(arena) &&
           block < static_cast<const void *>(arena + sizeof arena);
}

template <typename F> F real(const char *name, std::atomic<F> &cache) {
    F f = cache.load(std::memory_order_acquire);
    if (f == nullptr) {
        resolving = true;
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        resolving = false;
        if (f == nullptr) {
            static const char kMissing[] = "seqtrace fault shim: a function it wraps is missing\n";
            syscall(SYS_write, 2, kMissing, sizeof kMissing - 1);
            std::abort();
        }
        cache.store(f, std::memory_order_release);
    }
    return f;
}

// Declares next, the function name stands for in the object after the shim.
#define REAL(name, ...)                                                                            \
    using name##_type = __VA_ARGS__;                                                               \
    static std::atomic<name##_type> real_##name{nullptr};                                          \
    const name##_type next = real<name##_type>(#name, real_##name)

// An output stream that has failed as glibc leaves one whose write failed: the
// buffered bytes gone, the error indicator set.
void fail_stream(FILE *stream) {
    __fpurge(stream);
    stream->_flags |= _IO_ERR_SEEN;
}

bool is_standard_error(FILE *stream) {
    return stream == stderr || (stream != nullptr && fileno(stream) == STDERR_FILENO);
}

bool writable_descriptor(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool for_writing(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_ACCMODE) != O_RDONLY;
}

bool for_writing(const char *mode) {
    return mode != nullptr &&
           (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr ||
            std::strchr(mode, '+') != nullptr);
}

void *operator_new(const char *name, std::atomic<void *(*)(size_t)> &cache, size_t size) {
    if (fails(kAlloc, name))
        throw std::bad_alloc();
    const Nest nest;
    return real<void *(*)(size_t)>(name, cache)(size);
}

void *operator_new_nothrow(const char *name,
                           std::atomic<void *(*)(size_t, const std::nothrow_t &)> &cache,
                           size_t size) {
    if (fails(kAlloc, name))
        return nullptr;
    const Nest nest;
    return real<void *(*)(size_t, const std::nothrow_t &)>(name, cache)(size, std::nothrow);
}

void *operator_new_aligned(const char *name,
                           std::atomic<void *(*)(size_t, std::align_val_t)> &cache, size_t size,
                           std::align_val_t alignment) {
    if (fails(kAlloc, name))
        throw std::bad_alloc();
    const Nest nest;
    return real<void *(*)(size_t, std::align_val_t)>(name, cache)(size, alignment);
}

} // namespace

// ---- main ------------------------------------------------------------------

using Main = int (*)(int, char **, char **);
static Main program_main;

static int armed_main(int argc, char **argv, char **envp) {
    in_program = true;
    return program_main(argc, argv, envp);
}

extern "C" int __libc_start_main(Main main, int argc, char **argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void *stack_end) {
    using Start = int (*)(Main, int, char **, void (*)(), void (*)(), void (*)(), void *);
    REAL(__libc_start_main, Start);
    program_main = main;
    return next(armed_main, argc, argv, init, fini, rtld_fini, stack_end);
}

// ---- threads ---------------------------------------------------------------

namespace {

struct ThreadStart {
    void *(*routine)(void *);
    void *argument;
};

void *program_thread(void *start) {
    const ThreadStart s = *static_cast<ThreadStart *>(start);
    {
        const Nest nest;
        free(start);
    }
    in_program = true;
    void *result = s.routine(s.argument);
    in_program = false;
    return result;
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*routine)(void *), void *argument) {
    REAL(pthread_create, int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *));
    ThreadStart *start;
    {
        const Nest nest; // the shim's own block
        start = static_cast<ThreadStart *>(malloc(sizeof *start));
    }
    if (start == nullptr)
        return EAGAIN;
    *start = {routine, argument};
    const int status = next(thread, attributes, program_thread, start);
    if (status != 0) {
        const Nest nest;
        free(start);
    }
    return status;
}

// ---- allocation ------------------------------------------------------------

extern "C" {

void *malloc(size_t size) {
    if (resolving)
        return from_arena(size);
    if (fails(kAlloc, "malloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    REAL(malloc, void *(*)(size_t));
    return next(size);
}

void *calloc(size_t count, size_t size) {
    if (resolving)
        return from_arena(count * size); // the arena is zeroed and never reused
    if (fails(kAlloc, "calloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    REAL(calloc, void *(*)(size_t, size_t));
    return next(count, size);
}

void *realloc(void *block, size_t size) {
    if (resolving)
        return from_arena(size); // dlsym keeps nothing it reallocates across calls
    if (in_arena(block)) {
        void *moved = malloc(size);
        if (moved != nullptr)
            std::memcpy(moved, block, size); // the arena block may be shorter: still in the arena
        return moved;
    }
    // realloc(block, 0) frees: nothing to fail.
    if ((block == nullptr || size > 0) && fails(kAlloc, "realloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    REAL(realloc, void *(*)(void *, size_t));
    return next(block, size);
}

void free(void *block) {
    // What dlsym frees while it looks up free itself is left: a few bytes, once.
    if (block == nullptr || in_arena(block) || resolving)
        return;
    REAL(free, void (*)(void *));
    next(block);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (fails(kAlloc, "posix_memalign"))
        return ENOMEM;
    REAL(posix_memalign, int (*)(void **, size_t, size_t));
    return next(out, alignment, size);
}

static void *aligned_with(const char *name, std::atomic<void *(*)(size_t, size_t)> &cache,
                          size_t alignment, size_t size) {
    if (fails(kAlloc, name)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real<void *(*)(size_t, size_t)>(name, cache)(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    static std::atomic<void *(*)(size_t, size_t)> cache{nullptr};
    return aligned_with("aligned_alloc", cache, alignment, size);
}

void *memalign(size_t alignment, size_t size) {
    static std::atomic<void *(*)(size_t, size_t)> cache{nullptr};
    return aligned_with("memalign", cache, alignment, size);
}

} // extern "C"

void *operator new(size_t size) {
    static std::atomic<void *(*)(size_t)> cache{nullptr};
    return operator_new("_Znwm", cache, size);
}

void *operator new[](size_t size) {
    static std::atomic<void *(*)(size_t)> cache{nullptr};
    return operator_new("_Znam", cache, size);
}

void *operator new(size_t size, const std::nothrow_t &) noexcept {
    static std::atomic<void *(*)(size_t, const std::nothrow_t &)> cache{nullptr};
    return operator_new_nothrow("_ZnwmRKSt9nothrow_t", cache, size);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    static std::atomic<void *(*)(size_t, const std::nothrow_t &)> cache{nullptr};
    return operator_new_nothrow("_ZnamRKSt9nothrow_t", cache, size);
}

void *operator new(size_t size, std::align_val_t alignment) {
    static std::atomic<void *(*)(size_t, std::align_val_t)> cache{nullptr};
    return operator_new_aligned("_ZnwmSt11align_val_t", cache, size, alignment);
}

void *operator new[](size_t size, std::align_val_t alignment) {
    static std::atomic<void *(*)(size_t, std::align_val_t)> cache{nullptr};
    return operator_new_aligned("_ZnamSt11align_val_t", cache, size, alignment);
}

// ---- files -----------------------------------------------------------------

extern "C" {

// The 64-bit hosts this runs on have no separate open64, fopen64 and the like
// for a program to call.
int open(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if (io_fails(for_writing(flags), "open"))
        return -1;
    REAL(open, int (*)(const char *, int, ...));
    return next(path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if (io_fails(for_writing(flags), "openat"))
        return -1;
    REAL(openat, int (*)(int, const char *, int, ...));
    return next(folder, path, flags, mode);
}

FILE *fopen(const char *path, const char *mode) {
    if (io_fails(for_writing(mode), "fopen"))
        return nullptr;
    REAL(fopen, FILE * (*)(const char *, const char *));
    return next(path, mode);
}

ssize_t read(int fd, void *buffer, size_t size) {
    if (io_fails(false, "read"))
        return -1;
    REAL(read, ssize_t(*)(int, void *, size_t));
    return next(fd, buffer, size);
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
    if (io_fails(false, "pread"))
        return -1;
    REAL(pread, ssize_t(*)(int, void *, size_t, off_t));
    return next(fd, buffer, size, offset);
}

ssize_t preadv(int fd, const struct iovec *vectors, int count, off_t offset) {
    if (io_fails(false, "preadv"))
        return -1;
    REAL(preadv, ssize_t(*)(int, const struct iovec *, int, off_t));
    return next(fd, vectors, count, offset);
}

size_t fread(void *buffer, size_t size, size_t count, FILE *stream) {
    if (io_fails(false, "fread")) {
        stream->_flags |= _IO_ERR_SEEN;
        return 0;
    }
    REAL(fread, size_t(*)(void *, size_t, size_t, FILE *));
    return next(buffer, size, count, stream);
}

char *fgets(char *buffer, int size, FILE *stream) {
    if (io_fails(false, "fgets")) {
        stream->_flags |= _IO_ERR_SEEN;
        return nullptr;
    }
    REAL(fgets, char *(*)(char *, int, FILE *));
    return next(buffer, size, stream);
}

ssize_t write(int fd, const void *buffer, size_t size) {
    if (fd != STDERR_FILENO && io_fails(true, "write"))
        return -1;
    REAL(write, ssize_t(*)(int, const void *, size_t));
    return next(fd, buffer, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset) {
    if (io_fails(true, "pwrite"))
        return -1;
    REAL(pwrite, ssize_t(*)(int, const void *, size_t, off_t));
    return next(fd, buffer, size, offset);
}

size_t fwrite(const void *buffer, size_t size, size_t count, FILE *stream) {
    if (!is_standard_error(stream) && io_fails(true, "fwrite")) {
        fail_stream(stream);
        return 0;
    }
    REAL(fwrite, size_t(*)(const void *, size_t, size_t, FILE *));
    return next(buffer, size, count, stream);
}

int fseek(FILE *stream, long offset, int whence) {
    if (io_fails(false, "fseek"))
        return -1;
    REAL(fseek, int (*)(FILE *, long, int));
    return next(stream, offset, whence);
}

int fseeko(FILE *stream, off_t offset, int whence) {
    if (io_fails(false, "fseeko"))
        return -1;
    REAL(fseeko, int (*)(FILE *, off_t, int));
    return next(stream, offset, whence);
}

int fflush(FILE *stream) {
    // fflush(NULL) flushes every stream: too broad to fail as one. A stream
    // with nothing waiting makes no system call, so it cannot fail either.
    if (stream != nullptr && !is_standard_error(stream) && __fpending(stream) > 0 &&
        io_fails(true, "fflush")) {
        fail_stream(stream);
        return EOF;
    }
    REAL(fflush, int (*)(FILE *));
    return next(stream);
}

int fclose(FILE *stream) {
    REAL(fclose, int (*)(FILE *));
    if (is_standard_error(stream) || !io_fails(__fwritable(stream) != 0, "fclose"))
        return next(stream);
    // The stream goes whatever happens; what it held for the file is lost.
    const int error = errno;
    if (__fwritable(stream) != 0)
        __fpurge(stream);
    next(stream);
    errno = error;
    return EOF;
}

int close(int fd) {
    REAL(close, int (*)(int));
    if (fd == STDERR_FILENO || !io_fails(writable_descriptor(fd), "close"))
        return next(fd);
    // Linux releases the descriptor even when close reports a failure.
    const int error = errno;
    next(fd);
    errno = error;
    return -1;
}

int rename(const char *from, const char *to) {
    if (io_fails(true, "rename"))
        return -1;
    REAL(rename, int (*)(const char *, const char *));
    return next(from, to);
}

} // extern "C"

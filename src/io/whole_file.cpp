// Files written whole or not at all: a temporary file beside the file to be
// replaced, renamed over it once complete. The one writer of the library and
// of the command.
#include "io/whole_file.h"

#include "core/errors.h"
#include "io/source.h"

#include <seqtrace/output.h>
#include <seqtrace/trace.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

namespace seqtrace_internal {

namespace {

// How many links a path may pass through, as the kernel allows when it
// resolves one itself.
constexpr int kMostLinks = 40;

// Closes a stream written to, and returns the first failure: status from the
// writing, or TRACE_ERROR_WRITE when closing loses buffered data. errno stays
// that of the first failure.
int32_t finish(FILE *stream, int32_t status) {
    if (status != 0) {
        KeepErrno keep;
        std::fclose(stream);
        return status;
    }
    return std::fclose(stream) == 0 ? 0 : TRACE_ERROR_WRITE;
}

int32_t fail_status_or_zero(int32_t status) {
    return status == 0 ? 0 : fail_status(status);
}

// Writes path directly, for targets that cannot be replaced by renaming.
int32_t write_directly(const char *path, int32_t (*emit)(FILE *, const void *),
                       const void *context) {
    FILE *stream = std::fopen(path, "wb");
    if (stream == nullptr)
        return fail_status(TRACE_ERROR_OPEN);
    return fail_status_or_zero(finish(stream, emit(stream, context)));
}

// The length of the folder part of path, its last '/' included; 0 for none.
size_t folder_length(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
}

// Follows path through every symbolic link it is, dangling or not, to the file
// a write replaces, into target (PATH_MAX bytes); a link's relative target
// counts from the link's folder. Leaves in *info what lstat says of it and
// *exists whether there is anything there. Returns 0, or -1 with errno set.
int resolve(const char *path, char *target, struct stat *info, bool *exists) {
    if (*path == '\0') { // names nothing, as open(2) says of it
        errno = ENOENT;
        return -1;
    }
    if (std::strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(target, path);
    for (int links = 0;; ++links) {
        *exists = lstat(target, info) == 0;
        if (!*exists)
            return errno == ENOENT ? 0 : -1;
        if (!S_ISLNK(info->st_mode))
            return 0;
        char link[PATH_MAX];
        const ssize_t n = readlink(target, link, sizeof link);
        if (n <= 0) {
            errno = n == 0 ? ENOENT : errno; // a link to nothing names nothing
            return -1;
        }
        const size_t keep = link[0] == '/' ? 0 : folder_length(target);
        if (links == kMostLinks || static_cast<size_t>(n) + keep >= PATH_MAX) {
            errno = links == kMostLinks ? ELOOP : ENAMETOOLONG;
            return -1;
        }
        std::memcpy(target + keep, link, static_cast<size_t>(n));
        target[keep + static_cast<size_t>(n)] = '\0';
    }
}

std::atomic<unsigned> temporary_serial{0};

// The temporary files of the writes in progress, for discard_temporary_files
// to remove from a signal handler: a slot a write, which holds the file's
// name itself, so that a handler on another thread reads it safely while the
// write goes on. There are as many as the seqtrace command runs jobs at most;
// a write finding every slot taken goes unregistered. The states lie apart
// from the names and start as zeros no code writes, so that a program that
// loads the library touches one page of them, and a name's page only once a
// write uses it.
constexpr size_t kSlots = 1024;
enum SlotState { kFree = 0, kTaken, kLive };

std::atomic<int> slot_states[kSlots];
char slot_names[kSlots][PATH_MAX];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

// A slot for one write's temporary name, taken for as long as it lives; its
// name is the buffer to make the name in.
class Registered {
  public:
    Registered() {
        for (size_t k = 0; k < kSlots; ++k) {
            int free = kFree;
            if (slot_states[k].compare_exchange_strong(free, kTaken, std::memory_order_acquire)) {
                slot_ = &slot_states[k];
                name_ = slot_names[k];
                return;
            }
        }
    }
    ~Registered() {
        if (slot_ != nullptr)
            slot_->store(kFree, std::memory_order_release);
    }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;

    char *name() { return name_; }
    // From now until the slot is freed or the name withdrawn, a handler may
    // remove the file named.
    void publish() {
        if (slot_ != nullptr)
            slot_->store(kLive, std::memory_order_release);
    }
    // Before the name is changed: a handler never reads one half made.
    void withdraw() {
        if (slot_ != nullptr)
            slot_->store(kTaken, std::memory_order_release);
    }

  private:
    std::atomic<int> *slot_ = nullptr;
    char own_[PATH_MAX];
    char *name_ = own_;
};

// Creates a new file in target's folder, with the permissions a new file gets
// (0666 less the umask). Its name is short, not target's with more added, so
// that a target whose name is as long as a name may be still gets one. Returns
// its descriptor and leaves its name in temporary, registered, or -1 with errno
// set.
int create_temporary(const char *target, Registered &temporary) {
    const auto folder = static_cast<int>(folder_length(target));
    char *name = temporary.name();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary.withdraw();
        const int length = std::snprintf(name, PATH_MAX, "%.*s.seqtrace-%ld-%u.tmp", folder, target,
                                         static_cast<long>(getpid()),
                                         temporary_serial.fetch_add(1, std::memory_order_relaxed));
        if (length < 0 || length >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // Published before the file is made, so that no moment goes uncovered;
        // a name whose making fails is withdrawn before the next is made.
        temporary.publish();
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes the temporary file open at fd through emit and renames it to target;
// removes it on any failure. Returns 0 or a TRACE_ERROR_* code.
int32_t fill_and_rename(int fd, const char *temporary, const char *target,
                        int32_t (*emit)(FILE *, const void *), const void *context) {
    FILE *stream = fdopen(fd, "wb");
    int32_t status = 0;
    if (stream == nullptr) {
        KeepErrno keep;
        ::close(fd);
        status = TRACE_ERROR_NO_MEMORY;
    } else {
        status = finish(stream, emit(stream, context));
    }
    if (status == 0 && std::rename(temporary, target) != 0)
        status = TRACE_ERROR_WRITE;
    if (status != 0) {
        KeepErrno keep;
        ::unlink(temporary);
    }
    return status;
}

} // namespace

int32_t write_atomically(const char *path, int32_t (*emit)(FILE *, const void *),
                         const void *context) {
    // Devices and pipes cannot be replaced. Asked of the system before links
    // are followed by hand, which would go astray at the links /dev/stdout
    // leads through, whose text names no file.
    struct stat info;
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode))
        return write_directly(path, emit, context);
    char target[PATH_MAX];
    bool exists = false;
    if (resolve(path, target, &info, &exists) != 0)
        return fail_status(TRACE_ERROR_OPEN);
    // A file the caller may not write is not replaced, though the folder would
    // let the rename through: as the shell's > and cp refuse it.
    if (exists && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
        return fail_status(TRACE_ERROR_OPEN);
    // Where no new file can be made beside it, the file is refused too: written
    // in place, a failure part-way would leave it neither old nor new.
    Registered temporary;
    const int fd = create_temporary(target, temporary);
    if (fd < 0)
        return fail_status(TRACE_ERROR_OPEN);
    // The permission bits the file had, but not the set-user and set-group bits,
    // which would now give its new owner's rights. A file system that keeps no
    // permissions refuses this; the file is written all the same.
    if (exists)
        fchmod(fd, info.st_mode & 0777);
    return fail_status_or_zero(fill_and_rename(fd, temporary.name(), target, emit, context));
}

int32_t write_bytes(FILE *stream, const void *bytes, size_t size) {
    // glibc's fwrite can count bytes as written that an unbuffered stream failed
    // to write, so an error indicator this call raised is a failure too; one set
    // before it is the caller's to judge.
    const bool had_error = std::ferror(stream) != 0;
    const bool written = size == 0 || std::fwrite(bytes, size, 1, stream) == 1;
    const bool flushed = std::fflush(stream) == 0;
    const bool raised = !had_error && std::ferror(stream) != 0;
    return written && flushed && !raised ? 0 : TRACE_ERROR_WRITE;
}

int32_t emit_block(FILE *stream, const void *block) {
    const auto *b = static_cast<const Block *>(block);
    return write_bytes(stream, b->data(), b->size());
}

} // namespace seqtrace_internal

namespace {

struct Bytes {
    const void *data;
    size_t size;
};

int32_t emit_bytes(FILE *stream, const void *bytes) {
    const auto *b = static_cast<const Bytes *>(bytes);
    return seqtrace_internal::write_bytes(stream, b->data, b->size);
}

} // namespace

extern "C" int32_t discard_temporary_files(void) {
    const seqtrace_internal::KeepErrno keep; // a signal handler's caller keeps its errno
    int32_t removed = 0;
    using seqtrace_internal::slot_names;
    using seqtrace_internal::slot_states;
    for (size_t k = 0; k < seqtrace_internal::kSlots; ++k)
        if (slot_states[k].load(std::memory_order_acquire) == seqtrace_internal::kLive &&
            ::unlink(slot_names[k]) == 0)
            ++removed;
    return removed;
}

extern "C" int32_t write_whole_file(const char *path, const void *data, size_t size) {
    if (path == nullptr || (data == nullptr && size > 0))
        return seqtrace_internal::fail_status(TRACE_ERROR_INVALID);
    const Bytes bytes{data, size};
    return seqtrace_internal::write_atomically(path, emit_bytes, &bytes);
}

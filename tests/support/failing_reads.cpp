/*
 * Replaces preadv so the nth call after fail_at returns -1 with errno EIO without reading;
 * fails_now steps the shared countdown atomically, so across threads one call fails, and every
 * other call goes to the next preadv found by dlsym.
 */
#include "failing_reads.h"

#include <dlfcn.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long> countdown{0}; // calls left before the failure; 0: none planned
std::atomic<bool> failed_once{false};

bool fails_now() {
    for (long left = countdown.load(); left > 0;)
        if (countdown.compare_exchange_weak(left, left - 1))
            return left == 1;
    return false;
}

} // namespace

namespace failing_reads {

void fail_at(long n) {
    failed_once = false;
    countdown = n > 0 ? n : 0;
}

bool failed() {
    return failed_once;
}

} // namespace failing_reads

extern "C" ssize_t preadv(int fd, const struct iovec *vectors, int count, off_t offset) {
    using Preadv = ssize_t (*)(int, const struct iovec *, int, off_t);
    static const auto next = reinterpret_cast<Preadv>(dlsym(RTLD_NEXT, "preadv"));
    if (fails_now()) {
        failed_once = true;
        errno = EIO;
        return -1;
    }
    if (next == nullptr)
        std::abort();
    return next(fd, vectors, count, offset);
}

/*
 * Replaces fstat for the whole test program. shrink_after_next_fstat records a file's device,
 * inode, path and target length under one lock. The next successful fstat of that file truncates
 * it and disarms the plan, and shrank reports whether the cut succeeded.
 */
#include "shrinking_file.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace {

struct Plan {
    std::mutex lock;
    bool armed = false;
    bool done = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    off_t length = 0;
} plan;

using Fstat = int (*)(int, struct stat *);

Fstat real_fstat() {
    static const Fstat real = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"));
    if (real == nullptr)
        std::abort();
    return real;
}

} // namespace

// Matching by device and inode catches any descriptor for the file, whatever path opened it;
// failed fstat calls pass straight through.
extern "C" int fstat(int fd, struct stat *info) noexcept {
    const int status = real_fstat()(fd, info);
    if (status != 0)
        return status;
    const std::lock_guard<std::mutex> hold(plan.lock);
    if (plan.armed && info->st_dev == plan.device && info->st_ino == plan.inode) {
        plan.armed = false;
        // done holds truncate's result, so a cut that failed reads as not shrunk.
        plan.done = truncate(plan.path.c_str(), plan.length) == 0;
    }
    return status;
}

namespace seqtrace_test {

void shrink_after_next_fstat(const std::string &path, uint64_t length) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot stat " + path);
    const std::lock_guard<std::mutex> hold(plan.lock);
    plan.armed = true;
    plan.done = false;
    plan.device = info.st_dev;
    plan.inode = info.st_ino;
    plan.path = path;
    plan.length = static_cast<off_t>(length);
}

bool shrank() {
    const std::lock_guard<std::mutex> hold(plan.lock);
    plan.armed = false;
    return plan.done;
}

} // namespace seqtrace_test

/*
 * Replaces rename so a test can freeze it: while holding is set, each call counts itself in
 * waiting, wakes wait_until_held, and sleeps on the shared condition variable until release clears
 * holding; one mutex guards all this state.
 */
#include "held_renames.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex lock;
std::condition_variable changed;
bool holding = false;
int waiting = 0;

} // namespace

namespace held_renames {

void hold() {
    const std::lock_guard<std::mutex> hold(lock);
    holding = true;
}

bool wait_until_held(int seconds, int renames) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(seconds),
                            [renames] { return waiting >= renames; });
}

void release() {
    const std::lock_guard<std::mutex> hold(lock);
    holding = false;
    changed.notify_all();
}

} // namespace held_renames

extern "C" int rename(const char *from, const char *to) noexcept {
    using Rename = int (*)(const char *, const char *);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    {
        std::unique_lock<std::mutex> hold(lock);
        ++waiting;
        changed.notify_all();
        // The notify comes before the wait so wait_until_held sees the new count; the real rename
        // runs after the lock is dropped, so one rename never blocks another.
        changed.wait(hold, [] { return !holding; });
        --waiting;
    }
    if (next == nullptr)
        std::abort();
    return next(from, to);
}

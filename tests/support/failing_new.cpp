/*
 * Replaces the global operator new and delete so a test can make one chosen allocation, or every
 * one from it on, throw std::bad_alloc. A shared countdown is stepped atomically on each
 * allocation; the call taking it from 1 to 0 throws and, when sticky, sets exhausted so later
 * calls throw at once.
 */
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> countdown{0}; // allocations left before the failure; 0: none planned
std::atomic<bool> failed_once{false};
std::atomic<bool> sticky{false}; // the failure, once reached, stays
std::atomic<bool> exhausted{false};

void *allocate(std::size_t size) {
    if (exhausted)
        throw std::bad_alloc();
    // compare_exchange_weak reloads left on failure, so concurrent allocations each take a
    // distinct step and only one sees 1.
    for (long left = countdown.load(); left > 0;) {
        if (countdown.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                failed_once = true;
                exhausted = sticky.load();
                throw std::bad_alloc();
            }
            break;
        }
    }
    // A zero-byte request still gets a distinct non-null block, as operator new must return.
    void *block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace

namespace failing_new {

void fail_at(long n) {
    failed_once = false;
    exhausted = false;
    sticky = false;
    countdown = n > 0 ? n : 0;
}

void fail_from(long n) {
    // fail_at clears sticky, so it has to run before sticky is set.
    fail_at(n);
    sticky = true;
}

bool failed() {
    return failed_once;
}

} // namespace failing_new

void *operator new(std::size_t size) {
    return allocate(size);
}

void *operator new[](std::size_t size) {
    return allocate(size);
}

void operator delete(void *block) noexcept {
    std::free(block);
}

void operator delete[](void *block) noexcept {
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void *block, std::size_t) noexcept {
    std::free(block);
}

/*
 * Replaces xmalloc, xcalloc, xrealloc and xfree with versions that hold one mutex over a shared
 * State. Each request is counted and judged by refuse, each live block's requested size is kept in
 * a map, and every call is appended to a log. The test_alloc functions set and read that state
 * under the same mutex, except log, which reads without it.
 */
#include "test_alloc.h"

#include <seqtrace/xalloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct State {
    std::unordered_map<const void *, int32_t> live; // block -> requested size
    std::vector<test_alloc::Event> log;
    long requests = 0;
    long failures = 0;
    long bad_frees = 0;
    int64_t largest = 0;
    // An absolute request number, not a count from now; 0 means no planned failure.
    long fail_at = 0;
    int64_t limit = -1;
};

State &state() {
    static State s;
    return s;
}

// One lock over the state, so that tests may allocate from several threads.
std::mutex &state_lock() {
    static std::mutex m;
    return m;
}

// Junk-fills at most this much of a block, so huge blocks stay cheap.
constexpr size_t kJunkLimit = 1 << 20;

void junk(void *block, size_t from, size_t to) {
    to = std::min(to, kJunkLimit);
    if (from < to)
        std::memset(static_cast<unsigned char *>(block) + from, test_alloc::kJunk, to - from);
}

// Counts a request and decides whether to refuse it.
bool refuse(int64_t size) {
    State &s = state();
    ++s.requests;
    // The largest size counts refused requests too.
    s.largest = std::max(s.largest, size);
    // Only xcalloc's product can exceed INT32_MAX, and refusing it here keeps the later casts to
    // int32_t exact.
    bool refused = size < 0 || size > INT32_MAX || (s.limit >= 0 && size > s.limit);
    if (s.fail_at > 0 && s.requests == s.fail_at)
        refused = true;
    if (refused)
        ++s.failures;
    return refused;
}

void record(test_alloc::Event::Kind kind, int64_t size, void *block) {
    state().log.push_back({kind, size, block});
}

// A zero-size request still gets one real byte, so std::malloc hands back a distinct block that
// can be tracked and freed.
size_t bytes(int64_t size) {
    return size > 0 ? static_cast<size_t>(size) : 1;
}

} // namespace

namespace test_alloc {

void reset() {
    const std::lock_guard<std::mutex> lock(state_lock());
    State &s = state();
    s.log.clear();
    s.requests = s.failures = s.bad_frees = 0;
    s.largest = 0;
    s.fail_at = 0;
    s.limit = -1;
}

void fail_at(long n) {
    const std::lock_guard<std::mutex> lock(state_lock());
    // Example: after 5 requests, fail_at(2) sets 7, so the second request from now is refused.
    state().fail_at = n > 0 ? state().requests + n : 0;
}

void set_limit(int64_t limit) {
    const std::lock_guard<std::mutex> lock(state_lock());
    state().limit = limit;
}
long requests() {
    const std::lock_guard<std::mutex> lock(state_lock());
    return state().requests;
}
long failures() {
    const std::lock_guard<std::mutex> lock(state_lock());
    return state().failures;
}
long live_blocks() {
    const std::lock_guard<std::mutex> lock(state_lock());
    return static_cast<long>(state().live.size());
}
int64_t largest_request() {
    const std::lock_guard<std::mutex> lock(state_lock());
    return state().largest;
}
long bad_frees() {
    const std::lock_guard<std::mutex> lock(state_lock());
    return state().bad_frees;
}
const std::vector<Event> &log() {
    return state().log;
}

int32_t size_of(const void *block) {
    const std::lock_guard<std::mutex> lock(state_lock());
    const auto it = state().live.find(block);
    return it == state().live.end() ? -1 : it->second;
}

} // namespace test_alloc

extern "C" {

void *xmalloc(int32_t size) {
    const std::lock_guard<std::mutex> lock(state_lock());
    if (refuse(size)) {
        record(test_alloc::Event::Malloc, size, nullptr);
        return nullptr;
    }
    // When std::malloc itself fails, the null block is logged but neither counted as a failure nor
    // tracked as live.
    void *block = std::malloc(bytes(size));
    if (block != nullptr) {
        junk(block, 0, static_cast<size_t>(size));
        state().live[block] = size;
    }
    record(test_alloc::Event::Malloc, size, block);
    return block;
}

void *xcalloc(int32_t count, int32_t size) {
    const std::lock_guard<std::mutex> lock(state_lock());
    // The 64-bit product of two int32 values cannot overflow; a negative operand becomes -1, which
    // refuse always rejects.
    const int64_t total = count < 0 || size < 0 ? -1 : int64_t{count} * size;
    if (refuse(total)) {
        record(test_alloc::Event::Calloc, total, nullptr);
        return nullptr;
    }
    void *block = std::calloc(bytes(total), 1);
    // std::calloc has zeroed the block, so it gets no junk.
    if (block != nullptr)
        state().live[block] = static_cast<int32_t>(total);
    record(test_alloc::Event::Calloc, total, block);
    return block;
}

void *xrealloc(void *block, int32_t size) {
    const std::lock_guard<std::mutex> lock(state_lock());
    State &s = state();
    // A pointer it never handed out counts as a bad free and returns NULL without a log entry,
    // leaving that pointer alone.
    if (block != nullptr && s.live.find(block) == s.live.end()) {
        ++s.bad_frees;
        return nullptr;
    }
    // Refusing before std::realloc keeps the old block live and tracked, as with a real failed
    // realloc.
    if (refuse(size)) {
        record(test_alloc::Event::Realloc, size, nullptr);
        return nullptr;
    }
    const int32_t old_size = block != nullptr ? s.live[block] : 0;
    void *grown = std::realloc(block, bytes(size));
    if (grown != nullptr) {
        s.live.erase(block);
        // Only bytes beyond the old size are junked: growing 8 to 20 fills bytes 8 to 19, and
        // shrinking fills nothing.
        junk(grown, static_cast<size_t>(std::min(old_size, size)), static_cast<size_t>(size));
        s.live[grown] = size;
    }
    record(test_alloc::Event::Realloc, size, grown);
    return grown;
}

void xfree(void *block) {
    const std::lock_guard<std::mutex> lock(state_lock());
    State &s = state();
    // Logged before the check, so bad frees appear in the log as well.
    record(test_alloc::Event::Free, 0, block);
    if (block == nullptr || s.live.erase(block) == 0) {
        ++s.bad_frees;
        return;
    }
    std::free(block);
}

} // extern "C"

// Growing text: room doubles, so that appending n bytes costs O(n) in all.
#include "core/text.h"

#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace seqtrace_internal {

// After any failure, status_ stays set, so every later reserve fails. The + 1 keeps room for the
// terminating NUL.
bool Text::reserve(size_t more) {
    if (status_ != 0)
        return false;
    const size_t needed = used_ + more + 1;
    if (needed <= block_.size())
        return true;
    // Testing more first keeps used_ + more + 1 from wrapping. needed then fits since used_ never
    // passes INT32_MAX.
    if (more >= INT32_MAX || needed > INT32_MAX) {
        status_ = TRACE_ERROR_TOO_LARGE;
        return false;
    }
    // Room starts at 256 bytes and doubles, capped at INT32_MAX. For example, a 512-byte block
    // holding 300 bytes that must take 300 more needs 601, so it grows to 1024.
    size_t room = block_.size() < 256 ? 256 : block_.size();
    while (room < needed)
        room = room <= INT32_MAX / 2 ? room * 2 : INT32_MAX;
    if (!(block_.data() == nullptr ? block_.allocate(room) : block_.resize(room))) {
        status_ = TRACE_ERROR_NO_MEMORY;
        return false;
    }
    return true;
}

bool Text::append(const char *text, size_t length) {
    if (!reserve(length))
        return false;
    std::memcpy(block_.data() + used_, text, length);
    used_ += length;
    block_.data()[used_] = '\0';
    return true;
}

bool Text::append(const char *text) {
    return append(text, std::strlen(text));
}

bool Text::printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // A sizing pass with a null buffer. It consumes args, which is why the copy made above is used
    // for the real write.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    bool made = length >= 0 && reserve(static_cast<size_t>(length));
    if (made) {
        // The size passed is length + 1 so the NUL fits. reserve already counted that byte.
        std::vsnprintf(reinterpret_cast<char *>(block_.data()) + used_,
                       static_cast<size_t>(length) + 1, format, again);
        used_ += static_cast<size_t>(length);
    } else if (length < 0 && status_ == 0) {
        status_ = TRACE_ERROR_TOO_LARGE;
    }
    va_end(again);
    return made;
}

char *Text::take() {
    // Resetting used_ leaves the Text empty for reuse. An empty text releases its block and
    // returns NULL.
    const bool empty = used_ == 0;
    used_ = 0;
    if (empty) {
        block_.reset();
        return nullptr;
    }
    return reinterpret_cast<char *>(block_.take());
}

} // namespace seqtrace_internal

// Internal to the library, not installed: the calling thread's reason for the
// failure in progress, and what its read in progress has left out.
#ifndef SEQTRACE_SRC_CORE_ERRORS_H
#define SEQTRACE_SRC_CORE_ERRORS_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

// Records code as the calling thread's reason for the failure in progress.
void set_error(int32_t code);

// Starts a read: nothing dropped yet.
void clear_dropped();

// Notes sections a read left out (TRACE_DROPPED_* flags).
void add_dropped(uint32_t flags);

// set_error, then the value a failing function returns.
inline std::nullptr_t fail(int32_t code) {
    set_error(code);
    return nullptr;
}
inline int32_t fail_status(int32_t code) {
    set_error(code);
    return -1;
}

// Keeps errno across calls made while cleaning up after a failure, so that the
// caller still sees the system's reason for the failure itself.
class KeepErrno {
  public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno &) = delete;
    KeepErrno &operator=(const KeepErrno &) = delete;

  private:
    int saved_;
};

} // namespace seqtrace_internal

#endif

// Internal to the library, not installed: text that grows in a block of the
// allocation services, for what the library writes as text (comment lines,
// pictures). A failure to grow is kept, so that a writer appends freely and
// asks once at the end.
#ifndef SEQTRACE_SRC_CORE_TEXT_H
#define SEQTRACE_SRC_CORE_TEXT_H

#include "core/block.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

class Text {
  public:
    // Appends the length bytes at text; false, now and for every later call,
    // once room could not be had.
    bool append(const char *text, size_t length);
    bool append(const char *text);
    // Appends what snprintf would make of format and its arguments.
    bool printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // The text so far, NUL-terminated (NULL while empty), and its length.
    char *data() const { return reinterpret_cast<char *>(block_.data()); }
    size_t size() const { return used_; }
    // 0 while every append succeeded, else TRACE_ERROR_NO_MEMORY, or
    // TRACE_ERROR_TOO_LARGE for text beyond what a block holds.
    int32_t status() const { return status_; }
    // Hands the text to the caller, who releases it with xfree (NULL when there
    // is none).
    char *take();

  private:
    bool reserve(size_t more);

    Block block_;
    size_t used_ = 0;
    int32_t status_ = 0;
};

} // namespace seqtrace_internal

#endif

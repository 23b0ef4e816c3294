// Owned blocks from the allocation services.
#include "core/block.h"

#include <seqtrace/xalloc.h>

#include <cstdint>
#include <cstring>

namespace seqtrace_internal {

bool Block::allocate(size_t size) {
    // Releasing the old block first means every failure below leaves the owner empty, even when
    // the new size is refused before any allocation.
    reset();
    // The allocation services take an int32_t, so a larger size is refused rather than cast to a
    // negative count.
    if (size > INT32_MAX)
        return false;
    data_ = static_cast<unsigned char *>(xmalloc(static_cast<int32_t>(size)));
    size_ = data_ != nullptr ? size : 0;
    return data_ != nullptr;
}

bool Block::resize(size_t size) {
    if (size > INT32_MAX)
        return false;
    void *grown = xrealloc(data_, static_cast<int32_t>(size));
    // On failure data_ and size_ are untouched, so the owner still holds and later releases the
    // old block.
    if (grown == nullptr)
        return false;
    data_ = static_cast<unsigned char *>(grown);
    size_ = size;
    return true;
}

void Block::reset() {
    if (data_ != nullptr)
        xfree(data_);
    data_ = nullptr;
    size_ = 0;
}

unsigned char *Block::take() {
    // With data_ cleared, the destructor's reset releases nothing; the caller now owns the bytes.
    unsigned char *taken = data_;
    data_ = nullptr;
    size_ = 0;
    return taken;
}

void *copy_block(const void *data, size_t size) {
    // Size 0 yields NULL without allocating, just as a failed allocation does.
    if (size == 0 || size > INT32_MAX)
        return nullptr;
    void *copy = xmalloc(static_cast<int32_t>(size));
    if (copy != nullptr)
        std::memcpy(copy, data, size);
    return copy;
}

} // namespace seqtrace_internal

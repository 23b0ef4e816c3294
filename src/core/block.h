// Internal to the library, not installed: owned blocks of bytes from the
// allocation services, which every layer above allocates through.
#ifndef SEQTRACE_SRC_CORE_BLOCK_H
#define SEQTRACE_SRC_CORE_BLOCK_H

#include <cstddef>
#include <cstdint>

namespace seqtrace_internal {

// A block of bytes from the allocation services, released when the owner goes
// unless it has been taken.
class Block {
  public:
    Block() = default;
    ~Block() { reset(); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    // Makes a new block of size bytes (not initialised), releasing any old one.
    // False when size is beyond what the allocation services take or none can be
    // had; the owner is then empty.
    bool allocate(size_t size);
    // Resizes the block, keeping its contents up to the smaller size. False leaves
    // it as it was.
    bool resize(size_t size);
    void reset();
    // Hands the block to the caller, who releases it with xfree.
    unsigned char *take();

    unsigned char *data() const { return data_; }
    size_t size() const { return size_; }
    // Shrinks the size the owner reports, without reallocating.
    void set_size(size_t size) { size_ = size; }
    // Exchanges blocks with other, which owns this one's from then on.
    void swap(Block &other) {
        unsigned char *data = data_;
        const size_t size = size_;
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = data;
        other.size_ = size;
    }

  private:
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

// A copy of size bytes of data in a new block from xmalloc (NULL for size 0 or
// when the allocation fails: compare with size to tell the two apart).
void *copy_block(const void *data, size_t size);

} // namespace seqtrace_internal

#endif

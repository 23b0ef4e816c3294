// Internal to the library, not installed: big-endian values in byte buffers and
// on streams, for the format readers and writers and the CTF codec.
//
// Buffer readers take a whole block at once and check its bounds once, in 64
// bits, before touching it; stream readers move values in chunks, never one
// stdio call per value, and grow their arrays only as data arrives.
#ifndef SEQTRACE_SRC_BIG_ENDIAN_H
#define SEQTRACE_SRC_BIG_ENDIAN_H

#include <seqtrace/xalloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace seqtrace_internal {

// Whether the length bytes at offset lie within a block of size bytes. 64-bit
// arithmetic, so no count read from a file can wrap around.
inline bool within(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

inline uint16_t get_be16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t get_be32(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void put_be16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// One value of T's width (1, 2 or 4 bytes), big-endian.
template <typename T> T get_be(const unsigned char *p) {
    if constexpr (sizeof(T) == 1)
        return static_cast<T>(p[0]);
    else if constexpr (sizeof(T) == 2)
        return static_cast<T>(get_be16(p));
    else
        return static_cast<T>(get_be32(p));
}

template <typename T> void put_be(unsigned char *p, T v) {
    if constexpr (sizeof(T) == 1)
        p[0] = static_cast<unsigned char>(v);
    else if constexpr (sizeof(T) == 2)
        put_be16(p, static_cast<uint16_t>(v));
    else
        put_be32(p, static_cast<uint32_t>(v));
}

// A value of T's width with its bytes reversed on little-endian hosts: between
// host order and big-endian order, either way.
template <typename T> T swap_to_big(T v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    if constexpr (sizeof(T) == 1)
        return v;
    else if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    else
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
#endif
}

// Turns n values between host and big-endian order where they lie; a plain
// loop that the compiler turns into vector shuffles.
template <typename T> void swap_in_place(T *values, size_t n) {
    if constexpr (sizeof(T) > 1)
        for (size_t i = 0; i < n; ++i)
            values[i] = swap_to_big(values[i]);
}

// n big-endian values at src into host order at dst; the caller has checked
// that src holds n * sizeof(T) bytes.
template <typename T> void load_be(T *dst, const unsigned char *src, size_t n) {
    std::memcpy(dst, src, n * sizeof(T));
    swap_in_place(dst, n);
}

// n host-order values at src as big-endian bytes at dst, which need not be
// aligned for T.
template <typename T> void store_be(unsigned char *dst, const T *src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const T v = swap_to_big(src[i]);
        std::memcpy(dst + i * sizeof(T), &v, sizeof(T));
    }
}

// Values moved per stdio call by the stream functions below.
constexpr uint32_t kStreamChunk = 4096;

// Reads count big-endian values from stream into a new array from the
// allocation services (NULL for count 0). The array is enlarged, by doubling,
// only after the chunk that needs the room has been read, so at most twice what
// the stream really held is ever allocated, whatever count claims. Returns false,
// with nothing left allocated, when the stream ends early or fails or an
// allocation fails; count * sizeof(T) must fit in 31 bits.
template <typename T> bool fread_be_array(FILE *stream, uint32_t count, T **out) {
    *out = nullptr;
    T *array = nullptr;
    uint32_t capacity = 0;
    unsigned char raw[kStreamChunk * sizeof(T)];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, kStreamChunk);
        if (std::fread(raw, sizeof(T), n, stream) != n)
            goto fail;
        if (done + n > capacity) {
            capacity = std::min(count, std::max(kStreamChunk, 2 * capacity));
            const auto bytes = static_cast<int32_t>(capacity * sizeof(T));
            T *grown = static_cast<T *>(array ? xrealloc(array, bytes) : xmalloc(bytes));
            if (grown == nullptr)
                goto fail;
            array = grown;
        }
        load_be(array + done, raw, n);
        done += n;
    }
    *out = array;
    return true;
fail:
    if (array != nullptr)
        xfree(array);
    return false;
}

// Writes count values of array to stream as big-endian bytes, a chunk per
// stdio call. Returns false when a write fails.
template <typename T> bool fwrite_be_array(FILE *stream, uint32_t count, const T *array) {
    unsigned char raw[kStreamChunk * sizeof(T)];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, kStreamChunk);
        store_be(raw, array + done, n);
        if (std::fwrite(raw, sizeof(T), n, stream) != n)
            return false;
        done += n;
    }
    return true;
}

} // namespace seqtrace_internal

#endif

// ZTR's filters as the writer applies them. Each works out the size of what it
// makes before allocating it once; the choices left to a writer (the guard
// byte, the follow table) are made from the data.
#include "formats/ztr/filters.h"

#include "core/big_endian.h"
#include "io/compression.h"

#include <seqtrace/trace.h>

#include <cstring>
#include <type_traits>

namespace seqtrace_internal {

namespace {

void put_le32(unsigned char *p, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<unsigned char>(v >> (8 * k));
}

// Runs shorter than this stay literal: a run costs three bytes.
constexpr size_t kShortestRun = 4;

// The bytes of in from at on that equal in[at], up to 255.
size_t run_at(const Block &in, size_t at) {
    size_t n = 1;
    while (at + n < in.size() && n < 255 && in.data()[at + n] == in.data()[at])
        ++n;
    return n;
}

// Writes the run-length tokens of in with guard to out (NULL: counts only), and
// gives their size.
size_t rle_tokens(const Block &in, unsigned char guard, unsigned char *out) {
    size_t made = 0;
    for (size_t i = 0; i < in.size();) {
        const unsigned char c = in.data()[i];
        const size_t n = run_at(in, i);
        if (n >= kShortestRun) {
            if (out != nullptr) {
                out[made] = guard;
                out[made + 1] = static_cast<unsigned char>(n);
                out[made + 2] = c;
            }
            made += 3;
            i += n;
        } else {
            if (out != nullptr) {
                out[made] = c;
                if (c == guard)
                    out[made + 1] = 0;
            }
            made += c == guard ? 2 : 1;
            ++i;
        }
    }
    return made;
}

// The signed byte a word is stored as, or false when it needs the escape.
template <typename T> bool fits_byte(T word, unsigned char *byte) {
    using Signed = std::make_signed_t<T>;
    const auto v = static_cast<Signed>(word);
    if (v < -127 || v > 127)
        return false;
    *byte = static_cast<unsigned char>(v);
    return true;
}

template <typename T> size_t narrow_tokens(const Block &in, unsigned char *out) {
    size_t made = 0;
    const size_t count = in.size() / sizeof(T);
    for (size_t i = 0; i < count; ++i) {
        const T word = get_be<T>(in.data() + i * sizeof(T));
        unsigned char byte = 0;
        if (fits_byte(word, &byte)) {
            if (out != nullptr)
                out[made] = byte;
            made += 1;
        } else {
            if (out != nullptr) {
                out[made] = 0x80;
                std::memcpy(out + made + 1, in.data() + i * sizeof(T), sizeof(T));
            }
            made += 1 + sizeof(T);
        }
    }
    return made;
}

// level rounds of differences over big-endian words of T, each round undone by
// one round of running sums.
template <typename T> void differences(unsigned char *data, size_t count, int level) {
    for (int round = 0; round < level; ++round) {
        T previous = 0;
        for (size_t i = 0; i < count; ++i) {
            const T v = get_be<T>(data + i * sizeof(T));
            put_be<T>(data + i * sizeof(T), static_cast<T>(v - previous));
            previous = v;
        }
    }
}

} // namespace

int32_t ztr_rle(const Block &in, Block *out) {
    size_t counts[256] = {};
    for (size_t i = 0; i < in.size(); ++i)
        ++counts[in.data()[i]];
    unsigned char guard = 0;
    for (int b = 1; b < 256; ++b)
        if (counts[b] < counts[guard])
            guard = static_cast<unsigned char>(b);
    const size_t size = 6 + rle_tokens(in, guard, nullptr);
    if (in.size() > UINT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    if (!out->allocate(size))
        return size > INT32_MAX ? TRACE_ERROR_TOO_LARGE : TRACE_ERROR_NO_MEMORY;
    out->data()[0] = kZtrRle;
    put_le32(out->data() + 1, static_cast<uint32_t>(in.size()));
    out->data()[5] = guard;
    rle_tokens(in, guard, out->data() + 6);
    return 0;
}

int32_t ztr_zlib(const Block &in, bool huffman_only, Block *out) {
    if (in.size() > UINT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    if (const int32_t status = deflate_zlib(in.data(), in.size(), huffman_only, 5, out))
        return status;
    out->data()[0] = kZtrZlib;
    put_le32(out->data() + 1, static_cast<uint32_t>(in.size()));
    return 0;
}

int32_t ztr_delta(const Block &in, int width, int level, Block *out) {
    const size_t header = width == 4 ? 4 : 2;
    if (!out->allocate(header + in.size()))
        return in.size() > INT32_MAX - header ? TRACE_ERROR_TOO_LARGE : TRACE_ERROR_NO_MEMORY;
    unsigned char *o = out->data();
    o[0] = width == 1 ? kZtrDelta1 : width == 2 ? kZtrDelta2 : kZtrDelta4;
    o[1] = static_cast<unsigned char>(level);
    if (width == 4)
        o[2] = o[3] = 0;
    std::memcpy(o + header, in.data(), in.size());
    const size_t count = in.size() / static_cast<size_t>(width);
    if (width == 1)
        differences<uint8_t>(o + header, count, level);
    else if (width == 2)
        differences<uint16_t>(o + header, count, level);
    else
        differences<uint32_t>(o + header, count, level);
    return 0;
}

int32_t ztr_narrow(const Block &in, int width, Block *out) {
    const size_t size = 1 + (width == 2 ? narrow_tokens<uint16_t>(in, nullptr)
                                        : narrow_tokens<uint32_t>(in, nullptr));
    if (!out->allocate(size))
        return size > INT32_MAX ? TRACE_ERROR_TOO_LARGE : TRACE_ERROR_NO_MEMORY;
    out->data()[0] = width == 2 ? kZtr16To8 : kZtr32To8;
    if (width == 2)
        narrow_tokens<uint16_t>(in, out->data() + 1);
    else
        narrow_tokens<uint32_t>(in, out->data() + 1);
    return 0;
}

int32_t ztr_follow(const Block &in, Block *out) {
    // Each byte's most frequent successor: the prediction that makes the most
    // stored bytes zero.
    Block counts_block;
    if (!counts_block.allocate(sizeof(uint32_t) * 256 * 256))
        return TRACE_ERROR_NO_MEMORY;
    auto *counts = reinterpret_cast<uint32_t *>(counts_block.data());
    std::memset(counts, 0, counts_block.size());
    for (size_t i = 1; i < in.size(); ++i)
        ++counts[in.data()[i - 1] * 256 + in.data()[i]];
    if (!out->allocate(257 + in.size()))
        return in.size() > INT32_MAX - 257 ? TRACE_ERROR_TOO_LARGE : TRACE_ERROR_NO_MEMORY;
    unsigned char *o = out->data();
    o[0] = kZtrFollow;
    unsigned char *table = o + 1;
    for (int b = 0; b < 256; ++b) {
        int best = 0;
        for (int next = 1; next < 256; ++next)
            if (counts[b * 256 + next] > counts[b * 256 + best])
                best = next;
        table[b] = static_cast<unsigned char>(best);
    }
    unsigned char *stored = o + 257;
    for (size_t i = 0; i < in.size(); ++i)
        stored[i] = i == 0 ? in.data()[0]
                           : static_cast<unsigned char>(table[in.data()[i - 1]] - in.data()[i]);
    return 0;
}

} // namespace seqtrace_internal

// ZTR's filters as the writer applies them. Each works out the size of what it
// makes, or for run lengths a bound on it from the data, before allocating it
// once; the choices left to a writer (the guard byte, the follow table) are
// made from the data.
#include "formats/ztr/filters.h"

#include "core/big_endian.h"
#include "io/compression.h"

#include <seqtrace/trace.h>

#include <algorithm>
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

// Whether the kShortestRun bytes at p are all the same.
bool starts_run(const unsigned char *p) {
    uint32_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word == p[0] * 0x01010101u;
}

// Writes the run-length tokens of the size bytes at in with guard to out, which
// has room for size bytes and one more for each guard among them (runs only
// shrink), and gives their size.
size_t rle_tokens(const unsigned char *in, size_t size, unsigned char guard, unsigned char *out) {
    size_t made = 0;
    for (size_t i = 0; i < size;) {
        const unsigned char c = in[i];
        if (size - i >= kShortestRun && starts_run(in + i)) {
            size_t n = kShortestRun;
            while (i + n < size && n < 255 && in[i + n] == c)
                ++n;
            out[made] = guard;
            out[made + 1] = static_cast<unsigned char>(n);
            out[made + 2] = c;
            made += 3;
            i += n;
        } else {
            out[made++] = c;
            if (c == guard)
                out[made++] = 0;
            ++i;
        }
    }
    return made;
}

// Whether a word is stored as one signed byte, without the escape.
template <typename T> bool fits_byte(T word) {
    const auto v = static_cast<std::make_signed_t<T>>(word);
    return v >= -127 && v <= 127;
}

// The size of the tokens of the count words of T at in: a byte each, and the
// word's own bytes more for each that needs the escape.
template <typename T> size_t narrow_size(const unsigned char *in, size_t count) {
    size_t escaped = 0;
    for (size_t i = 0; i < count; ++i)
        escaped += fits_byte(get_be<T>(in + i * sizeof(T))) ? 0u : 1u;
    return count + escaped * sizeof(T);
}

template <typename T>
void narrow_tokens(const unsigned char *in, size_t count, unsigned char *out) {
    for (size_t i = 0; i < count; ++i) {
        const T word = get_be<T>(in + i * sizeof(T));
        if (fits_byte(word)) {
            *out++ = static_cast<unsigned char>(word);
        } else {
            *out++ = 0x80;
            std::memcpy(out, in + i * sizeof(T), sizeof(T));
            out += sizeof(T);
        }
    }
}

// rounds rounds of differences over count big-endian words of T from in to
// out, in one pass: each round's difference is taken of the round before's.
template <typename T, size_t rounds>
void difference_pass(const unsigned char *in, unsigned char *out, size_t count) {
    T previous[rounds] = {};
    for (size_t i = 0; i < count; ++i) {
        T v = get_be<T>(in + i * sizeof(T));
        for (size_t r = 0; r < rounds; ++r) {
            const T d = static_cast<T>(v - previous[r]);
            previous[r] = v;
            v = d;
        }
        put_be<T>(out + i * sizeof(T), v);
    }
}

// level rounds of differences over count big-endian words of T from in to out,
// three rounds a pass; each round is undone by one round of running sums.
template <typename T>
void differences(const unsigned char *in, unsigned char *out, size_t count, int level) {
    if (level == 0)
        std::memcpy(out, in, count * sizeof(T));
    for (; level > 0; level -= 3, in = out) {
        if (level >= 3)
            difference_pass<T, 3>(in, out, count);
        else if (level == 2)
            difference_pass<T, 2>(in, out, count);
        else
            difference_pass<T, 1>(in, out, count);
    }
}

} // namespace

int32_t ztr_rle(const Block &in, Block *out) {
    // Four counts a byte, taken in turn, so that a run of one byte does not
    // wait on its own count.
    size_t counts4[4][256] = {};
    const unsigned char *from = in.data();
    size_t i = 0;
    for (; i + 4 <= in.size(); i += 4)
        for (size_t k = 0; k < 4; ++k)
            ++counts4[k][from[i + k]];
    for (; i < in.size(); ++i)
        ++counts4[0][from[i]];
    size_t counts[256];
    for (int b = 0; b < 256; ++b)
        counts[b] = counts4[0][b] + counts4[1][b] + counts4[2][b] + counts4[3][b];
    unsigned char guard = 0;
    for (int b = 1; b < 256; ++b)
        if (counts[b] < counts[guard])
            guard = static_cast<unsigned char>(b);
    if (in.size() > UINT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    // The most the tokens can take, known before they are made: the block is
    // allocated once and reports the size they took.
    const size_t most = 6 + in.size() + counts[guard];
    if (!out->allocate(most))
        return most > INT32_MAX ? TRACE_ERROR_TOO_LARGE : TRACE_ERROR_NO_MEMORY;
    out->data()[0] = kZtrRle;
    put_le32(out->data() + 1, static_cast<uint32_t>(in.size()));
    out->data()[5] = guard;
    out->set_size(6 + rle_tokens(in.data(), in.size(), guard, out->data() + 6));
    return 0;
}

int32_t ztr_zlib(const Block &in, bool huffman_only, Deflater &deflater, Block *out) {
    if (in.size() > UINT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    if (const int32_t status = deflater.deflate(in.data(), in.size(), huffman_only, 5, out))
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
    const size_t count = in.size() / static_cast<size_t>(width);
    if (width == 1)
        differences<uint8_t>(in.data(), o + header, count, level);
    else if (width == 2)
        differences<uint16_t>(in.data(), o + header, count, level);
    else
        differences<uint32_t>(in.data(), o + header, count, level);
    // Bytes beyond the last whole word, which a caller should not give, stay
    // as they are.
    const size_t whole = count * static_cast<size_t>(width);
    std::memcpy(o + header + whole, in.data() + whole, in.size() - whole);
    return 0;
}

int32_t ztr_narrow(const Block &in, int width, Block *out) {
    const size_t count = in.size() / static_cast<size_t>(width);
    const size_t size = 1 + (width == 2 ? narrow_size<uint16_t>(in.data(), count)
                                        : narrow_size<uint32_t>(in.data(), count));
    if (!out->allocate(size))
        return size > INT32_MAX ? TRACE_ERROR_TOO_LARGE : TRACE_ERROR_NO_MEMORY;
    out->data()[0] = width == 2 ? kZtr16To8 : kZtr32To8;
    if (width == 2)
        narrow_tokens<uint16_t>(in.data(), count, out->data() + 1);
    else
        narrow_tokens<uint32_t>(in.data(), count, out->data() + 1);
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
    // The first successor with the row's largest count, the largest found in
    // a loop the compiler runs on whole vectors rather than a branch a count.
    unsigned char table[256];
    for (int b = 0; b < 256; ++b) {
        const uint32_t *row = counts + b * 256;
        uint32_t most = 0;
        for (int next = 0; next < 256; ++next)
            most = std::max(most, row[next]);
        int best = 0;
        while (row[best] != most)
            ++best;
        table[b] = static_cast<unsigned char>(best);
    }
    std::memcpy(o + 1, table, sizeof table);
    const unsigned char *from = in.data();
    unsigned char *stored = o + 257;
    if (in.size() > 0)
        stored[0] = from[0];
    for (size_t i = 1; i < in.size(); ++i)
        stored[i] = static_cast<unsigned char>(table[from[i - 1]] - from[i]);
    return 0;
}

} // namespace seqtrace_internal

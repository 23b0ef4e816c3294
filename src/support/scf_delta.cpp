// SCF support: the sample delta filters. Vector code where the compiler offers
// 16-byte vectors, the plain loops of delta_plain.h everywhere else.
#include <seqtrace/scf_support.h>

#include "support/delta_plain.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

using seqtrace_internal::delta_encode_plain;
using seqtrace_internal::delta_filter_plain;

#if (defined(__SSE2__) || defined(__ARM_NEON)) && (defined(__GNUC__) || defined(__clang__))
#define SEQTRACE_DELTA_VECTORS 1

// 16-byte vectors through the GCC/Clang vector extensions, which become SSE2 on
// x86-64 and NEON on aarch64. Other hosts use the plain loops alone.
typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));

template <typename V, typename T> V load(const T *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T> void store(T *p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Sums of each lane with all lanes below it: shift-and-add, log2(lanes) steps.
u16x8 prefix_sums(u16x8 v) {
    const u16x8 z = {};
    v += __builtin_shufflevector(v, z, 8, 0, 1, 2, 3, 4, 5, 6);
    v += __builtin_shufflevector(v, z, 8, 8, 0, 1, 2, 3, 4, 5);
    v += __builtin_shufflevector(v, z, 8, 8, 8, 8, 0, 1, 2, 3);
    return v;
}

u8x16 prefix_sums(u8x16 v) {
    const u8x16 z = {};
    v += __builtin_shufflevector(v, z, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
    v += __builtin_shufflevector(v, z, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
    v += __builtin_shufflevector(v, z, 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    v += __builtin_shufflevector(v, z, 16, 16, 16, 16, 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7);
    return v;
}

// The top lane in every lane.
u16x8 top_lane(u16x8 v) {
    return __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
}

u8x16 top_lane(u8x16 v) {
    return __builtin_shufflevector(v, v, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                   15);
}

// Encodes s[top - k * lanes, top) block by block from the top down, leaving the
// bottom of the array, below the returned index (at least 2), to the plain loop.
// Each block's values and both predecessors are loaded before it is stored, and
// every block below it is still unchanged, exactly as the downward loop needs.
template <typename V, typename T> int32_t delta_encode_vector(T *s, int32_t n) {
    constexpr int32_t lanes = sizeof(V) / sizeof(T);
    int32_t top = n;
    // top only falls, from n >= 0, so top - lanes cannot overflow.
    for (; top - lanes >= 2; top -= lanes) {
        T *block = s + (top - lanes);
        const V x = load<V>(block);
        const V p1 = load<V>(block - 1);
        const V p2 = load<V>(block - 2);
        store(block, x - p1 - p1 + p2);
    }
    return top;
}

// Interleaves the low halves, and the high halves, of two vectors' lanes.
u16x8 unpack_low(u16x8 a, u16x8 b) {
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
u16x8 unpack_high(u16x8 a, u16x8 b) {
    return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}

// Transposes eight vectors of eight lanes: afterwards rows[j] lane c holds what
// rows[c] lane j held. Three rounds of interleaving row i with row i + 4.
void transpose(u16x8 (&rows)[8]) {
    for (int round = 0; round < 3; ++round) {
        u16x8 out[8];
        for (size_t i = 0; i < 4; ++i) {
            out[2 * i] = unpack_low(rows[i], rows[i + 4]);
            out[2 * i + 1] = unpack_high(rows[i], rows[i + 4]);
        }
        for (size_t i = 0; i < 8; ++i)
            rows[i] = out[i];
    }
}

template <typename V, typename T> V broadcast(T x) {
    V v;
    for (size_t i = 0; i < sizeof(V) / sizeof(T); ++i)
        v[i] = x;
    return v;
}

// Decodes the first 8 * chunk 2-byte values, chunk a multiple of 8, as eight
// chunks side by side: with the chunks transposed into the lanes, each lane runs
// both sums down its own chunk with plain vertical adds, from zero. Then every
// chunk is put right with the sums carried into it, from the chunks below or,
// for the first, from first and value: a chunk entered with sums f and v needs
// v + (i + 1) * f added to its i-th value. (For 1-byte values the sixteen-lane
// version of this spills registers and loses to the blocks, so they keep to the
// blocks.)
void delta_decode_chunks(uint16_t *s, size_t chunk, uint16_t *first, uint16_t *value) {
    u16x8 firsts = {};
    u16x8 values = {};
    for (size_t row = 0; row < chunk; row += 8) {
        u16x8 tile[8];
        for (size_t c = 0; c < 8; ++c)
            tile[c] = load<u16x8>(s + c * chunk + row);
        transpose(tile);
        for (size_t j = 0; j < 8; ++j) {
            firsts += tile[j];
            values += firsts;
            tile[j] = values;
        }
        transpose(tile);
        for (size_t c = 0; c < 8; ++c)
            store(s + c * chunk + row, tile[c]);
    }

    const u16x8 ramp = {1, 2, 3, 4, 5, 6, 7, 8};
    uint16_t f = *first;
    uint16_t v = *value;
    for (size_t c = 0; c < 8; ++c) {
        if (f != 0 || v != 0) {
            u16x8 add = broadcast<u16x8>(v) + ramp * broadcast<u16x8>(f);
            const u16x8 step = broadcast<u16x8>(static_cast<uint16_t>(8 * f));
            for (uint16_t *p = s + c * chunk, *end = p + chunk; p < end; p += 8, add += step)
                store(p, load<u16x8>(p) + add);
        }
        v = static_cast<uint16_t>(v + values[c] + chunk * f);
        f = static_cast<uint16_t>(f + firsts[c]);
    }
    *first = f;
    *value = v;
}

// Decodes whole blocks from the bottom up, from the sums first and value: both
// running sums are prefix sums within the block plus the sums carried from the
// block below, kept in every lane. Returns how many values it decoded, and leaves
// the two sums reached in first and value.
template <typename V, typename T> int32_t delta_decode_blocks(T *s, int32_t n, T *first, T *value) {
    constexpr int32_t lanes = sizeof(V) / sizeof(T);
    V carried_first = broadcast<V>(*first);
    V carried_value = broadcast<V>(*value);
    int32_t i = 0;
    // n - i cannot overflow where i + lanes would, for counts near INT32_MAX.
    for (; n - i >= lanes; i += lanes) {
        const V firsts = prefix_sums(load<V>(s + i)) + carried_first;
        const V values = prefix_sums(firsts) + carried_value;
        store(s + i, values);
        carried_first = top_lane(firsts);
        carried_value = top_lane(values);
    }
    *first = carried_first[0];
    *value = carried_value[0];
    return i;
}

// Long arrays of 2-byte values go through the chunks, whatever is left through
// whole blocks, the last few values through the plain loop; the two running sums
// start at first and value and end there.
template <typename V, typename T> void delta_decode_vector(T *s, int32_t n, T *first, T *value) {
    int32_t done = 0;
    // Eight chunks of a multiple of 8 values, worth it from a few hundred on.
    if constexpr (std::is_same_v<T, uint16_t>) {
        const int32_t chunk = n / 64 * 8;
        if (chunk >= 32) {
            delta_decode_chunks(s, static_cast<size_t>(chunk), first, value);
            done = 8 * chunk;
        }
    }
    done += delta_decode_blocks<V>(s + done, n - done, first, value);
    for (; done < n; ++done) {
        *first = static_cast<T>(*first + s[done]);
        *value = static_cast<T>(*value + *first);
        s[done] = *value;
    }
}

template <typename V, typename T> void delta_filter_vector(T *samples, int32_t count, int32_t job) {
    if (count <= 0)
        return;
    if (job == 1) {
        delta_encode_plain(samples, delta_encode_vector<V>(samples, count));
    } else {
        T first = 0;
        T value = 0;
        delta_decode_vector<V>(samples, count, &first, &value);
    }
}
#endif

} // namespace

extern "C" {

void delta_samples1(int8_t *samples, int32_t count, int32_t job) {
    // uint8_t may alias the caller's int8_t array, and its arithmetic wraps.
#ifdef SEQTRACE_DELTA_VECTORS
    delta_filter_vector<u8x16>(reinterpret_cast<uint8_t *>(samples), count, job);
#else
    delta_filter_plain(reinterpret_cast<uint8_t *>(samples), count, job);
#endif
}

void delta_samples2(uint16_t *samples, int32_t count, int32_t job) {
#ifdef SEQTRACE_DELTA_VECTORS
    delta_filter_vector<u16x8>(samples, count, job);
#else
    delta_filter_plain(samples, count, job);
#endif
}

} // extern "C"

namespace seqtrace_internal {

// The same filter continued from running sums, for arrays decoded a piece at a
// time.
template <typename T> void delta_decode_from(T *samples, int32_t count, T *first, T *value) {
#ifdef SEQTRACE_DELTA_VECTORS
    if (count > 0)
        delta_decode_vector<std::conditional_t<sizeof(T) == 1, u8x16, u16x8>>(samples, count, first,
                                                                              value);
#else
    for (int32_t i = 0; i < count; ++i) {
        *first = static_cast<T>(*first + samples[i]);
        *value = static_cast<T>(*value + *first);
        samples[i] = *value;
    }
#endif
}

void delta_decode_continue(uint8_t *samples, int32_t count, uint8_t *first, uint8_t *value) {
    delta_decode_from(samples, count, first, value);
}

void delta_decode_continue(uint16_t *samples, int32_t count, uint16_t *first, uint16_t *value) {
    delta_decode_from(samples, count, first, value);
}

bool delta_vectors_built() {
#ifdef SEQTRACE_DELTA_VECTORS
    return true;
#else
    return false;
#endif
}

} // namespace seqtrace_internal

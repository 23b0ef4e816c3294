// Peeling ZTR's filters. Every decoder first works out how many bytes it will
// make, from a stated length or a scan of its input, takes them from the file's
// budget, and only then allocates, exactly once.
#include "formats/ztr/filters.h"

#include "core/big_endian.h"
#include "io/compression.h"

#include <seqtrace/trace.h>

#include <cstring>

namespace seqtrace_internal {

namespace {

// The bytes after a block's format byte, as a decoder reads them.
struct Span {
    const unsigned char *data;
    size_t size;
};

uint32_t get_le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Takes size bytes of output from the budget and allocates them.
int32_t make_room(size_t size, size_t *budget, Block *out) {
    if (size > *budget)
        return TRACE_ERROR_TOO_LARGE;
    *budget -= size;
    // A block of 0 bytes still needs an address to stand at.
    return out->allocate(size == 0 ? 1 : size) ? (out->set_size(size), 0) : TRACE_ERROR_NO_MEMORY;
}

// Run lengths: a byte other than the guard is itself; the guard and 0 a literal
// guard; the guard, N and V, N copies of V. The result has the stated length.
int32_t unrle(Span in, size_t *budget, Block *out) {
    if (in.size < 5)
        return TRACE_ERROR_DAMAGED_DATA;
    const size_t length = get_le32(in.data);
    const unsigned char guard = in.data[4];
    // A run of three bytes makes at most 255: more than that is claimed by no
    // data, and is not allocated.
    if (length > (in.size - 5) / 3 * 255 + (in.size - 5) % 3)
        return TRACE_ERROR_DAMAGED_DATA;
    if (const int32_t status = make_room(length, budget, out))
        return status;
    unsigned char *o = out->data();
    size_t made = 0;
    for (size_t i = 5; i < in.size;) {
        // The bytes up to the next guard are themselves: copied as one stretch.
        const auto *next =
            static_cast<const unsigned char *>(std::memchr(in.data + i, guard, in.size - i));
        const size_t literal =
            (next != nullptr ? static_cast<size_t>(next - in.data) : in.size) - i;
        if (literal > length - made)
            return TRACE_ERROR_DAMAGED_DATA;
        if (literal > 0)
            std::memcpy(o + made, in.data + i, literal);
        made += literal;
        i += literal;
        if (i == in.size)
            break;
        if (++i >= in.size)
            return TRACE_ERROR_DAMAGED_DATA;
        size_t copies = in.data[i++];
        unsigned char value = guard;
        if (copies == 0) {
            copies = 1;
        } else {
            if (i >= in.size)
                return TRACE_ERROR_DAMAGED_DATA;
            value = in.data[i++];
        }
        if (copies > length - made)
            return TRACE_ERROR_DAMAGED_DATA;
        std::memset(o + made, value, copies);
        made += copies;
    }
    return made == length ? 0 : TRACE_ERROR_DAMAGED_DATA;
}

int32_t unzlib(Span in, size_t *budget, Block *out) {
    if (in.size < 4)
        return TRACE_ERROR_DAMAGED_DATA;
    const size_t length = get_le32(in.data);
    // Deflate makes at most 1032 bytes of a byte of its data (258 from each two
    // bits), plus what its stream's few header bytes can stand for.
    if (length / 1032 > in.size)
        return TRACE_ERROR_DAMAGED_DATA;
    if (const int32_t status = make_room(length, budget, out))
        return status;
    return inflate_zlib(in.data + 4, in.size - 4, out->data(), length);
}

// Word-wise run lengths with a guard: as unrle, but a run repeats a word of
// width bytes, and no length is stated. With out NULL, only counts.
int32_t unxrle_pass(Span in, size_t width, unsigned char guard, unsigned char *out, size_t *made) {
    *made = 0;
    for (size_t i = 0; i < in.size;) {
        const unsigned char c = in.data[i++];
        if (c != guard || (i < in.size && in.data[i] == 0)) {
            if (out != nullptr)
                out[*made] = c;
            *made += 1;
            i += c == guard ? 1 : 0;
            continue;
        }
        if (i >= in.size || width > in.size - i - 1)
            return TRACE_ERROR_DAMAGED_DATA;
        const size_t copies = in.data[i++];
        for (size_t k = 0; k < copies && out != nullptr; ++k)
            std::memcpy(out + *made + k * width, in.data + i, width);
        *made += copies * width;
        i += width;
    }
    return 0;
}

int32_t unxrle(Span in, size_t *budget, Block *out) {
    if (in.size < 2 || in.data[0] == 0)
        return TRACE_ERROR_DAMAGED_DATA;
    const Span runs{in.data + 2, in.size - 2};
    size_t length = 0;
    if (const int32_t status = unxrle_pass(runs, in.data[0], in.data[1], nullptr, &length))
        return status;
    if (const int32_t status = make_room(length, budget, out))
        return status;
    return unxrle_pass(runs, in.data[0], in.data[1], out->data(), &length);
}

// Words of width bytes without a guard: a word equal to the word just copied is
// followed by a count word, whose first byte says how many more copies. After a
// count the comparison starts afresh. With out NULL, only counts.
int32_t unxrle2_pass(Span in, size_t width, unsigned char *out, size_t *made) {
    *made = 0;
    const unsigned char *previous = nullptr;
    for (size_t i = 0; i < in.size; i += width) {
        const unsigned char *word = in.data + i;
        if (out != nullptr)
            std::memcpy(out + *made, word, width);
        *made += width;
        if (previous == nullptr || std::memcmp(previous, word, width) != 0) {
            previous = word;
            continue;
        }
        i += width;
        if (i >= in.size)
            return TRACE_ERROR_DAMAGED_DATA;
        const size_t copies = in.data[i];
        for (size_t k = 0; k < copies && out != nullptr; ++k)
            std::memcpy(out + *made + k * width, word, width);
        *made += copies * width;
        previous = nullptr;
    }
    return 0;
}

int32_t unxrle2(Span in, size_t *budget, Block *out) {
    if (in.size < 1 || in.data[0] < 2 || in.size < in.data[0] - 1u)
        return TRACE_ERROR_DAMAGED_DATA;
    const size_t width = in.data[0];
    const Span words{in.data + width - 1, in.size - (width - 1)};
    if (words.size % width != 0)
        return TRACE_ERROR_DAMAGED_DATA;
    size_t length = 0;
    if (const int32_t status = unxrle2_pass(words, width, nullptr, &length))
        return status;
    if (const int32_t status = make_room(length, budget, out))
        return status;
    return unxrle2_pass(words, width, out->data(), &length);
}

// rounds rounds of running sums over count big-endian words of T from in to
// out, wrapping, in one pass: each round's sum is taken of the round before's.
template <typename T, size_t rounds>
void sums_pass(const unsigned char *in, unsigned char *out, size_t count) {
    T sums[rounds] = {};
    for (size_t i = 0; i < count; ++i) {
        T v = get_be<T>(in + i * sizeof(T));
        for (size_t r = 0; r < rounds; ++r) {
            sums[r] = static_cast<T>(sums[r] + v);
            v = sums[r];
        }
        put_be<T>(out + i * sizeof(T), v);
    }
}

// level rounds of running sums over count big-endian words of T from in to
// out, three rounds a pass.
template <typename T>
void running_sums(const unsigned char *in, unsigned char *out, size_t count, int level) {
    if (level == 0 && count > 0)
        std::memcpy(out, in, count * sizeof(T));
    for (; level > 0; level -= 3, in = out) {
        if (level >= 3)
            sums_pass<T, 3>(in, out, count);
        else if (level == 2)
            sums_pass<T, 2>(in, out, count);
        else
            sums_pass<T, 1>(in, out, count);
    }
}

// The level byte, for 4-byte words two bytes of padding, then the words.
int32_t undelta(Span in, size_t width, size_t *budget, Block *out) {
    const size_t header = width == 4 ? 3 : 1;
    if (in.size < header || (in.size - header) % width != 0)
        return TRACE_ERROR_DAMAGED_DATA;
    const int level = in.data[0];
    const size_t length = in.size - header;
    if (const int32_t status = make_room(length, budget, out))
        return status;
    const unsigned char *words = in.data + header;
    if (width == 1)
        running_sums<uint8_t>(words, out->data(), length, level);
    else if (width == 2)
        running_sums<uint16_t>(words, out->data(), length / 2, level);
    else
        running_sums<uint32_t>(words, out->data(), length / 4, level);
    return 0;
}

// Signed bytes widened to words of width bytes; 0x80 escapes a whole word.
// With out NULL, only counts.
template <size_t width> int32_t widen_pass(Span in, unsigned char *out, size_t *made) {
    size_t m = 0;
    for (size_t i = 0; i < in.size;) {
        // Every byte up to the next escape is a word of its own.
        const auto *escape =
            static_cast<const unsigned char *>(std::memchr(in.data + i, 0x80, in.size - i));
        const size_t end = escape != nullptr ? static_cast<size_t>(escape - in.data) : in.size;
        for (size_t k = i; k < end && out != nullptr; ++k, m += width) {
            // The byte's sign fills the word's upper bytes.
            const unsigned char sign = in.data[k] & 0x80 ? 0xFF : 0;
            for (size_t b = 0; b + 1 < width; ++b)
                out[m + b] = sign;
            out[m + width - 1] = in.data[k];
        }
        if (out == nullptr)
            m += (end - i) * width;
        if (end == in.size)
            break;
        i = end + 1;
        if (width > in.size - i)
            return TRACE_ERROR_DAMAGED_DATA;
        if (out != nullptr)
            std::memcpy(out + m, in.data + i, width);
        i += width;
        m += width;
    }
    *made = m;
    return 0;
}

template <size_t width> int32_t widen(Span in, size_t *budget, Block *out) {
    size_t length = 0;
    if (const int32_t status = widen_pass<width>(in, nullptr, &length))
        return status;
    if (const int32_t status = make_room(length, budget, out))
        return status;
    return widen_pass<width>(in, out->data(), &length);
}

// Writes the follow block's output bytes from up to to, the byte before from
// being previous. With stop_on_agreement it stops at the first byte that is
// already there as it would write it: every byte after that follows from it
// alone, so they are right too.
void follow_from(const unsigned char *table, const unsigned char *stored, unsigned char *o,
                 size_t from, size_t to, unsigned char previous, bool stop_on_agreement) {
    for (size_t i = from; i < to; ++i) {
        previous = static_cast<unsigned char>(table[previous] - stored[i]);
        if (stop_on_agreement && o[i] == previous)
            return;
        o[i] = previous;
    }
}

// Each byte after the first is the table's entry for the byte before it, less
// the byte stored.
int32_t unfollow(Span in, size_t *budget, Block *out) {
    if (in.size < 256)
        return TRACE_ERROR_DAMAGED_DATA;
    const size_t length = in.size - 256;
    if (const int32_t status = make_room(length, budget, out))
        return status;
    if (length == 0)
        return 0;
    // A copy of the table, which the output cannot overwrite.
    unsigned char table[256];
    std::memcpy(table, in.data, sizeof table);
    unsigned char *o = out->data();
    const unsigned char *stored = in.data + 256;
    o[0] = stored[0];
    // Each byte waits on the one before: one chain runs at the speed of a load.
    // So eight stretches run side by side, each but the first from a guessed
    // byte 0 before it; then each is redone in order from the true byte before
    // it, up to the first byte that comes out as the guess made it. The table
    // maps many bytes to one, so the guess is caught up with within a few bytes;
    // where it is not, the stretch is redone whole.
    constexpr size_t kLanes = 8;
    const size_t part = (length - 1) / kLanes;
    // Stretches this short would not pay for their setting right.
    if (part < 64) {
        follow_from(table, stored, o, 1, length, o[0], false);
        return 0;
    }
    unsigned char previous[kLanes] = {o[0]};
    for (size_t j = 1; j <= part; ++j)
        for (size_t k = 0; k < kLanes; ++k) {
            const size_t i = j + k * part;
            previous[k] = static_cast<unsigned char>(table[previous[k]] - stored[i]);
            o[i] = previous[k];
        }
    for (size_t k = 1; k < kLanes; ++k)
        follow_from(table, stored, o, 1 + k * part, 1 + (k + 1) * part, o[k * part], true);
    follow_from(table, stored, o, 1 + kLanes * part, length, o[kLanes * part], false);
    return 0;
}

int32_t unfilter_one(unsigned char code, Span in, size_t *budget, Block *out) {
    switch (code) {
    case kZtrRle:
        return unrle(in, budget, out);
    case kZtrZlib:
        return unzlib(in, budget, out);
    case kZtrXrle:
        return unxrle(in, budget, out);
    case kZtrXrle2:
        return unxrle2(in, budget, out);
    case kZtrDelta1:
        return undelta(in, 1, budget, out);
    case kZtrDelta2:
        return undelta(in, 2, budget, out);
    case kZtrDelta4:
        return undelta(in, 4, budget, out);
    case kZtr16To8:
        return widen<2>(in, budget, out);
    case kZtr32To8:
        return widen<4>(in, budget, out);
    case kZtrFollow:
        return unfollow(in, budget, out);
    default:
        return TRACE_ERROR_ZTR_DATA_FORMAT + code;
    }
}

} // namespace

int32_t ztr_unfilter(const unsigned char *data, size_t size, size_t *budget, ZtrContent *content) {
    content->data = data;
    content->size = size;
    content->layers = 0;
    for (int layers = 0;; ++layers) {
        if (content->size == 0)
            return TRACE_ERROR_DAMAGED_DATA;
        const unsigned char code = content->data[0];
        if (code == kZtrRaw)
            return 0;
        if (layers == kZtrMostLayers)
            return TRACE_ERROR_DAMAGED_DATA;
        // Each layer's block replaces the one of the layer before last, which
        // nothing needs any more.
        const Span in{content->data + 1, content->size - 1};
        Block made;
        if (const int32_t status = unfilter_one(code, in, budget, &made))
            return status;
        content->held[layers % 2].swap(made);
        content->codes[layers] = code;
        content->layers = layers + 1;
        content->data = content->held[layers % 2].data();
        content->size = content->held[layers % 2].size();
    }
}

} // namespace seqtrace_internal

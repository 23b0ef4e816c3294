// A trace as a whole ZTR 1.2 file, with the chunks and the chains of filters
// the archives' own files use, so that every reader of the format reads it.
#include "formats/ztr/filters.h"
#include "formats/ztr/ztr_format.h"

#include "core/big_endian.h"
#include "core/record.h"
#include "core/text.h"

#include <seqtrace/trace.h>

#include <cstring>
#include <initializer_list>

namespace seqtrace_internal {

namespace {

const unsigned char kMagic[] = {0xAE, 'Z', 'T', 'R', '\r', '\n', 0x1A, '\n', 1, 2};

// The filters of a chain, innermost first, as the writer applies them.
enum Step { kDelta1, kDelta2, kDelta4, kNarrow16, kNarrow32, kFollow, kRle, kZlibHuffman, kZlib };

// The file as it grows, and the zlib streams its chunks share.
// The file as it grows, the zlib streams its chunks share, and what a reader
// will decode from it: every layer's block, which the reader holds to
// TRACE_MAX_DECOMPRESSED in all, so that nothing is written that the library
// would refuse to read.
struct Writer {
    Text file;
    Deflater deflater;
    size_t decoded = 0;
};

int32_t apply(Step step, const Block &in, Deflater &deflater, Block *out) {
    switch (step) {
    case kDelta1:
        return ztr_delta(in, 1, 1, out);
    case kDelta2:
        return ztr_delta(in, 2, 3, out);
    case kDelta4:
        return ztr_delta(in, 4, 1, out);
    case kNarrow16:
        return ztr_narrow(in, 2, out);
    case kNarrow32:
        return ztr_narrow(in, 4, out);
    case kFollow:
        return ztr_follow(in, out);
    case kRle:
        return ztr_rle(in, out);
    case kZlibHuffman:
        return ztr_zlib(in, true, deflater, out);
    default:
        return ztr_zlib(in, false, deflater, out);
    }
}

// Wraps the raw block in the steps, innermost first, and appends the chunk of
// type with it to file.
int32_t add_chunk(Writer &w, const char *type, Block &block, std::initializer_list<Step> steps) {
    for (Step step : steps) {
        w.decoded += block.size();
        if (w.decoded > TRACE_MAX_DECOMPRESSED)
            return TRACE_ERROR_TOO_LARGE;
        Block wrapped;
        if (const int32_t status = apply(step, block, w.deflater, &wrapped))
            return status;
        block.swap(wrapped);
    }
    if (block.size() > UINT32_MAX)
        return TRACE_ERROR_TOO_LARGE;
    unsigned char head[12];
    std::memcpy(head, type, 4);
    put_be32(head + 4, 0);
    put_be32(head + 8, static_cast<uint32_t>(block.size()));
    w.file.append(reinterpret_cast<const char *>(head), sizeof head);
    w.file.append(reinterpret_cast<const char *>(block.data()), block.size());
    return w.file.status();
}

// A raw block: its format byte 0, pad more zero bytes, then size bytes left for
// the caller.
int32_t raw_block(size_t pad, size_t size, Block *block) {
    if (size > INT32_MAX - 1 - pad || !block->allocate(1 + pad + size))
        return size > INT32_MAX - 1 - pad ? TRACE_ERROR_TOO_LARGE : TRACE_ERROR_NO_MEMORY;
    std::memset(block->data(), 0, 1 + pad);
    return 0;
}

int32_t add_samples(Writer &w, const TraceRecord *t) {
    const auto points = static_cast<size_t>(t->num_points);
    Block block;
    if (const int32_t status = raw_block(1, 8 * points, &block))
        return status;
    const uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    for (int k = 0; k < 4; ++k)
        if (points > 0)
            store_be(block.data() + 2 + 2 * points * static_cast<size_t>(k), channels[k], points);
    return add_chunk(w, "SMP4", block, {kDelta2, kNarrow16, kFollow, kRle, kZlibHuffman});
}

int32_t add_calls(Writer &w, const TraceRecord *t) {
    const auto n = static_cast<size_t>(t->num_bases);
    Block bases;
    Block peaks;
    int32_t status = raw_block(0, n, &bases);
    if (status == 0)
        status = raw_block(3, 4 * n, &peaks);
    if (status != 0)
        return status;
    if (n > 0) {
        std::memcpy(bases.data() + 1, t->bases, n);
        store_be(peaks.data() + 4, t->base_peaks, n);
    }
    status = add_chunk(w, "BASE", bases, {kZlibHuffman});
    return status != 0 ? status : add_chunk(w, "BPOS", peaks, {kDelta4, kNarrow32, kZlibHuffman});
}

// CNF4 from the probabilities, each call's own first and then the other three
// in A, C, G, T order, a call that is not A, C, G or T counting as T; CNF1 from
// the qualities where there are no probabilities.
int32_t add_confidences(Writer &w, const TraceRecord *t) {
    const auto n = static_cast<size_t>(t->num_bases);
    const uint8_t *const probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    const bool four = probabilities[0] != nullptr || probabilities[1] != nullptr ||
                      probabilities[2] != nullptr || probabilities[3] != nullptr;
    if (!four && t->base_quality == nullptr)
        return 0;
    Block block;
    if (const int32_t status = raw_block(0, (four ? 4 : 1) * n, &block))
        return status;
    unsigned char *own = block.data() + 1;
    unsigned char *others = own + n;
    for (size_t i = 0; i < n; ++i) {
        if (!four) {
            own[i] = t->base_quality[i];
            continue;
        }
        const int called = base_index(t->bases[i]) < 4 ? base_index(t->bases[i]) : 3;
        for (int c = 0; c < 4; ++c) {
            const uint8_t v = probabilities[c] != nullptr ? probabilities[c][i] : 0;
            if (c == called)
                own[i] = v;
            else
                *others++ = v;
        }
    }
    return four ? add_chunk(w, "CNF4", block, {kDelta1, kRle, kZlib})
                : add_chunk(w, "CNF1", block, {kZlib});
}

// Every comment line as a TEXT pair, the name up to the first '=' (a line
// without one is a name with an empty value), ended by an empty name. The name
// is never empty, since an empty one would end the pairs there: a line that
// starts with '=' is split at its next '='.
int32_t add_text(Writer &w, const TraceRecord *t) {
    if (t->comments == nullptr || t->comments[0] == '\0')
        return 0;
    Text pairs;
    pairs.append("", 1);
    for (const char *line = t->comments; *line != '\0';) {
        const size_t length = std::strcspn(line, "\n");
        const auto *equals = length > 1
                                 ? static_cast<const char *>(std::memchr(line + 1, '=', length - 1))
                                 : nullptr;
        const size_t name = equals != nullptr ? static_cast<size_t>(equals - line) : length;
        if (length > 0) {
            pairs.append(line, name);
            pairs.append("", 1);
            if (equals != nullptr)
                pairs.append(equals + 1, length - name - 1);
            pairs.append("", 1);
        }
        line += length + (line[length] == '\n' ? 1 : 0);
    }
    pairs.append("", 1);
    if (pairs.status() != 0)
        return pairs.status();
    Block block;
    if (const int32_t status = raw_block(0, pairs.size() - 1, &block))
        return status;
    std::memcpy(block.data(), pairs.data(), pairs.size());
    return add_chunk(w, "TEXT", block, {kZlib});
}

int32_t add_clip(Writer &w, const TraceRecord *t) {
    Block block;
    if (const int32_t status = raw_block(0, 8, &block))
        return status;
    put_be32(block.data() + 1, static_cast<uint32_t>(t->left_clip));
    put_be32(block.data() + 5, static_cast<uint32_t>(t->right_clip));
    return add_chunk(w, "CLIP", block, {});
}

} // namespace

int32_t encode_ztr_trace(const TraceRecord *trace, Block *out) {
    if (const int32_t invalid = check_trace(trace))
        return invalid;
    Writer w;
    w.file.append(reinterpret_cast<const char *>(kMagic), sizeof kMagic);
    int32_t status = add_samples(w, trace);
    if (status == 0)
        status = add_calls(w, trace);
    if (status == 0)
        status = add_confidences(w, trace);
    if (status == 0)
        status = add_text(w, trace);
    if (status == 0)
        status = add_clip(w, trace);
    if (status == 0)
        status = w.file.status();
    if (status != 0)
        return status;
    if (!out->allocate(w.file.size()))
        return TRACE_ERROR_NO_MEMORY;
    std::memcpy(out->data(), w.file.data(), w.file.size());
    return 0;
}

} // namespace seqtrace_internal

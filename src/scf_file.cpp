// SCF files: parsed whole from memory into the SCF record, encoded whole into
// memory and written in one piece, and converted to and from the trace record.
#include <seqtrace/scf_file.h>
#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include "big_endian.h"
#include "trace_internal.h"

#include <cstdint>
#include <cstring>

namespace seqtrace_internal {

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kBaseBytes = 12;
constexpr size_t kSpareFields = sizeof(ScfHeader::spare) / sizeof(uint32_t);

// Which layout a version field announces, read by its leading digits (after
// spaces) so that loosely written fields such as "2" and three NULs still count:
// 1 below 2.0, 2 below 3.0, 3 from 3.0 on, 0 when the field has no digits.
int layout_of(const char version[4]) {
    size_t i = 0;
    while (i < 4 && version[i] == ' ')
        ++i;
    unsigned whole = 0;
    const size_t first_digit = i;
    for (; i < 4 && version[i] >= '0' && version[i] <= '9'; ++i)
        whole = whole * 10 + static_cast<unsigned>(version[i] - '0');
    if (i == first_digit)
        return 0;
    return whole < 2 ? 1 : whole < 3 ? 2 : 3;
}

// Whether a section of length bytes at offset lies in the file, after the header.
// An empty section is always in place, wherever it claims to be.
bool in_file(uint64_t offset, uint64_t length, size_t size) {
    return length == 0 || (offset >= kHeaderBytes && within(offset, length, size));
}

ScfHeader header_from(const unsigned char *p) {
    ScfHeader h;
    uint32_t *const before_version[] = {&h.magic_number, &h.samples,         &h.samples_offset,
                                        &h.bases,        &h.bases_left_clip, &h.bases_right_clip,
                                        &h.bases_offset, &h.comments_size,   &h.comments_offset};
    for (uint32_t *field : before_version) {
        *field = get_be32(p);
        p += 4;
    }
    std::memcpy(h.version, p, 4);
    p += 4;
    uint32_t *const after_version[] = {&h.sample_size, &h.code_set, &h.private_size,
                                       &h.private_offset};
    for (uint32_t *field : after_version) {
        *field = get_be32(p);
        p += 4;
    }
    load_be(h.spare, p, kSpareFields);
    return h;
}

void header_to(unsigned char *p, const ScfHeader &h) {
    const uint32_t before_version[] = {h.magic_number, h.samples,         h.samples_offset,
                                       h.bases,        h.bases_left_clip, h.bases_right_clip,
                                       h.bases_offset, h.comments_size,   h.comments_offset};
    for (const uint32_t field : before_version) {
        put_be32(p, field);
        p += 4;
    }
    std::memcpy(p, h.version, 4);
    p += 4;
    const uint32_t after_version[] = {h.sample_size, h.code_set, h.private_size, h.private_offset};
    for (const uint32_t field : after_version) {
        put_be32(p, field);
        p += 4;
    }
    store_be(p, h.spare, kSpareFields);
}

// The four values of a sample point, in the file's channel order.
template <typename Point> auto channel(Point &point, size_t c) -> decltype((point.sample_A)) {
    switch (c) {
    case 0:
        return point.sample_A;
    case 1:
        return point.sample_C;
    case 2:
        return point.sample_G;
    default:
        return point.sample_T;
    }
}

template <typename Base> auto probability(Base &base, size_t c) -> decltype((base.prob_A)) {
    switch (c) {
    case 0:
        return base.prob_A;
    case 1:
        return base.prob_C;
    case 2:
        return base.prob_G;
    default:
        return base.prob_T;
    }
}

void delta(uint8_t *values, uint32_t n, int32_t job) {
    delta_samples1(reinterpret_cast<int8_t *>(values), static_cast<int32_t>(n), job);
}

void delta(uint16_t *values, uint32_t n, int32_t job) {
    delta_samples2(values, static_cast<int32_t>(n), job);
}

// Version 3 samples: four channel blocks of second differences, each decoded in
// a scratch block and spread into the record's interleaved points.
template <typename T, typename Point>
bool decode_channels(const unsigned char *section, uint32_t samples, Point *points) {
    Block scratch;
    if (!scratch.allocate(size_t{samples} * sizeof(T)))
        return false;
    T *values = reinterpret_cast<T *>(scratch.data());
    for (size_t c = 0; c < 4; ++c) {
        load_be(values, section + c * samples * sizeof(T), samples);
        delta(values, samples, 0);
        for (size_t i = 0; i < samples; ++i)
            channel(points[i], c) = values[i];
    }
    return true;
}

// Version 3 samples encoded where they go: each channel gathered into its block
// in host order, filtered in place, then turned big-endian in place.
template <typename T, typename Point>
void encode_channels(unsigned char *section, uint32_t samples, const Point *points) {
    for (size_t c = 0; c < 4; ++c) {
        T *values = reinterpret_cast<T *>(section + c * samples * sizeof(T));
        for (size_t i = 0; i < samples; ++i)
            values[i] = channel(points[i], c);
        delta(values, samples, 1);
        if constexpr (sizeof(T) == 2)
            for (size_t i = 0; i < samples; ++i)
                put_be16(reinterpret_cast<unsigned char *>(values + i), values[i]);
    }
}

void decode_bases(const unsigned char *section, uint32_t count, int layout, ScfBase *bases) {
    if (layout < 3) {
        for (size_t i = 0; i < count; ++i, section += kBaseBytes) {
            bases[i].peak_index = get_be32(section);
            std::memcpy(&bases[i].prob_A, section + 4, kBaseBytes - 4);
        }
        return;
    }
    // Column by column: peaks, four runs of probabilities, calls, three of spares.
    for (size_t i = 0; i < count; ++i)
        bases[i].peak_index = get_be32(section + 4 * i);
    const unsigned char *column = section + size_t{4} * count;
    for (size_t c = 0; c < 4; ++c, column += count)
        for (size_t i = 0; i < count; ++i)
            probability(bases[i], c) = column[i];
    for (size_t i = 0; i < count; ++i)
        bases[i].base = static_cast<char>(column[i]);
    column += count;
    for (size_t s = 0; s < 3; ++s, column += count)
        for (size_t i = 0; i < count; ++i)
            bases[i].spare[s] = column[i];
}

void encode_bases(unsigned char *section, uint32_t count, int layout, const ScfBase *bases) {
    if (layout < 3) {
        for (size_t i = 0; i < count; ++i, section += kBaseBytes) {
            put_be32(section, bases[i].peak_index);
            std::memcpy(section + 4, &bases[i].prob_A, kBaseBytes - 4);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i)
        put_be32(section + 4 * i, bases[i].peak_index);
    unsigned char *column = section + size_t{4} * count;
    for (size_t c = 0; c < 4; ++c, column += count)
        for (size_t i = 0; i < count; ++i)
            column[i] = probability(bases[i], c);
    for (size_t i = 0; i < count; ++i)
        column[i] = static_cast<unsigned char>(bases[i].base);
    column += count;
    for (size_t s = 0; s < 3; ++s, column += count)
        for (size_t i = 0; i < count; ++i)
            column[i] = bases[i].spare[s];
}

// The index of a call's base among A, C, G, T (either case), or 4 for any other.
size_t base_index(char call) {
    switch (call) {
    case 'A':
    case 'a':
        return 0;
    case 'C':
    case 'c':
        return 1;
    case 'G':
    case 'g':
        return 2;
    case 'T':
    case 't':
        return 3;
    default:
        return 4;
    }
}

bool fits_int32(uint64_t bytes) {
    return bytes <= INT32_MAX;
}

// A new block of n elements of T from the allocation services, or NULL; true
// when that is what was asked (n == 0 gives NULL by design).
template <typename T> bool make_array(T **out, size_t n) {
    *out = nullptr;
    if (n == 0)
        return true;
    if (n > INT32_MAX / sizeof(T))
        return false;
    *out = static_cast<T *>(xmalloc(static_cast<int32_t>(n * sizeof(T))));
    return *out != nullptr;
}

} // namespace

ScfRecord *parse_scf(const unsigned char *data, size_t size) {
    if (size < 4 || get_be32(data) != SCF_MAGIC)
        return fail(format_of(data, size) == TRACE_FORMAT_UNKNOWN ? TRACE_ERROR_NOT_TRACE
                                                                  : TRACE_ERROR_WRONG_FORMAT);
    if (size < kHeaderBytes)
        return fail(TRACE_ERROR_DAMAGED_HEADER);
    ScfHeader h = header_from(data);
    const int layout = layout_of(h.version);
    if (layout == 0)
        return fail(TRACE_ERROR_VERSION);
    if (layout == 1) {
        // Version 1 has 1-byte samples and no code set or private data; what
        // stands in those fields is whatever the writer left there.
        h.sample_size = 1;
        h.code_set = 0;
        h.private_size = 0;
        h.private_offset = 0;
    } else if (h.sample_size != 1 && h.sample_size != 2) {
        return fail(TRACE_ERROR_SAMPLE_SIZE);
    }

    const uint64_t sample_bytes = uint64_t{h.samples} * 4 * h.sample_size;
    const uint64_t base_bytes = uint64_t{h.bases} * kBaseBytes;
    if (!in_file(h.samples_offset, sample_bytes, size))
        return fail(TRACE_ERROR_DAMAGED_SAMPLES);
    if (!in_file(h.bases_offset, base_bytes, size))
        return fail(TRACE_ERROR_DAMAGED_BASES);
    // Comments and private data are optional: a damaged one is left out.
    if (!in_file(h.comments_offset, h.comments_size, size)) {
        h.comments_size = 0;
        add_dropped(TRACE_DROPPED_COMMENTS);
    }
    if (!in_file(h.private_offset, h.private_size, size)) {
        h.private_size = 0;
        add_dropped(TRACE_DROPPED_PRIVATE);
    }
    // Only a buffer beyond 2 GiB can back counts that the record cannot hold.
    if (!fits_int32(sample_bytes + 1) || !fits_int32(base_bytes + kBaseBytes) ||
        !fits_int32(uint64_t{h.comments_size} + 1) || !fits_int32(h.private_size))
        return fail(TRACE_ERROR_TOO_LARGE);

    ScfRecord *record =
        scf_allocate(static_cast<int32_t>(h.samples), static_cast<int32_t>(h.sample_size),
                     static_cast<int32_t>(h.bases), static_cast<int32_t>(h.comments_size),
                     static_cast<int32_t>(h.private_size));
    if (record == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    record->header = h;

    const unsigned char *samples = data + h.samples_offset;
    const size_t values = size_t{h.samples} * 4;
    bool decoded = true;
    if (layout == 3 && h.sample_size == 1)
        decoded = decode_channels<uint8_t>(samples, h.samples,
                                           static_cast<ScfSamples1 *>(record->samples));
    else if (layout == 3)
        decoded = decode_channels<uint16_t>(samples, h.samples,
                                            static_cast<ScfSamples2 *>(record->samples));
    else if (h.sample_size == 1)
        std::memcpy(record->samples, samples, values);
    else
        load_be(static_cast<uint16_t *>(record->samples), samples, values);
    if (!decoded) {
        scf_deallocate(record);
        return fail(TRACE_ERROR_NO_MEMORY);
    }
    decode_bases(data + h.bases_offset, h.bases, layout, static_cast<ScfBase *>(record->bases));
    if (h.comments_size > 0) {
        std::memcpy(record->comments, data + h.comments_offset, h.comments_size);
        record->comments[h.comments_size] = '\0';
    }
    if (h.private_size > 0)
        std::memcpy(record->private_data, data + h.private_offset, h.private_size);
    return record;
}

int32_t encode_scf(const ScfRecord *record, Block *out) {
    if (record == nullptr)
        return TRACE_ERROR_INVALID;
    ScfHeader h = record->header;
    const int layout = layout_of(h.version) == 1 || layout_of(h.version) == 2 ? 2 : 3;
    h.sample_size = h.sample_size == 1 ? 1 : 2;
    if ((h.samples > 0 && record->samples == nullptr) ||
        (h.bases > 0 && record->bases == nullptr) ||
        (h.comments_size > 0 && record->comments == nullptr) ||
        (h.private_size > 0 && record->private_data == nullptr))
        return TRACE_ERROR_INVALID;

    const uint64_t sample_bytes = uint64_t{h.samples} * 4 * h.sample_size;
    const uint64_t base_bytes = uint64_t{h.bases} * kBaseBytes;
    const uint64_t total =
        kHeaderBytes + sample_bytes + base_bytes + h.comments_size + uint64_t{h.private_size};
    if (!fits_int32(total))
        return TRACE_ERROR_TOO_LARGE;
    h.magic_number = SCF_MAGIC;
    h.samples_offset = kHeaderBytes;
    h.bases_offset = static_cast<uint32_t>(kHeaderBytes + sample_bytes);
    h.comments_offset = static_cast<uint32_t>(h.bases_offset + base_bytes);
    h.private_offset = h.comments_offset + h.comments_size;
    std::memcpy(h.version, layout == 3 ? "3.00" : "2.00", 4);

    if (!out->allocate(static_cast<size_t>(total)))
        return TRACE_ERROR_NO_MEMORY;
    unsigned char *p = out->data();
    header_to(p, h);
    unsigned char *samples = p + h.samples_offset;
    if (layout == 3 && h.sample_size == 1)
        encode_channels<uint8_t>(samples, h.samples,
                                 static_cast<const ScfSamples1 *>(record->samples));
    else if (layout == 3)
        encode_channels<uint16_t>(samples, h.samples,
                                  static_cast<const ScfSamples2 *>(record->samples));
    else if (h.sample_size == 1)
        std::memcpy(samples, record->samples, static_cast<size_t>(sample_bytes));
    else
        store_be(samples, static_cast<const uint16_t *>(record->samples), size_t{h.samples} * 4);
    encode_bases(p + h.bases_offset, h.bases, layout, static_cast<const ScfBase *>(record->bases));
    if (h.comments_size > 0)
        std::memcpy(p + h.comments_offset, record->comments, h.comments_size);
    if (h.private_size > 0)
        std::memcpy(p + h.private_offset, record->private_data, h.private_size);
    return 0;
}

} // namespace seqtrace_internal

using namespace seqtrace_internal;

namespace {

// Reads SCF from bytes that may be compressed.
ScfRecord *read_scf_bytes(const unsigned char *data, size_t size) {
    Content content;
    if (const int32_t status = open_content(data, size, &content))
        return fail(status);
    return parse_scf(content.data, content.size);
}

template <typename Point> void widen_channels(const Point *points, size_t n, TraceRecord *t) {
    uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    for (size_t c = 0; c < 4; ++c)
        for (size_t i = 0; i < n; ++i)
            channels[c][i] = channel(points[i], c);
}

template <typename Point> void gather_points(const TraceRecord *t, size_t n, Point *points) {
    const uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    for (size_t c = 0; c < 4; ++c)
        for (size_t i = 0; i < n; ++i)
            channel(points[i], c) = static_cast<decltype(points[i].sample_A)>(channels[c][i]);
}

// The largest sample value of a trace's channels.
uint16_t largest_sample(const TraceRecord *t) {
    uint16_t largest = 0;
    const uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    for (const uint16_t *values : channels)
        for (int32_t i = 0; i < t->num_points; ++i)
            largest = values[i] > largest ? values[i] : largest;
    return largest;
}

} // namespace

extern "C" {

ScfRecord *read_scf(const char *path) {
    clear_dropped();
    if (path == nullptr)
        return fail(TRACE_ERROR_INVALID);
    Block file;
    if (const int32_t status = load_path(path, &file))
        return fail(status);
    return read_scf_bytes(file.data(), file.size());
}

ScfRecord *fread_scf(FILE *stream) {
    clear_dropped();
    if (stream == nullptr)
        return fail(TRACE_ERROR_INVALID);
    Block file;
    if (const int32_t status = load_stream(stream, &file))
        return fail(status);
    return read_scf_bytes(file.data(), file.size());
}

ScfRecord *read_scf_memory(const void *data, size_t size) {
    clear_dropped();
    if (data == nullptr && size > 0)
        return fail(TRACE_ERROR_INVALID);
    return read_scf_bytes(static_cast<const unsigned char *>(data), size);
}

int32_t write_scf(const char *path, const ScfRecord *record) {
    if (path == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    Block encoded;
    if (const int32_t status = encode_scf(record, &encoded))
        return fail_status(status);
    return write_whole_file(path, emit_block, &encoded);
}

int32_t fwrite_scf(FILE *stream, const ScfRecord *record) {
    if (stream == nullptr)
        return fail_status(TRACE_ERROR_INVALID);
    Block encoded;
    int32_t status = encode_scf(record, &encoded);
    if (status == 0)
        status = write_bytes(stream, encoded.data(), encoded.size());
    return status == 0 ? 0 : fail_status(status);
}

TraceRecord *scf_to_trace(const ScfRecord *record) {
    if (record == nullptr)
        return fail(TRACE_ERROR_INVALID);
    const ScfHeader &h = record->header;
    if (h.samples > INT32_MAX || h.bases > INT32_MAX || h.comments_size > INT32_MAX ||
        h.private_size > INT32_MAX)
        return fail(TRACE_ERROR_INVALID);
    auto *t = static_cast<TraceRecord *>(xcalloc(1, static_cast<int32_t>(sizeof(TraceRecord))));
    if (t == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    t->format = TRACE_FORMAT_SCF;
    t->num_points = static_cast<int32_t>(h.samples);
    t->num_bases = static_cast<int32_t>(h.bases);
    t->left_clip = static_cast<int32_t>(h.bases_left_clip);
    t->right_clip = static_cast<int32_t>(h.bases_right_clip);
    const size_t points = h.samples;
    const size_t bases = h.bases;
    const size_t comment_length =
        record->comments != nullptr ? strnlen(record->comments, h.comments_size) : 0;
    bool made = make_array(&t->trace_A, points) && make_array(&t->trace_C, points) &&
                make_array(&t->trace_G, points) && make_array(&t->trace_T, points) &&
                make_array(&t->bases, bases) && make_array(&t->base_peaks, bases) &&
                make_array(&t->base_quality, bases) && make_array(&t->prob_A, bases) &&
                make_array(&t->prob_C, bases) && make_array(&t->prob_G, bases) &&
                make_array(&t->prob_T, bases);
    if (made && record->comments != nullptr && h.comments_size > 0)
        made = make_array(&t->comments, comment_length + 1);
    if (made && record->private_data != nullptr && h.private_size > 0) {
        t->private_data = copy_block(record->private_data, h.private_size);
        t->private_size = t->private_data != nullptr ? static_cast<int32_t>(h.private_size) : 0;
        made = t->private_data != nullptr;
    }
    if (!made) {
        free_trace(t);
        return fail(TRACE_ERROR_NO_MEMORY);
    }

    if (h.sample_size == 1)
        widen_channels(static_cast<const ScfSamples1 *>(record->samples), points, t);
    else
        widen_channels(static_cast<const ScfSamples2 *>(record->samples), points, t);
    const auto *entries = static_cast<const ScfBase *>(record->bases);
    uint8_t *const probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    for (size_t i = 0; i < bases; ++i) {
        const ScfBase &b = entries[i];
        t->bases[i] = b.base;
        t->base_peaks[i] = b.peak_index;
        uint8_t largest = 0;
        for (size_t c = 0; c < 4; ++c) {
            probabilities[c][i] = probability(b, c);
            largest = probability(b, c) > largest ? probability(b, c) : largest;
        }
        const size_t called = base_index(b.base);
        t->base_quality[i] = called < 4 ? probability(b, called) : largest;
    }
    if (t->comments != nullptr) {
        std::memcpy(t->comments, record->comments, comment_length);
        t->comments[comment_length] = '\0';
    }
    return t;
}

ScfRecord *trace_to_scf(const TraceRecord *trace, int32_t sample_size) {
    if (const int32_t invalid = check_trace(trace))
        return fail(invalid);
    if (sample_size < 0 || sample_size > 2)
        return fail(TRACE_ERROR_INVALID);
    const uint16_t largest = largest_sample(trace);
    if (sample_size == 0)
        sample_size = largest <= 0xFF ? 1 : 2;
    else if (sample_size == 1 && largest > 0xFF)
        return fail(TRACE_ERROR_SAMPLE_RANGE);
    const size_t comments_size = trace->comments != nullptr ? std::strlen(trace->comments) + 1 : 0;
    if (!fits_int32(uint64_t{static_cast<uint32_t>(trace->num_points)} * 4 * 2 + 1) ||
        !fits_int32((uint64_t{static_cast<uint32_t>(trace->num_bases)} + 1) * kBaseBytes) ||
        !fits_int32(uint64_t{comments_size} + 1))
        return fail(TRACE_ERROR_TOO_LARGE);

    ScfRecord *record = scf_allocate(trace->num_points, sample_size, trace->num_bases,
                                     static_cast<int32_t>(comments_size), trace->private_size);
    if (record == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    ScfHeader &h = record->header;
    h.magic_number = SCF_MAGIC;
    h.samples = static_cast<uint32_t>(trace->num_points);
    h.bases = static_cast<uint32_t>(trace->num_bases);
    h.bases_left_clip = static_cast<uint32_t>(trace->left_clip);
    h.bases_right_clip = static_cast<uint32_t>(trace->right_clip);
    h.comments_size = static_cast<uint32_t>(comments_size);
    h.private_size = static_cast<uint32_t>(trace->private_size);
    std::memcpy(h.version, "3.00", 4);
    // The offsets the plain order gives, as writing the record would set them.
    const uint64_t sample_bytes = uint64_t{h.samples} * 4 * h.sample_size;
    h.samples_offset = kHeaderBytes;
    h.bases_offset = static_cast<uint32_t>(kHeaderBytes + sample_bytes);
    h.comments_offset = h.bases_offset + h.bases * static_cast<uint32_t>(kBaseBytes);
    h.private_offset = h.comments_offset + h.comments_size;

    const auto points = static_cast<size_t>(trace->num_points);
    if (sample_size == 1)
        gather_points(trace, points, static_cast<ScfSamples1 *>(record->samples));
    else
        gather_points(trace, points, static_cast<ScfSamples2 *>(record->samples));
    auto *entries = static_cast<ScfBase *>(record->bases);
    const uint8_t *const probabilities[] = {trace->prob_A, trace->prob_C, trace->prob_G,
                                            trace->prob_T};
    const bool has_probabilities = probabilities[0] != nullptr || probabilities[1] != nullptr ||
                                   probabilities[2] != nullptr || probabilities[3] != nullptr;
    for (int32_t i = 0; i < trace->num_bases; ++i) {
        ScfBase &b = entries[i];
        b.base = trace->bases[i];
        b.peak_index = trace->base_peaks[i];
        for (size_t c = 0; c < 4; ++c)
            probability(b, c) = probabilities[c] != nullptr ? probabilities[c][i] : 0;
        if (!has_probabilities && trace->base_quality != nullptr) {
            // The quality goes where SCF readers look for it: under the base
            // called, or under all four for N and the IUPAC codes, whose
            // readers take the largest.
            const size_t called = base_index(b.base);
            for (size_t c = 0; c < 4; ++c)
                if (called == c || called == 4)
                    probability(b, c) = trace->base_quality[i];
        }
    }
    if (comments_size > 0)
        std::memcpy(record->comments, trace->comments, comments_size);
    if (trace->private_size > 0)
        std::memcpy(record->private_data, trace->private_data,
                    static_cast<size_t>(trace->private_size));
    return record;
}

} // extern "C"

// SCF files: parsed from a source (bytes in memory, or a file read section by
// section) into the SCF record or straight into a trace record, encoded whole
// into memory and written in one piece, and converted between the two records.
#include <seqtrace/scf_file.h>
#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include "big_endian.h"
#include "delta_plain.h"
#include "trace_internal.h"

#include <algorithm>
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
bool in_file(uint64_t offset, uint64_t length, uint64_t size) {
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

// Version 3 samples: the four channel blocks at offset, big-endian second
// differences of samples values each, decoded into interleaved points a tile of
// kTile points at a time, each channel's filter carrying its two running sums
// from tile to tile, so that no copy of the section is made.
constexpr size_t kTile = 2048;

// One tile's four runs of n values, one channel after another in runs, decoded
// there and interleaved into points.
template <typename T>
void decode_tile(T *__restrict runs, size_t n, T *first, T *value, T *__restrict points) {
    for (size_t c = 0; c < 4; ++c) {
        swap_in_place(runs + c * n, n);
        delta_decode_continue(runs + c * n, static_cast<int32_t>(n), &first[c], &value[c]);
    }
    const T *__restrict a = runs;
    const T *__restrict c = a + n;
    const T *__restrict g = c + n;
    const T *__restrict t = g + n;
    for (size_t i = 0; i < n; ++i) {
        points[4 * i] = a[i];
        points[4 * i + 1] = c[i];
        points[4 * i + 2] = g[i];
        points[4 * i + 3] = t[i];
    }
}

// Each tile's runs are copied to the stack and decoded there into the tile's
// points: from memory, gathered from the four channel blocks; from a file, read
// beforehand with a call spread over the tiles of the points block, so that each
// tile holds its own four runs where its points will stand.
template <typename T>
int32_t decode_points(const Source &source, uint64_t offset, uint32_t samples, T *points) {
    const size_t tiles = (size_t{samples} + kTile - 1) / kTile;
    auto tile_size = [&](size_t t) { return std::min<size_t>(kTile, samples - t * kTile); };
    const unsigned char *bytes = source.bytes();
    if (bytes == nullptr) {
        // The pieces in the file's order, channel after channel, as few reads as
        // the room for pieces allows.
        constexpr size_t kPieces = 64;
        Source::Piece pieces[kPieces];
        size_t count = 0;
        uint64_t at = offset;
        for (size_t c = 0; c < 4; ++c) {
            for (size_t t = 0; t < tiles; ++t) {
                const size_t n = tile_size(t);
                pieces[count++] = {points + 4 * t * kTile + c * n, n * sizeof(T)};
                if (count == kPieces || (c == 3 && t + 1 == tiles)) {
                    if (const int32_t status = source.read_pieces(at, pieces, count))
                        return status;
                    for (size_t k = 0; k < count; ++k)
                        at += pieces[k].length;
                    count = 0;
                }
            }
        }
    }
    T first[4] = {};
    T value[4] = {};
    T runs[4 * kTile];
    for (size_t t = 0; t < tiles; ++t) {
        const size_t n = tile_size(t);
        T *tile_points = points + 4 * t * kTile;
        if (bytes == nullptr)
            std::memcpy(runs, tile_points, 4 * n * sizeof(T));
        else
            for (size_t c = 0; c < 4; ++c)
                std::memcpy(runs + c * n, bytes + offset + (c * samples + t * kTile) * sizeof(T),
                            n * sizeof(T));
        decode_tile(runs, n, first, value, tile_points);
    }
    return 0;
}

// Version 3 samples encoded where they go: each channel gathered into its block
// in host order, filtered in place, then turned big-endian in place (the
// section's offset, 128, keeps 2-byte values aligned).
template <typename T>
void encode_channels(unsigned char *section, uint32_t samples, const T *__restrict points) {
    T *__restrict channels = reinterpret_cast<T *>(section);
    for (size_t i = 0; i < samples; ++i)
        for (size_t c = 0; c < 4; ++c)
            channels[c * samples + i] = points[4 * i + c];
    for (size_t c = 0; c < 4; ++c)
        delta(channels + c * samples, samples, 1);
    swap_in_place(channels, size_t{samples} * 4);
}

void decode_bases(const unsigned char *section, uint32_t count, int layout, ScfBase *bases) {
    if (layout < 3) {
        for (size_t i = 0; i < count; ++i, section += kBaseBytes) {
            bases[i].peak_index = get_be32(section);
            std::memcpy(&bases[i].prob_A, section + 4, kBaseBytes - 4);
        }
        return;
    }
    // Column by column: peaks, four runs of probabilities, calls, three of spares;
    // each entry gathered from its columns in one pass.
    const unsigned char *column = section + size_t{4} * count;
    for (size_t i = 0; i < count; ++i) {
        ScfBase &b = bases[i];
        b.peak_index = get_be32(section + 4 * i);
        b.prob_A = column[i];
        b.prob_C = column[count + i];
        b.prob_G = column[2 * count + i];
        b.prob_T = column[3 * count + i];
        b.base = static_cast<char>(column[4 * count + i]);
        for (size_t k = 0; k < 3; ++k)
            b.spare[k] = column[(5 + k) * count + i];
    }
}

void encode_bases(unsigned char *section, uint32_t count, int layout, const ScfBase *bases) {
    if (layout < 3) {
        for (size_t i = 0; i < count; ++i, section += kBaseBytes) {
            put_be32(section, bases[i].peak_index);
            std::memcpy(section + 4, &bases[i].prob_A, kBaseBytes - 4);
        }
        return;
    }
    unsigned char *column = section + size_t{4} * count;
    for (size_t i = 0; i < count; ++i) {
        const ScfBase &b = bases[i];
        put_be32(section + 4 * i, b.peak_index);
        column[i] = b.prob_A;
        column[count + i] = b.prob_C;
        column[2 * count + i] = b.prob_G;
        column[3 * count + i] = b.prob_T;
        column[4 * count + i] = static_cast<unsigned char>(b.base);
        for (size_t k = 0; k < 3; ++k)
            column[(5 + k) * count + i] = b.spare[k];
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

namespace {

// Checks a whole SCF file: reads its header as the readers keep it (version 1's
// missing fields set to what that version means) and which layout it has, and
// checks every section against the data's size. A damaged comment or private
// section is left out, with its size set to 0. Returns 0 or a reason.
int32_t check_file(const Source &source, ScfHeader *header, int *layout) {
    unsigned char start[kFormatBytes];
    const auto have = static_cast<size_t>(std::min<uint64_t>(source.size(), sizeof start));
    if (const int32_t status = source.read(0, have, start))
        return status == Source::kShort ? TRACE_ERROR_DAMAGED_HEADER : status;
    if (have < 4 || get_be32(start) != SCF_MAGIC)
        return format_of(start, have) == TRACE_FORMAT_UNKNOWN ? TRACE_ERROR_NOT_TRACE
                                                              : TRACE_ERROR_WRONG_FORMAT;
    if (have < kHeaderBytes)
        return TRACE_ERROR_DAMAGED_HEADER;
    ScfHeader &h = *header;
    h = header_from(start);
    *layout = layout_of(h.version);
    if (*layout == 0)
        return TRACE_ERROR_VERSION;
    if (*layout == 1) {
        // Version 1 has 1-byte samples and no code set or private data; what
        // stands in those fields is whatever the writer left there.
        h.sample_size = 1;
        h.code_set = 0;
        h.private_size = 0;
        h.private_offset = 0;
    } else if (h.sample_size != 1 && h.sample_size != 2) {
        return TRACE_ERROR_SAMPLE_SIZE;
    }

    const uint64_t size = source.size();
    const uint64_t sample_bytes = uint64_t{h.samples} * 4 * h.sample_size;
    const uint64_t base_bytes = uint64_t{h.bases} * kBaseBytes;
    if (!in_file(h.samples_offset, sample_bytes, size))
        return TRACE_ERROR_DAMAGED_SAMPLES;
    if (!in_file(h.bases_offset, base_bytes, size))
        return TRACE_ERROR_DAMAGED_BASES;
    // Comments and private data are optional: a damaged one is left out.
    if (!in_file(h.comments_offset, h.comments_size, size)) {
        h.comments_size = 0;
        add_dropped(TRACE_DROPPED_COMMENTS);
    }
    if (!in_file(h.private_offset, h.private_size, size)) {
        h.private_size = 0;
        add_dropped(TRACE_DROPPED_PRIVATE);
    }
    // Only data beyond 2 GiB can back counts that the records cannot hold.
    if (!fits_int32(sample_bytes * 2 + 1) || !fits_int32(base_bytes + kBaseBytes) ||
        !fits_int32(uint64_t{h.comments_size} + 1) || !fits_int32(h.private_size))
        return TRACE_ERROR_TOO_LARGE;
    return 0;
}

// Reads a required section into out: 0, the section's reason when the data ends
// first (a file that shrank while being read), or TRACE_ERROR_READ.
int32_t fetch(const Source &source, uint64_t offset, uint64_t length, void *out, int32_t damaged) {
    if (length == 0)
        return 0;
    const int32_t status = source.read(offset, static_cast<size_t>(length), out);
    return status == Source::kShort ? damaged : status;
}

// Points *out at a required section, read into scratch when it is in a file: 0,
// the section's reason when the data ends first, TRACE_ERROR_READ or
// TRACE_ERROR_NO_MEMORY.
int32_t view(const Source &source, uint64_t offset, uint64_t length, Block *scratch,
             const unsigned char **out, int32_t damaged) {
    const int32_t status = source.view(offset, static_cast<size_t>(length), scratch, out);
    return status == Source::kShort ? damaged : status;
}

// Reads an optional section (comments or private data) into block, which has
// room for it. A section that cannot be read whole is left out: its size set to
// 0, its block released and set to NULL, and the loss noted as dropped.
// Returns 0 or TRACE_ERROR_READ.
template <typename T>
int32_t fetch_optional(const Source &source, uint64_t offset, uint32_t *size, T **block,
                       uint32_t dropped) {
    if (*size == 0)
        return 0;
    const int32_t status = source.read(offset, *size, *block);
    if (status == Source::kShort) {
        xfree(*block);
        *block = nullptr;
        *size = 0;
        add_dropped(dropped);
        return 0;
    }
    return status;
}

// A new trace for header's counts, with every array allocated but not filled:
// comments_size + 1 bytes for the comments, private_size for the private data.
// NULL when an allocation fails.
TraceRecord *new_trace(const ScfHeader &h) {
    auto *t = static_cast<TraceRecord *>(xcalloc(1, static_cast<int32_t>(sizeof(TraceRecord))));
    if (t == nullptr)
        return nullptr;
    t->format = TRACE_FORMAT_SCF;
    t->num_points = static_cast<int32_t>(h.samples);
    t->num_bases = static_cast<int32_t>(h.bases);
    t->left_clip = static_cast<int32_t>(h.bases_left_clip);
    t->right_clip = static_cast<int32_t>(h.bases_right_clip);
    t->private_size = static_cast<int32_t>(h.private_size);
    const size_t points = h.samples;
    const size_t bases = h.bases;
    const bool made =
        make_array(&t->trace_A, points) && make_array(&t->trace_C, points) &&
        make_array(&t->trace_G, points) && make_array(&t->trace_T, points) &&
        make_array(&t->bases, bases) && make_array(&t->base_peaks, bases) &&
        make_array(&t->base_quality, bases) && make_array(&t->prob_A, bases) &&
        make_array(&t->prob_C, bases) && make_array(&t->prob_G, bases) &&
        make_array(&t->prob_T, bases) &&
        make_array(&t->comments, h.comments_size > 0 ? h.comments_size + 1 : 0) &&
        make_array(reinterpret_cast<unsigned char **>(&t->private_data), h.private_size);
    if (!made) {
        free_trace(t);
        return nullptr;
    }
    return t;
}

// Ends the comments, comments_size bytes as the file holds them, at their first
// NUL, as the trace record keeps them.
void end_comments(TraceRecord *t, uint32_t comments_size) {
    if (t->comments != nullptr)
        t->comments[strnlen(t->comments, comments_size)] = '\0';
}

// Each call's quality: the probability of the base it names, and for any other
// call (IUPAC codes, N, gaps) the largest of the four.
void set_qualities(TraceRecord *t) {
    // The arrays in locals: a store through base_quality could otherwise alias
    // the record itself and reload every pointer each call.
    const uint8_t *const probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    const char *const bases = t->bases;
    uint8_t *const qualities = t->base_quality;
    const int32_t n = t->num_bases;
    for (int32_t i = 0; i < n; ++i) {
        const int called = base_index(bases[i]);
        uint8_t quality = 0;
        if (called < 4) {
            quality = probabilities[called][i];
        } else {
            for (const uint8_t *probability : probabilities)
                quality = probability[i] > quality ? probability[i] : quality;
        }
        qualities[i] = quality;
    }
}

// A version 1 or 2 sample section's interleaved points into a trace's channels.
void spread_points(const unsigned char *section, uint32_t sample_size, TraceRecord *t) {
    uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
    const auto points = static_cast<size_t>(t->num_points);
    for (size_t c = 0; c < 4; ++c) {
        if (sample_size == 1)
            for (size_t i = 0; i < points; ++i)
                channels[c][i] = section[4 * i + c];
        else
            for (size_t i = 0; i < points; ++i)
                channels[c][i] = get_be16(section + 8 * i + 2 * c);
    }
}

// A base section into a trace's calls, peaks and probabilities.
void spread_bases(const unsigned char *section, int layout, TraceRecord *t) {
    const auto count = static_cast<size_t>(t->num_bases);
    uint8_t *const probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    if (layout == 3) {
        load_be(t->base_peaks, section, count);
        for (size_t c = 0; c < 4; ++c)
            std::memcpy(probabilities[c], section + (4 + c) * count, count);
        std::memcpy(t->bases, section + 8 * count, count);
        return;
    }
    for (size_t i = 0; i < count; ++i, section += kBaseBytes) {
        t->base_peaks[i] = get_be32(section);
        for (size_t c = 0; c < 4; ++c)
            probabilities[c][i] = section[4 + c];
        t->bases[i] = static_cast<char>(section[8]);
    }
}

// Decodes a version 3 channel block read straight into a trace's channel:
// 2-byte values are swapped and filtered in place; 1-byte values, read into the
// front half of the channel's block, are filtered there and widened from the
// top down, where each value is read before any write reaches it.
void decode_channel(uint32_t samples, uint32_t sample_size, uint16_t *channel) {
    if (sample_size == 2) {
        swap_in_place(channel, samples);
        delta(channel, samples, 0);
        return;
    }
    auto *bytes = reinterpret_cast<uint8_t *>(channel);
    delta(bytes, samples, 0);
    for (size_t i = samples; i-- > 0;)
        channel[i] = bytes[i];
}

// The base section, into scratch unless it is in memory, and the comment and
// private sections into their blocks, which fetch_optional may release (sizes
// set to 0) when they cannot be read whole. From a file, the comments and then
// the private data come with the bases' read when they follow them directly,
// as they do in the plain order; a file that shrinks under that read fails as
// damaged bases.
int32_t read_tail(const Source &source, const ScfHeader &h, Block *scratch,
                  const unsigned char **bases, uint32_t *comments_size, char **comments,
                  uint32_t *private_size, void **private_data) {
    const uint64_t base_bytes = uint64_t{h.bases} * kBaseBytes;
    bool comments_read = false;
    bool private_read = false;
    if (source.bytes() != nullptr) {
        if (const int32_t status =
                view(source, h.bases_offset, base_bytes, scratch, bases, TRACE_ERROR_DAMAGED_BASES))
            return status;
    } else if (base_bytes > 0) {
        if (!scratch->allocate(static_cast<size_t>(base_bytes)))
            return TRACE_ERROR_NO_MEMORY;
        Source::Piece pieces[3] = {{scratch->data(), static_cast<size_t>(base_bytes)}};
        size_t count = 1;
        uint64_t end = h.bases_offset + base_bytes;
        if (*comments_size > 0 && h.comments_offset == end) {
            pieces[count++] = {*comments, *comments_size};
            end += *comments_size;
            comments_read = true;
            if (*private_size > 0 && h.private_offset == end) {
                pieces[count++] = {*private_data, *private_size};
                private_read = true;
            }
        }
        if (const int32_t status = source.read_pieces(h.bases_offset, pieces, count))
            return status == Source::kShort ? TRACE_ERROR_DAMAGED_BASES : status;
        *bases = scratch->data();
    }
    if (!comments_read)
        if (const int32_t status = fetch_optional(source, h.comments_offset, comments_size,
                                                  comments, TRACE_DROPPED_COMMENTS))
            return status;
    if (!private_read)
        if (const int32_t status = fetch_optional(source, h.private_offset, private_size,
                                                  private_data, TRACE_DROPPED_PRIVATE))
            return status;
    return 0;
}

// The sections of a checked file into a new trace's arrays.
int32_t read_trace_sections(const Source &source, const ScfHeader &h, int layout, TraceRecord *t) {
    const uint64_t sample_bytes = uint64_t{h.samples} * 4 * h.sample_size;
    if (layout == 3) {
        // The four channel blocks follow one another: one read takes them all.
        uint16_t *const channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
        Source::Piece pieces[4];
        for (size_t c = 0; c < 4; ++c)
            pieces[c] = {channels[c], static_cast<size_t>(sample_bytes / 4)};
        if (h.samples > 0) {
            const int32_t status = source.read_pieces(h.samples_offset, pieces, 4);
            if (status != 0)
                return status == Source::kShort ? TRACE_ERROR_DAMAGED_SAMPLES : status;
        }
        for (size_t c = 0; c < 4 && h.samples > 0; ++c)
            decode_channel(h.samples, h.sample_size, channels[c]);
    } else if (h.samples > 0) {
        Block scratch;
        const unsigned char *points;
        if (const int32_t status = view(source, h.samples_offset, sample_bytes, &scratch, &points,
                                        TRACE_ERROR_DAMAGED_SAMPLES))
            return status;
        spread_points(points, h.sample_size, t);
    }
    Block scratch;
    const unsigned char *bases = nullptr;
    uint32_t comments_size = h.comments_size;
    uint32_t private_size = h.private_size;
    if (const int32_t status = read_tail(source, h, &scratch, &bases, &comments_size, &t->comments,
                                         &private_size, &t->private_data))
        return status;
    if (h.bases > 0)
        spread_bases(bases, layout, t);
    end_comments(t, comments_size);
    t->private_size = static_cast<int32_t>(private_size);
    return 0;
}

// The sections of a checked file into a new record's blocks.
int32_t read_record_sections(const Source &source, int layout, ScfRecord *record) {
    ScfHeader &h = record->header;
    const size_t values = size_t{h.samples} * 4;
    const uint64_t sample_bytes = values * h.sample_size;
    if (layout == 3 && h.samples > 0) {
        const int32_t status = h.sample_size == 1
                                   ? decode_points(source, h.samples_offset, h.samples,
                                                   static_cast<uint8_t *>(record->samples))
                                   : decode_points(source, h.samples_offset, h.samples,
                                                   static_cast<uint16_t *>(record->samples));
        if (status != 0)
            return status == Source::kShort ? TRACE_ERROR_DAMAGED_SAMPLES : status;
    } else if (h.samples > 0) {
        if (const int32_t status = fetch(source, h.samples_offset, sample_bytes, record->samples,
                                         TRACE_ERROR_DAMAGED_SAMPLES))
            return status;
        if (h.sample_size == 2)
            swap_in_place(static_cast<uint16_t *>(record->samples), values);
    }
    Block scratch;
    const unsigned char *bases = nullptr;
    if (const int32_t status = read_tail(source, h, &scratch, &bases, &h.comments_size,
                                         &record->comments, &h.private_size, &record->private_data))
        return status;
    if (h.bases > 0)
        decode_bases(bases, h.bases, layout, static_cast<ScfBase *>(record->bases));
    if (record->comments != nullptr)
        record->comments[h.comments_size] = '\0';
    return 0;
}

} // namespace

TraceRecord *parse_scf_trace(const Source &source) {
    ScfHeader h;
    int layout = 0;
    if (const int32_t status = check_file(source, &h, &layout))
        return fail(status);
    TraceRecord *t = new_trace(h);
    if (t == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    if (const int32_t status = read_trace_sections(source, h, layout, t)) {
        free_trace(t);
        return fail(status);
    }
    set_qualities(t);
    return t;
}

ScfRecord *parse_scf(const Source &source) {
    ScfHeader h;
    int layout = 0;
    if (const int32_t status = check_file(source, &h, &layout))
        return fail(status);
    ScfRecord *record =
        scf_allocate(static_cast<int32_t>(h.samples), static_cast<int32_t>(h.sample_size),
                     static_cast<int32_t>(h.bases), static_cast<int32_t>(h.comments_size),
                     static_cast<int32_t>(h.private_size));
    if (record == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    record->header = h;
    if (const int32_t status = read_record_sections(source, layout, record)) {
        scf_deallocate(record);
        return fail(status);
    }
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
        encode_channels(samples, h.samples, static_cast<const uint8_t *>(record->samples));
    else if (layout == 3)
        encode_channels(samples, h.samples, static_cast<const uint16_t *>(record->samples));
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
    Input input;
    if (const int32_t status = input.open_path(path))
        return fail(status);
    return parse_scf(input.source());
}

ScfRecord *fread_scf(FILE *stream) {
    clear_dropped();
    Input input;
    if (const int32_t status = input.open_stream(stream))
        return fail(status);
    return parse_scf(input.source());
}

ScfRecord *read_scf_memory(const void *data, size_t size) {
    clear_dropped();
    Input input;
    if (const int32_t status = input.open_memory(static_cast<const unsigned char *>(data), size))
        return fail(status);
    return parse_scf(input.source());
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
    ScfHeader h = record->header;
    if (h.samples > INT32_MAX || h.bases > INT32_MAX || h.comments_size >= INT32_MAX ||
        h.private_size > INT32_MAX)
        return fail(TRACE_ERROR_INVALID);
    // Sections the record has no block for are empty.
    if (record->comments == nullptr)
        h.comments_size = 0;
    if (record->private_data == nullptr)
        h.private_size = 0;
    TraceRecord *t = new_trace(h);
    if (t == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    if (h.sample_size == 1)
        widen_channels(static_cast<const ScfSamples1 *>(record->samples), h.samples, t);
    else
        widen_channels(static_cast<const ScfSamples2 *>(record->samples), h.samples, t);
    const auto *entries = static_cast<const ScfBase *>(record->bases);
    uint8_t *const probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
    for (size_t i = 0; i < h.bases; ++i) {
        t->bases[i] = entries[i].base;
        t->base_peaks[i] = entries[i].peak_index;
        for (size_t c = 0; c < 4; ++c)
            probabilities[c][i] = probability(entries[i], c);
    }
    set_qualities(t);
    if (h.comments_size > 0)
        std::memcpy(t->comments, record->comments, h.comments_size);
    end_comments(t, h.comments_size);
    if (h.private_size > 0)
        std::memcpy(t->private_data, record->private_data, h.private_size);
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
            const auto called = static_cast<size_t>(base_index(b.base));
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

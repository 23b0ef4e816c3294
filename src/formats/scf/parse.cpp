// SCF files parsed from a source (bytes in memory, or a file read section by
// section where it lies) into the SCF record or straight into a trace record.
#include "formats/scf/scf_format.h"

#include "core/big_endian.h"
#include "core/detect.h"
#include "core/errors.h"
#include "core/record.h"
#include "formats/scf/layout.h"
#include "support/delta_plain.h"

#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace seqtrace_internal {

namespace {

// Whether a section of length bytes at offset lies in the file, after the header.
// An empty section is always in place, wherever it claims to be.
bool in_file(uint64_t offset, uint64_t length, uint64_t size) {
    return length == 0 || (offset >= kHeaderBytes && within(offset, length, size));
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

// Checks a whole SCF file: reads its header as the readers keep it (version 1's
// missing fields set to what that version means) and which layout it has, and
// checks every section against the data's size. A damaged comment or private
// section is left out, with its size set to 0. Returns 0 or a reason.
int32_t check_file(const Source &source, ScfHeader *header, int *layout) {
    unsigned char start[kFormatBytes];
    const auto have = static_cast<size_t>(std::min<uint64_t>(source.size(), sizeof start));
    if (const int32_t status = source.read(0, have, start))
        return status == Source::kShort ? TRACE_ERROR_DAMAGED_HEADER : status;
    const int32_t format = format_of(start, have);
    if (format != TRACE_FORMAT_SCF)
        return format == TRACE_FORMAT_UNKNOWN ? TRACE_ERROR_NOT_TRACE : TRACE_ERROR_WRONG_FORMAT;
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

TraceRecord *read_scf_trace(const Source &source, const TraceReadOptions &, TraceInfo *info) {
    ScfHeader h{};
    int layout = 0;
    const int32_t checked = check_file(source, &h, &layout);
    if (h.magic_number == SCF_MAGIC) { // the header was read, whatever else is wrong
        std::memcpy(info->version, h.version, sizeof h.version);
        if (!defined_version(h.version))
            info->notes |= TRACE_NOTE_VERSION;
    }
    if (checked != 0)
        return fail(checked);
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

} // namespace seqtrace_internal

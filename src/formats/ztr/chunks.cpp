// The walk over a ZTR file: the header, then chunks to the end of the file,
// each peeled of its filters and kept for the trace, or skipped and counted.
#include "formats/ztr/reading.h"
#include "formats/ztr/ztr_format.h"

#include "core/big_endian.h"
#include "core/errors.h"

#include <seqtrace/trace.h>

#include <cstdio>
#include <cstring>

namespace seqtrace_internal {

namespace {

constexpr size_t kHeaderBytes = 10;

// zlib's CRC-32 (reflected polynomial 0xEDB88320), computed here so that a
// build without compression checks CR32 chunks too.
struct CrcTable {
    uint32_t entries[256];
    constexpr CrcTable() : entries() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};
constexpr CrcTable kCrc;

uint32_t crc32_of(const unsigned char *data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = kCrc.entries[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The bytes from p up to end, which is not before it.
size_t bytes_to(const char *p, const char *end) {
    return static_cast<size_t>(end - p);
}

enum Kind { kSmp4, kSamp, kBase, kBpos, kCnf4, kCnf1, kText, kComm, kClip, kCr32, kOther };

Kind kind_of(const unsigned char *type) {
    static const char *const kTypes[] = {"SMP4", "SAMP", "BASE", "BPOS", "CNF4",
                                         "CNF1", "TEXT", "COMM", "CLIP", "CR32"};
    for (int k = 0; k < kOther; ++k)
        if (std::memcmp(type, kTypes[k], 4) == 0)
            return static_cast<Kind>(k);
    return kOther;
}

// What damage to a chunk of kind leaves out of the trace; a chunk the samples
// need, or a checksum, is refused instead.
uint32_t dropped_by(Kind kind) {
    switch (kind) {
    case kBase:
    case kBpos:
        return TRACE_DROPPED_CALLS;
    case kCnf4:
    case kCnf1:
        return TRACE_DROPPED_QUALITIES;
    case kText:
    case kComm:
        return TRACE_DROPPED_COMMENTS;
    case kClip:
        return TRACE_DROPPED_CLIP;
    default:
        return 0;
    }
}

// The channel a SAMP chunk holds, 0 to 3, from its TYPE pair or, as 1.2
// writes it, its first byte; -1 for none.
int samp_channel(const ZtrMeta &meta) {
    const char *type = ztr_meta_value(meta, "TYPE");
    const char name = type != nullptr ? type[0]
                      : meta.size > 0 ? static_cast<char>(meta.data[0])
                                      : 0;
    const char *const names = "ACGT";
    for (int c = 0; c < 4; ++c)
        if (name == names[c] || name == names[c] + ('a' - 'A'))
            return c;
    return -1;
}

// Appends length bytes at text to a comment line, a line break or a NUL among
// them as a space: the record's comments are one string whose lines end at
// line breaks.
void append_within_line(Text &comments, const char *text, size_t length) {
    for (size_t start = 0, i = 0; i <= length; ++i) {
        if (i < length && text[i] != '\n' && text[i] != '\0')
            continue;
        comments.append(text + start, i - start);
        if (i < length)
            comments.append(" ", 1);
        start = i + 1;
    }
}

// Appends each text chunk's pairs key NUL value NUL, up to an empty key or the
// end, as lines KEY=VALUE.
void add_text(const ZtrContent &content, ZtrGathered &g) {
    const auto *p = reinterpret_cast<const char *>(content.data) + 1;
    const char *const end = reinterpret_cast<const char *>(content.data) + content.size;
    while (p < end && *p != '\0') {
        const auto *key_end = static_cast<const char *>(std::memchr(p, '\0', bytes_to(p, end)));
        const auto *value_end =
            key_end != nullptr ? static_cast<const char *>(
                                     std::memchr(key_end + 1, '\0', bytes_to(key_end + 1, end)))
                               : nullptr;
        if (value_end == nullptr) {
            g.dropped |= TRACE_DROPPED_COMMENTS;
            return;
        }
        append_within_line(g.comments, p, bytes_to(p, key_end));
        g.comments.append("=", 1);
        append_within_line(g.comments, key_end + 1, bytes_to(key_end + 1, value_end));
        g.comments.append("\n", 1);
        p = value_end + 1;
    }
}

// Appends free text as lines COMM=LINE.
void add_free_text(const ZtrContent &content, ZtrGathered &g) {
    const auto *p = reinterpret_cast<const char *>(content.data) + 1;
    const char *const end = reinterpret_cast<const char *>(content.data) + content.size;
    while (p < end) {
        const auto *line_end = static_cast<const char *>(std::memchr(p, '\n', bytes_to(p, end)));
        const char *stop = line_end != nullptr ? line_end : end;
        g.comments.append("COMM=", 5);
        append_within_line(g.comments, p, bytes_to(p, stop));
        g.comments.append("\n", 1);
        p = stop + 1;
    }
}

// Where a chunk of kind keeps its content, or NULL when it keeps none or
// already has one (a second copy is skipped).
ZtrPart *part_for(Kind kind, const ZtrMeta &meta, ZtrGathered &g) {
    const bool have_samples =
        g.smp4.seen || g.samp[0].seen || g.samp[1].seen || g.samp[2].seen || g.samp[3].seen;
    switch (kind) {
    case kSmp4:
        return have_samples ? nullptr : &g.smp4;
    case kSamp: {
        const int channel = samp_channel(meta);
        return channel < 0 || g.smp4.seen || g.samp[channel].seen ? nullptr : &g.samp[channel];
    }
    case kBase:
        return g.bases.seen ? nullptr : &g.bases;
    case kBpos:
        return g.peaks.seen ? nullptr : &g.peaks;
    case kCnf4:
    case kCnf1:
        g.four_confidences = g.confidence.seen ? g.four_confidences : kind == kCnf4;
        return g.confidence.seen ? nullptr : &g.confidence;
    case kClip:
        return g.clip.seen ? nullptr : &g.clip;
    default:
        return nullptr;
    }
}

// The walk's position and what it has checked.
struct Walk {
    const unsigned char *file;
    size_t size;
    size_t crc_from = 0;
};

// Takes the chunk of kind whose data is size bytes at data: kept, checked or
// skipped. Returns 0 or the reason the whole read fails.
int32_t take_chunk(Walk &w, size_t at, Kind kind, const ZtrMeta &meta, const unsigned char *data,
                   size_t size, ZtrGathered &g) {
    ZtrPart *part = part_for(kind, meta, g);
    if (part == nullptr && kind != kText && kind != kComm && kind != kCr32) {
        ++g.summary.skipped;
        g.notes |= TRACE_NOTE_SKIPPED;
        return 0;
    }
    ZtrPart scratch;
    ZtrPart &p = part != nullptr ? *part : scratch;
    p.seen = true;
    p.meta = meta;
    const int32_t status = ztr_unfilter(data, size, &g.budget, &p.content);
    if (kind == kCr32) {
        const bool good =
            status == 0 && p.content.size == 5 &&
            get_be32(p.content.data + 1) == crc32_of(w.file + w.crc_from, at - w.crc_from);
        w.crc_from = static_cast<size_t>(data - w.file) + size;
        return good ? 0 : TRACE_ERROR_DAMAGED_CHECKSUM;
    }
    if (status == TRACE_ERROR_DAMAGED_DATA) {
        if (kind == kSmp4 || kind == kSamp)
            return TRACE_ERROR_DAMAGED_SAMPLES;
        p.damaged = true;
        g.dropped |= dropped_by(kind);
        return 0;
    }
    if (status != 0)
        return status;
    if (kind == kText)
        add_text(p.content, g);
    else if (kind == kComm)
        add_free_text(p.content, g);
    return 0;
}

// A chunk that runs past the file's end, whose type is at type when the file
// still holds it. Returns 0 or the reason the whole read fails.
int32_t cut_chunk(const unsigned char *type, ZtrGathered &g) {
    const Kind kind = type != nullptr ? kind_of(type) : kOther;
    const bool have_samples =
        g.smp4.seen || g.samp[0].seen || g.samp[1].seen || g.samp[2].seen || g.samp[3].seen;
    if (kind == kSmp4 || kind == kSamp || !have_samples)
        return TRACE_ERROR_DAMAGED_SAMPLES;
    if (kind == kCr32)
        return TRACE_ERROR_DAMAGED_CHECKSUM;
    const uint32_t lost = dropped_by(kind);
    if (lost == 0) {
        ++g.summary.skipped;
        g.notes |= TRACE_NOTE_SKIPPED;
    }
    g.dropped |= lost;
    return 0;
}

// Walks every chunk after the header. Returns 0 or the reason the read fails.
int32_t walk_chunks(Walk &w, ZtrGathered &g) {
    for (size_t at = kHeaderBytes; at < w.size;) {
        ++g.summary.chunks;
        const unsigned char *type = w.file + at;
        if (w.size - at < 8)
            return cut_chunk(w.size - at >= 4 ? type : nullptr, g);
        const uint64_t meta_size = get_be32(type + 4);
        const uint64_t data_at = at + 8 + meta_size + 4;
        if (!within(at + 8, meta_size + 4, w.size))
            return cut_chunk(type, g);
        const uint64_t data_size = get_be32(w.file + data_at - 4);
        if (!within(data_at, data_size, w.size))
            return cut_chunk(type, g);
        const ZtrMeta meta{type + 8, static_cast<size_t>(meta_size), g.summary.minor >= 3};
        if (const int32_t status = take_chunk(w, at, kind_of(type), meta, w.file + data_at,
                                              static_cast<size_t>(data_size), g))
            return status;
        at = static_cast<size_t>(data_at + data_size);
    }
    return 0;
}

} // namespace

const char *ztr_meta_value(const ZtrMeta &meta, const char *key) {
    if (!meta.pairs)
        return nullptr;
    const auto *p = reinterpret_cast<const char *>(meta.data);
    const char *const end = p + meta.size;
    while (p < end) {
        const auto *key_end = static_cast<const char *>(std::memchr(p, '\0', bytes_to(p, end)));
        if (key_end == nullptr)
            return nullptr;
        const char *value = key_end + 1;
        const auto *value_end =
            static_cast<const char *>(std::memchr(value, '\0', bytes_to(value, end)));
        if (value_end == nullptr)
            return nullptr;
        if (std::strcmp(p, key) == 0)
            return value;
        p = value_end + 1;
    }
    return nullptr;
}

TraceRecord *read_ztr_gathered(const Source &source, TraceInfo *info, ZtrSummary *summary) {
    const uint64_t size = source.size();
    if (size < kHeaderBytes)
        return fail(TRACE_ERROR_DAMAGED_HEADER);
    if (size > INT32_MAX)
        return fail(TRACE_ERROR_TOO_LARGE);
    Block scratch;
    const unsigned char *file = nullptr;
    if (const int32_t status = source.view(0, static_cast<size_t>(size), &scratch, &file))
        return fail(status == Source::kShort ? TRACE_ERROR_DAMAGED_SAMPLES : status);
    ZtrGathered g;
    g.summary.major = file[8];
    g.summary.minor = file[9];
    std::snprintf(info->version, sizeof info->version, "%d.%d", file[8], file[9]);
    if (summary != nullptr)
        *summary = g.summary;
    if (file[8] != 1)
        return fail(TRACE_ERROR_VERSION);
    if (file[9] < 1 || file[9] > 3)
        g.notes |= TRACE_NOTE_VERSION;
    Walk w{file, static_cast<size_t>(size)};
    // A header alone is a file cut short before its samples.
    const int32_t status = size == kHeaderBytes ? TRACE_ERROR_DAMAGED_SAMPLES : walk_chunks(w, g);
    if (summary != nullptr)
        *summary = g.summary;
    info->notes |= g.notes;
    if (status != 0)
        return fail(status);
    return ztr_make_trace(g);
}

} // namespace seqtrace_internal

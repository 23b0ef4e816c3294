// The SCF layout shared by the parser, the encoder and the conversions: the
// version field, the header's bytes, and the trace record's arrays.
#include "formats/scf/layout.h"

#include "core/big_endian.h"
#include "core/record.h"

#include <cstring>

namespace seqtrace_internal {

int layout_of(const char version[4]) {
    size_t i = 0;
    while (i < 4 && version[i] == ' ')
        ++i;
    unsigned whole = 0;
    const size_t first_digit = i;
    for (; i < 4 && version[i] >= '0' && version[i] <= '9'; ++i)
        whole = whole * 10 + static_cast<unsigned>(version[i] - '0');
    // Nothing but spaces, or no digit after them, yields 0; "    " and ".100" both give 0.
    if (i == first_digit)
        return 0;
    // Only the whole part counts, so "2.10" gives 2, "0.9" gives 1, and "10.0" or " 3.0" gives 3.
    return whole < 2 ? 1 : whole < 3 ? 2 : 3;
}

bool defined_version(const char version[4]) {
    size_t i = 0;
    while (i < 4 && version[i] == ' ')
        ++i;
    // An all-space field, or one whose first character is not 1, 2 or 3, fails; "4.00" is not
    // defined.
    if (i == 4 || version[i] < '1' || version[i] > '3')
        return false;
    const char whole = version[i++];
    bool fraction_zero = true; // every digit after the point is 0
    bool three_one = false;    // 3.1, 3.10, 3.100
    if (i < 4 && version[i] == '.') {
        // first marks the first digit after the point. For "3.10" the '1' there sets three_one,
        // and the '0' after it keeps fraction_zero true. For "3.11" the second '1' is not at
        // first, so fraction_zero turns false. For "2.10", three_one never sets, so the '1' fails
        // it.
        for (size_t first = ++i; i < 4 && version[i] >= '0' && version[i] <= '9'; ++i) {
            three_one = three_one || (whole == '3' && i == first && version[i] == '1');
            fraction_zero = fraction_zero && (version[i] == '0' || (three_one && i == first));
        }
    }
    // Whatever is left after the number must be NULs or spaces, so "2" followed by three NULs
    // passes and "3.0x" fails.
    for (; i < 4; ++i)
        if (version[i] != '\0' && version[i] != ' ')
            return false;
    return fraction_zero;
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
    // The version is text, so it is copied raw at byte 36, after the nine 32-bit fields, without a
    // byte swap.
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
    // This is the same order as header_from, so a header written here reads back field for field.
    std::memcpy(p, h.version, 4);
    p += 4;
    const uint32_t after_version[] = {h.sample_size, h.code_set, h.private_size, h.private_offset};
    for (const uint32_t field : after_version) {
        put_be32(p, field);
        p += 4;
    }
    store_be(p, h.spare, kSpareFields);
}

TraceRecord *new_trace(const ScfHeader &h) {
    // The record is zeroed, so fields not set below start as 0 or NULL.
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
    // The && chain stops at the first failed allocation, and the arrays after it stay NULL. The
    // comments get one extra byte for end_comments' terminator. comments_size 0 leaves them NULL.
    // private_data is sized in bytes.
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
    // strnlen never looks past comments_size, so with no NUL the terminator lands in the extra
    // byte: size 5 holding "abcde" writes comments[5].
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
        // An index below 4 selects that channel's own probability; any other call takes the
        // maximum. For example, an 'N' with probabilities 10, 40, 5 and 0 gets 40.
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

} // namespace seqtrace_internal

// SCF files encoded whole into memory, in the plain order: header, samples,
// bases, comments, private data, no gaps.
#include "formats/scf/scf_format.h"

#include "core/big_endian.h"
#include "core/block.h"
#include "formats/scf/layout.h"

#include <seqtrace/scf_file.h>
#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstring>

namespace seqtrace_internal {

namespace {

// Points come four to a sample; layout 3 keeps each channel as one run, so with 3 samples the
// second G value lands at 2 * 3 + 1 = 7. Each run then goes through delta on its own before every
// value is turned big-endian.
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

// Layouts below 3 write one kBaseBytes entry per base: the big-endian peak, then the bytes that
// follow prob_A in ScfBase, copied in field order.
void encode_bases(unsigned char *section, uint32_t count, int layout, const ScfBase *bases) {
    if (layout < 3) {
        for (size_t i = 0; i < count; ++i, section += kBaseBytes) {
            put_be32(section, bases[i].peak_index);
            std::memcpy(section + 4, &bases[i].prob_A, kBaseBytes - 4);
        }
        return;
    }
    // Layout 3 writes all peaks first, then one column of count bytes each for A, C, G, T, the
    // base and the three spares; with 2 bases the second base's prob_C is column[3].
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

} // namespace

int32_t encode_scf(const ScfRecord *record, Block *out) {
    if (record == nullptr)
        return TRACE_ERROR_INVALID;
    ScfHeader h = record->header;
    // Versions whose layout_of gives 1 or 2 are written as 2.00; every other version is written as
    // 3.00.
    const int layout = layout_of(h.version) == 1 || layout_of(h.version) == 2 ? 2 : 3;
    // Any size but 1 is written as 2 bytes, as scf_to_trace reads it.
    h.sample_size = h.sample_size == 1 ? 1 : 2;
    // A section with a size but no block is refused; a null block with size 0 is fine.
    if ((h.samples > 0 && record->samples == nullptr) ||
        (h.bases > 0 && record->bases == nullptr) ||
        (h.comments_size > 0 && record->comments == nullptr) ||
        (h.private_size > 0 && record->private_data == nullptr))
        return TRACE_ERROR_INVALID;

    const uint64_t sample_bytes = uint64_t{h.samples} * 4 * h.sample_size;
    const uint64_t base_bytes = uint64_t{h.bases} * kBaseBytes;
    // Added in 64 bits so that four 32-bit sizes cannot wrap before fits_int32 tests the sum.
    const uint64_t total =
        kHeaderBytes + sample_bytes + base_bytes + h.comments_size + uint64_t{h.private_size};
    if (!fits_int32(total))
        return TRACE_ERROR_TOO_LARGE;
    // Offsets are rebuilt in the plain order, whatever the record's header said.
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
    // Layout 2 keeps the points interleaved: one-byte samples are copied as they are, two-byte
    // ones stored big-endian.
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

int32_t encode_scf_trace(const TraceRecord *trace, Block *out) {
    // 0 lets trace_to_scf choose the sample size from the largest value.
    ScfRecord *record = trace_to_scf(trace, 0); // which checks the trace
    // Passes on the reason trace_to_scf recorded.
    if (record == nullptr)
        return trace_error();
    const int32_t status = encode_scf(record, out);
    // The record is released whether encoding succeeds or fails.
    scf_deallocate(record);
    return status;
}

} // namespace seqtrace_internal

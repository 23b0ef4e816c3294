// What the SCF tests share: records read from memory and written to a stream,
// and checks of a record against the fixture that made its file.
#ifndef SEQTRACE_TESTS_SCF_TEST_H
#define SEQTRACE_TESTS_SCF_TEST_H

#include <seqtrace/scf_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "every_failure.h"
#include "files.h"
#include "scf_fixture.h"

namespace seqtrace_test {

using ScfFileTest = test_alloc::CheckedTest;

using Record = seqtrace::scf_record;

using Trace = seqtrace::trace;

inline Record from_memory(const std::string &bytes) {
    // Record owns the parsed record. It holds null when parsing fails.
    return Record(read_scf_memory(bytes.data(), bytes.size()));
}

// Picks channel c (0 to 3) by stepping from the address of sample_A, so this relies on the four
// channel fields lying next to each other with the same type. Any sample_size other than 1 is read
// as two-byte samples. For example, point 5 with c 2 reads sample_G of the sixth entry.
inline uint16_t sample(const ScfRecord &r, size_t point, size_t c) {
    if (r.header.sample_size == 1)
        return (&static_cast<const ScfSamples1 *>(r.samples)[point].sample_A)[c];
    return (&static_cast<const ScfSamples2 *>(r.samples)[point].sample_A)[c];
}

// The record holds exactly what the fixture put into the file.
inline void expect_record(const ScfRecord *r, const ScfFixture &f) {
    // An ASSERT in a void function returns at once. Its message shows the library's last error.
    ASSERT_NE(r, nullptr) << trace_error_string(trace_error());
    const ScfHeader &h = r->header;
    ASSERT_EQ(h.samples, f.points());
    ASSERT_EQ(h.bases, f.calls.size());
    // A layout 1 file is expected to read back with one-byte samples, whatever sample size the
    // fixture asks for.
    EXPECT_EQ(h.sample_size, f.layout == 1 ? 1u : f.sample_size);
    // The header keeps four version characters, so only the first four of the fixture's version
    // are compared.
    EXPECT_EQ(std::string(h.version, 4), f.version.substr(0, 4));
    EXPECT_EQ(h.bases_left_clip, f.left_clip);
    EXPECT_EQ(h.bases_right_clip, f.right_clip);
    for (size_t i = 0; i < f.points(); ++i)
        for (size_t c = 0; c < 4; ++c)
            ASSERT_EQ(sample(*r, i, c), f.channels[c][i]) << "point " << i << " channel " << c;
    const auto *bases = static_cast<const ScfBase *>(r->bases);
    for (size_t i = 0; i < f.calls.size(); ++i) {
        SCOPED_TRACE("base " + std::to_string(i));
        EXPECT_EQ(bases[i].base, f.calls[i]);
        EXPECT_EQ(bases[i].peak_index, f.peaks[i]);
        EXPECT_EQ(bases[i].prob_A, f.probabilities[i][0]);
        EXPECT_EQ(bases[i].prob_C, f.probabilities[i][1]);
        EXPECT_EQ(bases[i].prob_G, f.probabilities[i][2]);
        EXPECT_EQ(bases[i].prob_T, f.probabilities[i][3]);
        EXPECT_EQ(0, std::memcmp(bases[i].spare, f.spares[i].data(), 3));
    }
    ASSERT_EQ(h.comments_size, f.comments.size());
    if (!f.comments.empty()) {
        EXPECT_EQ(std::string(r->comments, h.comments_size), f.comments);
        // The comments buffer must also hold a NUL one byte past comments_size.
        EXPECT_EQ(r->comments[h.comments_size], '\0');
    }
    // A layout 1 file is expected to carry no private data.
    const std::string private_data = f.layout == 1 ? "" : f.private_data;
    ASSERT_EQ(h.private_size, private_data.size());
    if (!private_data.empty()) {
        EXPECT_EQ(std::string(static_cast<const char *>(r->private_data), h.private_size),
                  private_data);
    }
}

// Reads bytes by path, from a stream and from memory, and checks each record.
inline void expect_read_everywhere(const std::string &bytes, const ScfFixture &f) {
    TempDir dir;
    const std::string path = dir.write("trace.scf", bytes);
    // The same bytes go through the path, stream and memory readers, and all three records must
    // match the fixture.
    Record by_path(read_scf(path.c_str()));
    expect_record(by_path.get(), f);
    auto stream = stream_with(bytes);
    Record by_stream(fread_scf(stream.get()));
    expect_record(by_stream.get(), f);
    expect_record(from_memory(bytes).get(), f);
}

inline std::string written(const ScfRecord *r) {
    auto stream = stream_with("");
    // A nonzero return fails the calling test, but the stream's contents are still returned.
    EXPECT_EQ(fwrite_scf(stream.get(), r), 0) << trace_error_string(trace_error());
    return contents_of(stream.get());
}

inline ScfFixture in_layout(int layout, const std::string &version, uint32_t sample_size,
                            uint32_t points = 300) {
    // Uses 40 base calls at the given sample size, then overrides the layout and version.
    ScfFixture f = scf_fixture(points, 40, sample_size);
    f.layout = layout;
    f.version = version;
    return f;
}

} // namespace seqtrace_test

#endif

// What the ZTR reader's tests share: traces read from memory, and checks of a
// trace against the fixture that made its file.
#ifndef SEQTRACE_TESTS_ZTR_TEST_H
#define SEQTRACE_TESTS_ZTR_TEST_H

#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "every_failure.h"
#include "same_reads.h"
#include "ztr_fixture.h"

namespace seqtrace_test {

using ZtrReadTest = test_alloc::CheckedTest;

using Trace = seqtrace::trace;

inline Trace ztr_of(const std::string &bytes, ZtrSummary *summary = nullptr) {
    return Trace(read_ztr_memory(bytes.data(), bytes.size(), summary));
}

// The read through read_trace_memory_with, and what it learned.
inline Trace ztr_with_info(const std::string &bytes, TraceInfo *info) {
    return Trace(read_trace_memory_with(bytes.data(), bytes.size(), nullptr, info));
}

inline std::string calls_of(const TraceRecord &t) {
    return t.bases == nullptr ? "" : std::string(t.bases, static_cast<size_t>(t.num_bases));
}

inline std::string comments_of(const TraceRecord &t) {
    return t.comments == nullptr ? "" : t.comments;
}

inline std::vector<uint16_t> channel_of(const TraceRecord &t, int c) {
    const uint16_t *p[] = {t.trace_A, t.trace_C, t.trace_G, t.trace_T};
    return values(p[c], t.num_points);
}

inline std::vector<uint8_t> probabilities_of(const TraceRecord &t, int c) {
    const uint8_t *p[] = {t.prob_A, t.prob_C, t.prob_G, t.prob_T};
    return values(p[c], t.num_bases);
}

// The qualities the calls of f have: each call's own confidence, and for a call
// that names no base the largest of its four, as the library gives SCF's.
inline std::vector<uint8_t> qualities_of(const ZtrFixture &f, size_t calls) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < calls; ++i) {
        const bool names_a_base = std::strchr("ACGTacgt", f.calls[i]) != nullptr;
        const auto &c = f.confidences[i];
        out.push_back(names_a_base ? f.own(i) : *std::max_element(c.begin(), c.end()));
    }
    return out;
}

inline std::vector<uint8_t> fixture_probabilities(const ZtrFixture &f, int c, size_t calls) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < calls; ++i)
        out.push_back(f.confidences[i][static_cast<size_t>(c)]);
    return out;
}

// The channels of t are f's.
inline void expect_channels(const TraceRecord &t, const ZtrFixture &f) {
    ASSERT_EQ(t.num_points, static_cast<int32_t>(f.points()));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(channel_of(t, c), f.channels[static_cast<size_t>(c)]) << "ACGT"[c];
}

// t holds the first calls of f, with their peaks, confidences and nothing else.
inline void expect_calls(const TraceRecord &t, const ZtrFixture &f, size_t calls) {
    ASSERT_EQ(t.num_bases, static_cast<int32_t>(calls));
    EXPECT_EQ(calls_of(t), f.calls.substr(0, calls));
    EXPECT_EQ(values(t.base_peaks, t.num_bases),
              std::vector<uint32_t>(f.peaks.begin(), f.peaks.begin() + long(calls)));
    EXPECT_EQ(values(t.base_quality, t.num_bases), qualities_of(f, calls));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(probabilities_of(t, c), fixture_probabilities(f, c, calls)) << "ACGT"[c];
}

// t holds exactly what f put into its file.
inline void expect_trace(const TraceRecord *t, const ZtrFixture &f) {
    ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(t->format, TRACE_FORMAT_ZTR);
    expect_channels(*t, f);
    expect_calls(*t, f, f.calls.size());
    EXPECT_EQ(t->left_clip, static_cast<int32_t>(f.left_clip));
    EXPECT_EQ(t->right_clip, static_cast<int32_t>(f.right_clip));
    EXPECT_EQ(comments_of(*t), f.comments());
    EXPECT_EQ(t->private_data, nullptr);
}

// A small file whose chunks hold no zlib layer: the channels, calls and text of
// a short trace, readable in every build.
inline ZtrFixture small_fixture() {
    return ztr_fixture(300, 24);
}

} // namespace seqtrace_test

#endif

// SCF records and trace records, each made from the other: what they share, the
// qualities and probabilities, and inconsistent input.
#include <seqtrace/scf_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "every_failure.h"
#include "failing_stream.h"
#include "files.h"
#include "scf_fixture.h"
#include "scf_test.h"

using namespace seqtrace_test;

// ---- Conversions --------------------------------------------------------------------

TEST_F(ScfFileTest, ConvertsToATraceKeepingEverythingTheyShare) {
    // Both sample widths are run, so every value the trace holds is checked after being stored in
    // one byte and in two.
    for (const uint32_t sample_size : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(sample_size) + " byte");
        const ScfFixture f = in_layout(3, "3.00", sample_size);
        const Record r = from_memory(f.bytes());
        ASSERT_NE(r, nullptr);
        const Trace t(scf_to_trace(r.get()));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->format, TRACE_FORMAT_SCF);
        // The record was read from memory, so the trace it converts to has no file name.
        EXPECT_EQ(t->file_name, nullptr);
        ASSERT_EQ(t->num_points, int32_t(f.points()));
        const uint16_t *channels[] = {t->trace_A, t->trace_C, t->trace_G, t->trace_T};
        for (size_t c = 0; c < 4; ++c)
            EXPECT_EQ(std::vector<uint16_t>(channels[c], channels[c] + t->num_points),
                      f.channels[c]);
        ASSERT_EQ(t->num_bases, int32_t(f.calls.size()));
        EXPECT_EQ(std::string(t->bases, size_t(t->num_bases)), f.calls);
        const uint8_t *probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
        for (size_t i = 0; i < f.calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i) + " '" + f.calls[i] + "'");
            EXPECT_EQ(t->base_peaks[i], f.peaks[i]);
            for (size_t c = 0; c < 4; ++c)
                EXPECT_EQ(probabilities[c][i], f.probabilities[i][c]);
            // The quality is the called base's probability; for anything but
            // A, C, G and T (either case) the largest of the four.
            const auto &p = f.probabilities[i];
            // For the call 'g' the toupper gives 'G', found at index 2 of "ACGT", so the quality
            // expected is p[2]; 'N' is not found and takes the largest of the four. The check on
            // *at matters because strchr finds the terminating NUL when asked for '\0', so a NUL
            // call also falls to the largest.
            const char *at =
                std::strchr("ACGT", std::toupper(static_cast<unsigned char>(f.calls[i])));
            const uint8_t quality = at != nullptr && *at != '\0'
                                        ? p[size_t(at - "ACGT")]
                                        : std::max({p[0], p[1], p[2], p[3]});
            EXPECT_EQ(t->base_quality[i], quality);
        }
        // The clips, comments and private data come from the fixture unchanged; the trace keeps
        // them as they are.
        EXPECT_EQ(t->left_clip, 2);
        EXPECT_EQ(t->right_clip, 40);
        EXPECT_STREQ(t->comments, "NAME=fixture\nLANE=7\n");
        EXPECT_EQ(std::string(static_cast<const char *>(t->private_data), size_t(t->private_size)),
                  f.private_data);
    }
}

TEST_F(ScfFileTest, ReadsAsATraceWhatTheRecordConvertsTo) {
    // read_trace parses SCF straight into a trace; it must give what reading the
    // record and converting it gives, for every layout.
    struct Case {
        int layout;
        const char *version;
        uint32_t sample_size;
        // These defaults apply unless a case gives its own counts; the last four cases override
        // them to cover no points and no bases, points with no bases, and bases with no points.
        uint32_t points = 300;
        uint32_t bases = 40;
    };
    const Case cases[] = {{1, "1.00", 1},       {2, "2.00", 1},       {2, "2.00", 2},
                          {3, "3.00", 1},       {3, "3.10", 2},       {2, "2.00", 2, 0, 0},
                          {3, "3.00", 2, 0, 0}, {2, "2.00", 1, 5, 0}, {3, "3.00", 2, 0, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version + std::string(", ") + std::to_string(c.sample_size) + " byte, " +
                     std::to_string(c.points) + " points, " + std::to_string(c.bases) + " bases");
        // The fixture is built once and its layout and version are set afterwards, so all nine
        // cases share one sample set and differ only in how the bytes are laid out.
        ScfFixture f = scf_fixture(c.points, c.bases, c.sample_size);
        f.layout = c.layout;
        f.version = c.version;
        const std::string bytes = f.bytes();
        const Record r = from_memory(bytes);
        const Trace converted(scf_to_trace(r.get()));
        // One SCF image is read both ways; read_trace_memory parses it directly, while
        // scf_to_trace works from the parsed record, and the two traces must agree field by field.
        const Trace read(read_trace_memory(bytes.data(), bytes.size()));
        ASSERT_NE(converted, nullptr);
        ASSERT_NE(read, nullptr);
        const int32_t p = read->num_points;
        const int32_t n = read->num_bases;
        ASSERT_EQ(p, converted->num_points);
        ASSERT_EQ(n, converted->num_bases);
        // A zero size counts as equal without calling memcmp, so an empty array is never passed to
        // it, whatever its pointer.
        auto same = [](const void *a, const void *b, size_t size) {
            return size == 0 || std::memcmp(a, b, size) == 0;
        };
        // Each channel holds uint16_t points, two bytes each, so 300 points compare as 600 bytes.
        const size_t samples = size_t(p) * 2;
        EXPECT_TRUE(same(read->trace_A, converted->trace_A, samples));
        EXPECT_TRUE(same(read->trace_C, converted->trace_C, samples));
        EXPECT_TRUE(same(read->trace_G, converted->trace_G, samples));
        EXPECT_TRUE(same(read->trace_T, converted->trace_T, samples));
        EXPECT_TRUE(same(read->bases, converted->bases, size_t(n)));
        // Peaks are compared as four bytes per call, the size of the uint32_t positions that
        // base_peaks holds.
        EXPECT_TRUE(same(read->base_peaks, converted->base_peaks, size_t(n) * 4));
        EXPECT_TRUE(same(read->base_quality, converted->base_quality, size_t(n)));
        EXPECT_TRUE(same(read->prob_A, converted->prob_A, size_t(n)));
        EXPECT_TRUE(same(read->prob_T, converted->prob_T, size_t(n)));
        EXPECT_STREQ(read->comments, converted->comments);
        EXPECT_EQ(read->private_size, converted->private_size);
        EXPECT_EQ(read->left_clip, converted->left_clip);
        EXPECT_EQ(read->right_clip, converted->right_clip);
    }
}

TEST_F(ScfFileTest, ConvertsATraceBackToTheSameRecord) {
    // Plain order and comments that end in their NUL: the record that a trace
    // converts back into is the one it came from.
    for (const uint32_t sample_size : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(sample_size) + " byte");
        ScfFixture f = in_layout(3, "3.00", sample_size);
        // The spares are zeroed before the bytes are made, so that the record written from the
        // trace can match the original byte for byte.
        for (auto &spare : f.spares) // the trace record has no place for them
            spare = {0, 0, 0};
        const std::string bytes = f.bytes();
        const Record r = from_memory(bytes);
        const Trace t(scf_to_trace(r.get()));
        // Asking for sample size 0 lets the conversion choose; the record must come back at the
        // width it started with.
        const Record back(trace_to_scf(t.get(), 0));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->header.sample_size, sample_size);
        EXPECT_EQ(written(back.get()), bytes);
    }
}

TEST_F(ScfFileTest, ChoosesTheSampleSizeAndRefusesValuesThatDoNotFit) {
    const Record wide = from_memory(in_layout(3, "3.00", 2).bytes());
    const Trace t(scf_to_trace(wide.get()));
    ASSERT_NE(t, nullptr);
    struct Case {
        int32_t asked;
        uint16_t largest;
        uint32_t sample_size; // 0: refused
        int32_t reason;
    };
    // With 0 the width follows the largest value: 255 fits in one byte, 256 needs two. Asking for
    // 1 with 256 is refused as out of range, 2 always fits, and 3 or -1 are refused as invalid.
    const Case cases[] = {
        {0, 255, 1, 0},
        {0, 256, 2, 0},
        {1, 255, 1, 0},
        {1, 256, 0, TRACE_ERROR_SAMPLE_RANGE},
        {2, 7, 2, 0},
        {3, 7, 0, TRACE_ERROR_INVALID},
        {-1, 7, 0, TRACE_ERROR_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("asked " + std::to_string(c.asked) + ", largest " + std::to_string(c.largest));
        // The trace's channels are rewritten in place for each case, every point of all four, so
        // no case sees the values of the one before.
        for (uint16_t *channel : {t->trace_A, t->trace_C, t->trace_G, t->trace_T})
            for (int32_t i = 0; i < t->num_points; ++i)
                channel[i] = static_cast<uint16_t>(i % (c.largest + 1));
        const Record r(trace_to_scf(t.get(), c.asked));
        if (c.sample_size == 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(trace_error(), c.reason);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->header.sample_size, c.sample_size);
        // The value at point largest must come back as largest, showing it was stored whole at the
        // chosen width.
        EXPECT_EQ(sample(*r, size_t(c.largest), 3), c.largest);
    }
}

TEST_F(ScfFileTest, PutsQualitiesWhereScfReadersLookForThem) {
    char calls[] = "ACGTaNR-";
    uint32_t peaks[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t quality[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    TraceRecord trace{};
    trace.num_bases = 8;
    trace.bases = calls;
    trace.base_peaks = peaks;
    trace.base_quality = quality;
    const Record r(trace_to_scf(&trace, 0));
    ASSERT_NE(r, nullptr);
    const auto *bases = static_cast<const ScfBase *>(r->bases);
    // A called A, C, G or T, in either case, puts its quality in its own column only; anything
    // else, here N, R and '-', puts it in all four.
    const uint8_t expected[8][4] = {
        {10, 0, 0, 0}, {0, 20, 0, 0},    {0, 0, 30, 0},    {0, 0, 0, 40},
        {50, 0, 0, 0}, {60, 60, 60, 60}, {70, 70, 70, 70}, {80, 80, 80, 80},
    };
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(std::string("call ") + calls[i]);
        EXPECT_EQ(bases[i].prob_A, expected[i][0]);
        EXPECT_EQ(bases[i].prob_C, expected[i][1]);
        EXPECT_EQ(bases[i].prob_G, expected[i][2]);
        EXPECT_EQ(bases[i].prob_T, expected[i][3]);
    }
    // Read back, every call has its quality again.
    const Trace back(scf_to_trace(r.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(back->base_quality, back->base_quality + 8),
              std::vector<uint8_t>(quality, quality + 8));
}

// When a trace has any probability array, only that column is filled and the qualities are not
// spread: in the T case the A call still gets 0 for A although its quality is 10.
TEST_F(ScfFileTest, KeepsTheProbabilitiesATraceHasAndZeroForTheRest) {
    char calls[] = "ACG";
    uint32_t peaks[3] = {1, 2, 3};
    uint8_t quality[3] = {10, 20, 30};
    uint8_t probability[3] = {7, 8, 9};
    struct Case {
        const char *name;
        int channel; // the one probability array the trace has, or -1
        bool qualities;
    };
    const Case cases[] = {
        {"only T's probabilities", 3, true},
        {"only G's probabilities", 2, false},
        {"only C's probabilities", 1, false},
        {"neither probabilities nor qualities", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TraceRecord trace{};
        trace.num_bases = 3;
        trace.bases = calls;
        trace.base_peaks = peaks;
        trace.base_quality = c.qualities ? quality : nullptr;
        uint8_t **const arrays[] = {&trace.prob_A, &trace.prob_C, &trace.prob_G, &trace.prob_T};
        if (c.channel >= 0)
            *arrays[c.channel] = probability;
        const Record r(trace_to_scf(&trace, 0));
        ASSERT_NE(r, nullptr);
        const auto *bases = static_cast<const ScfBase *>(r->bases);
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t got[4] = {bases[i].prob_A, bases[i].prob_C, bases[i].prob_G,
                                    bases[i].prob_T};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got[k], k == c.channel ? probability[i] : 0) << "call " << i << ", " << k;
        }
    }
}

TEST_F(ScfFileTest, RefusesConversionsOfInconsistentInput) {
    uint16_t values[2] = {1, 2};
    struct Case {
        const char *name;
        std::function<void(TraceRecord &)> spoil;
    };
    // Each case starts from an all-zero trace and spoils one thing: a negative count, a count with
    // a missing array, or private size with no data.
    const Case cases[] = {
        {"negative points", [](TraceRecord &t) { t.num_points = -1; }},
        {"negative bases", [](TraceRecord &t) { t.num_bases = -2; }},
        {"points without a channel",
         [&](TraceRecord &t) {
             t.num_points = 2;
             // Three channels are set and trace_T stays null, so a single missing channel is
             // enough to refuse points.
             t.trace_A = t.trace_C = t.trace_G = values;
         }},
        {"bases without calls", [](TraceRecord &t) { t.num_bases = 1; }},
        {"private size without data", [](TraceRecord &t) { t.private_size = 3; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TraceRecord t{};
        c.spoil(t);
        EXPECT_EQ(trace_to_scf(&t, 2), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    }
    // Only the error of the last call is checked, the null record given to scf_to_trace.
    EXPECT_EQ(trace_to_scf(nullptr, 2), nullptr);
    EXPECT_EQ(scf_to_trace(nullptr), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(ScfFileTest, RefusesMissingFilesAndArguments) {
    TempDir dir;
    const Record r = from_memory(in_layout(3, "3.00", 2).bytes());
    ASSERT_NE(r, nullptr);
    // scf_to_trace of the record with one count set to value; true when refused.
    const auto too_large_for_a_trace = [&](uint32_t ScfHeader::*count, uint32_t value) {
        const uint32_t kept = r->header.*count;
        r->header.*count = value;
        const bool failed = Trace(scf_to_trace(r.get())) == nullptr;
        r->header.*count = kept;
        return failed;
    };
    // The file is opened for writing only, so reading from it fails and must be reported as a read
    // error rather than a bad format.
    const std::unique_ptr<FILE, int (*)(FILE *)> write_only(
        std::fopen(dir.path("write-only").c_str(), "w"), std::fclose);
    ASSERT_NE(write_only, nullptr);
    struct Case {
        const char *name;
        std::function<bool()> fails;
        int32_t error;
    };
    const Case cases[] = {
        {"a missing file",
         [&] { return Record(read_scf(dir.path("missing.scf").c_str())) == nullptr; },
         TRACE_ERROR_OPEN},
        {"no path", [] { return Record(read_scf(nullptr)) == nullptr; }, TRACE_ERROR_INVALID},
        {"no stream", [] { return Record(fread_scf(nullptr)) == nullptr; }, TRACE_ERROR_INVALID},
        {"a stream that cannot be read",
         [&] { return Record(fread_scf(write_only.get())) == nullptr; }, TRACE_ERROR_READ},
        {"writing to no path", [&] { return write_scf(nullptr, r.get()) == -1; },
         TRACE_ERROR_INVALID},
        {"writing to no stream", [&] { return fwrite_scf(nullptr, r.get()) == -1; },
         TRACE_ERROR_INVALID},
        {"writing a record of more than 2 GiB",
         [&] {
             auto stream = stream_with("");
             const uint32_t samples = r->header.samples;
             // 268,435,456 points at two bytes in four channels make 2,147,483,648 bytes, one past
             // the largest int32_t.
             r->header.samples = 0x10000000u; // 2 GiB of 2-byte points, 4 channels
             const bool failed = fwrite_scf(stream.get(), r.get()) == -1;
             r->header.samples = samples;
             // The stream must also stay empty, so the size is refused before any byte is written.
             return failed && contents_of(stream.get()).empty();
         },
         TRACE_ERROR_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(trace_error(), c.error);
    }
    // A record whose count is more than a trace holds.
    const struct {
        const char *name;
        uint32_t ScfHeader::*count;
        uint32_t value;
    } counts[] = {{"samples", &ScfHeader::samples, 0x80000000u},
                  {"bases", &ScfHeader::bases, 0x80000000u},
                  {"comments", &ScfHeader::comments_size, 0x7FFFFFFFu},
                  {"private data", &ScfHeader::private_size, 0x80000000u}};
    for (const auto &c : counts) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(too_large_for_a_trace(c.count, c.value));
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    }
}

// The stand-in CTF codec, and CTF file access through it: round trips, the byte
// format, and hostile input.
#include <seqtrace/ctf_codec.h>
#include <seqtrace/ctf_file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "every_failure.h"
#include "failing_stream.h"
#include "files.h"
#include "same_reads.h"
#include "threads.h"

using seqtrace_test::stream_with;

using seqtrace_test::values;

namespace {

// A trace held in vectors, convertible to and from a TraceRecord.
struct Trace {
    int32_t format = 0;
    // The four channels must have equal length, since record() takes num_points from a alone and
    // expect_same compares every channel over that count.
    std::vector<uint16_t> a, c, g, t;
    std::string bases;
    std::vector<uint32_t> peaks;

    // Returns a record whose arrays point into this Trace's vectors, so the Trace must outlive the
    // record and stay unchanged while it is used. An empty vector gives a NULL pointer, so a zero
    // count always pairs with NULL. Fields not set here stay zeroed by the value initialization,
    // for example private_data NULL and private_size 0.
    TraceRecord record() {
        TraceRecord r{};
        r.format = format;
        r.num_points = static_cast<int32_t>(a.size());
        r.trace_A = a.empty() ? nullptr : a.data();
        r.trace_C = c.empty() ? nullptr : c.data();
        r.trace_G = g.empty() ? nullptr : g.data();
        r.trace_T = t.empty() ? nullptr : t.data();
        r.num_bases = static_cast<int32_t>(bases.size());
        r.bases = bases.empty() ? nullptr : bases.data();
        r.base_peaks = peaks.empty() ? nullptr : peaks.data();
        return r;
    }
};

// Builds a trace whose channels and peaks reach the whole unsigned range. For 300 points, the G
// channel at i = 256 holds 65792 truncated to 256, and the T channel has its top bit set at every
// point.
Trace ramp(int points, int bases) {
    Trace tr;
    // A negative format shows that the field is carried as a signed 32-bit value.
    tr.format = -7;
    for (int i = 0; i < points; ++i) {
        tr.a.push_back(static_cast<uint16_t>(i));
        tr.c.push_back(static_cast<uint16_t>(65535 - i));
        tr.g.push_back(static_cast<uint16_t>(i * 257));
        tr.t.push_back(static_cast<uint16_t>(0x8000 | i));
    }
    for (int i = 0; i < bases; ++i) {
        // The eight-byte literal cycles through letters, a byte above 0x7F, an embedded NUL and a
        // dash, so base calls are handled as raw bytes and not as a C string.
        tr.bases.push_back("ACGTN\xE9\0-"[i % 8]);
        // Peaks start 16 below 2^32 and wrap: base 15 gets 0xFFFFFFFF and base 16 gets 0, so both
        // ends of the 32-bit range appear once a trace has more than 16 bases.
        tr.peaks.push_back(0xFFFFFFF0u + static_cast<uint32_t>(i));
    }
    return tr;
}

// Compares every field that Trace::record sets. The ASSERTs end only this helper, not the calling
// test.
void expect_same(const TraceRecord *got, Trace &want) {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->format, want.format);
    ASSERT_EQ(got->num_points, static_cast<int32_t>(want.a.size()));
    ASSERT_EQ(got->num_bases, static_cast<int32_t>(want.bases.size()));
    const auto points = want.a.size();
    const auto bases = want.bases.size();
    // A zero-length array matches whatever pointer was read, while any nonzero length needs a
    // non-NULL pointer. The comparison is of raw memory, so decoded samples are compared in host
    // byte order.
    auto same = [](const void *x, const void *y, size_t bytes) {
        return bytes == 0 || (x != nullptr && std::memcmp(x, y, bytes) == 0);
    };
    // Each sample is two bytes, hence points * 2; peaks are four bytes each, hence bases * 4.
    EXPECT_TRUE(same(got->trace_A, want.a.data(), points * 2));
    EXPECT_TRUE(same(got->trace_C, want.c.data(), points * 2));
    EXPECT_TRUE(same(got->trace_G, want.g.data(), points * 2));
    EXPECT_TRUE(same(got->trace_T, want.t.data(), points * 2));
    EXPECT_TRUE(same(got->bases, want.bases.data(), bases));
    EXPECT_TRUE(same(got->base_peaks, want.peaks.data(), bases * 4));
}

// Takes the Trace by value, so the record built from it points into a copy that lives until the
// write is done. A failed write is reported by the EXPECT, but the bytes produced so far are still
// returned.
std::string encode(Trace tr) {
    auto stream = stream_with("");
    TraceRecord r = tr.record();
    EXPECT_EQ(ctfFWrite(stream.get(), &r), 0);
    return seqtrace_test::contents_of(stream.get());
}

using CtfCodecTest = test_alloc::CheckedTest;

} // namespace

// The sizes cover an empty trace, points without bases and the reverse, and counts large enough to
// span thousands of samples.
TEST_F(CtfCodecTest, RoundTripsTracesOnAStream) {
    const std::pair<int, int> sizes[] = {{0, 0}, {1, 0}, {0, 3}, {17, 9}, {5000, 1200}, {9000, 0}};
    for (const auto &[points, bases] : sizes) {
        SCOPED_TRACE(std::to_string(points) + " points, " + std::to_string(bases) + " bases");
        Trace want = ramp(points, bases);
        auto stream = stream_with(encode(want));
        TraceRecord *got = ctfFRead(stream.get());
        expect_same(got, want);
        // A trace read from a stream has no path to report.
        EXPECT_EQ(got->file_name, nullptr);
        EXPECT_EQ(std::fgetc(stream.get()), EOF); // read exactly its own bytes
        ctfFreeTrace(got);
    }
}

// Writing and reading by path must give the same trace, and the reader stores the path it was
// given in file_name.
TEST_F(CtfCodecTest, RoundTripsTracesThroughFilesByPath) {
    seqtrace_test::TempDir dir;
    const std::string path = dir.path("trace.ctf");
    Trace want = ramp(300, 40);
    TraceRecord r = want.record();
    ASSERT_EQ(write_ctf(path.c_str(), &r), 0);
    TraceRecord *got = read_ctf(path.c_str());
    expect_same(got, want);
    ASSERT_NE(got->file_name, nullptr);
    EXPECT_STREQ(got->file_name, path.c_str());
    ctfFreeTrace(got);
}

// Two encodings back to back must be read in order, each read stopping at its own end. The third
// read meets end of file and must give NULL.
TEST_F(CtfCodecTest, ReadsTracesOneAfterAnother) {
    Trace first = ramp(3, 2);
    Trace second = ramp(10, 4);
    // A different format lets the second record be told apart from the first by more than its
    // sizes.
    second.format = 99;
    auto stream = stream_with(encode(first) + encode(second));
    TraceRecord *one = fread_ctf(stream.get());
    TraceRecord *two = fread_ctf(stream.get());
    expect_same(one, first);
    expect_same(two, second);
    EXPECT_EQ(fread_ctf(stream.get()), nullptr);
    ctfFreeTrace(one);
    ctfFreeTrace(two);
}

// Pins the version-1 layout. Magic, version 1, format, point count and base count come first as
// big-endian 32-bit words. Then come the channel samples as big-endian 16-bit values, in A, C, G,
// T order for this single point, then the base byte and its peak as a big-endian word: 20 + 8 + 1
// + 4 = 33 bytes.
TEST_F(CtfCodecTest, WritesTheDocumentedBytes) {
    Trace tr;
    tr.format = 0x01020304;
    tr.a = {0x1122};
    tr.c = {0x3344};
    tr.g = {0x5566};
    tr.t = {0x7788};
    tr.bases = "G";
    tr.peaks = {0xA1B2C3D4};
    const std::string expected("\x2E\x63\x74\x66"
                               "\0\0\0\x01"
                               "\x01\x02\x03\x04"
                               "\0\0\0\x01"
                               "\0\0\0\x01"
                               "\x11\x22\x33\x44\x55\x66\x77\x88"
                               "G"
                               "\xA1\xB2\xC3\xD4",
                               33);
    EXPECT_EQ(encode(tr), expected);
}

// Every proper prefix, from empty to one byte short, must fail. Whatever the reader allocated
// before it ran out of input must already be freed.
TEST_F(CtfCodecTest, RejectsEveryTruncation) {
    const std::string bytes = encode(ramp(5, 3));
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        auto stream = stream_with(bytes.substr(0, length));
        EXPECT_EQ(ctfFRead(stream.get()), nullptr);
        EXPECT_EQ(test_alloc::live_blocks(), 0);
    }
}

// Each case overwrites bytes of a valid encoding. The reader must reject all of them from the
// header alone, before making any allocation request.
TEST_F(CtfCodecTest, RejectsWrongHeaders) {
    const std::string good = encode(ramp(2, 1));
    // Replaces bytes.size() bytes at offset, so the returned encoding keeps its original length.
    auto with = [&](size_t offset, const std::string &bytes) {
        std::string s = good;
        s.replace(offset, bytes.size(), bytes);
        return s;
    };
    struct Case {
        const char *name;
        std::string bytes;
    };
    // Offsets 0, 4, 12 and 16 hold the magic, version, point count and base count. 0x01000001 is
    // one more than the largest count the allocation test treats as allowed, and 0xFFFFFFFF reads
    // as -1.
    const Case cases[] = {
        {"wrong magic", with(0, ".scf")},
        {"magic byte-swapped", with(0, "ftc.")},
        {"version 2", with(4, std::string("\0\0\0\x02", 4))},
        {"version 0", with(4, std::string("\0\0\0\0", 4))},
        {"points above the cap", with(12, std::string("\x01\0\0\x01", 4))},
        {"bases above the cap", with(16, std::string("\x01\0\0\x01", 4))},
        {"negative points", with(12, "\xFF\xFF\xFF\xFF")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = stream_with(c.bytes);
        test_alloc::reset();
        EXPECT_EQ(ctfFRead(stream.get()), nullptr);
        EXPECT_EQ(test_alloc::requests(), 0);
    }
}

// Declares the largest allowed counts, 0x01000000 points and bases, which would need 32 MiB per
// channel, yet supplies at most 20000 bytes. The reader must therefore size its buffers by the
// data actually present rather than by the header.
TEST_F(CtfCodecTest, NeverAllocatesBeyondWhatTheDataBacks) {
    // The largest counts allowed, followed by a few bytes of data only.
    const std::string header("\x2E\x63\x74\x66"
                             "\0\0\0\x01"
                             "\0\0\0\0"
                             "\x01\0\0\0"
                             "\x01\0\0\0",
                             20);
    // From zero to 20000 filler bytes; none is enough for the declared counts, so every read
    // fails.
    for (const size_t data : {0, 10, 9000, 20000}) {
        SCOPED_TRACE(data);
        auto stream = stream_with(header + std::string(data, '\x07'));
        test_alloc::reset();
        EXPECT_EQ(ctfFRead(stream.get()), nullptr);
        // The record, and at most one chunk or twice the data read per channel.
        EXPECT_LE(test_alloc::largest_request(),
                  std::max<int64_t>(int64_t{sizeof(TraceRecord)},
                                    std::max<int64_t>(8192, 2 * int64_t(data))));
    }
}

// 9000 points and 5000 bases are enough for the long arrays to grow past a first chunk, so there
// are more allocations than one per array.
TEST_F(CtfCodecTest, ReleasesEverythingWhenAllocationFails) {
    const std::string bytes = encode(ramp(9000, 5000));
    auto stream = stream_with(bytes);
    const long made = test_alloc::check_every_failure(
        [&] {
            // Each attempt reads the same stream again, so it must start from the first byte.
            std::rewind(stream.get());
            return ctfFRead(stream.get());
        },
        ctfFreeTrace);
    EXPECT_GT(made, 7); // the record, six arrays, and growth of the long ones
}

// Each case spoils one field of an otherwise valid record, and the writer must return -1 for each,
// as it must for a NULL record.
TEST_F(CtfCodecTest, RefusesToWriteInvalidTraces) {
    Trace tr = ramp(4, 2);
    struct Case {
        const char *name;
        void (*spoil)(TraceRecord &);
    };
    // Trace::record leaves private_data and comments NULL. Setting private_size to 3 therefore
    // declares bytes with nothing behind them, and setting comments is the only version-2 change
    // in the last case.
    const Case cases[] = {
        {"negative points", [](TraceRecord &r) { r.num_points = -1; }},
        {"points above the cap", [](TraceRecord &r) { r.num_points = CTF_MAX_COUNT + 1; }},
        {"negative bases", [](TraceRecord &r) { r.num_bases = -1; }},
        {"missing channel", [](TraceRecord &r) { r.trace_G = nullptr; }},
        {"missing base calls", [](TraceRecord &r) { r.bases = nullptr; }},
        {"missing peaks", [](TraceRecord &r) { r.base_peaks = nullptr; }},
        {"missing A channel", [](TraceRecord &r) { r.trace_A = nullptr; }},
        {"missing C channel", [](TraceRecord &r) { r.trace_C = nullptr; }},
        {"missing T channel", [](TraceRecord &r) { r.trace_T = nullptr; }},
        {"negative private size", [](TraceRecord &r) { r.private_size = -1; }},
        {"private size without data", [](TraceRecord &r) { r.private_size = 3; }},
        {"comments above the cap",
         [](TraceRecord &r) {
             // The lambdas must be captureless to convert to the function-pointer type, so the
             // oversized text is a static that outlives the call. It holds CTF_MAX_COUNT + 1
             // characters and is built once.
             static std::string text(size_t{CTF_MAX_COUNT} + 1, 'c');
             r.comments = text.data();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh record, so only its own spoiled field differs.
        TraceRecord r = tr.record();
        c.spoil(r);
        auto stream = stream_with("");
        EXPECT_EQ(ctfFWrite(stream.get(), &r), -1);
    }
    auto stream = stream_with("");
    EXPECT_EQ(ctfFWrite(stream.get(), nullptr), -1);
}

TEST_F(CtfCodecTest, ReportsAFullDisk) {
    Trace tr = ramp(10, 2);
    TraceRecord r = tr.record();
    // Writes to /dev/full fail for lack of space, and both the stream entry point and the path
    // entry point must pass that failure on as -1.
    seqtrace_test::File full(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(full);
    EXPECT_EQ(fwrite_ctf(full.get(), &r), -1);
    EXPECT_EQ(write_ctf("/dev/full", &r), -1);
}

// Freeing NULL must do nothing, as free does.
TEST_F(CtfCodecTest, FreeAcceptsNull) {
    ctfFreeTrace(nullptr);
}

// ---- Version 2: every field ---------------------------------------------------------

namespace {

// A trace held in vectors with the fields version 2 adds; a field left empty is
// NULL in the record.
struct FullTrace : Trace {
    // Each optional array holds one byte per base. An empty vector becomes NULL, which is how a
    // trace lacks that array.
    std::vector<uint8_t> quality, prob_a, prob_c, prob_g, prob_t;
    int32_t left_clip = 0, right_clip = 0;
    // Kept apart from comments so that empty comments and NULL comments can both be expressed.
    bool has_comments = false;
    std::string comments;
    std::string private_data;

    // Extends the base record with the version-2 fields under the same lifetime rule: every
    // pointer refers into this FullTrace.
    TraceRecord record() {
        TraceRecord r = Trace::record();
        auto data = [](std::vector<uint8_t> &v) { return v.empty() ? nullptr : v.data(); };
        r.base_quality = data(quality);
        r.prob_A = data(prob_a);
        r.prob_C = data(prob_c);
        r.prob_G = data(prob_g);
        r.prob_T = data(prob_t);
        r.left_clip = left_clip;
        r.right_clip = right_clip;
        r.comments = has_comments ? comments.data() : nullptr;
        r.private_data = private_data.empty() ? nullptr : private_data.data();
        // private_size follows the string, so an empty private_data gives NULL and 0.
        r.private_size = static_cast<int32_t>(private_data.size());
        return r;
    }
};

// Starts from the ramp trace and fills every version-2 field, so that one round trip covers all of
// them at once.
FullTrace full(int points, int bases) {
    FullTrace tr;
    // Assigns only the Trace part, leaving the FullTrace fields at their defaults to be filled
    // below.
    static_cast<Trace &>(tr) = ramp(points, bases);
    for (int i = 0; i < bases; ++i) {
        tr.quality.push_back(static_cast<uint8_t>(i * 3));
        tr.prob_a.push_back(static_cast<uint8_t>(i));
        tr.prob_c.push_back(static_cast<uint8_t>(i + 1));
        tr.prob_g.push_back(static_cast<uint8_t>(i + 2));
        // prob_t counts down from 255, so the high end of the byte range appears too.
        tr.prob_t.push_back(static_cast<uint8_t>(255 - i));
    }
    // A negative left clip and an INT32_MAX right clip show that the clips round-trip as given,
    // independent of the counts.
    tr.left_clip = -5;
    tr.right_clip = 0x7FFFFFFF;
    tr.has_comments = true;
    tr.comments = "NAME=full\nLANE=3";
    // Private data holds a NUL and a 0xFF byte, so it is carried by private_size and not by a
    // terminator.
    tr.private_data = std::string("\0\1\2\3\xFF", 5);
    return tr;
}

// Checks the base fields first, then stops if got is NULL, since the ASSERT inside expect_same
// does not end this caller.
void expect_same_full(const TraceRecord *got, FullTrace &want) {
    expect_same(got, want);
    if (got == nullptr)
        return;
    // Each optional array is compared over num_bases entries, one byte per base.
    const int32_t n = got->num_bases;
    EXPECT_EQ(values(got->base_quality, n), want.quality);
    EXPECT_EQ(values(got->prob_A, n), want.prob_a);
    EXPECT_EQ(values(got->prob_C, n), want.prob_c);
    EXPECT_EQ(values(got->prob_G, n), want.prob_g);
    EXPECT_EQ(values(got->prob_T, n), want.prob_t);
    EXPECT_EQ(got->left_clip, want.left_clip);
    EXPECT_EQ(got->right_clip, want.right_clip);
    // Tells NULL comments from empty ones before reading the string.
    ASSERT_EQ(got->comments != nullptr, want.has_comments);
    if (want.has_comments) {
        EXPECT_EQ(std::string(got->comments), want.comments);
    }
    EXPECT_EQ(std::string(static_cast<const char *>(got->private_data),
                          static_cast<size_t>(got->private_size)),
              want.private_data);
}

// Same as encode, but goes through FullTrace::record so that the version-2 fields are written.
std::string encode_full(FullTrace tr) {
    auto stream = stream_with("");
    TraceRecord r = tr.record();
    EXPECT_EQ(ctfFWrite(stream.get(), &r), 0);
    return seqtrace_test::contents_of(stream.get());
}

} // namespace

// Each case removes some fields from the full trace. Any version-2 field that is left, even a
// single clip or one private byte on an otherwise empty trace, must make the writer choose version
// 2. The reader must then restore exactly what was present.
TEST_F(CtfCodecTest, RoundTripsEveryFieldInVersion2) {
    struct Case {
        const char *name;
        void (*shape)(FullTrace &);
    };
    const Case cases[] = {
        {"everything", [](FullTrace &) {}},
        {"no qualities", [](FullTrace &t) { t.quality.clear(); }},
        {"two probabilities only",
         [](FullTrace &t) {
             t.prob_a.clear();
             t.prob_g.clear();
         }},
        {"empty comments", [](FullTrace &t) { t.comments.clear(); }},
        {"no comments", [](FullTrace &t) { t.has_comments = false; }},
        {"clips only",
         [](FullTrace &t) {
             t.quality.clear();
             t.prob_a.clear();
             t.prob_c.clear();
             t.prob_g.clear();
             t.prob_t.clear();
             t.has_comments = false;
             t.private_data.clear();
         }},
        {"a right clip only",
         [](FullTrace &t) {
             // Resets to a trace with no points or bases, so the right clip alone calls for
             // version 2.
             t = FullTrace{};
             t.right_clip = 7;
         }},
        {"private data only",
         [](FullTrace &t) {
             t = FullTrace{};
             t.private_data = "x";
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FullTrace want = full(50, 20);
        c.shape(want);
        const std::string bytes = encode_full(want);
        // Bytes 4 to 7 hold the version word.
        EXPECT_EQ(bytes.substr(4, 4), std::string("\0\0\0\x02", 4));
        auto stream = stream_with(bytes);
        TraceRecord *got = ctfFRead(stream.get());
        expect_same_full(got, want);
        EXPECT_EQ(std::fgetc(stream.get()), EOF); // read exactly its own bytes
        ctfFreeTrace(got);
    }
}

// Pins the version-2 layout. After the five version-1 words come header size 48, flags, left clip,
// right clip, comment length, private size and a zero reserved word. Then follow the version-1
// arrays, the optional arrays that are present, the comment bytes and the private bytes: 68 bytes
// in all.
TEST_F(CtfCodecTest, WritesTheDocumentedVersion2Bytes) {
    FullTrace tr;
    tr.format = 3;
    tr.a = {0x1122};
    tr.c = {0x3344};
    tr.g = {0x5566};
    tr.t = {0x7788};
    tr.bases = "G";
    tr.peaks = {0xA1B2C3D4};
    tr.quality = {40};
    // Only quality and prob_G are given, so only those two optional arrays follow the peak, one
    // byte each.
    tr.prob_g = {39};
    tr.left_clip = 1;
    tr.right_clip = 2;
    tr.has_comments = true;
    // The comment length word is 3: the text is written without a terminating NUL.
    tr.comments = "N=v";
    tr.private_data = "pd";
    const std::string expected("\x2E\x63\x74\x66"
                               "\0\0\0\x02"
                               "\0\0\0\x03"
                               "\0\0\0\x01"
                               "\0\0\0\x01"
                               "\0\0\0\x30"
                               "\0\0\0\x29" // quality, prob_G, comments
                               "\0\0\0\x01"
                               "\0\0\0\x02"
                               "\0\0\0\x03"
                               "\0\0\0\x02"
                               "\0\0\0\0"
                               "\x11\x22\x33\x44\x55\x66\x77\x88"
                               "G"
                               "\xA1\xB2\xC3\xD4"
                               "\x28"
                               "\x27"
                               "N=v"
                               "pd",
                               48 + 8 + 1 + 4 + 1 + 1 + 3 + 2);
    EXPECT_EQ(encode_full(tr), expected);
}

// A trace with only version-1 fields keeps the shorter layout: 20 header bytes, 8 bytes per point
// and 5 per base (a base byte and a four-byte peak). That comes to 140 bytes for 10 points and 4
// bases.
TEST_F(CtfCodecTest, KeepsVersion1ForTracesWithNothingMore) {
    const std::string bytes = encode(ramp(10, 4));
    EXPECT_EQ(bytes.substr(4, 4), std::string("\0\0\0\x01", 4));
    EXPECT_EQ(bytes.size(), 20u + 10 * 8 + 4 * 5);
}

// Each bad value lands on a version-2 word: 20 is the header size, 24 the flags, 36 the comment
// length, 40 the private size and 44 the reserved word. The reader must refuse each one before any
// allocation.
TEST_F(CtfCodecTest, RejectsBadVersion2Headers) {
    const std::string good = encode_full(full(3, 2));
    // Writes value as a big-endian 32-bit word over the four bytes at offset.
    auto with = [&](size_t offset, uint32_t value) {
        std::string s = good;
        for (size_t i = 0; i < 4; ++i)
            s[offset + i] = static_cast<char>(value >> (24 - 8 * i));
        return s;
    };
    struct Case {
        const char *name;
        std::string bytes;
    };
    // The header size must be exactly 48, and 64 is a flag bit beyond the known ones. 0x80000000
    // is far above the cap and negative when read as signed. 0x1F clears only the comments bit
    // (0x20) of this trace's flags while its comment length of 16 stays nonzero.
    const Case cases[] = {
        {"header size 20", with(20, 20)},
        {"header size 52", with(20, 52)},
        {"an unknown flag", with(24, 64)},
        {"comments above the cap", with(36, CTF_MAX_COUNT + 1)},
        {"private data above the cap", with(40, 0x80000000)},
        {"reserved field set", with(44, 1)},
        {"comment bytes without the comments flag", with(24, 0x1F)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = stream_with(c.bytes);
        test_alloc::reset();
        EXPECT_EQ(ctfFRead(stream.get()), nullptr);
        EXPECT_EQ(test_alloc::requests(), 0);
    }
}

// The comments sit just before the private data at the end of the encoding, so their start is the
// size less both lengths. A NUL placed in the third comment byte must make the read fail.
TEST_F(CtfCodecTest, RejectsANulInsideTheComments) {
    FullTrace tr = full(3, 2);
    std::string bytes = encode_full(tr);
    const size_t comments = bytes.size() - tr.private_data.size() - tr.comments.size();
    bytes[comments + 2] = '\0';
    auto stream = stream_with(bytes);
    EXPECT_EQ(ctfFRead(stream.get()), nullptr);
}

// As with version 1, every prefix must fail with nothing left allocated, now including cuts inside
// the extended header and the optional sections.
TEST_F(CtfCodecTest, RejectsEveryTruncationOfVersion2) {
    const std::string bytes = encode_full(full(5, 3));
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        auto stream = stream_with(bytes.substr(0, length));
        EXPECT_EQ(ctfFRead(stream.get()), nullptr);
        EXPECT_EQ(test_alloc::live_blocks(), 0);
    }
}

// 300 points and 100 bases, with every optional part present, so each kind of allocation is made
// at least once.
TEST_F(CtfCodecTest, ReleasesEverythingWhenAllocationFailsInVersion2) {
    const std::string bytes = encode_full(full(300, 100));
    auto stream = stream_with(bytes);
    const long made = test_alloc::check_every_failure(
        [&] {
            std::rewind(stream.get());
            return ctfFRead(stream.get());
        },
        ctfFreeTrace);
    EXPECT_GE(made, 14); // the record, six arrays, five optional arrays, text, private

    // Empty comments still get a block for their NUL.
    FullTrace empty_comments = full(3, 2);
    empty_comments.comments.clear();
    auto short_stream = stream_with(encode_full(empty_comments));
    EXPECT_GE(test_alloc::check_every_failure(
                  [&] {
                      std::rewind(short_stream.get());
                      return ctfFRead(short_stream.get());
                  },
                  ctfFreeTrace),
              14);
}

TEST_F(CtfCodecTest, ReportsAWriteThatFailsAtAnyByteOfABufferedStream) {
    // A buffer smaller than every array, so that each array's write meets the
    // failure itself when it falls there.
    FullTrace tr = full(16, 16);
    TraceRecord r = tr.record();
    auto sink = stream_with("");
    // A first write to a memory stream gives the length of the encoding, so every byte offset can
    // be made the failure point.
    ASSERT_EQ(ctfFWrite(sink.get(), &r), 0);
    const size_t size = seqtrace_test::contents_of(sink.get()).size();
    for (size_t fail_at = 0; fail_at < size; ++fail_at) {
        SCOPED_TRACE(fail_at);
        seqtrace_test::File stream(seqtrace_test::failing_stream("", fail_at, "w"));
        // setvbuf must come before any other operation on the stream. An 8-byte full buffer makes
        // the codec's writes pass through many flushes.
        ASSERT_EQ(std::setvbuf(stream.get(), nullptr, _IOFBF, 8), 0);
        // Whichever byte fails, the writer must return -1.
        EXPECT_EQ(ctfFWrite(stream.get(), &r), -1);
    }
}

TEST_F(CtfCodecTest, AnEarlierErrorOnTheStreamDoesNotFailAWriteThatSucceeds) {
    seqtrace_test::TempDir dir;
    const std::string path = dir.path("out.ctf");
    Trace tr = ramp(10, 3);
    TraceRecord r = tr.record();
    {
        seqtrace_test::File stream(std::fopen(path.c_str(), "w"));
        ASSERT_TRUE(stream);
        // Reading from a stream opened only for writing fails and sets its error indicator, which
        // stays set afterwards.
        EXPECT_EQ(std::fgetc(stream.get()), EOF); // a read from a write-only stream
        ASSERT_NE(std::ferror(stream.get()), 0);
        // The writer must judge its own writes, not the indicator that was already set, and return
        // 0.
        EXPECT_EQ(ctfFWrite(stream.get(), &r), 0);
    }
    // With the stream's scope ended, the file must hold exactly the bytes of a fresh encoding.
    EXPECT_EQ(seqtrace_test::contents_of(path), encode(tr));
}

TEST_F(CtfCodecTest, ReportsAWriteThatFailsBeforeAnyByteLeaves) {
    // An unbuffered stream that fails at once: glibc's fwrite counts such bytes as
    // written, and the codec must not report them so.
    for (const size_t fail_at : {size_t{0}, size_t{10}, size_t{30}}) {
        SCOPED_TRACE(fail_at);
        seqtrace_test::File stream(seqtrace_test::failing_stream("", fail_at, "w"));
        FullTrace tr = full(4, 2);
        TraceRecord r = tr.record();
        EXPECT_EQ(ctfFWrite(stream.get(), &r), -1);
    }
}

TEST_F(CtfCodecTest, ReadsAndWritesDistinctTracesOnManyThreadsAtOnce) {
    // Each thread round-trips its own trace by path and on its own stream; what
    // it reads back must encode to the very bytes it wrote.
    seqtrace_test::TempDir dir;
    // Eight threads, each with its own sizes and a comment naming it, so any state mixed between
    // threads would show up as different bytes. A non-empty returned string names the round and
    // step that went wrong.
    seqtrace_test::expect_on_threads(8, [&](size_t n) -> std::string {
        FullTrace tr = full(100 + int(n) * 13, 20 + int(n));
        tr.comments += "\nTHREAD=" + std::to_string(n);
        TraceRecord r = tr.record();
        const std::string bytes = encode_full(tr);
        // Re-encodes a read trace and frees it, giving "unreadable" when the read failed or the
        // trace could not be written again. A trace is thus judged by its exact bytes.
        auto reencoded = [](TraceRecord *t) {
            auto stream = stream_with("");
            const bool written = t != nullptr && ctfFWrite(stream.get(), t) == 0;
            ctfFreeTrace(t);
            return written ? seqtrace_test::contents_of(stream.get()) : "unreadable";
        };
        // Each thread uses its own file, so threads never share a path.
        const std::string path = dir.path("thread" + std::to_string(n) + ".ctf");
        for (int round = 0; round < 30; ++round) {
            const std::string where = "round " + std::to_string(round);
            if (write_ctf(path.c_str(), &r) != 0)
                return where + ": write_ctf failed";
            if (reencoded(read_ctf(path.c_str())) != bytes)
                return where + ": read_ctf gave another trace";
            auto stream = stream_with("");
            if (fwrite_ctf(stream.get(), &r) != 0)
                return where + ": fwrite_ctf failed";
            // The stream must be rewound after the write before it can be read from the start.
            std::rewind(stream.get());
            if (reencoded(fread_ctf(stream.get())) != bytes)
                return where + ": fread_ctf gave another trace";
        }
        return "";
    });
}

// ZTR files damaged or hostile: data formats not read, layers and chunks that
// do not decode or do not fit, checksums that do not match, files cut short,
// and decoding beyond the library's bound.
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compress.h"
#include "every_failure.h"
#include "files.h"
#include "scf_fixture.h"
#include "ztr_fixture.h"
#include "ztr_test.h"

using namespace seqtrace_test;

using ZtrDamageTest = test_alloc::CheckedTest;

namespace {

// The small fixture, its text made a whole number of 4-byte words so that any
// filter may wrap it.
ZtrFixture damage_fixture() {
    // Appends one "x" at a time to the last text value until the encoded text is a multiple of 4
    // bytes; for example, an encoding of 30 bytes takes two letters to reach 32. The loop needs at
    // least one text pair, because back() is called on f.text.
    ZtrFixture f = small_fixture();
    while (ztr_text(f.text).size() % 4 != 0)
        f.text.back().second += "x";
    return f;
}

// f's file with chunk type's data as it stands, no filters.
ZtrFile with_data(const ZtrFixture &f, const std::string &type, const std::string &data) {
    // The chunk keeps its place in the file, but its block is replaced and its chain is emptied.
    // Because the chain is empty, the bytes written are exactly `data`, and any layers must
    // already be encoded inside it.
    ZtrFile file = f.file(false);
    ZtrChunk &chunk = file.chunk(type);
    chunk.block = data;
    chunk.chain = {};
    return file;
}

// Writes value low byte first. For example, 0x01020304 at offset o becomes bytes 04 03 02 01 at
// o..o+3. The caller must make sure that offset + 4 is within the string, because operator[] is
// not range-checked.
void set_le32(std::string &bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// Overwrites bytes 1 to 4, the stated decoded length that follows the layer's leading format byte.
// The encoding after them is left as it was, so the stated length and the real data disagree.
std::string with_length(std::string encoded, uint32_t length) {
    set_le32(encoded, 1, length);
    return encoded;
}

// A damaged layer made from the whole block b it should have encoded.
struct Damage {
    // Shown through SCOPED_TRACE, so a failing expectation names the damage that caused it.
    const char *name;
    // Receives the correct encoding of the whole block and returns bytes that must fail to decode
    // as that block.
    std::function<std::string(const std::string &b)> make;
    // Loops skip zlib damages in a build where compression_built() is false, because those layers
    // could not be read there in any case.
    bool zlib; // needs a build with compression
};

std::vector<Damage> damages() {
    // Works in uint32_t so that n(b) + 1 and n(b) - 1 match the 32-bit length field written by
    // with_length; for a 200-byte block they give 201 and 199.
    const auto n = [](const std::string &b) { return static_cast<uint32_t>(b.size()); };
    // Each damage changes one thing: a stated length, a truncated or extended ending, a bad
    // parameter byte, or a layer count. A reader that fails only some of them shows which check is
    // missing.
    return {
        {"RLE stating a byte more", [=](auto &b) { return with_length(ztr_rle(b, 7), n(b) + 1); },
         false},
        {"RLE stating a byte less", [=](auto &b) { return with_length(ztr_rle(b, 7), n(b) - 1); },
         false},
        {"RLE ending in its guard", [](auto &b) { return ztr_rle(b, 7) + '\x07'; }, false},
        {"RLE ending in a run without its byte", [](auto &b) { return ztr_rle(b, 7) + "\x07\x03"; },
         false},
        {"RLE without its guard", [=](auto &) { return std::string("\x01\x00\x00", 3); }, false},
        {"a layer that decodes to nothing", [](auto &) { return ztr_rle("", 7); }, false},
        {"XRLE of words of no bytes", [](auto &b) { return std::string("\x03\x00\x07", 3) + b; },
         false},
        {"XRLE ending in its guard", [](auto &b) { return ztr_xrle(b, 2, 7) + '\x07'; }, false},
        {"XRLE ending in a run cut inside its word",
         [](auto &b) { return ztr_xrle(b, 4, 7) + "\x07\x02yz"; }, false},
        {"XRLE2 of 1-byte records", [](auto &b) { return std::string("\x04\x01", 2) + b; }, false},
        {"XRLE2 of 0-byte records", [](auto &b) { return std::string("\x04\x00", 2) + b; }, false},
        {"XRLE2 not a whole number of records", [](auto &b) { return ztr_xrle2(b, 2) + 'z'; },
         false},
        {"XRLE2 ending in a repeated record without its count",
         [](auto &b) { return ztr_xrle2(b, 2) + "zzzz"; }, false},
        {"XRLE2 cut inside its padding", [](auto &) { return std::string("\x04\x08\x00", 3); },
         false},
        {"delta-2 not a whole number of words",
         [](auto &b) { return std::string("\x41\x00", 2) + b + (b.size() % 2 ? "" : "z"); }, false},
        {"delta-4 not a whole number of words",
         [](auto &b) {
             // Adds "yz" only when the block is already a multiple of 4, so the data after the
             // 4-byte header always has a remainder. For example, 100 bytes become 102, and 102 %
             // 4 is 2.
             return std::string("\x42\x00\x00\x00", 4) + b + (b.size() % 4 ? "" : "yz");
         },
         false},
        {"delta without its level", [](auto &) { return std::string("\x41"); }, false},
        {"16-to-8 ending in its escape", [](auto &b) { return ztr_16to8(b) + '\x80'; }, false},
        {"16-to-8 ending inside an escaped word", [](auto &b) { return ztr_16to8(b) + "\x80\x01"; },
         false},
        {"32-to-8 ending inside an escaped word",
         [](auto &b) { return ztr_32to8(b.substr(0, b.size() / 4 * 4)) + "\x80\x01\x02\x03"; },
         false},
        {"follow with its table cut short",
         [](auto &) { return std::string(1, '\x48') + std::string(255, '\x01'); }, false},
        {"seventeen layers", [](auto &b) { return ztr_apply(ZtrChain(17, ztr::delta(1, 0)), b); },
         false},
        {"no data at all", [](auto &) { return std::string(); }, false},
        {"zlib stating a byte more", [=](auto &b) { return with_length(ztr_zlib(b), n(b) + 1); },
         true},
        {"zlib stating a byte less", [=](auto &b) { return with_length(ztr_zlib(b), n(b) - 1); },
         true},
        {"zlib cut short",
         [](auto &b) {
             // The stream is built correctly first, so that the only fault is the truncation.
             const std::string z = ztr_zlib(b);
             // Dropping the last five bytes leaves the compressed stream unfinished, while the
             // stated length still claims the full block.
             return z.substr(0, z.size() - 5);
         },
         true},
        {"zlib corrupted",
         [](auto &b) {
             // Changes bytes in the middle, away from the header, so that the format byte and the
             // stated length still parse and only the compressed body is wrong.
             std::string z = ztr_zlib(b);
             // XOR with a nonzero mask always changes the byte, so each case is damaged for
             // certain.
             z[z.size() / 2] = static_cast<char>(z[z.size() / 2] ^ 0x55);
             z[z.size() / 2 + 1] = static_cast<char>(z[z.size() / 2 + 1] ^ 0x3C);
             return z;
         },
         true},
        {"zlib without its stream", [](auto &) { return std::string("\x02\x05\x00", 3); }, true},
    };
}

} // namespace

// ---- Data formats not read ---------------------------------------------------------

TEST_F(ZtrDamageTest, RefusesDataFormatsItDoesNotReadNamingThem) {
    // 73 to 80 as the format describes them; the rest defined by no version.
    const uint8_t codes[] = {73, 74, 77, 78, 79, 80, 5, 6, 63, 67, 69, 75, 76, 81, 127, 128, 255};
    // The small fixture is enough here, because the unread format is refused before any data is
    // checked.
    const ZtrFixture f = small_fixture();
    for (const uint8_t code : codes) {
        SCOPED_TRACE("format " + std::to_string(code));
        // Each format has its own error code, offset from TRACE_ERROR_ZTR_DATA_FORMAT, and the
        // message for it must contain the format's number in decimal.
        const std::string words = trace_error_string(TRACE_ERROR_ZTR_DATA_FORMAT + code);
        EXPECT_NE(words.find(std::to_string(code)), std::string::npos) << words;
        // Covers every chunk the fixture's file carries, plus COMM, so the refusal does not depend
        // on which chunk holds the layer.
        for (const char *type : {"SMP4", "BASE", "BPOS", "CNF4", "TEXT", "CLIP", "COMM"}) {
            for (const bool inner : {false, true}) {
                SCOPED_TRACE(std::string(type) + (inner ? ", under RLE" : ""));
                ZtrFile file = f.file(false);
                // COMM is added first, so that file.chunk("COMM") finds a chunk whose chain can be
                // set.
                if (std::string(type) == "COMM")
                    file.add(ztr_chunk("COMM", ztr_comm("a remark")));
                // The unknown layer is placed either alone or together with RLE. This shows it is
                // refused whether or not another layer comes with it in the chain.
                file.chunk(type).chain =
                    inner ? ZtrChain{ztr::rle(), ztr::layer(code)} : ZtrChain{ztr::layer(code)};
                ZtrSummary summary;
                // The read fails as a whole even for TEXT or COMM, which damage alone would only
                // drop. Summary.major is still filled in, so the header is read before the chunk
                // fails.
                EXPECT_EQ(ztr_of(file.bytes(), &summary), nullptr);
                EXPECT_EQ(trace_error(), TRACE_ERROR_ZTR_DATA_FORMAT + code);
                EXPECT_EQ(summary.major, 1);
            }
        }
    }
    // Formats 78 and 79 must give different messages, so the text is not one message shared by
    // every unread format.
    EXPECT_STRNE(trace_error_string(TRACE_ERROR_ZTR_DATA_FORMAT + 78),
                 trace_error_string(TRACE_ERROR_ZTR_DATA_FORMAT + 79));
}

// Only a build without compression can show this refusal; a build with compression reads these
// layers.
TEST_F(ZtrDamageTest, RefusesZlibLayersInABuildWithoutCompression) {
    if (compression_built())
        GTEST_SKIP() << "skipped: this build reads zlib layers";
    const ZtrFixture f = small_fixture();
    // Stored zlib blocks, made without zlib.
    for (const char *type : {"SMP4", "BASE", "TEXT"}) {
        SCOPED_TRACE(type);
        ZtrFile file = f.file(false);
        // Level 0 gives stored blocks, which the test helpers can write without the compression
        // library.
        file.chunk(type).chain = {ztr::zlib(kZlibDefaultStrategy, 0)};
        EXPECT_EQ(ztr_of(file.bytes()), nullptr);
        // A distinct error is expected, not a damage error, and even for TEXT the whole read fails
        // instead of the text being dropped.
        EXPECT_EQ(trace_error(), TRACE_ERROR_COMPRESSION);
    }
}

// ---- Layers that do not decode -----------------------------------------------------------

TEST_F(ZtrDamageTest, RefusesSamplesThatDoNotDecode) {
    // The padded fixture is used, so damages built on words can wrap the same blocks as the TEXT
    // test below.
    const ZtrFixture f = damage_fixture();
    const std::string block = ztr_smp4(f.channels);
    for (const Damage &d : damages()) {
        SCOPED_TRACE(d.name);
        if (d.zlib && !compression_built())
            continue;
        // Clears the allocation record, so that largest_request() reflects only this read.
        test_alloc::reset();
        const std::string bytes = with_data(f, "SMP4", d.make(block)).bytes();
        EXPECT_EQ(ztr_of(bytes), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_SAMPLES) << trace_error_string(trace_error());
        // No single request may exceed 1 MiB (1 << 20 bytes), whatever length the damaged layer
        // states.
        EXPECT_LE(test_alloc::largest_request(), int64_t{1} << 20);
    }
    // Nor samples that do not make four whole channels.
    const std::string uneven[] = {std::string(1, '\0'), block + "z", block + "zz",
                                  block.substr(0, block.size() - 2)};
    // These sizes are the fixture's block plus 1 or 2 bytes, minus 2 bytes, or a single byte, and
    // none of them divides into four equal channels of whole samples. Each is stored as it stands,
    // with no layers.
    for (const std::string &samples : uneven) {
        SCOPED_TRACE(std::to_string(samples.size()) + " bytes of samples");
        // with_data stores the bytes with no filters, so what is tested is the check on sample
        // count, not a decoding failure.
        EXPECT_EQ(ztr_of(with_data(f, "SMP4", samples).bytes()), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_SAMPLES);
    }
}

// Damaged text does not make the file unreadable: the rest of the trace must match the fixture
// with its text removed.
TEST_F(ZtrDamageTest, LeavesOutTextThatDoesNotDecodeAndKeepsTheRest) {
    const ZtrFixture f = damage_fixture();
    // The expected result is the fixture with no text, and everything else is unchanged.
    ZtrFixture kept = f;
    kept.text.clear();
    const std::string block = ztr_text(f.text);
    for (const Damage &d : damages()) {
        SCOPED_TRACE(d.name);
        if (d.zlib && !compression_built())
            continue;
        ZtrSummary summary;
        // The same damages are applied to the TEXT block, which is padded to whole 4-byte words.
        const Trace t = ztr_of(with_data(f, "TEXT", d.make(block)).bytes(), &summary);
        expect_trace(t.get(), kept);
        // Only the comments flag is raised, and the text is left out in full, not kept in part.
        EXPECT_EQ(trace_dropped(), uint32_t{TRACE_DROPPED_COMMENTS});
        // The expected count of six includes the damaged TEXT chunk, and skipped stays 0. A chunk
        // that fails to decode counts as read, not as skipped.
        EXPECT_EQ(summary.chunks, 6);
        EXPECT_EQ(summary.skipped, 0);
    }
}

// ---- Chunks that do not fit ------------------------------------------------------------

TEST_F(ZtrDamageTest, LeavesOutCallsConfidencesClipsAndTextThatDoNotFit) {
    const ZtrFixture f = small_fixture();
    const size_t n = f.calls.size();
    // Kept means the fixture's confidences. Zeros means a quality array and four probability
    // arrays, all zero. Qualities means zero qualities and no probability arrays. None means no
    // arrays at all.
    enum Confidences { Kept, Zeros, Qualities, None };
    struct Case {
        const char *name;
        std::function<void(ZtrFile &)> shape;
        // The number of leading calls kept; their peaks must be the fixture's first peaks too.
        size_t calls;
        Confidences confidences;
        bool clip;            // the clip points kept
        std::string comments; // the comments read
        // The exact set of trace_dropped() flags expected after the read.
        uint32_t dropped;
    };
    // Stores the block raw, with no chain, in the same way as with_data.
    auto data = [](const char *type, std::string block) {
        return [=](ZtrFile &x) {
            x.chunk(type).block = block;
            x.chunk(type).chain = {};
        };
    };
    auto without = [](std::vector<const char *> types) {
        return [=](ZtrFile &x) {
            for (const char *type : types)
                x.remove(type);
        };
    };
    // Replaces CNF4 with a CNF1 of `count` values, each 9; none of them may survive when the count
    // does not match the calls.
    auto cnf1 = [&](size_t count) {
        return [=](ZtrFile &x) {
            x.remove("CNF4").add(ztr_chunk("CNF1", ztr_cnf1(std::vector<uint8_t>(count, 9))));
        };
    };
    // Position 10 is set to f.points(), one past the last sample. The case expects the first 10
    // calls to be kept and the calls from that position on to be dropped.
    std::vector<uint32_t> late = f.peaks;
    late[10] = f.points();
    // Two extra positions: the case expects all n calls kept and TRACE_DROPPED_PEAKS, not a drop
    // of calls.
    std::vector<uint32_t> more = f.peaks;
    more.insert(more.end(), {1, 2});
    const std::string all = f.comments();
    // These are short names for the two flags used most often in the table below.
    const uint32_t calls = TRACE_DROPPED_CALLS, qualities = TRACE_DROPPED_QUALITIES;
    const Case cases[] = {
        {"BPOS not whole positions", data("BPOS", ztr_bpos(f.peaks) + "z"), 0, None, true, all,
         calls},
        {"fewer positions than calls",
         data("BPOS", ztr_bpos({f.peaks.begin(), f.peaks.begin() + 20})), 20, Kept, true, all,
         calls},
        {"more positions than calls", data("BPOS", ztr_bpos(more)), n, Kept, true, all,
         TRACE_DROPPED_PEAKS},
        {"a position at the channels' end", data("BPOS", ztr_bpos(late)), 10, Kept, true, all,
         calls},
        {"a first position far beyond them",
         data("BPOS", ztr_bpos(std::vector<uint32_t>(n, 0xFFFFFFFF))), 0, None, true, all, calls},
        {"BASE without BPOS", without({"BPOS", "CNF4"}), 0, None, true, all, calls},
        {"BASE of no data",
         [&](ZtrFile &x) {
             // Composes two shapes: BASE is emptied, then BPOS and CNF4 are removed.
             data("BASE", "")(x);
             without({"BPOS", "CNF4"})(x);
         },
         0, None, true, all, calls},
        {"BPOS of no data", data("BPOS", ""), 0, None, true, all, calls},
        {"CNF4 a byte short", data("CNF4", ztr_cnf4(f.calls, f.confidences).substr(0, 4 * n)), n,
         Zeros, true, all, qualities},
        {"CNF4 a byte long", data("CNF4", ztr_cnf4(f.calls, f.confidences) + "z"), n, Zeros, true,
         all, qualities},
        {"CNF4 three a call", data("CNF4", std::string(1, '\0') + std::string(3 * n, '\x05')), n,
         Zeros, true, all, qualities},
        {"CNF4 of no data", data("CNF4", ""), n, Zeros, true, all, qualities},
        {"CNF1 too short", cnf1(n - 1), n, Qualities, true, all, qualities},
        {"CNF1 too long", cnf1(n + 1), n, Qualities, true, all, qualities},
        {"CLIP too short", data("CLIP", ztr_clip(1, 2).substr(0, 8)), n, Kept, false, all,
         TRACE_DROPPED_CLIP},
        {"CLIP too long", data("CLIP", ztr_clip(1, 2) + "z"), n, Kept, false, all,
         TRACE_DROPPED_CLIP},
        {"CLIP of no data", data("CLIP", ""), n, Kept, false, all, TRACE_DROPPED_CLIP},
        {"TEXT ending in a key", data("TEXT", ztr_text({{"NAME", "a"}}, false) + "LANE"), n, Kept,
         true, "NAME=a\n", TRACE_DROPPED_COMMENTS},
        {"TEXT ending in a key and its NUL",
         data("TEXT", ztr_text({{"NAME", "a"}}, false) + std::string("LANE", 5)), n, Kept, true,
         "NAME=a\n", TRACE_DROPPED_COMMENTS},
        {"TEXT ending in a value",
         data("TEXT", ztr_text({{"NAME", "a"}}, false) + std::string("LANE\0"
                                                                     "2",
                                                                     6)),
         n, Kept, true, "NAME=a\n", TRACE_DROPPED_COMMENTS},
        {"TEXT of no data", data("TEXT", ""), n, Kept, true, "", TRACE_DROPPED_COMMENTS},
    };
    // Every case still reads, and each must drop exactly the named part while the channels match
    // the fixture.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZtrFile file = f.file(false);
        c.shape(file);
        const Trace t = ztr_of(file.bytes());
        // ASSERT, not EXPECT, because the checks that follow dereference t.
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        expect_channels(*t, f);
        EXPECT_EQ(calls_of(*t), f.calls.substr(0, c.calls));
        // The peaks kept are a prefix of the fixture's peaks with the same length as the calls
        // kept; for "fewer positions than calls" that is the first 20.
        EXPECT_EQ(values(t->base_peaks, t->num_bases),
                  std::vector<uint32_t>(f.peaks.begin(), f.peaks.begin() + long(c.calls)));
        if (c.confidences == Kept) {
            expect_calls(*t, f, c.calls);
        } else if (c.confidences == None || c.calls == 0) {
            EXPECT_EQ(t->base_quality, nullptr);
            EXPECT_EQ(t->prob_A, nullptr);
        } else {
            EXPECT_EQ(values(t->base_quality, t->num_bases), std::vector<uint8_t>(c.calls, 0));
            // Zeros expects four zero-filled probability arrays, one per base. Qualities expects
            // empty ones, as for a CNF1 source.
            const bool four = c.confidences == Zeros;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(probabilities_of(*t, k),
                          four ? std::vector<uint8_t>(c.calls, 0) : std::vector<uint8_t>());
        }
        // A dropped clip leaves both clip points at 0.
        EXPECT_EQ(t->left_clip, c.clip ? int32_t(f.left_clip) : 0);
        EXPECT_EQ(t->right_clip, c.clip ? int32_t(f.right_clip) : 0);
        EXPECT_EQ(comments_of(*t), c.comments);
        EXPECT_EQ(trace_dropped(), c.dropped);
    }
}

// ---- Checksums ---------------------------------------------------------------------

TEST_F(ZtrDamageTest, RefusesChecksumsThatDoNotMatch) {
    // In the fixture's file, with no filters, the TEXT and CLIP chunks come after the samples.
    const ZtrFixture f = small_fixture();
    ZtrFile at_end = f.file(false);
    // Adds a CR32 chunk after all the others, so that the checksum covers the whole file before
    // it.
    at_end.add(ztr_cr32());
    const std::string good = at_end.bytes();
    const ZtrSpan text = at_end.spans()[at_end.index("TEXT")];
    // Flips the lowest bit of one byte in a copy of the good file; XOR with 1 always changes the
    // byte.
    auto flipped = [&](size_t at) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ 0x01);
        return b;
    };
    ZtrFile two = f.file(false);
    // Puts one checksum at chunk index 3 and a second at the end, so the second covers only the
    // bytes since the first.
    two.insert(3, ztr_cr32()).add(ztr_cr32());
    // The second computed from the file's start rather than the first's end.
    std::string from_start = two.bytes();
    const ZtrSpan second = two.spans().back();
    // data + 1 skips the data's leading format byte. The CRC is taken over everything before the
    // second chunk, which includes the first checksum's range.
    set_u32(from_start, second.data + 1, ztr_crc32(from_start.substr(0, second.start)));
    // Builds a CR32 chunk with arbitrary data at the end of an otherwise good file.
    auto cr32_data = [&](const std::string &data) {
        ZtrFile file = f.file(false);
        return file.add(ztr_chunk("CR32", data)).bytes();
    };
    // These cases cover the changes a checksum must catch: text, header and checksum bytes, a
    // wrong range, wrong sizes, and data that does not decode.
    const std::pair<const char *, std::string> cases[] = {
        {"a byte of the text changed", flipped(text.end - 3)},
        {"the version changed", flipped(9)},
        {"the checksum changed", flipped(good.size() - 1)},
        {"the second from the file's start", from_start},
        {"a checksum of three bytes", cr32_data(std::string("\0\1\2\3", 4))},
        {"a checksum of five bytes", cr32_data(std::string("\0\1\2\3\4\5", 6))},
        {"a checksum of no data", cr32_data("")},
        {"a checksum that does not decode", cr32_data(std::string("\x01\x05\x00\x00\x00\x07", 6))},
    };
    // Each case must fail the whole read with the checksum error, not with a samples or text
    // error.
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ztr_of(bytes), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_CHECKSUM) << trace_error_string(trace_error());
    }
    // What follows the last checksum is not covered.
    ZtrFile before_text = f.file(false);
    // The checksum is placed just before TEXT, so that TEXT lies beyond every checksum.
    before_text.insert(before_text.index("TEXT"), ztr_cr32());
    std::string after = before_text.bytes();
    const ZtrSpan later = before_text.spans()[before_text.index("TEXT")];
    // Changing a text byte after the checksum must not fail the read, because no later checksum
    // exists to cover it.
    after[later.end - 3] = 'Q';
    EXPECT_NE(ztr_of(after), nullptr) << trace_error_string(trace_error());
}

// ---- Files cut short ----------------------------------------------------------------------

// Where to cut a chunk: inside its type, just after it, inside its metadata
// length, inside its data length, after a byte of its data, before its last.
std::vector<std::pair<const char *, size_t>> cuts(const ZtrSpan &s) {
    // A chunk is made of a 4-byte type, a 4-byte metadata length, the metadata, a 4-byte data
    // length, and the data. For a chunk at 100 with empty metadata, the cuts fall at 101, 104,
    // 106, 110, 113 and end - 1.
    return {{"inside its type", s.start + 1},
            {"after its type", s.start + 4},
            {"inside its metadata length", s.start + 6},
            {"inside its data length", s.data_length + 2},
            {"after its first byte of data", s.data + 1},
            {"before its last byte", s.end - 1}};
}

TEST_F(ZtrDamageTest, RefusesFilesCutShortInOrBeforeTheirSamples) {
    const ZtrFixture f = small_fixture();
    ZtrFile base_first = f.file(false);
    // Swaps the first two chunks, so that index 0 holds a chunk other than the samples and the cut
    // falls before them.
    std::swap(base_first.chunks[0], base_first.chunks[1]);
    ZtrFile regn_first = f.file(false);
    regn_first.insert(0, ztr_chunk("REGN", ztr_regn({1, 2, 3})));
    ZtrFile samp = f.file(false).remove("SMP4");
    // Inserting each at index 0 puts the four SAMP chunks in the order T, G, C, A. All of them
    // carry channel 0's data.
    for (const char base : std::string("ACGT"))
        samp.insert(0, ztr_chunk("SAMP", ztr_samp(f.channels[0]), {}, ztr_channel_name(base)));
    const std::pair<const char *, ZtrFile> files[] = {{"SMP4", f.file(false)},
                                                      {"BASE before SMP4", base_first},
                                                      {"REGN before SMP4", regn_first},
                                                      {"the last SAMP", samp}};
    for (const auto &[name, file] : files) {
        const std::string bytes = file.bytes();
        // The four-SAMP file is cut inside its fourth chunk; the other files are cut inside their
        // first.
        const size_t k = std::string(name) == "the last SAMP" ? 3 : 0;
        const ZtrSpan span = file.spans()[k];
        for (const auto &[where, at] : cuts(span)) {
            // A SAMP's type cut after other SAMPs is no samples chunk.
            if (k == 3 && std::string(where) == "inside its type")
                continue;
            SCOPED_TRACE(std::string(name) + " cut " + where);
            ZtrSummary summary;
            // Each cut leaves the file without complete samples, and so the read must fail.
            EXPECT_EQ(ztr_of(bytes.substr(0, at), &summary), nullptr);
            EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_SAMPLES);
            // The chunk that was cut is counted as well, so the count is k + 1.
            EXPECT_EQ(summary.chunks, int32_t(k + 1));
        }
        // Lengths beyond the file, as hostile files state them.
        const std::pair<size_t, uint32_t> lengths[] = {
            {span.start + 4, 0xFFFFFFF0},
            {span.data_length, 0xFFFFFFFF},
            {span.data_length, uint32_t(bytes.size() - span.data + 1)}};
        for (const auto &[field, value] : lengths) {
            SCOPED_TRACE(std::string(name) + " stating " + std::to_string(value));
            std::string hostile = bytes;
            set_u32(hostile, field, value);
            test_alloc::reset();
            EXPECT_EQ(ztr_of(hostile), nullptr);
            EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_SAMPLES);
            // A stated length must not be allocated before it is checked against the bytes that
            // are left.
            EXPECT_LE(test_alloc::largest_request(), int64_t{1} << 20);
        }
    }
}

TEST_F(ZtrDamageTest, KeepsTheChunksBeforeOneCutShort) {
    const ZtrFixture f = small_fixture();
    const ZtrFile file = f.file(false);
    const std::string bytes = file.bytes();
    struct Case {
        const char *type;
        // Calls that remain when the chunk is cut after its type.
        size_t calls;     // calls kept when the chunk is damaged
        uint32_t dropped; // and what was dropped
        size_t unknown_calls;
        // When the cut falls inside the type, the chunk cannot be named and is skipped, so dropped
        // flags follow from the chunks before it.
        uint32_t unknown_dropped; // when its type is cut, as an unknown chunk
    };
    const size_t n = f.calls.size();
    const Case cases[] = {
        {"BASE", 0, TRACE_DROPPED_CALLS, 0, 0},
        {"BPOS", 0, TRACE_DROPPED_CALLS, 0, TRACE_DROPPED_CALLS},
        {"CNF4", n, TRACE_DROPPED_QUALITIES, n, 0},
        {"TEXT", n, TRACE_DROPPED_COMMENTS, n, 0},
        {"CLIP", n, TRACE_DROPPED_CLIP, n, 0},
    };
    for (const Case &c : cases) {
        const size_t k = file.index(c.type);
        // In every cut, the cut chunk is the last one in the file, so all the later chunks are
        // missing.
        for (const auto &[where, at] : cuts(file.spans()[k])) {
            SCOPED_TRACE(std::string(c.type) + " cut " + where);
            const bool unknown = std::string(where) == "inside its type";
            ZtrSummary summary;
            const Trace t = ztr_of(bytes.substr(0, at), &summary);
            ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
            expect_channels(*t, f);
            EXPECT_EQ(calls_of(*t), f.calls.substr(0, unknown ? c.unknown_calls : c.calls));
            EXPECT_EQ(trace_dropped(), unknown ? c.unknown_dropped : c.dropped);
            // The cut chunk counts, whether it was damaged or skipped.
            EXPECT_EQ(summary.chunks, int32_t(k + 1));
            EXPECT_EQ(summary.skipped, unknown ? 1 : 0);
            // The text is read before the clip points.
            EXPECT_EQ(comments_of(*t), std::string(c.type) == "CLIP" ? f.comments() : "");
            // The clip points are always absent: either CLIP is the chunk that was cut, or it lies
            // beyond the cut.
            EXPECT_EQ(t->left_clip, 0);
        }
    }
    // Length fields beyond the file make the chunk one cut short.
    const ZtrSpan bpos = file.spans()[file.index("BPOS")];
    // The metadata length and the data length of BPOS are each set beyond the file. The read still
    // succeeds, with no calls and a small largest request.
    for (const size_t field : {bpos.start + 4, bpos.data_length}) {
        std::string hostile = bytes;
        set_u32(hostile, field, 0xFFFFFFF0);
        test_alloc::reset();
        const Trace t = ztr_of(hostile);
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(t->num_bases, 0);
        EXPECT_EQ(trace_dropped(), uint32_t{TRACE_DROPPED_CALLS});
        EXPECT_LE(test_alloc::largest_request(), int64_t{1} << 20);
    }
    // A chunk the reader skips, cut short, is skipped.
    ZtrFile regn = f.file(false);
    regn.add(ztr_chunk("REGN", ztr_regn({1, 2, 3})));
    ZtrSummary summary;
    const std::string cut_regn = regn.bytes();
    // REGN is a chunk the reader skips, so cutting its last three bytes changes nothing else. The
    // whole fixture is read, and the REGN chunk counts as skipped.
    expect_trace(ztr_of(cut_regn.substr(0, cut_regn.size() - 3), &summary).get(), f);
    EXPECT_EQ(trace_dropped(), 0u);
    EXPECT_EQ(summary.skipped, 1);
}

// ---- Decoding's bound -----------------------------------------------------------------

namespace {

// The fixture's file with copies TEXT chunks each decoding to size bytes:
// pairs of no key, in RLE or zlib.
std::string text_bomb(const ZtrFixture &f, size_t copies, size_t size, bool zlib) {
    // An all-NUL block, which RLE or zlib shrink to a few bytes, so that a small file decodes to a
    // great deal.
    const std::string block(size, '\0');
    const std::string data = zlib ? ztr_zlib(block, kZlibDefaultStrategy, 9) : ztr_rle(block, 7);
    ZtrFile file = f.file(false);
    // Every copy is the same encoded chunk, so the size decoded grows by `size` with each copy.
    for (size_t i = 0; i < copies; ++i)
        file.add(ztr_chunk("TEXT", data));
    return file.bytes();
}

} // namespace

TEST_F(ZtrDamageTest, BoundsWhatDecodingAFileMayProduce) {
    const ZtrFixture f = small_fixture();
    // TRACE_MAX_DECOMPRESSED bounds the total that decoding one file may produce.
    const size_t limit = TRACE_MAX_DECOMPRESSED;
    struct Case {
        const char *name;
        std::string bytes;
        bool read;
    };
    // Each chunk of a third of the bound would pass alone, but four together make 4/3 of it and
    // must be refused. Two chunks of a sixth make a third, and that file is read. The bound is
    // therefore on the file's total, not on each chunk.
    std::vector<Case> cases = {
        {"four text chunks of a third of the bound", text_bomb(f, 4, limit / 3, false), false},
        {"two text chunks of a sixth of it", text_bomb(f, 2, limit / 6, false), true},
    };
    // One chunk beyond the bound alone: channels of 8 Mi points and one more.
    const std::string samples = ztr_rle(std::string(limit + 10, '\0'), 7);
    cases.push_back({"samples beyond the bound", with_data(f, "SMP4", samples).bytes(), false});
    if (compression_built())
        cases.push_back(
            {"four zlib chunks of a third of the bound", text_bomb(f, 4, limit / 3, true), false});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each input stays under 4 MiB, so that the refusal rests on decoded size and not on file
        // size.
        ASSERT_LT(c.bytes.size(), size_t{4} << 20);
        test_alloc::reset();
        const Trace t = ztr_of(c.bytes);
        EXPECT_EQ(t != nullptr, c.read);
        if (!c.read) {
            EXPECT_EQ(trace_error(), TRACE_ERROR_TOO_LARGE);
        }
        // Even when the file is refused, no request may exceed the bound by more than 4096 bytes.
        // Decoding must stop at the bound rather than after it.
        EXPECT_LE(test_alloc::largest_request(), int64_t{TRACE_MAX_DECOMPRESSED} + 4096);
    }
}

TEST_F(ZtrDamageTest, AllocatesNoMoreThanTheDataCanMake) {
    // A length stated far beyond what a few bytes decode to: refused, as
    // damage or as too large, before anything of that size is asked for.
    const ZtrFixture f = small_fixture();
    const std::string block = ztr_smp4(f.channels);
    // Half the bound is a length that decoding may lawfully produce, so it cannot be refused as
    // too large. The stated length must still not be allocated before the data supports it.
    std::vector<std::pair<const char *, std::string>> cases = {
        {"RLE", with_length(ztr_rle(block, 7), 0xFFFFFFFF)},
        {"RLE, half the bound", with_length(ztr_rle(block, 7), TRACE_MAX_DECOMPRESSED / 2)},
    };
    if (compression_built())
        cases.push_back({"zlib", with_length(ztr_zlib(block), 0xFFFFFFFF)});
    for (const auto &[name, data] : cases) {
        SCOPED_TRACE(name);
        test_alloc::reset();
        EXPECT_EQ(ztr_of(with_data(f, "SMP4", data).bytes()), nullptr);
        // Either refusal is accepted, since an impossible length can be caught as damage or as too
        // large.
        EXPECT_TRUE(trace_error() == TRACE_ERROR_DAMAGED_SAMPLES ||
                    trace_error() == TRACE_ERROR_TOO_LARGE)
            << trace_error_string(trace_error());
        // The largest request stays within 1 MiB, far below the stated lengths of these cases.
        EXPECT_LE(test_alloc::largest_request(), int64_t{1} << 20);
    }
}

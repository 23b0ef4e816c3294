// ZTR files read: every filter and the chains real files use, every chunk the
// trace is made of, versions, chunks skipped, every source, allocations, failing
// streams and threads. Damaged files are in test_ztr_damage.cpp.
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>
#include <seqtrace/ztr_file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "abi_fixture.h"
#include "compress.h"
#include "every_failure.h"
#include "failing_stream.h"
#include "files.h"
#include "scf_fixture.h"
#include "threads.h"
#include "ztr_fixture.h"
#include "ztr_test.h"

using namespace seqtrace_test;

namespace {

// Packs v into four bytes, lowest byte first, as the RLE header's length is stored: le32(6) gives
// the bytes 06 00 00 00.
std::string le32(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// Samples, then a BASE chunk of data as it stands, then calls peaks apart.
ZtrFile calls_file(const std::string &base_data, size_t calls) {
    // Samples come from a 100-point fixture with no calls, so peaks 0 to calls-1 all lie within
    // the channels whenever calls is at most 100. For example, calls = 3 gives peaks 0, 1 and 2.
    ZtrFile file;
    file.add(ztr_chunk("SMP4", ztr_smp4(ztr_fixture(100, 0).channels)));
    file.add(ztr_chunk("BASE", base_data));
    // Peaks start at zero and rise by one, so each call keeps its peak and none is dropped for
    // lying past the last point.
    std::vector<uint32_t> peaks(calls);
    std::iota(peaks.begin(), peaks.end(), 0u);
    file.add(ztr_chunk("BPOS", ztr_bpos(peaks)));
    return file;
}

// The fixture's file with chain on every chunk whose block is a whole number
// of word-byte words; how many chunks took it goes to *taken.
ZtrFile with_chain(const ZtrFixture &f, const ZtrChain &chain, size_t word, size_t *taken) {
    // Starts from the file built with false; chunks whose block is not a multiple of word keep the
    // chain they had.
    ZtrFile file = f.file(false);
    *taken = 0;
    for (ZtrChunk &chunk : file.chunks) {
        // A filter that works on words cannot take a partial word. With word 4, a 10-byte block is
        // left alone, while a 12-byte block takes the chain.
        if (chunk.block.size() % word == 0) {
            chunk.chain = chain;
            ++*taken;
        }
    }
    return file;
}

// The fixture's file with its SMP4 chunk replaced by four SAMP chunks, in the
// order given, each with the metadata metadata(base) names it by.
ZtrFile samp_file(const ZtrFixture &f, uint8_t minor, const std::string &order,
                  const std::function<std::string(char)> &metadata) {
    // The minor version is set before chunks are inserted, so the metadata given is read under
    // that version's rules.
    ZtrFile file = f.file(false);
    file.minor = minor;
    file.remove("SMP4");
    // Each SAMP goes in at index k, so the four end up first, in the order the string lists them,
    // ahead of the rest of the file's chunks.
    for (size_t k = 0; k < order.size(); ++k) {
        // The channel index is the letter's position in "ACGT". For example, 'G' gives 2, so
        // channel 2's samples go into that SAMP.
        const size_t c = std::string("ACGT").find(order[k]);
        file.insert(k, ztr_chunk("SAMP", ztr_samp(f.channels[c]), {ztr::rle(0), ztr::delta(2, 2)},
                                 metadata(order[k])));
    }
    return file;
}

// How many of the fixture's calls have a peak below points.
size_t calls_within(const ZtrFixture &f, uint32_t points) {
    // Counts the leading run of peaks below points and stops at the first that is not. With peaks
    // 10, 200, 300 and points 250, the result is 2.
    size_t n = 0;
    while (n < f.peaks.size() && f.peaks[n] < points)
        ++n;
    return n;
}

} // namespace

// ---- Filters ------------------------------------------------------------------------

TEST_F(ZtrReadTest, ReadsTheChunksRealFilesHold) {
    // {0, 5}: without channels, no peak lies beyond them.
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {1000, 120}, {1, 1}, {300, 0}, {0, 5}, {20000, 1500}};
    // Each size is read from a freshly built fixture, and the whole trace, the dropped flags and
    // the summary are checked for it.
    for (const auto &[points, calls] : sizes) {
        SCOPED_TRACE(std::to_string(points) + " points, " + std::to_string(calls) + " calls");
        const ZtrFixture f = ztr_fixture(points, calls);
        ZtrSummary summary;
        // The 0x55 fill marks every summary field as unwritten, so a field the reader leaves alone
        // fails the checks below instead of passing by chance.
        std::memset(&summary, 0x55, sizeof summary);
        const Trace t = ztr_of(f.bytes(), &summary);
        expect_trace(t.get(), f);
        // Zero means a well-formed file loses nothing on the way into the trace.
        EXPECT_EQ(trace_dropped(), 0u);
        // A read from memory has no path, so no file name is set.
        EXPECT_EQ(t->file_name, nullptr);
        EXPECT_EQ(summary.major, 1);
        EXPECT_EQ(summary.minor, 2);
        // The fixture's file holds six chunks, and all of them count, with none skipped.
        EXPECT_EQ(summary.chunks, 6);
        EXPECT_EQ(summary.skipped, 0);
    }
}

TEST_F(ZtrReadTest, DecodesEachFilterOnEveryChunkItFits) {
    // Maps each byte b to 255 - b, a table unlike the default one, so follow() is tried with a
    // table of its own.
    ZtrTable descending;
    for (size_t b = 0; b < 256; ++b)
        descending[b] = static_cast<uint8_t>(255 - b);
    struct Case {
        // Each case pairs a chain with the word size that chunks must be a multiple of to take it.
        ZtrChain chain;
        size_t word;
    };
    // Guards that occur in the data, alone and in runs: zero in the samples'
    // runs, 'A' in the calls.
    const Case cases[] = {
        {{ztr::rle(0x00)}, 1},
        {{ztr::rle(0xFF)}, 1},
        {{ztr::rle('A')}, 1},
        {{ztr::rle(0x80)}, 1},
        {{ztr::xrle(1, 0x00)}, 1},
        {{ztr::xrle(2, 0x00)}, 1},
        {{ztr::xrle(3, 'A')}, 1},
        {{ztr::xrle(4, 0xFF)}, 1},
        {{ztr::xrle(8, 0x00)}, 1},
        {{ztr::xrle2(2)}, 2},
        {{ztr::xrle2(3)}, 3},
        {{ztr::xrle2(4)}, 4},
        {{ztr::xrle2(9)}, 9},
        {{ztr::delta(1, 0)}, 1},
        {{ztr::delta(1, 1)}, 1},
        {{ztr::delta(1, 2)}, 1},
        {{ztr::delta(1, 3)}, 1},
        {{ztr::delta(1, 7)}, 1},
        {{ztr::delta(2, 0)}, 2},
        {{ztr::delta(2, 1)}, 2},
        {{ztr::delta(2, 3)}, 2},
        {{ztr::delta(2, 4)}, 2},
        {{ztr::delta(4, 0)}, 4},
        {{ztr::delta(4, 1)}, 4},
        {{ztr::delta(4, 2)}, 4},
        {{ztr::delta(4, 3)}, 4},
        {{ztr::narrow16()}, 2},
        {{ztr::narrow32()}, 4},
        {{ztr::follow()}, 1},
        {{ztr::follow(ZtrTable{})}, 1},
        {{ztr::follow(descending)}, 1},
        {{ztr::rle(0x00), ztr::xrle(2, 0x01), ztr::delta(2, 2)}, 2},
        {{ztr::xrle(2, 0x80), ztr::follow(), ztr::narrow16(), ztr::delta(2, 1)}, 2},
        {{ztr::rle(), ztr::narrow32(), ztr::delta(4, 2)}, 4},
    };
    // A single 1000-point, 120-call fixture gives blocks of several sizes, so each word size finds
    // chunks that fit.
    const ZtrFixture f = ztr_fixture(1000, 120);
    for (const Case &c : cases) {
        SCOPED_TRACE(ztr_describe(c.chain));
        size_t taken = 0;
        const ZtrFile file = with_chain(f, c.chain, c.word, &taken);
        // If no chunk's size suited the word, the case would pass without decoding anything; this
        // assertion stops that.
        ASSERT_GT(taken, 0u);
        expect_trace(ztr_of(file.bytes()).get(), f);
        EXPECT_EQ(trace_dropped(), 0u);
    }
}

TEST_F(ZtrReadTest, DecodesLayersAsTheFormatDescribesThem) {
    // next maps b to b + 1, wrapping 255 to 0. The follow cases use it as the prediction table.
    ZtrTable next;
    for (size_t b = 0; b < 256; ++b)
        next[b] = static_cast<uint8_t>(b + 1);
    // The table goes into the BASE data byte for byte, right after the follow format byte 0x48.
    const std::string follow_table(next.begin(), next.end());
    struct Case {
        const char *name;
        std::string data; // the BASE chunk's data
        std::string calls;
    };
    // Each data string starts with its format byte: 0 is raw, 1 RLE, 3 XRLE, 4 XRLE2, 0x40 to 0x42
    // delta on 1, 2 and 4-byte words, 0x46 16-to-8, and 0x48 follow. The decoded block keeps a
    // leading 0 raw byte before the calls. In the first RLE case the guard is 'A' and the data \0
    // A\0 A\x03C G expands to \0 A CCC G, six bytes, matching le32(6).
    const Case cases[] = {
        {"raw", std::string("\0ACGT", 5), "ACGT"},
        {"RLE: its length little-endian, the guard escaped and in runs",
         "\x01" + le32(6) +
             std::string("A\0A\0A\x03"
                         "CG",
                         8),
         "ACCCG"},
        {"RLE: a run of the guard", "\x01" + le32(4) + std::string("T\0T\x02TA", 6), "TTA"},
        {"XRLE: runs of 2-byte words", std::string("\x03\x02N\0N\0N\x03GTC", 11), "NGTGTGTC"},
        {"XRLE2: a count word, then a fresh start",
         std::string("\x04\x02\0ACGCG\x01\xEE"
                     "CGTA",
                     14),
         "ACGCGCGCGTA"},
        {"XRLE2: padding, and a count of no further copies",
         std::string("\x04\x03\x99\0ACGTAGTA\0\x11\x22GTACCN", 21), "ACGTAGTAGTACCN"},
        {"delta-1 level 0", std::string("\x40\x00\0ACGT", 7), "ACGT"},
        {"delta-1 level 1", std::string("\x40\x01\x00\x41\x02\x04\x0D", 7), "ACGT"},
        {"delta-1 level 2", std::string("\x40\x02\x00\x41\xC1\x02\x09", 7), "ACGT"},
        {"delta-1 wrapping", std::string("\x40\x01\x00\x54\xED", 5), "TA"},
        {"delta-2 level 1", std::string("\x41\x01\x00\x41\x43\x06", 6), "ACG"},
        {"delta-4 level 1", std::string("\x42\x01\0\0\0ACGT\0\0\0", 12), "ACGTACG"},
        {"16-to-8", std::string("\x46\x41\x80\x43\x47", 5), "ACG"},
        {"follow: each byte the table's prediction less the stored one",
         "\x48" + follow_table + std::string("\x00\xC0\x00\x00", 4), "ABC"},
        {"follow inside RLE",
         ztr_rle("\x48" + follow_table + std::string("\x00\xC0\x00\x00", 4), 0x7E), "ABC"},
    };
    // Every case is a whole file whose only varying chunk is BASE. The number of peaks equals the
    // number of calls, so no call is dropped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The calls come out only if every layer decodes exactly. For delta-1 level 1, the stored
        // 0, 41, 02, 04, 0D sum up to 00 41 43 47 54, that is \0ACGT. For wrapping, 0x54 + 0xED =
        // 0x141 keeps 0x41, 'A'. For follow, the prediction next[0] = 1 less 0xC0 is 0x41, 'A'.
        const Trace t = ztr_of(calls_file(c.data, c.calls.size()).bytes());
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(calls_of(*t), c.calls);
        EXPECT_EQ(trace_dropped(), 0u);
    }
}

TEST_F(ZtrReadTest, WidensSignedBytesToWholeWords) {
    // One point a channel: 1, -1, -127 and 128, the last escaped.
    const std::string samples("\x46\x00\x01\xFF\x81\x80\x00\x80", 8);
    // Peaks 0 and 300 of 400 points; a third at -1 lies beyond the channels.
    const std::string peaks("\x47\x00\x00\x80\x00\x00\x01\x2C\xFF", 9);
    // The BASE data is the raw byte and one call, matching the single point the hand-made SMP4
    // holds.
    ZtrFile one_point = calls_file(std::string("\0A", 2), 1);
    // After the 0x46 format byte, each signed byte widens to a 16-bit word, and 0x80 escapes a
    // full word. So 00 01 FF 81 80 00 80 decodes to 0, 1, -1, -127 and 128.
    one_point.chunk("SMP4").block = samples;
    const Trace t = ztr_of(one_point.bytes());
    ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
    ASSERT_EQ(t->num_points, 1);
    EXPECT_EQ(t->trace_A[0], 1);
    // -1 read back as an unsigned 16-bit sample is 65535, and -127 is 65409.
    EXPECT_EQ(t->trace_C[0], 65535);
    EXPECT_EQ(t->trace_G[0], 65409);
    EXPECT_EQ(t->trace_T[0], 128);

    ZtrFile three_calls = calls_file(std::string("\0ACG", 4), 3);
    three_calls.chunk("SMP4").block = ztr_smp4(ztr_fixture(400, 0).channels);
    // After 0x47, each signed byte widens to 32 bits, and 0x80 escapes four bytes. So 00 00 80 00
    // 00 01 2C FF gives 0, 0, 300 and -1.
    three_calls.chunk("BPOS").block = peaks;
    const Trace u = ztr_of(three_calls.bytes());
    ASSERT_NE(u, nullptr) << trace_error_string(trace_error());
    // The -1 peak, which is 0xFFFFFFFF unsigned, lies past the 400 points. The call is dropped and
    // flagged, while the first two calls stay.
    EXPECT_EQ(values(u->base_peaks, u->num_bases), (std::vector<uint32_t>{0, 300}));
    EXPECT_EQ(trace_dropped(), uint32_t{TRACE_DROPPED_CALLS});
}

TEST_F(ZtrReadTest, DecodesZlibLayersAndTheChainsRealFilesUse) {
    // zlib layers need compression support, so without it the test is skipped, not failed.
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    const std::pair<uint32_t, uint32_t> sizes[] = {{1000, 120}, {1, 1}, {30000, 2000}};
    for (const auto &[points, calls] : sizes) {
        SCOPED_TRACE("real chains, " + std::to_string(points) + " points");
        const ZtrFixture f = ztr_fixture(points, calls);
        // bytes(true) builds the fixture with the chains the file comment calls real. Three sizes,
        // including a single point, go through them.
        expect_trace(ztr_of(f.bytes(true)).get(), f);
        EXPECT_EQ(trace_dropped(), 0u);
    }
    // These chains mix zlib with itself and with byte filters, including a zlib layer between RLE
    // and delta.
    const ZtrChain chains[] = {
        {ztr::zlib()},
        {ztr::zlib(kZlibHuffmanOnly)},
        {ztr::zlib(kZlibDefaultStrategy, 0)},
        {ztr::zlib(kZlibDefaultStrategy, 9)},
        {ztr::zlib(), ztr::zlib(kZlibHuffmanOnly)},
        {ztr::rle(0), ztr::zlib(kZlibDefaultStrategy, 0), ztr::delta(1, 1)},
    };
    const ZtrFixture f = ztr_fixture(1000, 120);
    for (const ZtrChain &chain : chains) {
        SCOPED_TRACE(ztr_describe(chain));
        size_t taken = 0;
        // Word size 1 lets every chunk take the chain, since zlib and the byte filters work on
        // single bytes.
        expect_trace(ztr_of(with_chain(f, chain, 1, &taken).bytes()).get(), f);
        EXPECT_EQ(trace_dropped(), 0u);
    }
}

TEST_F(ZtrReadTest, ReadsTheChainsSixteenLayersDeep) {
    const ZtrFixture f = small_fixture();
    ZtrFile file = f.file(false);
    // Sixteen identical layers stack the format byte sixteen times. Reading back correctly
    // requires the reader to unwrap that many layers.
    file.chunk("SMP4").chain = ZtrChain(16, ztr::delta(1, 0));
    file.chunk("TEXT").chain = ZtrChain(16, ztr::rle(0));
    expect_trace(ztr_of(file.bytes()).get(), f);
    EXPECT_EQ(trace_dropped(), 0u);
}

// ---- Chunks ---------------------------------------------------------------------------

TEST_F(ZtrReadTest, ReadsFourSampChunksAsTheChannels) {
    struct Case {
        const char *name;
        uint8_t minor;
        std::string order;
        std::function<std::string(char)> metadata;
    };
    // The minor version picks how a SAMP names its channel. In 1.2 the metadata is the name
    // itself, and in 1.3 it is key-value pairs with a TYPE key.
    const Case cases[] = {
        {"1.2, named by their first byte", 2, "ACGT", ztr_channel_name},
        {"1.2, in lower case, in another order", 2, "TGCA",
         [](char b) { return ztr_channel_name(static_cast<char>(b + 32)); }},
        {"1.3, TYPE pairs", 3, "CATG",
         [](char b) {
             return ztr_pairs({{"TYPE", {b}}});
         }},
        {"1.3, TYPE after other pairs", 3, "GTAC",
         [](char b) {
             return ztr_pairs({{"UNIT", "rfu"}, {"TYPE", {b}}});
         }},
    };
    // The file is read the same whatever order the SAMPs arrive in, because each SAMP's name, not
    // its place, picks its channel.
    const ZtrFixture f = small_fixture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZtrSummary summary;
        const Trace t = ztr_of(samp_file(f, c.minor, c.order, c.metadata).bytes(), &summary);
        expect_trace(t.get(), f);
        EXPECT_EQ(trace_dropped(), 0u);
        // Nine chunks: the fixture's six, less SMP4, plus four SAMPs.
        EXPECT_EQ(summary.chunks, 9);
        EXPECT_EQ(summary.skipped, 0);
    }
}

TEST_F(ZtrReadTest, SubtractsTheBaselineOffset) {
    const ZtrFixture f = small_fixture();
    // Subtracting the offset clamps at zero, not wrapping below it. With offset 1000, a sample of
    // 700 reads 0 and 1500 reads 500.
    auto less = [&](size_t c, uint16_t offset) {
        std::vector<uint16_t> v;
        for (const uint16_t x : f.channels[c])
            v.push_back(static_cast<uint16_t>(x < offset ? 0 : x - offset));
        return v;
    };
    ZtrFile smp4 = f.file(false);
    smp4.minor = 3;
    smp4.chunk("SMP4").metadata = ztr_pairs({{"OFFS", "1000"}});
    const Trace t = ztr_of(smp4.bytes());
    ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(channel_of(*t, c), less(size_t(c), 1000)) << "ACGT"[c];

    // Each SAMP its own: 0, 100, 200 and 300.
    const ZtrFile samp = samp_file(f, 3, "ACGT", [](char b) {
        const size_t c = std::string("ACGT").find(b);
        return ztr_pairs({{"TYPE", {b}}, {"OFFS", std::to_string(100 * c)}});
    });
    const Trace u = ztr_of(samp.bytes());
    ASSERT_NE(u, nullptr) << trace_error_string(trace_error());
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(channel_of(*u, c), less(size_t(c), static_cast<uint16_t>(100 * c))) << "ACGT"[c];
    EXPECT_EQ(trace_dropped(), 0u);
}

TEST_F(ZtrReadTest, IgnoresMetadataItDoesNotUse) {
    const ZtrFixture f = small_fixture();
    struct Case {
        const char *name;
        uint8_t minor;
        std::string metadata;
    };
    // Each case gives every chunk the same metadata, and none of it may change what is read.
    const Case cases[] = {
        {"1.2, any bytes", 2, std::string("\xFF\0junk", 6)},
        {"1.2, pairs that would be an offset in 1.3", 2, ztr_pairs({{"OFFS", "1000"}})},
        {"1.3, pairs of no meaning here", 3, ztr_pairs({{"UNIT", "rfu"}, {"NOTE", ""}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZtrFile file = f.file(false);
        file.minor = c.minor;
        // Every chunk, SMP4 included, gets the metadata, so no chunk type may be thrown by bytes
        // it does not use.
        for (ZtrChunk &chunk : file.chunks)
            chunk.metadata = c.metadata;
        expect_trace(ztr_of(file.bytes()).get(), f);
        EXPECT_EQ(trace_dropped(), 0u);
    }
}

TEST_F(ZtrReadTest, MakesDoWithSampChunksThatDoNotFit) {
    const ZtrFixture f = small_fixture();
    // A channel with no SAMP of its own is expected to read as zeros over all the points.
    const std::vector<uint16_t> zeros(f.points(), 0);
    // Seven differs from every fixture sample, so a SAMP of sevens leaking into a channel shows up
    // in the comparison.
    const std::vector<uint16_t> other(f.points(), 7);
    // Builds the four SAMPs in ACGT order under 1.2 naming, the base most cases change.
    auto four = [&] { return samp_file(f, 2, "ACGT", ztr_channel_name); };
    struct Case {
        const char *name;
        std::function<ZtrFile()> make;
        uint32_t points;
        ZtrChannels channels;
        uint32_t dropped;
        int32_t skipped;
    };
    // Takes v by value, so cutting never changes the fixture's channels.
    auto cut = [](std::vector<uint16_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    const auto &ch = f.channels;
    // Each case gives the points, channels, dropped flags and skipped count it expects. Calls past
    // the last point are expected to go, as calls_within counts.
    const Case cases[] = {
        {"a channel shorter than the others",
         [&] {
             ZtrFile file = four();
             // Shortening C to 250 points cuts all four channels to 250, drops the later points
             // and any calls past them, and flags both.
             file.chunks[1].block = ztr_samp(cut(ch[1], 250));
             return file;
         },
         250,
         {cut(ch[0], 250), cut(ch[1], 250), cut(ch[2], 250), cut(ch[3], 250)},
         TRACE_DROPPED_POINTS | TRACE_DROPPED_CALLS,
         0},
        {"a channel missing",
         [&] { return samp_file(f, 2, "ACT", ztr_channel_name); },
         f.points(),
         {ch[0], ch[1], zeros, ch[3]},
         TRACE_DROPPED_CHANNELS,
         0},
        {"one channel alone",
         [&] { return samp_file(f, 2, "T", ztr_channel_name); },
         f.points(),
         {zeros, zeros, zeros, ch[3]},
         TRACE_DROPPED_CHANNELS,
         0},
        {"a SAMP naming no channel",
         [&] { return four().insert(2, ztr_chunk("SAMP", ztr_samp(other), {}, "X")); }, f.points(),
         ch, 0, 1},
        {"a 1.2 SAMP without metadata",
         [&] { return four().insert(0, ztr_chunk("SAMP", ztr_samp(other))); }, f.points(), ch, 0,
         1},
        {"a second SAMP of a channel",
         [&] {
             return four().insert(4, ztr_chunk("SAMP", ztr_samp(other), {}, ztr_channel_name('C')));
         },
         f.points(), ch, 0, 1},
        {"a SAMP after SMP4",
         [&] {
             // Once SMP4 has given the channels, a later SAMP is skipped, not merged into them.
             return f.file(false).insert(
                 1, ztr_chunk("SAMP", ztr_samp(other), {}, ztr_channel_name('G')));
         },
         f.points(), ch, 0, 1},
        {"an SMP4 after SAMPs",
         [&] {
             return four().insert(4, ztr_chunk("SMP4", ztr_smp4({other, other, other, other})));
         },
         f.points(), ch, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZtrSummary summary;
        // make builds a fresh file per case, so no case sees another's changes.
        const Trace t = ztr_of(c.make().bytes(), &summary);
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        ASSERT_EQ(t->num_points, static_cast<int32_t>(c.points));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(channel_of(*t, k), c.channels[size_t(k)]) << "ACGT"[k];
        // The expected count is the calls whose peaks lie below the points kept. Cutting to 250
        // points keeps only the calls peaked before 250.
        EXPECT_EQ(t->num_bases, static_cast<int32_t>(calls_within(f, c.points)));
        EXPECT_EQ(trace_dropped(), c.dropped);
        EXPECT_EQ(summary.skipped, c.skipped);
    }
}

TEST_F(ZtrReadTest, TakesQualitiesAndProbabilitiesFromTheFirstConfidenceChunk) {
    const ZtrFixture f = small_fixture();
    std::vector<uint8_t> qualities;
    // Qualities count down from 250 so that each call's value is distinct and a misplaced one
    // shows.
    for (size_t i = 0; i < f.calls.size(); ++i)
        qualities.push_back(static_cast<uint8_t>(250 - i));
    // The CNF1 chunk is RLE-filtered, so the confidence path also decodes a layer.
    const ZtrChunk cnf1 = ztr_chunk("CNF1", ztr_cnf1(qualities), {ztr::rle()});
    struct Case {
        const char *name;
        std::function<void(ZtrFile &)> shape;
        bool four; // CNF4's values, else CNF1's or none
        bool any;
        int32_t skipped;
    };
    // Only the first confidence chunk, CNF4 or CNF1, is used. A later one of either kind counts as
    // skipped.
    const Case cases[] = {
        {"CNF4", [](ZtrFile &) {}, true, true, 0},
        {"CNF1", [&](ZtrFile &x) { x.remove("CNF4").add(cnf1); }, false, true, 0},
        {"neither", [](ZtrFile &x) { x.remove("CNF4"); }, false, false, 0},
        {"CNF4, then CNF1", [&](ZtrFile &x) { x.add(cnf1); }, true, true, 1},
        {"CNF1, then CNF4", [&](ZtrFile &x) { x.insert(x.index("CNF4"), cnf1); }, false, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZtrFile file = f.file(false);
        c.shape(file);
        ZtrSummary summary;
        const Trace t = ztr_of(file.bytes(), &summary);
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(calls_of(*t), f.calls);
        if (c.four) {
            expect_calls(*t, f, f.calls.size());
        } else {
            // With only CNF1, qualities are read but no per-base probabilities. With neither
            // chunk, the quality array stays null.
            EXPECT_EQ(t->base_quality == nullptr, !c.any);
            EXPECT_EQ(values(t->base_quality, t->num_bases),
                      c.any ? qualities : std::vector<uint8_t>());
            EXPECT_EQ(t->prob_A, nullptr);
            EXPECT_EQ(t->prob_T, nullptr);
        }
        EXPECT_EQ(trace_dropped(), 0u);
        EXPECT_EQ(summary.skipped, c.skipped);
    }
}

TEST_F(ZtrReadTest, ReadsLogOddsConfidencesAsPhred) {
    // odds and phred pair by index: each log-odds byte stored on the left is expected to read as
    // the Phred value on its right, such as -10 to 0 and 1 to 4.
    const int8_t odds[] = {0, 3, 10, -10, 20, -3, -128, 127, 60, -40, 1, -1};
    const uint8_t phred[] = {3, 5, 10, 0, 20, 2, 0, 127, 60, 0, 4, 3};
    ZtrFixture f = ztr_fixture(200, 12);
    ZtrFixture expected = f;
    for (size_t i = 0; i < 12; ++i) {
        for (size_t c = 0; c < 4; ++c) {
            // Rotating by (i + c) % 12 gives each channel every table entry across the twelve
            // calls, not one fixed column.
            f.confidences[i][c] = static_cast<uint8_t>(odds[(i + c) % 12]);
            expected.confidences[i][c] = phred[(i + c) % 12];
        }
    }
    ZtrFile file = f.file(false);
    file.minor = 3;
    // SCALE=LO is a 1.3 pair, so the minor version is set to 3 above.
    file.chunk("CNF4").metadata = ztr_pairs({{"SCALE", "LO"}});
    const Trace t = ztr_of(file.bytes());
    expect_trace(t.get(), expected);
    EXPECT_EQ(trace_dropped(), 0u);
}

TEST_F(ZtrReadTest, JoinsTextPiecesAndCommentLinesInOrder) {
    // pairs feeds the "bytes after the end" case, where the same pairs follow a terminator and
    // must not be read twice.
    const std::string pairs = ztr_pairs({{"NAME", "a"}, {"LANE", "2"}});
    struct Case {
        const char *name;
        std::vector<ZtrChunk> chunks;
        std::string comments;
    };
    // The expected text joins TEXT pairs as NAME=value lines and turns each COMM line into a
    // COMM=line entry, in chunk order. A line with no final newline still gets one.
    const Case cases[] = {
        {"two TEXT chunks",
         {ztr_chunk("TEXT", ztr_text({{"NAME", "a"}})),
          ztr_chunk("TEXT", ztr_text({{"LANE", "2"}, {"DATE", "today"}}), {ztr::rle()})},
         "NAME=a\nLANE=2\nDATE=today\n"},
        {"COMM between them",
         {ztr_chunk("TEXT", ztr_text({{"NAME", "a"}})), ztr_chunk("COMM", ztr_comm("one\ntwo\n")),
          ztr_chunk("TEXT", ztr_text({{"LANE", "2"}}))},
         "NAME=a\nCOMM=one\nCOMM=two\nLANE=2\n"},
        {"COMM with an empty line and no last newline",
         {ztr_chunk("COMM", ztr_comm("one\n\nthree"))},
         "COMM=one\nCOMM=\nCOMM=three\n"},
        {"a NUL within free text",
         {ztr_chunk("COMM", ztr_comm(std::string("a\0b\nc", 5)))},
         "COMM=a b\nCOMM=c\n"},
        {"line breaks within a name and a value",
         {ztr_chunk("TEXT", ztr_text({{"NA\nME", "two\r\nlines\n"}}))},
         "NA ME=two\r lines \n"},
        {"pairs to the chunk's end",
         {ztr_chunk("TEXT", ztr_text({{"NAME", "a"}}, false))},
         "NAME=a\n"},
        {"bytes after the end",
         {ztr_chunk("TEXT", std::string(1, '\0') + pairs + '\0' + pairs)},
         "NAME=a\nLANE=2\n"},
        {"an empty value",
         {ztr_chunk("TEXT", ztr_text({{"NAME", ""}, {"LANE", "2"}}))},
         "NAME=\nLANE=2\n"},
        {"no pairs", {ztr_chunk("TEXT", ztr_text({}))}, ""},
    };
    // With no calls, the file needs only samples plus the text chunks under test.
    const ZtrFixture f = ztr_fixture(100, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZtrFile file;
        file.add(ztr_chunk("SMP4", ztr_smp4(f.channels)));
        for (const ZtrChunk &chunk : c.chunks)
            file.add(chunk);
        const Trace t = ztr_of(file.bytes());
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        // comments_of gathers the trace's comment text. The checks show a NUL turning into a
        // space, and each \n inside a name or value too, while \r is kept.
        EXPECT_EQ(comments_of(*t), c.comments);
        EXPECT_EQ(trace_dropped(), 0u);
    }
}

TEST_F(ZtrReadTest, ReadsTheClipPoints) {
    // Clip points are stored as unsigned 32-bit values and read as signed. 0x7FFFFFFF stays as it
    // is, while 0xFFFFFFFF reads as -1.
    const std::pair<uint32_t, int32_t> cases[] = {
        {0, 0}, {5, 5}, {0x7FFFFFFF, 0x7FFFFFFF}, {0xFFFFFFFF, -1}};
    for (const auto &[stored, read] : cases) {
        SCOPED_TRACE(stored);
        ZtrFixture f = small_fixture();
        f.left_clip = stored;
        // The right clip stays at 3 in each case, so a left value that spills into it shows.
        f.right_clip = 3;
        const Trace t = ztr_of(f.bytes());
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(t->left_clip, read);
        EXPECT_EQ(t->right_clip, 3);
    }
}

TEST_F(ZtrReadTest, AcceptsChecksumsThatMatch) {
    const ZtrFixture f = small_fixture();
    struct Case {
        const char *name;
        // Each index is applied after the previous insert, so {3, 7} puts the second CR32 at 7 in
        // the already grown file.
        std::vector<size_t> at; // where CR32 chunks go, in the order inserted
        ZtrChain chain;
    };
    const Case cases[] = {
        {"at the end", {6}, {}},
        {"first, over the header alone", {0}, {}},
        {"in the middle and at the end", {3, 7}, {}},
        {"two in a row", {6, 7}, {}},
        {"in a chain of filters", {2}, {ztr::rle(), ztr::delta(1, 1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZtrFile file = f.file(false);
        for (const size_t at : c.at)
            file.insert(at, ztr_cr32(c.chain));
        ZtrSummary summary;
        const Trace t = ztr_of(file.bytes(), &summary);
        expect_trace(t.get(), f);
        EXPECT_EQ(trace_dropped(), 0u);
        // CR32 chunks count as chunks but not as skipped ones.
        EXPECT_EQ(summary.chunks, int32_t(6 + c.at.size()));
        EXPECT_EQ(summary.skipped, 0);
    }
}

// ---- Versions and chunks skipped -------------------------------------------------------

TEST_F(ZtrReadTest, ReadsEveryVersionOneFileAndNotesTheUndefined) {
    struct Case {
        uint8_t minor;
        const char *version;
        uint32_t notes;
    };
    // Minors 1 to 3 read without a note. Any other minor under major 1 still reads, but
    // TRACE_NOTE_VERSION is set.
    const Case cases[] = {
        {1, "1.1", 0},
        {2, "1.2", 0},
        {3, "1.3", 0},
        {4, "1.4", TRACE_NOTE_VERSION},
        {0, "1.0", TRACE_NOTE_VERSION},
        {255, "1.255", TRACE_NOTE_VERSION},
    };
    const ZtrFixture f = small_fixture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        ZtrFile file = f.file(false);
        file.minor = c.minor;
        const std::string bytes = file.bytes();
        TraceInfo info;
        // Pre-filling with 0x55 makes any info field the reader leaves alone fail the checks.
        std::memset(&info, 0x55, sizeof info);
        expect_trace(ztr_with_info(bytes, &info).get(), f);
        EXPECT_EQ(info.format, TRACE_FORMAT_ZTR);
        EXPECT_EQ(info.compression, TRACE_COMPRESSION_NONE);
        // The version string is major.minor as decimal numbers, so minor 255 gives "1.255".
        EXPECT_STREQ(info.version, c.version);
        EXPECT_EQ(info.notes, c.notes);
        ZtrSummary summary;
        // Any minor under major 1 reads, and the summary echoes the version bytes as stored.
        EXPECT_NE(ztr_of(bytes, &summary), nullptr);
        EXPECT_EQ(summary.major, 1);
        EXPECT_EQ(summary.minor, c.minor);
    }
}

TEST_F(ZtrReadTest, RefusesVersionsOtherThanOne) {
    // A major other than 1 is refused even with minor 0, and even when both version bytes are 255.
    const std::pair<uint8_t, uint8_t> cases[] = {{2, 0}, {0, 3}, {3, 1}, {255, 255}};
    for (const auto &[major, minor] : cases) {
        const std::string version = std::to_string(major) + "." + std::to_string(minor);
        SCOPED_TRACE(version);
        ZtrFile file = small_fixture().file(false);
        file.major = major;
        file.minor = minor;
        const std::string bytes = file.bytes();
        TraceInfo info;
        EXPECT_EQ(ztr_with_info(bytes, &info), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_VERSION);
        EXPECT_EQ(info.format, TRACE_FORMAT_ZTR);
        // A refused file still reports its format and version, so a caller can tell why it failed.
        EXPECT_EQ(info.version, version);
        ZtrSummary summary;
        EXPECT_EQ(ztr_of(bytes, &summary), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_VERSION);
        // The summary keeps the version bytes it read even though the read fails.
        EXPECT_EQ(summary.major, major);
        EXPECT_EQ(summary.minor, minor);
        EXPECT_EQ(trace_dropped(), 0u);
    }
}

TEST_F(ZtrReadTest, SkipsAndCountsTheChunksItDoesNotUse) {
    const ZtrFixture f = small_fixture();
    const ZtrFixture other = ztr_fixture(50, 5);
    // unread starts with a format byte the test expects no reader to decode. Where the chunk is
    // skipped, that must not matter.
    const std::string unread(std::string(1, 78) + "no reader decodes this");
    struct Case {
        const char *name;
        ZtrChunk chunk;
        size_t at;
    };
    // Each case inserts one chunk that must be skipped without changing the trace. Some are
    // duplicates of chunks the reader has already used, since only the first of each is read.
    const Case cases[] = {
        {"REGN", ztr_chunk("REGN", ztr_regn({0, 10, 20}), {}, ztr_pairs({{"NAME", "a:b"}})), 6},
        {"REGN in a format no reader reads", ztr_chunk("REGN", unread), 3},
        {"a private chunk", ztr_chunk("xPRV", std::string("\0private", 8), {ztr::rle()}), 6},
        {"a private chunk of no data", ztr_chunk("abcd", ""), 1},
        {"a private chunk in a format no reader reads", ztr_chunk("mine", unread), 2},
        {"an unknown chunk", ztr_chunk("QQQQ", std::string("\0unknown", 8)), 6},
        {"an unknown chunk of unread data", ztr_chunk("SMP5", unread), 1},
        {"a second SMP4", ztr_chunk("SMP4", ztr_smp4(other.channels)), 6},
        {"a second BASE", ztr_chunk("BASE", ztr_base(other.calls)), 6},
        {"a second BASE of unread data", ztr_chunk("BASE", unread), 6},
        {"a second BPOS", ztr_chunk("BPOS", ztr_bpos(other.peaks)), 6},
        {"a second CNF4", ztr_chunk("CNF4", ztr_cnf4(other.calls, other.confidences)), 6},
        {"a second CLIP", ztr_chunk("CLIP", ztr_clip(1, 2)), 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // at places the chunk among the fixture's six. Index 6 appends it after all of them.
        const std::string bytes = f.file(false).insert(c.at, c.chunk).bytes();
        ZtrSummary summary;
        expect_trace(ztr_of(bytes, &summary).get(), f);
        EXPECT_EQ(trace_dropped(), 0u);
        // Seven chunks: the fixture's six plus the one inserted, counted as skipped.
        EXPECT_EQ(summary.chunks, 7);
        EXPECT_EQ(summary.skipped, 1);
        TraceInfo info;
        expect_trace(ztr_with_info(bytes, &info).get(), f);
        // The path that fills TraceInfo turns any skipped chunk into TRACE_NOTE_SKIPPED.
        EXPECT_EQ(info.notes, uint32_t{TRACE_NOTE_SKIPPED});
    }
    // Several, counted each; with a version noted too.
    ZtrFile file = f.file(false);
    for (const Case &c : cases)
        file.add(c.chunk);
    // Minor 4 is not one of 1 to 3, so the version note joins the skipped note.
    file.minor = 4;
    ZtrSummary summary;
    EXPECT_NE(ztr_of(file.bytes(), &summary), nullptr);
    // Each of the thirteen appended chunks counts once, so the total equals the number of cases.
    EXPECT_EQ(summary.skipped, int32_t(std::size(cases)));
    TraceInfo info;
    EXPECT_NE(ztr_with_info(file.bytes(), &info), nullptr);
    EXPECT_EQ(info.notes, uint32_t{TRACE_NOTE_SKIPPED | TRACE_NOTE_VERSION});
    // The fixture's file as it stands sets neither note.
    EXPECT_NE(ztr_with_info(f.bytes(), &info), nullptr);
    EXPECT_EQ(info.notes, 0u);
    EXPECT_STRNE(trace_note_string(TRACE_NOTE_SKIPPED), "unknown");
}

// ---- Sources ----------------------------------------------------------------------------

TEST_F(ZtrReadTest, ReadsByPathStreamAndMemory) {
    const ZtrFixture f = small_fixture();
    const std::string bytes = f.bytes();
    TempDir dir;
    const std::string path = dir.write("trace.ztr", bytes);
    // The summary is zeroed before each read, so the chunk counts below come from that read alone.
    ZtrSummary summary{};
    const Trace by_path(read_ztr(path.c_str(), &summary));
    expect_trace(by_path.get(), f);
    // A read by path keeps the path as the trace's file name.
    EXPECT_STREQ(by_path->file_name, path.c_str());
    EXPECT_EQ(summary.chunks, 6);
    // From the stream's position on.
    auto stream = stream_with("junk" + bytes);
    // Seeking past the four junk bytes checks that the stream is read from its current position,
    // not from its start.
    ASSERT_EQ(std::fseek(stream.get(), 4, SEEK_SET), 0);
    summary = ZtrSummary{};
    const Trace by_stream(fread_ztr(stream.get(), &summary));
    expect_trace(by_stream.get(), f);
    EXPECT_EQ(by_stream->file_name, nullptr);
    EXPECT_EQ(summary.chunks, 6);
    expect_trace(Trace(read_ztr_memory(bytes.data(), bytes.size(), nullptr)).get(), f);
    // And through read_trace, by their content.
    const std::string named_otherwise = dir.write("trace.scf", bytes);
    const Trace any(read_trace(named_otherwise.c_str()));
    expect_trace(any.get(), f);
    EXPECT_STREQ(any->file_name, named_otherwise.c_str());
    auto again = stream_with(bytes);
    expect_trace(Trace(fread_trace(again.get())).get(), f);
    expect_trace(Trace(read_trace_memory(bytes.data(), bytes.size())).get(), f);
    EXPECT_EQ(trace_format(path.c_str()), TRACE_FORMAT_ZTR);
}

TEST_F(ZtrReadTest, ReadsCompressedFiles) {
    if (!compression_built())
        GTEST_SKIP() << kNoCompression;
    const ZtrFixture f = small_fixture();
    const std::string bytes = f.bytes(true);
    TempDir dir;
    // Both compressed forms are written under the same .gz name. The compression must be told from
    // the content, as info.compression checks.
    const std::pair<const char *, std::string> cases[] = {{"gzip", gzip(bytes)},
                                                          {"bzip2", bzip2(bytes)}};
    for (const auto &[name, data] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.write("trace.ztr.gz", data);
        expect_trace(Trace(read_ztr(path.c_str(), nullptr)).get(), f);
        TraceInfo info;
        expect_trace(Trace(read_trace_with(path.c_str(), nullptr, &info)).get(), f);
        EXPECT_EQ(info.format, TRACE_FORMAT_ZTR);
        EXPECT_EQ(info.compression,
                  name[0] == 'g' ? TRACE_COMPRESSION_GZIP : TRACE_COMPRESSION_BZIP2);
        // The compressed fixture's header still reports version 1.2.
        EXPECT_STREQ(info.version, "1.2");
        auto stream = stream_with(data);
        expect_trace(Trace(fread_ztr(stream.get(), nullptr)).get(), f);
        expect_trace(Trace(read_ztr_memory(data.data(), data.size(), nullptr)).get(), f);
    }
}

TEST_F(ZtrReadTest, RefusesOtherFormatsAndLeavesTheSummaryEmpty) {
    // The first eight bytes of a ZTR file. Cut off there, the magic matches but the header is
    // incomplete.
    const std::string magic = small_fixture().bytes().substr(0, 8);
    struct Case {
        const char *name;
        std::string bytes;
        int32_t reason;
    };
    // Known other formats give WRONG_FORMAT, unrecognised bytes give NOT_TRACE, and ZTR's magic
    // with too little after it gives DAMAGED_HEADER.
    const Case cases[] = {
        {"SCF", scf_fixture(100, 10).bytes(), TRACE_ERROR_WRONG_FORMAT},
        {"ABIF", abi_fixture(100, 10).bytes(), TRACE_ERROR_WRONG_FORMAT},
        {"text", "just some text", TRACE_ERROR_NOT_TRACE},
        {"nothing", "", TRACE_ERROR_NOT_TRACE},
        {"the magic alone", magic, TRACE_ERROR_DAMAGED_HEADER},
        {"the magic and a major version", magic + '\x01', TRACE_ERROR_DAMAGED_HEADER},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("input", c.bytes);
        auto stream = stream_with(c.bytes);
        // Each failing input goes through path, stream and memory, which must agree on the reason.
        for (const char *how : {"path", "stream", "memory"}) {
            SCOPED_TRACE(how);
            ZtrSummary summary;
            // The 0x55 fill makes the zero checks below prove the reader clears the summary on
            // failure instead of leaving it untouched.
            std::memset(&summary, 0x55, sizeof summary);
            const Trace t(how[0] == 'p' ? read_ztr(path.c_str(), &summary)
                          : how[0] == 's'
                              ? fread_ztr(stream.get(), &summary)
                              : read_ztr_memory(c.bytes.data(), c.bytes.size(), &summary));
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(trace_error(), c.reason) << trace_error_string(trace_error());
            EXPECT_EQ(summary.major, 0);
            EXPECT_EQ(summary.minor, 0);
            EXPECT_EQ(summary.chunks, 0);
            EXPECT_EQ(summary.skipped, 0);
        }
    }
    // A path that does not exist fails with TRACE_ERROR_OPEN, and no summary is needed.
    EXPECT_EQ(read_ztr(dir.path("missing.ztr").c_str(), nullptr), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
}

// ---- Allocation failures, failing streams and threads ------------------------------------

TEST_F(ZtrReadTest, ReleasesEverythingWhenAnyAllocationFails) {
    const ZtrFixture f = small_fixture();
    // The cases reach different allocation paths: real chains, 1.3 SAMPs with offsets, text,
    // comments, skipped chunks and a checksum. The zlib ones are added only when compression is
    // built.
    std::vector<std::pair<const char *, std::string>> cases = {
        {"real chains without zlib", f.bytes()},
        {"four SAMPs, 1.3", samp_file(f, 3, "TACG",
                                      [](char b) {
                                          return ztr_pairs({{"TYPE", {b}}, {"OFFS", "5"}});
                                      })
                                .bytes()},
        {"text, comments, skipped chunks and a checksum",
         f.file(false)
             .add(ztr_chunk("TEXT", ztr_text({{"LANE", "9"}}), {ztr::xrle(2, 0)}))
             .add(ztr_chunk("COMM", ztr_comm("one\ntwo")))
             .add(ztr_chunk("REGN", ztr_regn({1, 2})))
             .add(ztr_cr32({ztr::xrle2(5)}))
             .bytes()},
    };
    if (compression_built()) {
        cases.push_back({"real chains", f.bytes(true)});
        cases.push_back({"gzip", gzip(f.bytes(true))});
    }
    TempDir dir;
    for (const auto &named : cases) {
        SCOPED_TRACE(named.first);
        const std::string &bytes = named.second; // a name the lambdas may capture
        // check_every_failure runs the read with allocations failing in turn and frees any result
        // with free_trace. The count it returns must exceed ten for each case.
        EXPECT_GT(
            test_alloc::check_every_failure(
                [&] { return read_ztr_memory(bytes.data(), bytes.size(), nullptr); }, free_trace),
            10);
        // The last failed read's error is TRACE_ERROR_NO_MEMORY.
        EXPECT_EQ(trace_error(), TRACE_ERROR_NO_MEMORY);
        const std::string path = dir.write("trace.ztr", bytes);
        EXPECT_GT(test_alloc::check_every_failure([&] { return read_ztr(path.c_str(), nullptr); },
                                                  free_trace),
                  10);
        EXPECT_GT(
            test_alloc::check_every_failure([&] { return read_trace(path.c_str()); }, free_trace),
            10);
        auto stream = stream_with(bytes);
        EXPECT_GT(test_alloc::check_every_failure(
                      [&] {
                          // Each attempt shares one stream, so it is rewound to read the whole
                          // file again.
                          std::rewind(stream.get());
                          return fread_ztr(stream.get(), nullptr);
                      },
                      free_trace),
                  10);
    }
}

TEST_F(ZtrReadTest, ReportsAStreamThatFailsAtAnyByte) {
    const ZtrFixture f = ztr_fixture(60, 8);
    const std::string bytes = f.bytes();
    // fail_at runs from 0 up to the file's length inclusive. Every such stream must end in
    // TRACE_ERROR_READ, not a trace or another reason.
    for (size_t fail_at = 0; fail_at <= bytes.size(); ++fail_at) {
        SCOPED_TRACE("failing at byte " + std::to_string(fail_at));
        File stream(failing_stream(bytes, fail_at, "r"));
        ASSERT_TRUE(stream);
        EXPECT_EQ(Trace(fread_ztr(stream.get(), nullptr)), nullptr);
        ASSERT_EQ(trace_error(), TRACE_ERROR_READ);
    }
    // Failing one byte past the end never fails inside the file, so the same stream type gives a
    // full trace.
    File whole(failing_stream(bytes, bytes.size() + 1, "r"));
    expect_trace(Trace(fread_ztr(whole.get(), nullptr)).get(), f);
}

TEST_F(ZtrReadTest, ReadsOnManyThreadsAtOnce) {
    struct Case {
        std::string bytes;
        // Zero marks a case that must succeed. Other codes are errors the read must report.
        int32_t reason;   // for a failure, else 0
        uint32_t dropped; // for a success
        int32_t skipped;
    };
    const ZtrFixture f = ztr_fixture(500, 60);
    ZtrFile no_text = f.file(false);
    // Cutting the TEXT block to four bytes keeps the read going but drops the comments, flagged as
    // TRACE_DROPPED_COMMENTS.
    no_text.chunk("TEXT").block = ztr_text({{"NAME", "cut"}}).substr(0, 4);
    ZtrFile unread = f.file(false);
    // Layer 79 is a format byte the reader does not decode. The expected error is
    // TRACE_ERROR_ZTR_DATA_FORMAT plus 79.
    unread.chunk("BPOS").chain = {ztr::layer(79)};
    ZtrFile skipping = f.file(false);
    skipping.add(ztr_chunk("REGN", ztr_regn({4})));
    std::vector<Case> cases = {
        {f.bytes(), 0, 0, 0},
        {f.bytes().substr(0, 200), TRACE_ERROR_DAMAGED_SAMPLES, 0, 0},
        {no_text.bytes(), 0, TRACE_DROPPED_COMMENTS, 0},
        {unread.bytes(), TRACE_ERROR_ZTR_DATA_FORMAT + 79, 0, 0},
        {skipping.bytes(), 0, 0, 1},
    };
    if (compression_built())
        cases.push_back({f.bytes(true), 0, 0, 0});
    // Each thread reads one case; an empty string reports success, and any other text names the
    // round and what went wrong.
    expect_on_threads(cases.size(), [&](size_t n) -> std::string {
        const Case &c = cases[n];
        // A hundred rounds per thread overlap the reads, so the error, dropped and skipped state
        // each read reports must stay its own.
        for (int round = 0; round < 100; ++round) {
            ZtrSummary summary{};
            const Trace t = ztr_of(c.bytes, &summary);
            const std::string where = "round " + std::to_string(round) + ": ";
            if ((t == nullptr) != (c.reason != 0))
                return where + "read the wrong way: " + trace_error_string(trace_error());
            if (c.reason != 0 && trace_error() != c.reason)
                return where + "reason " + std::to_string(trace_error());
            if (c.reason == 0 && trace_dropped() != c.dropped)
                return where + "dropped " + std::to_string(trace_dropped());
            // A successful read must also skip the expected chunks and keep all 500 points.
            if (c.reason == 0 && (summary.skipped != c.skipped || t->num_points != 500))
                return where + "another trace";
        }
        return "";
    });
}

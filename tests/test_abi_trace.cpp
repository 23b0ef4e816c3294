// ABIF files at the trace level: the trace a run's tags make, and the untidy
// files real instruments and tools leave.
#include <seqtrace/abi_file.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi_fixture.h"
#include "abi_test.h"
#include "compress.h"
#include "every_failure.h"
#include "failing_reads.h"
#include "files.h"
#include "same_reads.h"
#include "threads.h"

using namespace seqtrace_test;

// ---- The trace ---------------------------------------------------------------------------

TEST_F(AbiFileTest, MakesATraceOfTheChannelsCallsAndRunFacts) {
    // 400 points per channel, 30 calls and every fact tag; nothing may be reported left out.
    const std::string bytes = abi_fixture(400, 30).bytes();
    const Trace t = trace_of(bytes);
    ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(trace_dropped(), 0u);
    EXPECT_EQ(t->format, TRACE_FORMAT_ABI);
    ASSERT_EQ(t->num_points, 400);
    // FWO_ "GATC": DATA 9 is G, 10 is A, 11 is T, 12 is C.
    EXPECT_EQ(channel(*t, 'G'), expected_channel(0, 400));
    EXPECT_EQ(channel(*t, 'A'), expected_channel(1, 400));
    EXPECT_EQ(channel(*t, 'T'), expected_channel(2, 400));
    EXPECT_EQ(channel(*t, 'C'), expected_channel(3, 400));
    ASSERT_EQ(t->num_bases, 30);
    for (int32_t i = 0; i < 30; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        // Calls repeat every ten, with N and R among them. Qualities are 200 + i mod 50 on every
        // seventh call and i mod 60 elsewhere, so call 7 has 207 and call 8 has 8.
        const char call = "ACGTNACGTR"[i % 10];
        const auto quality = static_cast<uint8_t>(i % 7 == 0 ? 200 + i % 50 : i % 60);
        EXPECT_EQ(t->bases[i], call);
        // Peaks are spread over the points as i*400/31 + 1, so call 0 lies at 1 and call 29 at
        // 375.
        EXPECT_EQ(t->base_peaks[i], uint32_t(i * 400 / 31 + 1));
        EXPECT_EQ(t->base_quality[i], quality);
        const uint8_t *probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
        for (int c = 0; c < 4; ++c) {
            // The quality goes to the called base's probability alone, but N and R give it to all
            // four. Call 4 is N with quality 4, so A, C, G and T each get 4.
            const bool named = call == "ACGT"[c] || std::strchr("NR", call) != nullptr;
            EXPECT_EQ(probabilities[c][i], named ? quality : 0) << "ACGT"[c];
        }
    }
    // Fact lines come in this order, one per fact. The run line joins the start and stop dates and
    // times, and SMPL and CMNT appear as NAME and COMM.
    EXPECT_STREQ(t->comments, "NAME=sample-42\n"
                              "TUBE=A1\n"
                              "LANE=7\n"
                              "MCHN=machine-9\n"
                              "MODL=3730\n"
                              "RUND=20240309.230507 - 20240310.010203\n"
                              "DYEP=KB_3730_POP7_BDTv3.mob\n"
                              "SIGN=A=22,C=44,G=11,T=33\n"
                              "SPAC=12.35\n"
                              "COMM=a comment\n");
}

TEST_F(AbiFileTest, TakesTheFirstOfSeveralRunDatesAndTimes) {
    // A tag may hold more values than the one a fact is made of.
    AbiFixture f = abi_fixture(100, 12);
    // Two four-byte dates: the given year big-endian with month 3 and day 9, then a second date of
    // bytes 7, 1, 1, 1 that must be ignored.
    auto dates = [](int16_t year) {
        return std::string{char(year >> 8), char(year & 0xFF), 3, 9} + std::string{7, 1, 1, 1};
    };
    f.raw("RUND", 1, ABI_TYPE_DATE, 4, 2, dates(2024));
    f.raw("RUND", 2, ABI_TYPE_DATE, 4, 2, dates(2025));
    // Three times, of which only the first, 23:05:07 with hundredths 0, is used.
    f.raw("RUNT", 1, ABI_TYPE_TIME, 4, 3, std::string{23, 5, 7, 0, 9, 9, 9, 9, 8, 8, 8, 8});
    const Trace t = trace_of(f.bytes());
    ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(trace_dropped(), 0u);
    // The start comes from RUND 1 and RUNT 1 and the stop from RUND 2 and the fixture's RUNT 2,
    // each the first value of its tag.
    EXPECT_NE(std::strstr(t->comments, "\nRUND=20240309.230507 - 20250309.010203\n"), nullptr)
        << t->comments;
}

TEST_F(AbiFileTest, PlacesTheChannelsByTheBaseOrder) {
    struct Case {
        std::string order;
        const char *bases; // the base of DATA 9, 10, 11 and 12
    };
    // Each order names the base of DATA 9 to 12 in turn, and lower case is taken as upper case.
    const Case cases[] = {{"ACGT", "ACGT"}, {"TCAG", "TCAG"}, {"gatc", "GATC"}, {"CAGT", "CAGT"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        AbiFixture f = abi_fixture(60, 5);
        f.chars("FWO_", 1, c.order);
        const Trace t = trace_of(f.bytes());
        ASSERT_NE(t, nullptr);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(channel(*t, c.bases[k]), expected_channel(k, 60)) << "DATA " << 9 + k;
    }
    // Channels that do not stand one after another are read each where it is.
    AbiFixture apart = abi_fixture(60, 5);
    const AbiTag moved = apart.tag("DATA", 10);
    apart.remove("DATA", 10);
    apart.tags.push_back(moved);
    const Trace t = trace_of(apart.bytes());
    ASSERT_NE(t, nullptr);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(channel(*t, "GATC"[k]), expected_channel(k, 60)) << "DATA " << 9 + k;
}

// Unsigned 16-bit channels and peaks are taken as they are, beyond the signed range.
TEST_F(AbiFileTest, TakesUnsignedChannelsAndPeaksWhole) {
    // Forty thousand points, with values of 40000 and 65535, all lie beyond the signed 16-bit
    // limit of 32767.
    const int32_t points = 40000;
    const auto be16 = [](uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
    std::string signal;
    for (int32_t i = 0; i < points; ++i)
        signal += be16(i == 3 ? 65535 : 40000);
    AbiFixture f = abi_fixture(points, 2);
    for (int32_t number = 9; number <= 12; ++number)
        f.raw("DATA", number, ABI_TYPE_WORD, 2, points, signal);
    // Two peaks for the two calls; the second, 39000, is above 32767 yet below the 40000 points.
    f.raw("PLOC", 1, ABI_TYPE_WORD, 2, 2, be16(3) + be16(39000));
    const Trace t = trace_of(f.bytes());
    ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
    ASSERT_EQ(t->num_points, points);
    for (const char base : {'A', 'C', 'G', 'T'}) {
        SCOPED_TRACE(base);
        const std::vector<uint16_t> v = channel(*t, base);
        EXPECT_EQ(v[3], 65535);
        EXPECT_EQ(v[4], 40000);
    }
    EXPECT_EQ(values(t->base_peaks, t->num_bases), (std::vector<uint32_t>{3, 39000}));
    EXPECT_EQ(trace_dropped(), 0u);
}

TEST_F(AbiFileTest, TakesTheCallSetAskedFor) {
    // An edited set of 8 calls with its own peaks and a quality of 40 each, beside the fixture's
    // own set of 20.
    AbiFixture f = abi_fixture(200, 20);
    f.chars("PBAS", 1, "ACGTACGT");
    f.shorts("PLOC", 1, {5, 10, 15, 20, 25, 30, 35, 40});
    f.chars("PCON", 1, std::string(8, '\x28'));
    struct Case {
        const char *name;
        std::function<void(AbiFixture &)> shape;
        int32_t calls;
        int32_t expected;
    };
    const Case cases[] = {
        {"default: the edited set", nullptr, ABI_CALLS_DEFAULT, 8},
        {"edited", nullptr, ABI_CALLS_EDITED, 8},
        {"the basecaller's", nullptr, ABI_CALLS_BASECALLER, 20},
        {"default without an edited set", [](AbiFixture &x) { x.remove("PBAS", 1); },
         ABI_CALLS_DEFAULT, 20},
        {"edited without an edited set", [](AbiFixture &x) { x.remove("PBAS", 1); },
         ABI_CALLS_EDITED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copied per case, so a removal stays within that case.
        AbiFixture g = f;
        if (c.shape)
            c.shape(g);
        const Trace t = trace_of(g.bytes(), c.calls);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->num_bases, c.expected);
        if (c.expected == 8) {
            EXPECT_EQ(calls_of(*t), "ACGTACGT");
            EXPECT_EQ(t->base_peaks[7], 40u);
            EXPECT_EQ(t->base_quality[7], 40);
        }
    }
    // 3 is not a call-set choice the reader accepts.
    EXPECT_EQ(trace_of(f.bytes(), 3), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(AbiFileTest, MakesDoWithMissingTags) {
    struct Case {
        const char *name;
        std::function<void(AbiFixture &)> shape;
        int32_t points;
        int32_t calls;
        bool qualities;
        uint32_t dropped;
    };
    using Tags = std::vector<std::pair<std::string, int32_t>>;
    // Builds a shaping function that removes the listed tags by name and number.
    auto without = [](Tags tags) {
        return [tags](AbiFixture &f) {
            for (const auto &[name, number] : tags)
                f.remove(name, number);
        };
    };
    // Every tag a comment or run fact comes from.
    const Tags facts = {{"SMPL", 1}, {"TUBE", 1}, {"LANE", 1}, {"MCHN", 1}, {"MODL", 1},
                        {"RUND", 1}, {"PDMF", 1}, {"S/N%", 1}, {"SPAC", 3}, {"CMNT", 1}};
    // A missing base order or a single missing channel drops all channels and says so, while
    // having no DATA at all is simply no channels. Missing peaks drop the calls with a flag;
    // missing calls report nothing.
    const Case cases[] = {
        {"no analysed data", without({{"DATA", 9}, {"DATA", 10}, {"DATA", 11}, {"DATA", 12}}), 0,
         12, true, 0},
        {"no calls", without({{"PBAS", 1}, {"PBAS", 2}}), 100, 0, false, 0},
        {"no qualities", without({{"PCON", 1}, {"PCON", 2}}), 100, 12, false, 0},
        {"no base order", without({{"FWO_", 1}}), 0, 12, true, TRACE_DROPPED_CHANNELS},
        {"one channel missing", without({{"DATA", 11}}), 0, 12, true, TRACE_DROPPED_CHANNELS},
        {"no peaks", without({{"PLOC", 1}, {"PLOC", 2}}), 100, 0, false, TRACE_DROPPED_CALLS},
        {"no sample name or run facts", without(facts), 100, 12, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AbiFixture f = abi_fixture(100, 12);
        c.shape(f);
        const Trace t = trace_of(f.bytes());
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(t->num_points, c.points);
        EXPECT_EQ(t->num_bases, c.calls);
        EXPECT_EQ(trace_dropped(), c.dropped);
        if (c.calls > 0) {
            // Any quality above zero counts as having qualities.
            uint32_t sum = 0;
            for (int32_t i = 0; i < t->num_bases; ++i)
                sum += t->base_quality[i];
            EXPECT_EQ(sum > 0, c.qualities);
        } else {
            EXPECT_EQ(t->bases, nullptr);
            EXPECT_EQ(t->base_peaks, nullptr);
        }
        if (c.points == 0) {
            EXPECT_EQ(t->trace_A, nullptr);
        }
    }
    AbiFixture bare = abi_fixture(100, 12);
    without(facts)(bare);
    // Without any fact tag the comments are null, not an empty string.
    EXPECT_EQ(trace_of(bare.bytes())->comments, nullptr);
}

TEST_F(AbiFileTest, KeepsWhatIsConsistentAndSaysWhatWasLeftOut) {
    struct Case {
        const char *name;
        std::function<void(AbiFixture &)> shape;
        int32_t points;
        int32_t calls;
        uint32_t dropped;
    };
    const Case cases[] = {
        {"fewer peaks than calls",
         [](AbiFixture &f) {
             // Three peaks for twelve calls, so only the first three calls keep a peak and three
             // are kept.
             f.shorts("PLOC", 1, {1, 2, 3});
         },
         100, 3, TRACE_DROPPED_CALLS},
        {"more peaks than calls",
         [](AbiFixture &f) { f.shorts("PLOC", 1, std::vector<int16_t>(20, 50)); }, 100, 12,
         TRACE_DROPPED_PEAKS},
        {"a peak beyond the last point",
         [](AbiFixture &f) {
             // The sixth peak, 100, is not a point of a 100-point trace, whose points run from 0
             // to 99, so the calls stop before it and five are kept.
             f.shorts("PLOC", 1, {1, 2, 3, 4, 5, 100, 7, 8, 9, 10, 11, 12});
         },
         100, 5, TRACE_DROPPED_CALLS},
        {"a negative peak",
         [](AbiFixture &f) {
             // The third peak is negative, leaving only the two calls before it.
             f.shorts("PLOC", 1, {1, 2, -3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
         },
         100, 2, TRACE_DROPPED_CALLS},
        {"fewer qualities than calls", [](AbiFixture &f) { f.chars("PCON", 1, "\x05\x06"); }, 100,
         12, TRACE_DROPPED_QUALITIES},
        {"channels of different lengths",
         [](AbiFixture &f) { f.shorts("DATA", 11, std::vector<int16_t>(90, 4)); }, 90, 12,
         TRACE_DROPPED_POINTS},
        {"a base order that names a base twice", [](AbiFixture &f) { f.chars("FWO_", 1, "GATA"); },
         0, 12, TRACE_DROPPED_CHANNELS},
        {"a base order too short", [](AbiFixture &f) { f.chars("FWO_", 1, "GAT"); }, 0, 12,
         TRACE_DROPPED_CHANNELS},
        {"a base order naming no base", [](AbiFixture &f) { f.chars("FWO_", 1, "GANC"); }, 0, 12,
         TRACE_DROPPED_CHANNELS},
        {"a base order of numbers",
         [](AbiFixture &f) {
             // Shorts where a character order is expected drop the channels.
             f.shorts("FWO_", 1, {1, 2, 3, 4});
         },
         0, 12, TRACE_DROPPED_CHANNELS},
        {"calls of the wrong type",
         [](AbiFixture &f) { f.shorts("PBAS", 1, std::vector<int16_t>(12, 65)); }, 100, 0,
         TRACE_DROPPED_CALLS},
        {"channels of no points",
         [](AbiFixture &f) {
             // Four empty channels are consistent: no points, and nothing reported dropped.
             for (int32_t number = 9; number <= 12; ++number)
                 f.shorts("DATA", number, {});
         },
         0, 12, 0},
        {"peaks of the wrong type", [](AbiFixture &f) { f.chars("PLOC", 1, "abc"); }, 100, 0,
         TRACE_DROPPED_CALLS},
        {"qualities of the wrong type",
         [](AbiFixture &f) { f.shorts("PCON", 1, std::vector<int16_t>(12, 30)); }, 100, 12,
         TRACE_DROPPED_QUALITIES},
        {"no qualities in their tag", [](AbiFixture &f) { f.chars("PCON", 1, ""); }, 100, 12,
         TRACE_DROPPED_QUALITIES},
        {"an empty tube name", [](AbiFixture &f) { f.pstring("TUBE", 1, ""); }, 100, 12, 0},
        {"a run date tag of no dates",
         [](AbiFixture &f) { f.raw("RUND", 1, ABI_TYPE_DATE, 4, 0, ""); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a peak spacing tag of no values", [](AbiFixture &f) { f.floats("SPAC", 3, {}); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a first peak beyond the last point",
         [](AbiFixture &f) { f.shorts("PLOC", 1, std::vector<int16_t>(12, 100)); }, 100, 0,
         TRACE_DROPPED_CALLS},
        {"a sample name of numbers",
         [](AbiFixture &f) {
             // A sample name of numbers is dropped from the comments, while the calls and channels
             // stay.
             f.shorts("SMPL", 1, {1, 2});
         },
         100, 12, TRACE_DROPPED_COMMENTS},
        {"a lane without a number", [](AbiFixture &f) { f.shorts("LANE", 1, {}); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"signal strengths for two dyes",
         [](AbiFixture &f) {
             // Two values where the SIGN line names four bases, so the fact is dropped.
             f.shorts("S/N%", 1, {1, 2});
         },
         100, 12, TRACE_DROPPED_COMMENTS},
        {"a run date of text", [](AbiFixture &f) { f.chars("RUND", 1, "today"); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a run stop time of text", [](AbiFixture &f) { f.chars("RUNT", 2, "noon"); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a run start time of text", [](AbiFixture &f) { f.chars("RUNT", 1, "noon"); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a run time tag of no times",
         [](AbiFixture &f) { f.raw("RUNT", 1, ABI_TYPE_TIME, 4, 0, ""); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a run date without its time", [](AbiFixture &f) { f.remove("RUNT", 1); }, 100, 12, 0},
        {"a lane of real numbers", [](AbiFixture &f) { f.floats("LANE", 1, {1.5f}); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a peak spacing of text", [](AbiFixture &f) { f.chars("SPAC", 3, "wide"); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a peak spacing that is not a number",
         [](AbiFixture &f) { f.floats("SPAC", 3, {std::nanf("")}); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"a peak spacing too large", [](AbiFixture &f) { f.floats("SPAC", 3, {1e12f}); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AbiFixture f = abi_fixture(100, 12);
        c.shape(f);
        const Trace t = trace_of(f.bytes());
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(t->num_points, c.points);
        EXPECT_EQ(t->num_bases, c.calls);
        EXPECT_EQ(t->bases == nullptr, c.calls == 0); // no calls, no arrays
        EXPECT_EQ(trace_dropped(), c.dropped);
    }
}

TEST_F(AbiFileTest, KeepsTextAsBytesAndEachFactOnOneLine) {
    AbiFixture f = abi_fixture(10, 2);
    // A sample name with multibyte text, a newline and a carriage return; the line must keep the
    // bytes and turn each break into a space.
    f.pstring("SMPL", 1, "\xC3\xA9t\xE9\nsecond line\rx");
    // Eight bytes with a NUL in the middle, so the comment ends at the NUL.
    f.pstring("CMNT", 1, std::string("cut\0here", 8));
    const Trace t = trace_of(f.bytes());
    ASSERT_NE(t, nullptr);
    const std::string comments = t->comments;
    EXPECT_EQ(comments.substr(0, comments.find('\n')), "NAME=\xC3\xA9t\xE9 second line x");
    EXPECT_NE(comments.find("\nCOMM=cut\n"), std::string::npos) << comments;
}

TEST_F(AbiFileTest, KeepsFactsLongerThanTheCommentsFirstBlock) {
    AbiFixture f = abi_fixture(10, 2);
    const std::string remark(1000, 'r');
    f.cstring("CMNT", 1, remark);
    const std::string bytes = f.bytes();
    const Trace t = trace_of(bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(std::string(t->comments).find("\nCOMM=" + remark + "\n"), std::string::npos);
    // check_every_failure runs the read under failing allocations and releases any result with
    // free_trace; its count must exceed 3.
    EXPECT_GT(test_alloc::check_every_failure(
                  [&] { return read_abi_memory(bytes.data(), bytes.size(), ABI_CALLS_DEFAULT); },
                  free_trace),
              3);
}

TEST_F(AbiFileTest, ReadsFilesWithAMacintoshPrefix) {
    AbiFixture f = abi_fixture(80, 9);
    const Trace plain = trace_of(f.bytes());
    // The same run with a prefix before the ABIF header must read the same and be recognised by
    // content.
    f.macintosh_prefix = true;
    const std::string bytes = f.bytes();
    const Trace prefixed = trace_of(bytes);
    ASSERT_NE(prefixed, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(channel(*prefixed, 'A'), channel(*plain, 'A'));
    EXPECT_EQ(calls_of(*prefixed), calls_of(*plain));
    EXPECT_STREQ(prefixed->comments, plain->comments);
    EXPECT_EQ(trace_format(TempDir().write("mac.ab1", bytes).c_str()), TRACE_FORMAT_ABI);
}

TEST_F(AbiFileTest, ReadsThroughReadTraceByContent) {
    const std::string bytes = abi_fixture(120, 15).bytes();
    TempDir dir;
    // An ABIF file named .scf, so read_trace must go by the content, not the name; a gzip file is
    // added when compression is built.
    std::vector<std::pair<std::string, std::string>> files = {{"run.scf", bytes}};
    if (compression_built())
        files.push_back({"run.ab1.gz", gzip(bytes)});
    for (const auto &[name, data] : files) {
        SCOPED_TRACE(name);
        const std::string path = dir.write(name, data);
        const Trace t(read_trace(path.c_str()));
        ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
        EXPECT_EQ(t->format, TRACE_FORMAT_ABI);
        EXPECT_STREQ(t->file_name, path.c_str());
        EXPECT_EQ(t->num_bases, 15);
        // Read directly as ABIF, the same path gives the same calls.
        const Trace direct(read_abi(path.c_str(), ABI_CALLS_DEFAULT));
        ASSERT_NE(direct, nullptr);
        EXPECT_EQ(calls_of(*direct), calls_of(*t));
    }
}

TEST_F(AbiFileTest, ReadsByPathAsFromMemoryWhereverTheTagsLie) {
    // Read by path, the small tags are fetched a stretch at a time into a few
    // windows of limited room; whatever falls outside is read on its own.
    auto scattered = [] {
        // Every small tag with a gap of its own after it: more stretches than
        // windows (a longer tube name makes nine), and stretches apart.
        AbiFixture f = abi_fixture(300, 40);
        f.pstring("TUBE", 1, "plate 7, A1");
        AbiFixture g;
        int32_t gap = 1;
        for (const AbiTag &tag : f.tags) {
            g.tags.push_back(tag);
            // A 3000-byte gap after each tag, numbered from 1 so each gap has a name and number of
            // its own.
            g.raw("GAP_", gap++, ABI_TYPE_BYTE, 1, 3000, std::string(3000, 'g'));
        }
        return g;
    };
    auto comments_first = [] {
        // The run's facts before the analysed data, the calls after it.
        AbiFixture f = abi_fixture(300, 40);
        // The fact tags come first in their own order, then the data, calls, peaks and qualities.
        std::stable_partition(f.tags.begin(), f.tags.end(), [](const AbiTag &tag) {
            return tag.name != "DATA" && tag.name != "PBAS" && tag.name != "PLOC" &&
                   tag.name != "PCON";
        });
        return f;
    };
    const struct {
        const char *name;
        AbiFixture fixture;
    } cases[] = {
        {"as instruments write them", abi_fixture(300, 40)},
        {"calls too many for the windows", abi_fixture(30000, 20000)},
        {"each tag apart", scattered()},
        {"facts before the data", comments_first()},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.fixture.bytes();
        const Trace by_path(read_abi(dir.write("run.ab1", bytes).c_str(), ABI_CALLS_DEFAULT));
        const Trace from_memory = trace_of(bytes);
        ASSERT_NE(by_path, nullptr) << trace_error_string(trace_error());
        ASSERT_NE(from_memory, nullptr);
        // The path read must match the memory read, comments included.
        expect_same_reads(by_path.get(), from_memory.get());
        ASSERT_NE(by_path->comments, nullptr);
        EXPECT_STREQ(by_path->comments, from_memory->comments);
        EXPECT_NE(std::strstr(by_path->comments, "NAME=sample-42\n"), nullptr);
    }
}

TEST_F(AbiFileTest, ConvertsToScfKeepingQualitiesAndFacts) {
    const Trace t = trace_of(abi_fixture(300, 25).bytes());
    auto stream = stream_with("");
    // Written as SCF to a stream, then read back by content; qualities, channel T and the facts
    // must survive.
    ASSERT_EQ(fwrite_trace(stream.get(), t.get(), TRACE_FORMAT_SCF), 0);
    const std::string scf = contents_of(stream.get());
    const Trace back(read_trace_memory(scf.data(), scf.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(values(back->base_quality, 25), values(t->base_quality, 25));
    EXPECT_EQ(channel(*back, 'T'), channel(*t, 'T'));
    EXPECT_STREQ(back->comments, t->comments);
}

TEST_F(AbiFileTest, ReleasesEverythingWhenAnyAllocationFails) {
    const std::string bytes = abi_fixture(300, 25).bytes();
    // The memory read, read_trace by path and read_abi by path are each run under failing
    // allocations, and each count must exceed 10.
    EXPECT_GT(test_alloc::check_every_failure(
                  [&] { return read_abi_memory(bytes.data(), bytes.size(), ABI_CALLS_DEFAULT); },
                  free_trace),
              10);
    TempDir dir;
    const std::string path = dir.write("run.ab1", bytes);
    EXPECT_GT(test_alloc::check_every_failure([&] { return read_trace(path.c_str()); }, free_trace),
              10);
    EXPECT_GT(test_alloc::check_every_failure(
                  [&] { return read_abi(path.c_str(), ABI_CALLS_DEFAULT); }, free_trace),
              10);
    // A number as the first fact: the comment lines' block is made for it.
    const std::string numbers_first =
        abi_fixture(300, 25).remove("SMPL", 1).remove("TUBE", 1).bytes();
    EXPECT_GT(test_alloc::check_every_failure(
                  [&] {
                      return read_abi_memory(numbers_first.data(), numbers_first.size(),
                                             ABI_CALLS_DEFAULT);
                  },
                  free_trace),
              10);
    EXPECT_GT(test_alloc::check_every_failure(
                  [&]() -> AbiFile * {
                      // Opens from memory and reads a text tag under failing allocations. A failed
                      // read closes the file and returns null so the checker sees a failure, and
                      // abi_close releases a success.
                      AbiFile *file = abi_open_memory(bytes.data(), bytes.size());
                      char text[64];
                      if (file != nullptr &&
                          abi_read_text(file, abi_find(file, "SMPL", 1), text, 64) < 0) {
                          abi_close(file);
                          return nullptr;
                      }
                      return file;
                  },
                  abi_close),
              1);
}

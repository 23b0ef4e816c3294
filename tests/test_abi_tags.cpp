// ABIF files at the tag level: the directory and every element type, from every
// source, and files that fail, shrink or are read on many threads.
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

// ---- Tags -------------------------------------------------------------------------------

TEST_F(AbiFileTest, OpensTheDirectoryFromEverySource) {
    // Fifty points per channel and ten calls; the DATA 10 checks below follow from these, as 50
    // two-byte shorts make a data_size of 100.
    const AbiFixture f = abi_fixture(50, 10);
    const std::string bytes = f.bytes();
    TempDir dir;
    const std::string path = dir.write("run.ab1", bytes);
    auto stream = stream_with(bytes);
    // The same bytes are opened from memory, by path and from a stream, and every check in the
    // loop must hold for all three alike.
    Abi files[] = {open(bytes), Abi(abi_open(path.c_str())), Abi(abi_fopen(stream.get()))};
    for (const Abi &file : files) {
        // An ASSERT inside the loop ends the whole test, so later sources go unchecked once one
        // fails; the error string shows which reason was set.
        ASSERT_NE(file, nullptr) << trace_error_string(trace_error());
        // 101 is the version the fixture writes; RefusesWhatIsNotAUsableAbifFile shows 201 and 99
        // at the same offset refused as major versions 2 and 0.
        EXPECT_EQ(abi_version(file.get()), 101);
        ASSERT_EQ(abi_count(file.get()), int32_t(f.tags.size()));
        // Entries come back in the order the fixture lists its tags. Looking each one up by its
        // name and number must return the very same pointer, the directory's own entry.
        for (int32_t k = 0; k < abi_count(file.get()); ++k) {
            const AbiEntry *e = abi_entry(file.get(), k);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->name, f.tags[size_t(k)].name);
            EXPECT_EQ(e->number, f.tags[size_t(k)].number);
            EXPECT_EQ(abi_find(file.get(), e->name, e->number), e);
        }
        // The fixture's channel DATA 10 holds one short element of 2 bytes per point, so 50 points
        // give 100 bytes of data.
        const AbiEntry *data = abi_find(file.get(), "DATA", 10);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->element_type, ABI_TYPE_SHORT);
        EXPECT_EQ(data->element_size, 2);
        EXPECT_EQ(data->count, 50);
        EXPECT_EQ(data->data_size, 100);
        // A lookup matches only when both name and number match: DATA 13 is absent, and the
        // three-letter DAT matches no four-letter tag.
        EXPECT_EQ(abi_find(file.get(), "DATA", 13), nullptr);
        EXPECT_EQ(abi_find(file.get(), "DAT", 9), nullptr);
        // Indices run from 0 to count minus 1; one below and one past that range both give null.
        EXPECT_EQ(abi_entry(file.get(), -1), nullptr);
        EXPECT_EQ(abi_entry(file.get(), abi_count(file.get())), nullptr);
    }
    // errno is cleared first, so ENOENT afterwards can only come from this failed open.
    errno = 0;
    EXPECT_EQ(Abi(abi_open(dir.path("missing.ab1").c_str())), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
    EXPECT_EQ(errno, ENOENT);
    // A directory of no entries is a file of nothing, not a damaged one.
    const std::string no_tags = AbiFixture().bytes();
    // Opening succeeds with a count of zero, so index 0 is already out of range.
    const Abi empty = open(no_tags);
    ASSERT_NE(empty, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(abi_count(empty.get()), 0);
    EXPECT_EQ(abi_entry(empty.get(), 0), nullptr);
    // The trace of such a file is made with no points and no calls rather than refused.
    const Trace nothing = trace_of(no_tags);
    ASSERT_NE(nothing, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(nothing->num_points, 0);
    EXPECT_EQ(nothing->num_bases, 0);
}

TEST_F(AbiFileTest, ReadsATraceFromEverySource) {
    const std::string bytes = abi_fixture(50, 10).bytes();
    TempDir dir;
    const std::string path = dir.write("run.ab1", bytes);
    auto stream = stream_with(bytes);
    // Three readers of the same bytes; the in-memory trace is the reference the other two are
    // compared against.
    const Trace by_path(read_abi(path.c_str(), ABI_CALLS_DEFAULT));
    const Trace by_stream(fread_abi(stream.get(), ABI_CALLS_DEFAULT));
    const Trace in_memory = trace_of(bytes);
    ASSERT_NE(by_path, nullptr) << trace_error_string(trace_error());
    ASSERT_NE(by_stream, nullptr) << trace_error_string(trace_error());
    ASSERT_NE(in_memory, nullptr);
    // By path the trace keeps the path as file_name; a stream has no name to keep, so file_name
    // stays null.
    EXPECT_STREQ(by_path->file_name, path.c_str());
    EXPECT_EQ(by_stream->file_name, nullptr);
    // Taking the two holders' addresses lets one loop compare both without copying them.
    for (const Trace *t : {&by_path, &by_stream}) {
        EXPECT_EQ(calls_of(**t), calls_of(*in_memory));
        EXPECT_EQ(channel(**t, 'A'), channel(*in_memory, 'A'));
        EXPECT_STREQ((*t)->comments, in_memory->comments);
    }
    errno = 0;
    EXPECT_EQ(Trace(read_abi(dir.path("missing.ab1").c_str(), ABI_CALLS_DEFAULT)), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
    EXPECT_EQ(errno, ENOENT);
    // A null stream is a caller error, reported as INVALID rather than as an open or read failure.
    EXPECT_EQ(Trace(fread_abi(nullptr, ABI_CALLS_DEFAULT)), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(AbiFileTest, ReadsEveryElementTypeAsItSays) {
    AbiFixture f;
    // One tag of each element type. raw takes the name, number, type, element size, element count
    // and the stored bytes, big-endian as ABIF stores them. "abc" with its terminator is four
    // bytes, few enough for ABIF to keep inside the entry itself; the second CSTR is long enough
    // to lie elsewhere.
    f.raw("BYTE", 1, ABI_TYPE_BYTE, 1, 3, "\x01\x80\xFF")
        .chars("CHAR", 1, "G\xC8T")
        .raw("WORD", 1, ABI_TYPE_WORD, 2, 2, std::string("\xFF\xFF\x00\x07", 4))
        .shorts("SHRT", 1, {-5, 32767, -32768})
        .longs("LONG", 1, {-100000})
        .longs("LONG", 2, {1, -2, 3})
        .raw("BOOL", 1, ABI_TYPE_BOOL, 1, 1, "\x01")
        .floats("FLOT", 1, {1.5f})
        .floats("FLOT", 2, {-0.25f, 3.0f})
        .doubles("DOUB", 1, {2.25, -1e300})
        .date("DATE", 1, 2009, 12, 31)
        .time("TIME", 1, 23, 59, 58, 99)
        .pstring("PSTR", 1, "sample")
        .cstring("CSTR", 1, "abc")
        .cstring("CSTR", 2, "a much longer text that is not inline");
    const std::string file_bytes = f.bytes();
    const Abi file = open(file_bytes);
    ASSERT_NE(file, nullptr);
    // Shorthand lookup; a missing tag gives null, which the readers refuse as INVALID.
    auto entry = [&](const char *name, int32_t number) {
        return abi_find(file.get(), name, number);
    };

    struct IntegerCase {
        const char *name;
        int32_t number;
        std::vector<int32_t> expected;
    };
    // These cases show which types read as unsigned. BYTE 0x80 and 0xFF give 128 and 255, CHAR
    // 0xC8 gives 200 and WORD 0xFFFF gives 65535, while SHRT and LONG keep their sign.
    const IntegerCase integers[] = {
        {"BYTE", 1, {1, 128, 255}}, {"CHAR", 1, {71, 200, 84}},
        {"WORD", 1, {65535, 7}},    {"SHRT", 1, {-5, 32767, -32768}},
        {"LONG", 1, {-100000}},     {"LONG", 2, {1, -2, 3}},
        {"BOOL", 1, {1}},
    };
    for (const IntegerCase &c : integers) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number));
        // Two slots more than there are elements, prefilled with -99. The return must be the
        // element count, not the room offered; the resize then limits the comparison to the
        // elements.
        std::vector<int32_t> got(c.expected.size() + 2, -99);
        EXPECT_EQ(
            abi_read_integers(file.get(), entry(c.name, c.number), got.data(), int32_t(got.size())),
            int32_t(c.expected.size()));
        got.resize(c.expected.size());
        EXPECT_EQ(got, c.expected);
    }
    // FLOT values are widened to double. DOUB's -1e300 is far beyond float range, so it only comes
    // back if doubles are not narrowed.
    double reals[3] = {};
    EXPECT_EQ(abi_read_reals(file.get(), entry("FLOT", 1), reals, 3), 1);
    EXPECT_EQ(reals[0], 1.5);
    EXPECT_EQ(abi_read_reals(file.get(), entry("FLOT", 2), reals, 3), 2);
    EXPECT_EQ(reals[0], -0.25);
    EXPECT_EQ(reals[1], 3.0);
    EXPECT_EQ(abi_read_reals(file.get(), entry("DOUB", 1), reals, 3), 2);
    EXPECT_EQ(reals[0], 2.25);
    EXPECT_EQ(reals[1], -1e300);
    // DATE and TIME are split into fields, and the time keeps hundredths as its fourth field.
    AbiDate date{};
    EXPECT_EQ(abi_read_dates(file.get(), entry("DATE", 1), &date, 1), 1);
    EXPECT_EQ(date.year, 2009);
    EXPECT_EQ(date.month, 12);
    EXPECT_EQ(date.day, 31);
    AbiTime time{};
    EXPECT_EQ(abi_read_times(file.get(), entry("TIME", 1), &time, 1), 1);
    EXPECT_EQ(time.hour, 23);
    EXPECT_EQ(time.minute, 59);
    EXPECT_EQ(time.second, 58);
    EXPECT_EQ(time.hundredths, 99);

    struct TextCase {
        const char *name;
        int32_t number;
        std::string expected;
    };
    // CHAR can also be read as text, and its bytes, 0xC8 included, come back unchanged.
    const TextCase texts[] = {
        {"PSTR", 1, "sample"},
        {"CSTR", 1, "abc"},
        {"CSTR", 2, "a much longer text that is not inline"},
        {"CHAR", 1, "G\xC8T"},
    };
    for (const TextCase &c : texts) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number));
        // The return is the text length without the terminator, and the buffer is terminated,
        // since it is read back as a C string.
        char text[64];
        EXPECT_EQ(abi_read_text(file.get(), entry(c.name, c.number), text, sizeof text),
                  int32_t(c.expected.size()));
        EXPECT_EQ(std::string(text), c.expected);
    }
    unsigned char bytes[8] = {};
    // Raw bytes are the data as stored, big-endian: -5 is FF FB, 32767 is 7F FF and -32768 is 80
    // 00. That makes six bytes for three shorts, with room for eight.
    EXPECT_EQ(abi_read_bytes(file.get(), entry("SHRT", 1), bytes, sizeof bytes), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 6),
              std::string("\xFF\xFB\x7F\xFF\x80\x00", 6));
}

TEST_F(AbiFileTest, RefusesToReadATypeAsAnotherKindOfValue) {
    AbiFixture f;
    f.floats("FLOT", 1, {1.0f}).pstring("PSTR", 1, "x").shorts("SHRT", 1, {1});
    const std::string file_bytes = f.bytes();
    const Abi file = open(file_bytes);
    ASSERT_NE(file, nullptr);
    int32_t integer;
    double real;
    char text[8];
    AbiDate date;
    AbiTime time;
    // Each reader checks the kind of element type. A float tag is refused as integers, shorts are
    // refused as reals or text, and a Pascal string is refused as dates or times, all with -1 and
    // TAG_TYPE.
    EXPECT_EQ(abi_read_integers(file.get(), abi_find(file.get(), "FLOT", 1), &integer, 1), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_TAG_TYPE);
    EXPECT_EQ(abi_read_reals(file.get(), abi_find(file.get(), "SHRT", 1), &real, 1), -1);
    EXPECT_EQ(abi_read_text(file.get(), abi_find(file.get(), "SHRT", 1), text, 8), -1);
    EXPECT_EQ(abi_read_dates(file.get(), abi_find(file.get(), "PSTR", 1), &date, 1), -1);
    EXPECT_EQ(abi_read_times(file.get(), abi_find(file.get(), "PSTR", 1), &time, 1), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_TAG_TYPE);
    // A null entry is not a type mismatch but a bad argument, so the reason becomes INVALID.
    EXPECT_EQ(abi_read_integers(file.get(), nullptr, &integer, 1), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(AbiFileTest, RefusesMissingArguments) {
    AbiFixture f;
    f.shorts("SHRT", 1, {1, 2});
    const std::string file_bytes = f.bytes();
    const Abi file = open(file_bytes);
    ASSERT_NE(file, nullptr);
    const AbiEntry *e = abi_find(file.get(), "SHRT", 1);
    ASSERT_NE(e, nullptr);
    int32_t integer;
    struct Case {
        const char *name;
        std::function<int32_t()> call;
    };
    // Each call must fail with -1 and INVALID. A null buffer is refused here because a count above
    // zero asks to fill it; GivesTheCountWhateverFits passes null with zero room to get the count.
    const Case cases[] = {
        {"bytes of no file", [&] { return abi_read_bytes(nullptr, e, &integer, 4); }},
        {"integers of no file", [&] { return abi_read_integers(nullptr, e, &integer, 1); }},
        {"a negative count", [&] { return abi_read_integers(file.get(), e, &integer, -1); }},
        {"a count without room", [&] { return abi_read_integers(file.get(), e, nullptr, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
    }
    // The directory of no file is empty.
    EXPECT_EQ(abi_version(nullptr), 0);
    EXPECT_EQ(abi_count(nullptr), 0);
    EXPECT_EQ(abi_entry(nullptr, 0), nullptr);
    EXPECT_EQ(abi_find(nullptr, "SHRT", 1), nullptr);
    EXPECT_EQ(abi_find(file.get(), nullptr, 1), nullptr);
    // Closing null must simply return. The conversion of no file sets INVALID, checked just after.
    abi_close(nullptr);
    EXPECT_EQ(abi_to_trace(nullptr, ABI_CALLS_DEFAULT), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(AbiFileTest, ReadsObsoleteAndMakersTypesAsBytesOnly) {
    // Each of these codes opens, and its data reads back whole as bytes, but typed readers refuse
    // it with TAG_TYPE. Together with the next test's list, 20 opens while 21 does not, and 1024
    // opens while 1023 does not.
    for (const int16_t type : {6, 9, 12, 14, 20, 128, 384, 1024, 32000}) {
        SCOPED_TRACE(type);
        AbiFixture f;
        f.raw("OPAQ", 1, type, 1, 6, "\x01\x02\x03\x04\x05\x06");
        const std::string file_bytes = f.bytes();
        const Abi file = open(file_bytes);
        ASSERT_NE(file, nullptr) << trace_error_string(trace_error());
        const AbiEntry *e = abi_find(file.get(), "OPAQ", 1);
        char bytes[6];
        EXPECT_EQ(abi_read_bytes(file.get(), e, bytes, 6), 6);
        // The last of the six bytes is checked, so a short copy would show.
        EXPECT_EQ(bytes[5], 6);
        int32_t integer;
        EXPECT_EQ(abi_read_integers(file.get(), e, &integer, 1), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_TAG_TYPE);
    }
}

TEST_F(AbiFileTest, RefusesAnElementTypeTheFormatDoesNotDefine) {
    // A code outside those the reader accepts makes the whole directory damaged, even beside a
    // complete, otherwise readable run.
    for (const int16_t type : {0, 21, 100, 1023, -1}) {
        SCOPED_TRACE(type);
        AbiFixture f = abi_fixture(10, 3);
        f.raw("ODD!", 1, type, 1, 2, "xy");
        const std::string file_bytes = f.bytes();
        EXPECT_EQ(open(file_bytes), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_DIRECTORY);
        // The trace reader refuses the file too, rather than skipping the one odd tag.
        EXPECT_EQ(trace_of(f.bytes()), nullptr);
    }
}

TEST_F(AbiFileTest, GivesTheCountWhateverFits) {
    AbiFixture f;
    f.shorts("SHRT", 1, {1, 2, 3, 4, 5}).pstring("PSTR", 1, "sample name");
    // Two tags of no elements and no data: a Pascal string without even its length byte, and a C
    // string without its terminator.
    f.date("DATE", 1, 2024, 3, 9).raw("NONE", 1, ABI_TYPE_PSTRING, 1, 0, "");
    f.raw("NONE", 2, ABI_TYPE_CSTRING, 1, 0, "");
    const std::string file_bytes = f.bytes();
    const Abi file = open(file_bytes);
    const AbiEntry *shorts = abi_find(file.get(), "SHRT", 1);
    const AbiEntry *text = abi_find(file.get(), "PSTR", 1);
    // More room than elements: what there is, and its count.
    AbiDate dates[3] = {};
    // There is room for three dates and one is present, so that one is written and 1 returned.
    EXPECT_EQ(abi_read_dates(file.get(), abi_find(file.get(), "DATE", 1), dates, 3), 1);
    EXPECT_EQ(dates[0].year, 2024);
    EXPECT_EQ(dates[0].day, 9);
    // Text of no characters at all, not even a length byte.
    for (const int32_t number : {1, 2}) {
        SCOPED_TRACE(number);
        // The buffer is prefilled so the check proves the reader writes an empty string rather
        // than leaving the buffer alone.
        char empty[4] = "xyz";
        EXPECT_EQ(abi_read_text(file.get(), abi_find(file.get(), "NONE", number), empty, 4), 0);
        EXPECT_STREQ(empty, "");
    }
    // A null buffer with zero room asks only for the count, here five shorts.
    EXPECT_EQ(abi_read_integers(file.get(), shorts, nullptr, 0), 5);
    int32_t two[2] = {0, 0};
    // With room for two, the first two values are written and the full count of 5 is still
    // returned, so the caller can tell the values were cut.
    EXPECT_EQ(abi_read_integers(file.get(), shorts, two, 2), 5);
    EXPECT_EQ(two[1], 2);
    EXPECT_EQ(abi_read_text(file.get(), text, nullptr, 0), 11);
    char cut[5];
    // Five bytes hold four characters and the terminator, giving "samp", while the return is still
    // the whole length of 11.
    EXPECT_EQ(abi_read_text(file.get(), text, cut, sizeof cut), 11);
    EXPECT_STREQ(cut, "samp");
    // As bytes, the Pascal string is one length byte plus its 11 characters, 12 in all.
    EXPECT_EQ(abi_read_bytes(file.get(), text, nullptr, 0), 12);
}

TEST_F(AbiFileTest, ReportsDamagedTagsWhenTheyAreRead) {
    const std::string good = abi_fixture(20, 4).bytes();
    // The entries stand at the end; DATA 9's is the first.
    const size_t first_entry = good.size() - 28 * abi_fixture(20, 4).tags.size();
    // Writes a 32-bit big-endian value into a field of the first 28-byte entry. Offsets 12, 16 and
    // 20 within it hold the element count, the data size and the data offset.
    auto with = [&](size_t field, uint32_t value) {
        std::string b = good;
        for (size_t i = 0; i < 4; ++i)
            b[first_entry + field + i] = static_cast<char>(value >> (24 - 8 * i));
        return b;
    };
    struct Case {
        const char *name;
        std::string bytes;
        bool bytes_damaged; // not just the count: abi_read_bytes refuses it too
    };
    // Bad offsets or sizes place the data outside the file, so even raw bytes are refused. A bad
    // count alone leaves the bytes readable and breaks only typed reads, since 1000 shorts would
    // need 2000 bytes where there are 40.
    const Case cases[] = {
        {"data beyond the file", with(20, 0x7FFFFF00), true},
        {"data running past the end", with(16, 0x7FFFFF00), true},
        {"negative data size", with(16, 0xFFFFFFF0), true},
        {"negative data offset", with(20, 0xFFFFFFF0), true},
        {"more elements than data", with(12, 1000), false},
        {"negative count", with(12, 0xFFFFFFFF), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Abi file = open(c.bytes);
        ASSERT_NE(file, nullptr) << trace_error_string(trace_error());
        // DATA 9 holds 20 shorts, so forty ints is room enough in every case.
        int32_t v[40];
        EXPECT_EQ(abi_read_integers(file.get(), abi_find(file.get(), "DATA", 9), v, 40), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_TAG);
        if (c.bytes_damaged) {
            EXPECT_EQ(abi_read_bytes(file.get(), abi_find(file.get(), "DATA", 9), v, 40), -1);
            EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_TAG);
        }
        // The trace leaves the channels out and keeps the calls.
        const Trace t = trace_of(c.bytes);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->num_points, 0);
        EXPECT_EQ(t->num_bases, 4);
        EXPECT_EQ(trace_dropped(), uint32_t{TRACE_DROPPED_CHANNELS});
    }
}

TEST_F(AbiFileTest, RefusesWhatIsNotAUsableAbifFile) {
    const std::string good = abi_fixture(20, 4).bytes();
    // Overwrites header bytes in place. The version sits at offset 4 and the header's own
    // directory entry starts at 6, so the entry count is at 18 and the offset where the directory
    // lies is at 26.
    auto with = [&](size_t offset, const std::string &bytes) {
        std::string b = good;
        b.replace(offset, bytes.size(), bytes);
        return b;
    };
    struct Case {
        const char *name;
        std::string bytes;
        int32_t reason;
    };
    // Text and empty input are no trace at all, while the .scf magic is another known format and
    // is reported as such. Thirty bytes end inside the header entry, which runs to byte 34.
    // 0x00100000 claims 1048576 entries of 28 bytes each, far more than the file holds.
    const Case cases[] = {
        {"text", "This is not an ABIF file\n", TRACE_ERROR_NOT_TRACE},
        {"empty", "", TRACE_ERROR_NOT_TRACE},
        {"SCF", ".scf" + std::string(200, '\0'), TRACE_ERROR_WRONG_FORMAT},
        {"major version 2", with(4, std::string("\x00\xC9", 2)), TRACE_ERROR_VERSION},
        {"major version 0", with(4, std::string("\x00\x63", 2)), TRACE_ERROR_VERSION},
        {"header cut short", good.substr(0, 30), TRACE_ERROR_DAMAGED_HEADER},
        {"directory beyond the file", with(26, std::string("\x7F\x00\x00\x00", 4)),
         TRACE_ERROR_DAMAGED_DIRECTORY},
        {"negative directory offset", with(26, std::string("\xFF\x00\x00\x00", 4)),
         TRACE_ERROR_DAMAGED_DIRECTORY},
        {"negative entry count", with(18, "\xFF\xFF\xFF\xFF"), TRACE_ERROR_DAMAGED_DIRECTORY},
        {"more entries than the file holds", with(18, std::string("\x00\x10\x00\x00", 4)),
         TRACE_ERROR_DAMAGED_DIRECTORY},
        {"directory cut short", good.substr(0, good.size() - 10), TRACE_ERROR_DAMAGED_DIRECTORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The allocation record is cleared so the bound below concerns only this case's two reads.
        test_alloc::reset();
        EXPECT_EQ(open(c.bytes), nullptr);
        EXPECT_EQ(trace_error(), c.reason) << trace_error_string(trace_error());
        // The trace reader fails for the same reason as the plain open.
        EXPECT_EQ(trace_of(c.bytes), nullptr);
        EXPECT_EQ(trace_error(), c.reason);
        // Refused before anything the data does not back is allocated.
        EXPECT_LE(test_alloc::largest_request(), int64_t(sizeof(AbiFile *)) + 1024);
    }
}

TEST_F(AbiFileTest, FailsTheReadWhenTheFileFailsUnderIt) {
    // Each read of the file failed in turn: a read error is the system's, not
    // damage to leave out, and the trace would otherwise come back without the
    // part. The layouts give each part a read of its own somewhere.
    auto comment_apart = [] {
        AbiFixture f = abi_fixture(600, 60);
        f.remove("CMNT", 1);
        // The comment is moved behind 40000 bytes of padding, so it lies far from the other tags.
        f.raw("PAD_", 1, 2, 1, 40000, std::string(40000, 'x'));
        f.cstring("CMNT", 1, "a comment beyond the padding");
        return f;
    };
    auto facts_too_long = [] {
        // Each fact longer than the room the small tags are read into, so
        // that each is read from the file when it is parsed.
        AbiFixture f = abi_fixture(600, 60);
        // Twenty thousand bytes per text fact, and ten thousand shorts each for LANE and S/N%.
        const std::string text(20000, 'f');
        for (const char *name : {"SMPL", "TUBE", "MCHN", "MODL", "PDMF", "CMNT"})
            f.cstring(name, 1, text);
        f.shorts("LANE", 1, std::vector<int16_t>(10000, 7));
        f.shorts("S/N%", 1, std::vector<int16_t>(10000, 11));
        for (const int32_t number : {1, 2}) {
            // Dates and times tags of 5000 four-byte elements each, 20000 bytes apiece.
            f.raw("RUND", number, ABI_TYPE_DATE, 4, 5000, std::string(20000, '\x07'));
            f.raw("RUNT", number, ABI_TYPE_TIME, 4, 5000, std::string(20000, '\x01'));
        }
        // One value, as the spacing must be, right after the last long fact.
        f.remove("SPAC", 3).doubles("SPAC", 3, {12.5});
        return f;
    };
    auto channels_apart = [] {
        AbiFixture f = abi_fixture(600, 60);
        // DATA 10 is moved to the end of the tags, so the four channels no longer lie together.
        const AbiTag moved = f.tag("DATA", 10);
        f.remove("DATA", 10);
        f.tags.push_back(moved);
        return f;
    };
    const struct {
        const char *name;
        AbiFixture fixture;
    } cases[] = {
        {"the comment apart", comment_apart()},
        {"each fact too long for the room", facts_too_long()},
        {"channels apart", channels_apart()},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("run.ab1", c.fixture.bytes());
        // A clean read comes first. Because it dropped nothing, any part missing during a failing
        // read is the failure's doing.
        const Trace whole(read_abi(path.c_str(), ABI_CALLS_DEFAULT));
        ASSERT_NE(whole, nullptr);
        ASSERT_EQ(trace_dropped(), 0u);
        // Fails the nth read for n = 1, 2, and so on, until a run reaches its end without the
        // failure being hit. At that point every read the run makes has been failed once.
        for (long n = 1;; ++n) {
            SCOPED_TRACE("failing read " + std::to_string(n));
            failing_reads::fail_at(n);
            const Trace t(read_abi(path.c_str(), ABI_CALLS_DEFAULT));
            // errno and the reason are taken before anything else can change them. The failure is
            // disarmed before any ASSERT can return from the test with it still set.
            const int error = errno;
            const int32_t reason = trace_error();
            const bool failed = failing_reads::failed();
            failing_reads::fail_at(0);
            if (!failed) {
                ASSERT_NE(t, nullptr);
                EXPECT_GT(n, 3); // the directory, the channels, the calls, the comment
                break;
            }
            // A failing read must fail the whole trace; a trace coming back here would be one with
            // a part silently left out.
            ASSERT_EQ(t, nullptr) << "read with a part left out: " << trace_dropped();
            EXPECT_EQ(reason, TRACE_ERROR_READ);
            EXPECT_EQ(error, EIO);
            // Bounds the loop in case the failure never stops being hit.
            ASSERT_LT(n, 100);
        }
    }
}

TEST_F(AbiFileTest, ReadsOneOpenFileFromManyThreads) {
    const std::string bytes = abi_fixture(500, 40).bytes();
    TempDir dir;
    const Abi file(abi_open(dir.write("run.ab1", bytes).c_str()));
    ASSERT_NE(file, nullptr);
    std::vector<std::thread> threads;
    // One result slot per thread, so each thread writes only its own string; empty means no
    // problem was seen.
    std::vector<std::string> problems(8);
    for (size_t n = 0; n < problems.size(); ++n) {
        threads.emplace_back([&, n] {
            // A thread stops at its first problem and keeps the round where it happened.
            for (int round = 0; round < 30 && problems[n].empty(); ++round) {
                // All threads convert from the same open file at once. The basecaller's set has 40
                // calls, and G is DATA 9, the first channel.
                const Trace t(abi_to_trace(file.get(), ABI_CALLS_BASECALLER));
                if (!t || t->num_bases != 40 || channel(*t, 'G') != expected_channel(0, 500))
                    problems[n] = "round " + std::to_string(round);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    for (size_t n = 0; n < problems.size(); ++n)
        EXPECT_EQ(problems[n], "") << "thread " << n;
}

TEST_F(AbiFileTest, ReadsDistinctFilesOnManyThreadsAtOnce) {
    // Each thread reads its own run, of its own length and name, by path, through
    // read_trace (compressed where that is built) and from memory, and must get
    // what one thread alone gets from it, with nothing reported as left out.
    TempDir dir;
    struct Run {
        std::string bytes, path, packed_path;
        Trace alone;
    };
    std::vector<Run> runs(8);
    for (size_t n = 0; n < runs.size(); ++n) {
        // Run n has 300 + 11n points and 25 + n calls, so run 3 has 333 points and 28 calls.
        AbiFixture f = abi_fixture(300 + int32_t(n) * 11, 25 + int32_t(n));
        // The sample name is replaced by one naming the run, so the comments differ from run to
        // run.
        f.remove("SMPL", 1).pstring("SMPL", 1, "thread-" + std::to_string(n));
        Run &run = runs[n];
        run.bytes = f.bytes();
        run.path = dir.write("run" + std::to_string(n) + ".ab1", run.bytes);
        // Even runs are gzipped and odd runs bzip2ed; without compression support, the packed file
        // holds the plain bytes.
        const std::string packed = !compression_built() ? run.bytes
                                   : n % 2 == 0         ? gzip(run.bytes)
                                                        : bzip2(run.bytes);
        run.packed_path = dir.write("packed" + std::to_string(n), packed);
        // The reference is read once, before any thread starts.
        run.alone = trace_of(run.bytes);
        ASSERT_NE(run.alone, nullptr);
    }
    // Two traces count as the same when their points, calls, channels A and T, peaks and comments
    // match. A null comment is shown as "(none)", so two nulls compare equal.
    auto same = [](const Trace &t, const TraceRecord &want) {
        auto text = [](const char *s) { return std::string(s != nullptr ? s : "(none)"); };
        return t && t->num_points == want.num_points && calls_of(*t) == calls_of(want) &&
               channel(*t, 'A') == channel(want, 'A') && channel(*t, 'T') == channel(want, 'T') &&
               values(t->base_peaks, t->num_bases) == values(want.base_peaks, want.num_bases) &&
               text(t->comments) == text(want.comments);
    };
    // Each thread returns an empty string on success, or where it went wrong.
    expect_on_threads(runs.size(), [&](size_t n) -> std::string {
        const Run &run = runs[n];
        for (int round = 0; round < 20; ++round) {
            const std::string where = "round " + std::to_string(round) + ": ";
            if (!same(Trace(read_abi(run.path.c_str(), ABI_CALLS_DEFAULT)), *run.alone))
                return where + "read_abi gave another trace";
            if (!same(Trace(read_trace(run.packed_path.c_str())), *run.alone))
                return where + "read_trace gave another trace";
            if (!same(trace_of(run.bytes), *run.alone))
                return where + "read_abi_memory gave another trace";
            // Checked after the thread's own reads, none of which may report a part left out.
            if (trace_dropped() != 0)
                return where + "sections reported left out";
        }
        return "";
    });
}

TEST_F(AbiFileTest, GivesAReasonWhenAnOpenFileShrinks) {
    // The directory is read when the file opens; the tags, later. A file cut
    // short between the two has tags that end early: they are damaged, never
    // read past the end or failed without a reason.
    const std::string bytes = abi_fixture(300, 30).bytes();
    const Trace whole = trace_of(bytes);
    ASSERT_NE(whole, nullptr);
    TempDir dir;
    const std::string path = dir.path("run.ab1");
    // About 101 cut points spread over the file, at least one byte apart; a 10100-byte file, for
    // example, is cut every 100 bytes.
    const size_t step = std::max<size_t>(1, bytes.size() / 101);
    for (size_t cut = 0; cut < bytes.size(); cut += step) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
        // The whole file is rewritten before each open, since the previous round truncated it.
        dir.write("run.ab1", bytes);
        const Abi file(abi_open(path.c_str()));
        ASSERT_NE(file, nullptr);
        // The file shrinks after the directory was read at open, so only the tag reads meet the
        // shorter file.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        const Trace t(abi_to_trace(file.get(), ABI_CALLS_DEFAULT));
        // Either the conversion fails with DAMAGED_TAG, or what it returns matches the whole
        // file's read.
        if (t == nullptr) {
            EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_TAG) << trace_error_string(trace_error());
        } else {
            // What was read is the file's: the channels and calls whole, and
            // only facts it holds.
            EXPECT_EQ(calls_of(*t), calls_of(*whole));
            EXPECT_EQ(channel(*t, 'A'), channel(*whole, 'A'));
            const std::string facts = t->comments != nullptr ? t->comments : "";
            std::string line;
            for (std::istringstream in(facts); std::getline(in, line);)
                EXPECT_NE((std::string(whole->comments) + "\n").find(line + "\n"),
                          std::string::npos)
                    << line;
        }
        // Every entry is read again as bytes. A refusal must say DAMAGED_TAG, and may only happen
        // where the bytes read, up to 64, reach past the cut.
        for (int32_t i = 0; i < abi_count(file.get()); ++i) {
            const AbiEntry *e = abi_entry(file.get(), i);
            char out[64];
            if (abi_read_bytes(file.get(), e, out, sizeof out) < 0) {
                EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_TAG)
                    << e->name << " " << trace_error_string(trace_error());
                EXPECT_GT(e->data_offset + std::min<int64_t>(e->data_size, sizeof out),
                          static_cast<int64_t>(cut));
            }
        }
    }
}

// ABIF files: the directory of tags and every element type, the trace a run
// makes, and the untidy files real instruments and tools leave.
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
#include "compress.h"
#include "every_failure.h"
#include "failing_reads.h"
#include "files.h"
#include "same_reads.h"
#include "threads.h"

using namespace seqtrace_test;

namespace {

using AbiFileTest = test_alloc::CheckedTest;

using Abi = seqtrace::abi;
using Trace = seqtrace::trace;

// The file reads bytes where they lie, so they must outlive it: no temporaries.
Abi open(const std::string &bytes) {
    // Hands the library a pointer to the caller's own bytes and returns the handle, which is null
    // when the bytes are refused; the tests then read the reason from trace_error.
    return Abi(abi_open_memory(bytes.data(), bytes.size()));
}
// Deleting the overload for temporaries turns open(f.bytes()) into a compile error, because the
// string would be destroyed at the end of that statement while the open file still reads from it.
// Tests therefore keep the bytes in a named variable first.
Abi open(const std::string &&bytes) = delete;

// Unlike open, this takes temporaries: the tests go on using the trace after the string passed in
// is gone, so the record is built whole within read_abi_memory. calls chooses the call set, as
// TakesTheCallSetAskedFor shows.
Trace trace_of(const std::string &bytes, int32_t calls = ABI_CALLS_DEFAULT) {
    return Trace(read_abi_memory(bytes.data(), bytes.size(), calls));
}

std::string calls_of(const TraceRecord &t) {
    // A trace with no calls has null bases, and this makes it compare equal to an empty string.
    // The length comes from num_bases, so the calls need no terminating NUL.
    return t.bases == nullptr ? "" : std::string(t.bases, size_t(t.num_bases));
}

// The channel a trace holds for base ('A', 'C', 'G' or 'T').
std::vector<uint16_t> channel(const TraceRecord &t, char base) {
    // Any character other than 'A', 'C' or 'G' falls through to the T channel.
    const uint16_t *p = base == 'A'   ? t.trace_A
                        : base == 'C' ? t.trace_C
                        : base == 'G' ? t.trace_G
                                      : t.trace_T;
    // Copies num_points values from the chosen channel, so two traces can be compared with ==.
    return values(p, t.num_points);
}

// What abi_fixture's DATA 9 + k becomes in a trace: negative values made 0.
std::vector<uint16_t> expected_channel(int k, int32_t points) {
    // abi_fixture_value(k, i) is the fixture's signed value at point i of DATA 9 + k. Negative
    // values are clamped, so a value of -5 is expected as 0 and 300 as 300.
    std::vector<uint16_t> v;
    for (int32_t i = 0; i < points; ++i) {
        const int16_t x = abi_fixture_value(k, i);
        v.push_back(static_cast<uint16_t>(x < 0 ? 0 : x));
    }
    return v;
}

} // namespace

// ---- Tags -------------------------------------------------------------------------------

TEST_F(AbiFileTest, OpensTheDirectoryFromEverySource) {
    // 50 points in each channel and 10 calls: DATA 10's count of 50 below comes from the first
    // argument.
    const AbiFixture f = abi_fixture(50, 10);
    const std::string bytes = f.bytes();
    TempDir dir;
    const std::string path = dir.write("run.ab1", bytes);
    auto stream = stream_with(bytes);
    // The same bytes reach the library three ways (from memory, by path and through a stdio
    // stream), and each way must give the same directory.
    Abi files[] = {open(bytes), Abi(abi_open(path.c_str())), Abi(abi_fopen(stream.get()))};
    for (const Abi &file : files) {
        ASSERT_NE(file, nullptr) << trace_error_string(trace_error());
        // The fixture's header holds version 101, and abi_version reports it as it stands.
        EXPECT_EQ(abi_version(file.get()), 101);
        ASSERT_EQ(abi_count(file.get()), int32_t(f.tags.size()));
        for (int32_t k = 0; k < abi_count(file.get()); ++k) {
            const AbiEntry *e = abi_entry(file.get(), k);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->name, f.tags[size_t(k)].name);
            EXPECT_EQ(e->number, f.tags[size_t(k)].number);
            // abi_find must return the very entry that abi_entry gives, the same pointer and not a
            // copy, for every name and number pair in the fixture.
            EXPECT_EQ(abi_find(file.get(), e->name, e->number), e);
        }
        const AbiEntry *data = abi_find(file.get(), "DATA", 10);
        ASSERT_NE(data, nullptr);
        // A channel is 50 signed shorts, so 2 bytes each times a count of 50 gives the 100-byte
        // data size.
        EXPECT_EQ(data->element_type, ABI_TYPE_SHORT);
        EXPECT_EQ(data->element_size, 2);
        EXPECT_EQ(data->count, 50);
        EXPECT_EQ(data->data_size, 100);
        // The fixture holds DATA 9 to 12 only. A three-letter name never matches the four-letter
        // "DATA", even with a number that exists.
        EXPECT_EQ(abi_find(file.get(), "DATA", 13), nullptr);
        EXPECT_EQ(abi_find(file.get(), "DAT", 9), nullptr);
        // Indexes run from 0 to abi_count - 1, so -1 and the count itself are both out of range
        // and give null.
        EXPECT_EQ(abi_entry(file.get(), -1), nullptr);
        EXPECT_EQ(abi_entry(file.get(), abi_count(file.get())), nullptr);
    }
    // Clearing errno means ENOENT below can only come from this failed open.
    errno = 0;
    EXPECT_EQ(Abi(abi_open(dir.path("missing.ab1").c_str())), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
    EXPECT_EQ(errno, ENOENT);
    // A directory of no entries is a file of nothing, not a damaged one.
    const std::string no_tags = AbiFixture().bytes();
    const Abi empty = open(no_tags);
    ASSERT_NE(empty, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(abi_count(empty.get()), 0);
    EXPECT_EQ(abi_entry(empty.get(), 0), nullptr);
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
    const Trace by_path(read_abi(path.c_str(), ABI_CALLS_DEFAULT));
    const Trace by_stream(fread_abi(stream.get(), ABI_CALLS_DEFAULT));
    const Trace in_memory = trace_of(bytes);
    ASSERT_NE(by_path, nullptr) << trace_error_string(trace_error());
    ASSERT_NE(by_stream, nullptr) << trace_error_string(trace_error());
    ASSERT_NE(in_memory, nullptr);
    // A trace read by path records that path as its file name, while a stream has no name to
    // record.
    EXPECT_STREQ(by_path->file_name, path.c_str());
    EXPECT_EQ(by_stream->file_name, nullptr);
    // The path and stream reads are compared with the memory read, which serves as the reference.
    for (const Trace *t : {&by_path, &by_stream}) {
        EXPECT_EQ(calls_of(**t), calls_of(*in_memory));
        EXPECT_EQ(channel(**t, 'A'), channel(*in_memory, 'A'));
        EXPECT_STREQ((*t)->comments, in_memory->comments);
    }
    errno = 0;
    EXPECT_EQ(Trace(read_abi(dir.path("missing.ab1").c_str(), ABI_CALLS_DEFAULT)), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_OPEN);
    EXPECT_EQ(errno, ENOENT);
    // A null stream is refused as invalid, not reported as an open failure.
    EXPECT_EQ(Trace(fread_abi(nullptr, ABI_CALLS_DEFAULT)), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(AbiFileTest, ReadsEveryElementTypeAsItSays) {
    AbiFixture f;
    // raw takes the name, number, element type, element size, element count and the data bytes as
    // they stand. For example, WORD holds 2 elements of 2 bytes each in 4 bytes.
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
    auto entry = [&](const char *name, int32_t number) {
        return abi_find(file.get(), name, number);
    };

    struct IntegerCase {
        const char *name;
        int32_t number;
        std::vector<int32_t> expected;
    };
    // BYTE, CHAR and WORD come back unsigned: byte 0x80 gives 128, 0xC8 gives 200 and 0xFFFF gives
    // 65535. SHRT and LONG come back signed, and the extremes -32768 and 32767 survive.
    const IntegerCase integers[] = {
        {"BYTE", 1, {1, 128, 255}}, {"CHAR", 1, {71, 200, 84}},
        {"WORD", 1, {65535, 7}},    {"SHRT", 1, {-5, 32767, -32768}},
        {"LONG", 1, {-100000}},     {"LONG", 2, {1, -2, 3}},
        {"BOOL", 1, {1}},
    };
    for (const IntegerCase &c : integers) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number));
        // Room for two more values than the entry holds. The return must still be the entry's own
        // count, not the room given.
        std::vector<int32_t> got(c.expected.size() + 2, -99);
        EXPECT_EQ(
            abi_read_integers(file.get(), entry(c.name, c.number), got.data(), int32_t(got.size())),
            int32_t(c.expected.size()));
        got.resize(c.expected.size());
        EXPECT_EQ(got, c.expected);
    }
    // Floats widen to double without loss for 1.5, -0.25 and 3.0, which binary represents exactly.
    // -1e300 fits only the DOUB element type.
    double reals[3] = {};
    EXPECT_EQ(abi_read_reals(file.get(), entry("FLOT", 1), reals, 3), 1);
    EXPECT_EQ(reals[0], 1.5);
    EXPECT_EQ(abi_read_reals(file.get(), entry("FLOT", 2), reals, 3), 2);
    EXPECT_EQ(reals[0], -0.25);
    EXPECT_EQ(reals[1], 3.0);
    EXPECT_EQ(abi_read_reals(file.get(), entry("DOUB", 1), reals, 3), 2);
    EXPECT_EQ(reals[0], 2.25);
    EXPECT_EQ(reals[1], -1e300);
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
    // PSTR is read through its length byte, and CSTR up to its NUL. In ABIF, data of four bytes or
    // fewer sits in the entry itself, so "abc" with its NUL covers that layout and the long CSTR
    // covers data stored elsewhere. CHAR is also readable as text, high byte and all.
    const TextCase texts[] = {
        {"PSTR", 1, "sample"},
        {"CSTR", 1, "abc"},
        {"CSTR", 2, "a much longer text that is not inline"},
        {"CHAR", 1, "G\xC8T"},
    };
    for (const TextCase &c : texts) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number));
        char text[64];
        EXPECT_EQ(abi_read_text(file.get(), entry(c.name, c.number), text, sizeof text),
                  int32_t(c.expected.size()));
        // Building a std::string from text relies on abi_read_text ending the text with a NUL.
        EXPECT_EQ(std::string(text), c.expected);
    }
    unsigned char bytes[8] = {};
    // abi_read_bytes returns the raw big-endian data, 6 bytes for 3 shorts even though 8 would
    // fit: -5 is FF FB, 32767 is 7F FF and -32768 is 80 00.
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
    // Each reader accepts only its own kind of element type. A float read as integers, a short
    // read as real or text, and a string read as a date or time are all refused with TAG_TYPE.
    EXPECT_EQ(abi_read_integers(file.get(), abi_find(file.get(), "FLOT", 1), &integer, 1), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_TAG_TYPE);
    EXPECT_EQ(abi_read_reals(file.get(), abi_find(file.get(), "SHRT", 1), &real, 1), -1);
    EXPECT_EQ(abi_read_text(file.get(), abi_find(file.get(), "SHRT", 1), text, 8), -1);
    EXPECT_EQ(abi_read_dates(file.get(), abi_find(file.get(), "PSTR", 1), &date, 1), -1);
    EXPECT_EQ(abi_read_times(file.get(), abi_find(file.get(), "PSTR", 1), &time, 1), -1);
    EXPECT_EQ(trace_error(), TRACE_ERROR_TAG_TYPE);
    // A null entry is a bad argument, not a bad type, so the reason changes to INVALID.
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
    // A null buffer is refused only when a positive count asks for values.
    // GivesTheCountWhateverFits shows that null with count 0 is a size query.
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
    // Closing a null file must do nothing; the test only needs it not to crash.
    abi_close(nullptr);
    // abi_to_trace of no file fails with INVALID, like the readers above.
    EXPECT_EQ(abi_to_trace(nullptr, ABI_CALLS_DEFAULT), nullptr);
    EXPECT_EQ(trace_error(), TRACE_ERROR_INVALID);
}

TEST_F(AbiFileTest, ReadsObsoleteAndMakersTypesAsBytesOnly) {
    // Each of these type codes must open. The bytes come back unchanged, and a typed read of them
    // says TAG_TYPE.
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
        // The sixth byte being 6 shows that the whole block arrived, not a prefix of it.
        EXPECT_EQ(bytes[5], 6);
        int32_t integer;
        EXPECT_EQ(abi_read_integers(file.get(), e, &integer, 1), -1);
        EXPECT_EQ(trace_error(), TRACE_ERROR_TAG_TYPE);
    }
}

TEST_F(AbiFileTest, RefusesAnElementTypeTheFormatDoesNotDefine) {
    // These codes are refused outright, unlike those in the test above.
    for (const int16_t type : {0, 21, 100, 1023, -1}) {
        SCOPED_TRACE(type);
        AbiFixture f = abi_fixture(10, 3);
        f.raw("ODD!", 1, type, 1, 2, "xy");
        const std::string file_bytes = f.bytes();
        // Adding one tag of such a type to an otherwise sound run makes the whole file refused at
        // open, with DAMAGED_DIRECTORY. Bad data of a known type, by contrast, fails only when it
        // is read, as ReportsDamagedTagsWhenTheyAreRead shows.
        EXPECT_EQ(open(file_bytes), nullptr);
        EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_DIRECTORY);
        EXPECT_EQ(trace_of(f.bytes()), nullptr);
    }
}

TEST_F(AbiFileTest, GivesTheCountWhateverFits) {
    AbiFixture f;
    f.shorts("SHRT", 1, {1, 2, 3, 4, 5}).pstring("PSTR", 1, "sample name");
    // Zero-count PSTRING and CSTRING tags have no data at all, so the reader cannot rely on a
    // length byte or a NUL being present.
    f.date("DATE", 1, 2024, 3, 9).raw("NONE", 1, ABI_TYPE_PSTRING, 1, 0, "");
    f.raw("NONE", 2, ABI_TYPE_CSTRING, 1, 0, "");
    const std::string file_bytes = f.bytes();
    const Abi file = open(file_bytes);
    const AbiEntry *shorts = abi_find(file.get(), "SHRT", 1);
    const AbiEntry *text = abi_find(file.get(), "PSTR", 1);
    // More room than elements: what there is, and its count.
    AbiDate dates[3] = {};
    EXPECT_EQ(abi_read_dates(file.get(), abi_find(file.get(), "DATE", 1), dates, 3), 1);
    EXPECT_EQ(dates[0].year, 2024);
    EXPECT_EQ(dates[0].day, 9);
    // Text of no characters at all, not even a length byte.
    for (const int32_t number : {1, 2}) {
        SCOPED_TRACE(number);
        // Prefilling the buffer with "xyz" proves that a NUL was actually written for the empty
        // text.
        char empty[4] = "xyz";
        EXPECT_EQ(abi_read_text(file.get(), abi_find(file.get(), "NONE", number), empty, 4), 0);
        EXPECT_STREQ(empty, "");
    }
    // A null buffer with a count of 0 asks only for the size and gets the element count, 5.
    EXPECT_EQ(abi_read_integers(file.get(), shorts, nullptr, 0), 5);
    int32_t two[2] = {0, 0};
    // With room for 2, only two values are written, but the return is still all 5, so a caller can
    // see its buffer was short.
    EXPECT_EQ(abi_read_integers(file.get(), shorts, two, 2), 5);
    EXPECT_EQ(two[1], 2);
    EXPECT_EQ(abi_read_text(file.get(), text, nullptr, 0), 11);
    char cut[5];
    // Five bytes of room hold four characters and the NUL, giving "samp". The return stays 11, the
    // length of "sample name", so the caller can allocate enough and retry.
    EXPECT_EQ(abi_read_text(file.get(), text, cut, sizeof cut), 11);
    EXPECT_STREQ(cut, "samp");
    // As bytes the PSTR is 12 long: its length byte plus the 11 characters.
    EXPECT_EQ(abi_read_bytes(file.get(), text, nullptr, 0), 12);
}

TEST_F(AbiFileTest, ReportsDamagedTagsWhenTheyAreRead) {
    const std::string good = abi_fixture(20, 4).bytes();
    // The entries stand at the end; DATA 9's is the first.
    const size_t first_entry = good.size() - 28 * abi_fixture(20, 4).tags.size();
    // Overwrites the 4-byte big-endian field at offset field within the first entry. The cases
    // below name offset 12 as the count, 16 as the data size and 20 as the data offset.
    auto with = [&](size_t field, uint32_t value) {
        std::string b = good;
        for (size_t i = 0; i < 4; ++i)
            b[first_entry + field + i] = static_cast<char>(value >> (24 - 8 * i));
        return b;
    };
    struct Case {
        const char *name;
        std::string bytes;
        // A bad count still leaves the data size and offset in bounds, so the byte read succeeds
        // and only the typed read fails.
        bool bytes_damaged; // not just the count: abi_read_bytes refuses it too
    };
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
        // The file must still open: damage in a tag is found only when that tag is read.
        ASSERT_NE(file, nullptr) << trace_error_string(trace_error());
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
        // The damaged channel makes all four channels drop out, flagged as such, while the 4 calls
        // still come from their own tags.
        EXPECT_EQ(trace_dropped(), uint32_t{TRACE_DROPPED_CHANNELS});
    }
}

TEST_F(AbiFileTest, RefusesWhatIsNotAUsableAbifFile) {
    const std::string good = abi_fixture(20, 4).bytes();
    // Splices bytes over the sound file at offset without changing its length.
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
        // Clearing the allocation record makes largest_request measure only this case's two reads.
        test_alloc::reset();
        EXPECT_EQ(open(c.bytes), nullptr);
        EXPECT_EQ(trace_error(), c.reason) << trace_error_string(trace_error());
        EXPECT_EQ(trace_of(c.bytes), nullptr);
        EXPECT_EQ(trace_error(), c.reason);
        // Refused before anything the data does not back is allocated.
        EXPECT_LE(test_alloc::largest_request(), int64_t(sizeof(AbiFile *)) + 1024);
    }
}

// ---- The trace ---------------------------------------------------------------------------

TEST_F(AbiFileTest, MakesATraceOfTheChannelsCallsAndRunFacts) {
    const std::string bytes = abi_fixture(400, 30).bytes();
    const Trace t = trace_of(bytes);
    ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(trace_dropped(), 0u);
    EXPECT_EQ(t->format, TRACE_FORMAT_ABI);
    // Besides the counts, no part may be reported as left out, and the format is ABI.
    ASSERT_EQ(t->num_points, 400);
    // FWO_ "GATC": DATA 9 is G, 10 is A, 11 is T, 12 is C.
    EXPECT_EQ(channel(*t, 'G'), expected_channel(0, 400));
    EXPECT_EQ(channel(*t, 'A'), expected_channel(1, 400));
    EXPECT_EQ(channel(*t, 'T'), expected_channel(2, 400));
    EXPECT_EQ(channel(*t, 'C'), expected_channel(3, 400));
    ASSERT_EQ(t->num_bases, 30);
    for (int32_t i = 0; i < 30; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        // The fixture's calls repeat "ACGTNACGTR", so codes N and R appear among A, C, G and T.
        const char call = "ACGTNACGTR"[i % 10];
        // Every seventh call has a quality above 127: call 14 gets 200 + 14 = 214, while call 15
        // gets 15 % 60 = 15.
        const auto quality = static_cast<uint8_t>(i % 7 == 0 ? 200 + i % 50 : i % 60);
        EXPECT_EQ(t->bases[i], call);
        // Peaks are spread over the points: call 0 is at 0 * 400 / 31 + 1 = 1 and call 30 at 12000
        // / 31 + 1 = 388.
        EXPECT_EQ(t->base_peaks[i], uint32_t(i * 400 / 31 + 1));
        EXPECT_EQ(t->base_quality[i], quality);
        const uint8_t *probabilities[] = {t->prob_A, t->prob_C, t->prob_G, t->prob_T};
        for (int c = 0; c < 4; ++c) {
            // The call's own base gets its quality and the other three get 0, but N and R give the
            // quality to all four.
            const bool named = call == "ACGT"[c] || std::strchr("NR", call) != nullptr;
            EXPECT_EQ(probabilities[c][i], named ? quality : 0) << "ACGT"[c];
        }
    }
    // Each fact becomes one NAME=VALUE line in a fixed order. RUND joins the start date and time
    // to the stop date and time, and SIGN lists its four values in A, C, G, T order.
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
    auto dates = [](int16_t year) {
        // Two 4-byte dates: the year big-endian (2024 is bytes 0x07 0xE8), then month 3 and day 9,
        // followed by a second date that must be ignored.
        return std::string{char(year >> 8), char(year & 0xFF), 3, 9} + std::string{7, 1, 1, 1};
    };
    f.raw("RUND", 1, ABI_TYPE_DATE, 4, 2, dates(2024));
    f.raw("RUND", 2, ABI_TYPE_DATE, 4, 2, dates(2025));
    // RUNT 1 holds three times, and the first is 23:05:07. RUNT 2 is left as the fixture has it,
    // giving the 010203 of the stop.
    f.raw("RUNT", 1, ABI_TYPE_TIME, 4, 3, std::string{23, 5, 7, 0, 9, 9, 9, 9, 8, 8, 8, 8});
    const Trace t = trace_of(f.bytes());
    ASSERT_NE(t, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(trace_dropped(), 0u);
    // Start from RUND 1 and RUNT 1, stop from RUND 2 and RUNT 2, each taking the first value only,
    // so 2025 appears only in the stop.
    EXPECT_NE(std::strstr(t->comments, "\nRUND=20240309.230507 - 20250309.010203\n"), nullptr)
        << t->comments;
}

TEST_F(AbiFileTest, PlacesTheChannelsByTheBaseOrder) {
    struct Case {
        std::string order;
        const char *bases; // the base of DATA 9, 10, 11 and 12
    };
    // The base order may be lower case: "gatc" places the channels as "GATC" does.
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
    // tag copies the DATA 10 tag, and moving it to the end of the list puts its data after every
    // other tag's.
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
    // 40000 points exceed a signed 16-bit count, and every value, 40000 or 65535, exceeds a signed
    // short.
    const int32_t points = 40000;
    const auto be16 = [](uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
    std::string signal;
    for (int32_t i = 0; i < points; ++i)
        signal += be16(i == 3 ? 65535 : 40000);
    AbiFixture f = abi_fixture(points, 2);
    for (int32_t number = 9; number <= 12; ++number)
        f.raw("DATA", number, ABI_TYPE_WORD, 2, points, signal);
    // Two peaks for the fixture's two calls. 39000 is above the signed range yet below the 40000
    // points, so it must be kept.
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
    AbiFixture f = abi_fixture(200, 20);
    // PBAS 1 is the edited set of 8 calls, alongside the fixture's 20 basecaller calls. PLOC 1 and
    // PCON 1 match it, with every quality 0x28, which is 40.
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
        // Each case shapes its own copy, so a removed tag never carries over to the next case.
        AbiFixture g = f;
        if (c.shape)
            c.shape(g);
        const Trace t = trace_of(g.bytes(), c.calls);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->num_bases, c.expected);
        // Only the edited set has 8 calls, and its last call must take its peak and quality from
        // PLOC 1 and PCON 1, not from the basecaller's tags.
        if (c.expected == 8) {
            EXPECT_EQ(calls_of(*t), "ACGTACGT");
            EXPECT_EQ(t->base_peaks[7], 40u);
            EXPECT_EQ(t->base_quality[7], 40);
        }
    }
    // 3 is not one of the call-set choices, so the read is refused as invalid rather than given a
    // default.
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
    // The tag list is captured by value, because the returned lambda outlives the call that builds
    // it.
    auto without = [](std::vector<std::pair<std::string, int32_t>> tags) {
        return [tags](AbiFixture &f) {
            for (const auto &[name, number] : tags)
                f.remove(name, number);
        };
    };
    const Case cases[] = {
        {"no analysed data", without({{"DATA", 9}, {"DATA", 10}, {"DATA", 11}, {"DATA", 12}}), 0,
         12, true, 0},
        {"no calls", without({{"PBAS", 1}, {"PBAS", 2}}), 100, 0, false, 0},
        {"no qualities", without({{"PCON", 1}, {"PCON", 2}}), 100, 12, false, 0},
        {"no base order", without({{"FWO_", 1}}), 0, 12, true, TRACE_DROPPED_CHANNELS},
        {"one channel missing", without({{"DATA", 11}}), 0, 12, true, TRACE_DROPPED_CHANNELS},
        {"no peaks", without({{"PLOC", 1}, {"PLOC", 2}}), 100, 0, false, TRACE_DROPPED_CALLS},
        {"no sample name or run facts",
         without({{"SMPL", 1},
                  {"TUBE", 1},
                  {"LANE", 1},
                  {"MCHN", 1},
                  {"MODL", 1},
                  {"RUND", 1},
                  {"PDMF", 1},
                  {"S/N%", 1},
                  {"SPAC", 3},
                  {"CMNT", 1}}),
         100, 12, true, 0},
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
        // Qualities are judged present when their sum is above 0, since the fixture's qualities
        // are not all zero.
        if (c.calls > 0) {
            uint32_t sum = 0;
            for (int32_t i = 0; i < t->num_bases; ++i)
                sum += t->base_quality[i];
            EXPECT_EQ(sum > 0, c.qualities);
        } else {
            // With no calls, the call arrays stay null rather than being allocated at zero length.
            EXPECT_EQ(t->bases, nullptr);
            EXPECT_EQ(t->base_peaks, nullptr);
        }
        if (c.points == 0) {
            EXPECT_EQ(t->trace_A, nullptr);
        }
    }
    AbiFixture bare = abi_fixture(100, 12);
    without({{"SMPL", 1},
             {"TUBE", 1},
             {"LANE", 1},
             {"MCHN", 1},
             {"MODL", 1},
             {"RUND", 1},
             {"PDMF", 1},
             {"S/N%", 1},
             {"SPAC", 3},
             {"CMNT", 1}})(bare);
    // When no fact tag is present, comments are null, not an empty string.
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
             // Three peaks for 12 calls: the calls are cut to the 3 that have peaks.
             f.shorts("PLOC", 1, {1, 2, 3});
         },
         100, 3, TRACE_DROPPED_CALLS},
        {"more peaks than calls",
         [](AbiFixture &f) { f.shorts("PLOC", 1, std::vector<int16_t>(20, 50)); }, 100, 12,
         TRACE_DROPPED_PEAKS},
        {"a peak beyond the last point",
         [](AbiFixture &f) {
             // The sixth peak is 100 while the last point is 99, so only the five calls before it
             // survive.
             f.shorts("PLOC", 1, {1, 2, 3, 4, 5, 100, 7, 8, 9, 10, 11, 12});
         },
         100, 5, TRACE_DROPPED_CALLS},
        {"a negative peak",
         [](AbiFixture &f) {
             // The negative third peak leaves the two calls before it.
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
             f.shorts("FWO_", 1, {1, 2, 3, 4});
         },
         0, 12, TRACE_DROPPED_CHANNELS},
        {"calls of the wrong type",
         [](AbiFixture &f) { f.shorts("PBAS", 1, std::vector<int16_t>(12, 65)); }, 100, 0,
         TRACE_DROPPED_CALLS},
        {"channels of no points",
         [](AbiFixture &f) {
             // Empty channels give 0 points with no flag: nothing was there to leave out.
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
             f.shorts("SMPL", 1, {1, 2});
         },
         100, 12, TRACE_DROPPED_COMMENTS},
        {"a lane without a number", [](AbiFixture &f) { f.shorts("LANE", 1, {}); }, 100, 12,
         TRACE_DROPPED_COMMENTS},
        {"signal strengths for two dyes",
         [](AbiFixture &f) {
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
        // The call arrays are null exactly when there are no calls.
        EXPECT_EQ(t->bases == nullptr, c.calls == 0); // no calls, no arrays
        EXPECT_EQ(trace_dropped(), c.dropped);
    }
}

TEST_F(AbiFileTest, KeepsTextAsBytesAndEachFactOnOneLine) {
    AbiFixture f = abi_fixture(10, 2);
    // Bytes that are not UTF-8, such as the lone 0xE9, stay as they are. The newline and carriage
    // return become spaces so the name stays on one line.
    f.pstring("SMPL", 1, "\xC3\xA9t\xE9\nsecond line\rx");
    // The PSTR's own length is 8, but its text ends at the NUL, so COMM holds "cut".
    f.pstring("CMNT", 1, std::string("cut\0here", 8));
    const Trace t = trace_of(f.bytes());
    ASSERT_NE(t, nullptr);
    const std::string comments = t->comments;
    EXPECT_EQ(comments.substr(0, comments.find('\n')), "NAME=\xC3\xA9t\xE9 second line x");
    EXPECT_NE(comments.find("\nCOMM=cut\n"), std::string::npos) << comments;
}

TEST_F(AbiFileTest, KeepsFactsLongerThanTheCommentsFirstBlock) {
    AbiFixture f = abi_fixture(10, 2);
    // 1000 characters are more than the comments' first block holds, so the block must grow while
    // the facts are written.
    const std::string remark(1000, 'r');
    f.cstring("CMNT", 1, remark);
    const std::string bytes = f.bytes();
    const Trace t = trace_of(bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(std::string(t->comments).find("\nCOMM=" + remark + "\n"), std::string::npos);
    // The same read is run through check_every_failure, with free_trace to release each trace, and
    // its result must exceed 3, so the path that grows the comments' block is exercised with
    // failing allocations as well.
    EXPECT_GT(test_alloc::check_every_failure(
                  [&] { return read_abi_memory(bytes.data(), bytes.size(), ABI_CALLS_DEFAULT); },
                  free_trace),
              3);
}

TEST_F(AbiFileTest, ReadsFilesWithAMacintoshPrefix) {
    AbiFixture f = abi_fixture(80, 9);
    const Trace plain = trace_of(f.bytes());
    // The prefix goes in front of the same tags; the trace read through it must match the plain
    // one in channels, calls and facts.
    f.macintosh_prefix = true;
    const std::string bytes = f.bytes();
    const Trace prefixed = trace_of(bytes);
    ASSERT_NE(prefixed, nullptr) << trace_error_string(trace_error());
    EXPECT_EQ(channel(*prefixed, 'A'), channel(*plain, 'A'));
    EXPECT_EQ(calls_of(*prefixed), calls_of(*plain));
    EXPECT_STREQ(prefixed->comments, plain->comments);
    // trace_format, given the prefixed file on disk, still recognises ABI.
    EXPECT_EQ(trace_format(TempDir().write("mac.ab1", bytes).c_str()), TRACE_FORMAT_ABI);
}

TEST_F(AbiFileTest, ReadsThroughReadTraceByContent) {
    const std::string bytes = abi_fixture(120, 15).bytes();
    TempDir dir;
    // The ".scf" name is wrong on purpose: read_trace chooses the format from the content, and the
    // result is ABI.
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
        // read_abi is given the same path, gzip or not, and must agree with read_trace on the
        // calls.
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
        // Gaps are numbered 1, 2, ... so that each is a tag of its own, and each puts 3000 bytes
        // after the tag before it.
        int32_t gap = 1;
        for (const AbiTag &tag : f.tags) {
            g.tags.push_back(tag);
            g.raw("GAP_", gap++, ABI_TYPE_BYTE, 1, 3000, std::string(3000, 'g'));
        }
        return g;
    };
    auto comments_first = [] {
        // The run's facts before the analysed data, the calls after it.
        AbiFixture f = abi_fixture(300, 40);
        // stable_partition moves the fact tags ahead of the data, calls, peaks and qualities while
        // keeping their order within each group.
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
        // expect_same_reads compares the two traces' contents. The comments are compared
        // separately below, and the sample name must be among them.
        expect_same_reads(by_path.get(), from_memory.get());
        ASSERT_NE(by_path->comments, nullptr);
        EXPECT_STREQ(by_path->comments, from_memory->comments);
        EXPECT_NE(std::strstr(by_path->comments, "NAME=sample-42\n"), nullptr);
    }
}

TEST_F(AbiFileTest, ConvertsToScfKeepingQualitiesAndFacts) {
    const Trace t = trace_of(abi_fixture(300, 25).bytes());
    auto stream = stream_with("");
    // Writes the trace to a stream as SCF, then reads it back by content from memory; the
    // qualities, the T channel and the comment lines must all survive.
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
    // check_every_failure runs the read with allocations failing in turn and frees each trace it
    // gets with free_trace. Each read must go past more than 10 failure points, from memory,
    // through read_trace and through read_abi.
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
    // Opening and reading text are checked together: a failed text read closes the file and
    // returns null, so check_every_failure sees that failure as a null result instead of a file
    // left open.
    EXPECT_GT(test_alloc::check_every_failure(
                  [&]() -> AbiFile * {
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

TEST_F(AbiFileTest, FailsTheReadWhenTheFileFailsUnderIt) {
    // Each read of the file failed in turn: a read error is the system's, not
    // damage to leave out, and the trace would otherwise come back without the
    // part. The layouts give each part a read of its own somewhere.
    auto comment_apart = [] {
        AbiFixture f = abi_fixture(600, 60);
        f.remove("CMNT", 1);
        // 40000 bytes of padding put the comment far from the other tags, so it needs a read of
        // its own.
        f.raw("PAD_", 1, 2, 1, 40000, std::string(40000, 'x'));
        f.cstring("CMNT", 1, "a comment beyond the padding");
        return f;
    };
    auto facts_too_long = [] {
        // Each fact longer than the room the small tags are read into, so
        // that each is read from the file when it is parsed.
        AbiFixture f = abi_fixture(600, 60);
        const std::string text(20000, 'f');
        for (const char *name : {"SMPL", "TUBE", "MCHN", "MODL", "PDMF", "CMNT"})
            f.cstring(name, 1, text);
        f.shorts("LANE", 1, std::vector<int16_t>(10000, 7));
        f.shorts("S/N%", 1, std::vector<int16_t>(10000, 11));
        for (const int32_t number : {1, 2}) {
            // 5000 dates and 5000 times of 4 bytes each fill the 20000 bytes given.
            f.raw("RUND", number, ABI_TYPE_DATE, 4, 5000, std::string(20000, '\x07'));
            f.raw("RUNT", number, ABI_TYPE_TIME, 4, 5000, std::string(20000, '\x01'));
        }
        // One value, as the spacing must be, right after the last long fact.
        f.remove("SPAC", 3).doubles("SPAC", 3, {12.5});
        return f;
    };
    auto channels_apart = [] {
        AbiFixture f = abi_fixture(600, 60);
        // Moving DATA 10 last puts one channel away from the others, so it too is read on its own.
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
        const Trace whole(read_abi(path.c_str(), ABI_CALLS_DEFAULT));
        ASSERT_NE(whole, nullptr);
        // The whole read must succeed with nothing left out first, so that each failure below can
        // only come from the failed read.
        ASSERT_EQ(trace_dropped(), 0u);
        for (long n = 1;; ++n) {
            SCOPED_TRACE("failing read " + std::to_string(n));
            // Makes the nth read of the file fail. n grows until a whole read passes without
            // reaching a failure, which means every read has been failed once.
            failing_reads::fail_at(n);
            const Trace t(read_abi(path.c_str(), ABI_CALLS_DEFAULT));
            // errno and the reason are taken before fail_at(0), so nothing done afterwards can
            // change them.
            const int error = errno;
            const int32_t reason = trace_error();
            const bool failed = failing_reads::failed();
            failing_reads::fail_at(0);
            if (!failed) {
                ASSERT_NE(t, nullptr);
                EXPECT_GT(n, 3); // the directory, the channels, the calls, the comment
                break;
            }
            // A failed read must fail the whole trace; a trace that merely lacks the part would
            // hide the system's error.
            ASSERT_EQ(t, nullptr) << "read with a part left out: " << trace_dropped();
            EXPECT_EQ(reason, TRACE_ERROR_READ);
            EXPECT_EQ(error, EIO);
            // Bounds the loop in case the read never stops reaching failures.
            ASSERT_LT(n, 100);
        }
    }
}

TEST_F(AbiFileTest, ReadsOneOpenFileFromManyThreads) {
    const std::string bytes = abi_fixture(500, 40).bytes();
    TempDir dir;
    // One file opened by path is shared by all eight threads, each making traces from it.
    const Abi file(abi_open(dir.write("run.ab1", bytes).c_str()));
    ASSERT_NE(file, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read only after every join, so no
    // lock is needed.
    std::vector<std::string> problems(8);
    for (size_t n = 0; n < problems.size(); ++n) {
        threads.emplace_back([&, n] {
            // A thread stops at its first problem, which keeps the round it happened in.
            for (int round = 0; round < 30 && problems[n].empty(); ++round) {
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
        // Each run has its own length, call count and sample name, so a trace taken from another
        // thread's run would not match.
        AbiFixture f = abi_fixture(300 + int32_t(n) * 11, 25 + int32_t(n));
        f.remove("SMPL", 1).pstring("SMPL", 1, "thread-" + std::to_string(n));
        Run &run = runs[n];
        run.bytes = f.bytes();
        run.path = dir.write("run" + std::to_string(n) + ".ab1", run.bytes);
        // Even runs are gzipped and odd ones bzip2ed when compression is built, and left plain
        // otherwise.
        const std::string packed = !compression_built() ? run.bytes
                                   : n % 2 == 0         ? gzip(run.bytes)
                                                        : bzip2(run.bytes);
        run.packed_path = dir.write("packed" + std::to_string(n), packed);
        run.alone = trace_of(run.bytes);
        ASSERT_NE(run.alone, nullptr);
    }
    auto same = [](const Trace &t, const TraceRecord &want) {
        // Null comments are shown as "(none)" so that two traces without comments compare equal.
        auto text = [](const char *s) { return std::string(s != nullptr ? s : "(none)"); };
        return t && t->num_points == want.num_points && calls_of(*t) == calls_of(want) &&
               channel(*t, 'A') == channel(want, 'A') && channel(*t, 'T') == channel(want, 'T') &&
               values(t->base_peaks, t->num_bases) == values(want.base_peaks, want.num_bases) &&
               text(t->comments) == text(want.comments);
    };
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
            // Checked inside the thread, after that thread's own three reads.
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
    // About 101 cuts spread over the file, with a step of at least one byte for a small file.
    const size_t step = std::max<size_t>(1, bytes.size() / 101);
    for (size_t cut = 0; cut < bytes.size(); cut += step) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
        // The file is rewritten whole for each cut, then opened, and only then shrunk, so the
        // directory was read from the full file.
        dir.write("run.ab1", bytes);
        const Abi file(abi_open(path.c_str()));
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        const Trace t(abi_to_trace(file.get(), ABI_CALLS_DEFAULT));
        if (t == nullptr) {
            EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_TAG) << trace_error_string(trace_error());
        } else {
            // What was read is the file's: the channels and calls whole, and
            // only facts it holds.
            EXPECT_EQ(calls_of(*t), calls_of(*whole));
            EXPECT_EQ(channel(*t, 'A'), channel(*whole, 'A'));
            // Every fact line that was read must be one the whole file holds: a cut may drop facts
            // but never alter them.
            const std::string facts = t->comments != nullptr ? t->comments : "";
            std::string line;
            for (std::istringstream in(facts); std::getline(in, line);)
                EXPECT_NE((std::string(whole->comments) + "\n").find(line + "\n"),
                          std::string::npos)
                    << line;
        }
        for (int32_t i = 0; i < abi_count(file.get()); ++i) {
            const AbiEntry *e = abi_entry(file.get(), i);
            char out[64];
            if (abi_read_bytes(file.get(), e, out, sizeof out) < 0) {
                EXPECT_EQ(trace_error(), TRACE_ERROR_DAMAGED_TAG)
                    << e->name << " " << trace_error_string(trace_error());
                // Only entries whose bytes to be read, at most 64 of them, run past the cut may
                // fail, so a sound entry is never refused.
                EXPECT_GT(e->data_offset + std::min<int64_t>(e->data_size, sizeof out),
                          static_cast<int64_t>(cut));
            }
        }
    }
}

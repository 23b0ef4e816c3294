/*
 * Tests the big- and little-endian readers and writers of 1-, 2- and 4-byte unsigned values on
 * stdio streams, each of which returns 1 on success and 0 on failure. Writers put bytes
 * most-significant first (be) or least-significant first (le); readers consume exactly the value's
 * width, and on a short read or stream error they return 0 and leave the destination unchanged.
 * Table-driven cases pair each function with its bytes, and read_cases() is shared by several
 * tests. failing_stream injects an error at a chosen byte, and two threaded tests check that
 * writers sharing one stream keep each value's bytes together and are not reported failed because
 * of another thread's error indicator.
 */
#include <seqtrace/byte_order_io.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "failing_stream.h"
#include "files.h"

using seqtrace_test::contents_of;
using seqtrace_test::stream_with;

namespace {

// One writer applied to one value, and the bytes it must leave in the stream.
struct WriteCase {
    // Label shown by SCOPED_TRACE for the failing case.
    const char *name;
    // The writer already bound to its value, so cases of different widths share one type.
    std::function<int32_t(FILE *)> write;
    // The exact bytes the stream must hold afterwards.
    std::string bytes;
};

// One reader, the bytes it reads and the value it must produce.
struct ReadCase {
    const char *name;
    // The number of bytes the reader must consume, checked with ftell.
    int width;
    std::function<int32_t(FILE *, uint32_t *)> read;
    std::string bytes;
    // The value the reader must store, widened to uint32_t.
    uint32_t value;
};

// The value is captured by copy, so the lambda passes the address of its own copy to the writer.
template <typename T> std::function<int32_t(FILE *)> writer(int32_t (*fn)(FILE *, const T *), T v) {
    return [fn, v](FILE *stream) { return fn(stream, &v); };
}

// Adapts a reader of any width to a uint32_t variable, storing only when the
// reader stored, so the tests can see whether the variable was touched.
template <typename T>
std::function<int32_t(FILE *, uint32_t *)> reader(int32_t (*fn)(FILE *, T *)) {
    // v starts as *out narrowed to T and is written back either way; a reader that stores nothing
    // therefore hands back the narrowed original, so callers seed values that fit in T.
    return [fn](FILE *stream, uint32_t *out) {
        T v = static_cast<T>(*out);
        const int32_t ok = fn(stream, &v);
        *out = v;
        return ok;
    };
}

// One big- and one little-endian reader per width, the bytes for each laid out in that family's
// order.
std::vector<ReadCase> read_cases() {
    return {
        {"be_read_int_1", 1, reader(be_read_int_1), "\x9A", 0x9A},
        {"le_read_int_1", 1, reader(le_read_int_1), "\x9A", 0x9A},
        {"be_read_int_2", 2, reader(be_read_int_2), "\xAB\xCD", 0xABCD},
        {"le_read_int_2", 2, reader(le_read_int_2), "\xCD\xAB", 0xABCD},
        {"be_read_int_4", 4, reader(be_read_int_4), "\x11\x22\x33\x44", 0x11223344},
        {"le_read_int_4", 4, reader(le_read_int_4), "\x44\x33\x22\x11", 0x11223344},
    };
}

} // namespace

// Each writer starts on an empty stream, so its output is all the stream holds. The high-bit case
// gives the length 4 explicitly because its zero bytes would end a plain string literal early.
TEST(ByteOrderIo, WritesBytesInTheFamilysOrder) {
    const std::vector<WriteCase> cases = {
        {"be_write_int_1", writer<uint8_t>(be_write_int_1, 0x9A), "\x9A"},
        {"le_write_int_1", writer<uint8_t>(le_write_int_1, 0x9A), "\x9A"},
        {"be_write_int_2", writer<uint16_t>(be_write_int_2, 0xABCD), "\xAB\xCD"},
        {"le_write_int_2", writer<uint16_t>(le_write_int_2, 0xABCD), "\xCD\xAB"},
        {"be_write_int_4", writer<uint32_t>(be_write_int_4, 0x11223344), "\x11\x22\x33\x44"},
        {"le_write_int_4", writer<uint32_t>(le_write_int_4, 0x11223344), "\x44\x33\x22\x11"},
        {"be_write_int_4 high bit", writer<uint32_t>(be_write_int_4, 0x80000001),
         std::string("\x80\x00\x00\x01", 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = stream_with("");
        EXPECT_EQ(c.write(stream.get()), 1);
        EXPECT_EQ(contents_of(stream.get()), c.bytes);
    }
}

// The appended "rest" gives the reader more bytes than it needs, so the ftell check proves it
// stops at the value's width.
TEST(ByteOrderIo, ReadsBytesInTheFamilysOrder) {
    for (const auto &c : read_cases()) {
        SCOPED_TRACE(c.name);
        auto stream = stream_with(c.bytes + "rest");
        uint32_t value = 0;
        EXPECT_EQ(c.read(stream.get(), &value), 1);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(std::ftell(stream.get()), c.width); // exactly the value's width consumed
    }
}

// Thirteen bytes are written in a fixed order and read back in the same order. The last byte is
// written by the big-endian writer and read by the little-endian reader, which must agree since
// one byte has no order.
TEST(ByteOrderIo, ReadsBackWhatTheSameFamilyWrote) {
    for (const uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        SCOPED_TRACE(v);
        auto stream = stream_with("");
        const auto v2 = static_cast<uint16_t>(v);
        const auto v1 = static_cast<uint8_t>(v);
        ASSERT_EQ(be_write_int_4(stream.get(), &v), 1);
        ASSERT_EQ(le_write_int_4(stream.get(), &v), 1);
        ASSERT_EQ(be_write_int_2(stream.get(), &v2), 1);
        ASSERT_EQ(le_write_int_2(stream.get(), &v2), 1);
        ASSERT_EQ(be_write_int_1(stream.get(), &v1), 1);
        std::rewind(stream.get());
        uint32_t r4 = 0;
        uint16_t r2 = 0;
        uint8_t r1 = 0;
        EXPECT_EQ(be_read_int_4(stream.get(), &r4), 1);
        EXPECT_EQ(r4, v);
        EXPECT_EQ(le_read_int_4(stream.get(), &r4), 1);
        EXPECT_EQ(r4, v);
        EXPECT_EQ(be_read_int_2(stream.get(), &r2), 1);
        EXPECT_EQ(r2, v2);
        EXPECT_EQ(le_read_int_2(stream.get(), &r2), 1);
        EXPECT_EQ(r2, v2);
        EXPECT_EQ(le_read_int_1(stream.get(), &r1), 1);
        EXPECT_EQ(r1, v1);
    }
}

// Reading with the other family reverses the bytes: 0x11223344 comes back as 0x44332211 and 0xABCD
// as 0xCDAB.
TEST(ByteOrderIo, OtherFamilysReaderSeesBytesReversed) {
    auto stream = stream_with("");
    const uint32_t v4 = 0x11223344;
    const uint16_t v2 = 0xABCD;
    ASSERT_EQ(be_write_int_4(stream.get(), &v4), 1);
    ASSERT_EQ(le_write_int_2(stream.get(), &v2), 1);
    std::rewind(stream.get());
    uint32_t r4 = 0;
    uint16_t r2 = 0;
    EXPECT_EQ(le_read_int_4(stream.get(), &r4), 1);
    EXPECT_EQ(r4, 0x44332211u);
    EXPECT_EQ(be_read_int_2(stream.get(), &r2), 1);
    EXPECT_EQ(r2, 0xCDABu);
}

TEST(ByteOrderIo, KeepsValueOnShortRead) {
    for (const auto &c : read_cases()) {
        // Every proper prefix of the value's bytes, the empty stream included.
        for (int have = 0; have < c.width; ++have) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(have) + " bytes");
            auto stream = stream_with(c.bytes.substr(0, static_cast<size_t>(have)));
            // The seed is masked to the width so the narrowing in reader() does not change it:
            // 0x5A for width 1, 0x5A5A for width 2. For width 4 the mask is written out because
            // shifting 1u by 32 is undefined.
            uint32_t value = 0x5A5A5A5A & (c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1);
            const uint32_t before = value;
            EXPECT_EQ(c.read(stream.get(), &value), 0);
            EXPECT_EQ(value, before);
            // The partial bytes were consumed: nothing is left to read.
            EXPECT_EQ(std::fgetc(stream.get()), EOF);
        }
    }
}

// A stream opened read-only refuses every write, so each writer must return 0 and the file must
// stay empty.
TEST(ByteOrderIo, FailsToWriteToReadOnlyStream) {
    seqtrace_test::TempDir dir;
    const std::string path = dir.write("ro", "");
    const uint8_t v1 = 1;
    const uint16_t v2 = 2;
    const uint32_t v4 = 4;
    const std::vector<std::pair<const char *, std::function<int32_t(FILE *)>>> writers = {
        {"be_write_int_1", [&](FILE *s) { return be_write_int_1(s, &v1); }},
        {"le_write_int_1", [&](FILE *s) { return le_write_int_1(s, &v1); }},
        {"be_write_int_2", [&](FILE *s) { return be_write_int_2(s, &v2); }},
        {"le_write_int_2", [&](FILE *s) { return le_write_int_2(s, &v2); }},
        {"be_write_int_4", [&](FILE *s) { return be_write_int_4(s, &v4); }},
        {"le_write_int_4", [&](FILE *s) { return le_write_int_4(s, &v4); }},
    };
    for (const auto &[name, write] : writers) {
        SCOPED_TRACE(name);
        seqtrace_test::File stream(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(stream);
        EXPECT_EQ(write(stream.get()), 0);
    }
    EXPECT_EQ(seqtrace_test::contents_of(path), "");
}

TEST(ByteOrderIo, ReadersFailOnAStreamErrorAndKeepTheValue) {
    for (const auto &c : read_cases()) {
        // fail_at runs past the width by one, so the last case has every byte available and must
        // succeed.
        for (size_t fail_at = 0; fail_at <= static_cast<size_t>(c.width); ++fail_at) {
            SCOPED_TRACE(std::string(c.name) + " failing at byte " + std::to_string(fail_at));
            seqtrace_test::File stream(seqtrace_test::failing_stream(c.bytes, fail_at, "r"));
            ASSERT_TRUE(stream);
            const bool whole = fail_at == static_cast<size_t>(c.width);
            // Seeds that fit every width, so reader()'s narrowing keeps them intact.
            uint32_t value = c.width == 1 ? 0x11 : 0x1111;
            const uint32_t before = value;
            // Only a read whose bytes all arrived before the injected failure succeeds; otherwise
            // the reader returns 0, keeps the seed and leaves the stream's error indicator set.
            EXPECT_EQ(c.read(stream.get(), &value), whole ? 1 : 0);
            EXPECT_EQ(value, whole ? c.value : before);
            EXPECT_EQ(std::ferror(stream.get()) != 0, !whole);
        }
    }
}

TEST(ByteOrderIo, WritersFailOnAStreamError) {
    const uint8_t v1 = 0x9A;
    const uint16_t v2 = 0xABCD;
    const uint32_t v4 = 0x11223344;
    struct Case {
        const char *name;
        size_t width;
        std::function<int32_t(FILE *)> write;
    };
    const Case cases[] = {
        {"be_write_int_1", 1, [&](FILE *s) { return be_write_int_1(s, &v1); }},
        {"le_write_int_1", 1, [&](FILE *s) { return le_write_int_1(s, &v1); }},
        {"be_write_int_2", 2, [&](FILE *s) { return be_write_int_2(s, &v2); }},
        {"le_write_int_2", 2, [&](FILE *s) { return le_write_int_2(s, &v2); }},
        {"be_write_int_4", 4, [&](FILE *s) { return be_write_int_4(s, &v4); }},
        {"le_write_int_4", 4, [&](FILE *s) { return le_write_int_4(s, &v4); }},
    };
    for (const auto &c : cases) {
        for (size_t fail_at = 0; fail_at <= c.width; ++fail_at) {
            SCOPED_TRACE(std::string(c.name) + " failing at byte " + std::to_string(fail_at));
            seqtrace_test::File stream(seqtrace_test::failing_stream("", fail_at, "w"));
            ASSERT_TRUE(stream);
            // A writer succeeds only when the stream accepts all its bytes, i.e. when the failure
            // point lies at the width.
            EXPECT_EQ(c.write(stream.get()), fail_at == c.width ? 1 : 0);
        }
    }
    // The writers take their values through const pointers; these checks confirm the values are
    // still as given after every case.
    EXPECT_EQ(v1, 0x9A);
    EXPECT_EQ(v2, 0xABCD);
    EXPECT_EQ(v4, 0x11223344u);
}

TEST(ByteOrderIo, WritersOnASharedStreamAreNotBlamedForAnotherThreadsError) {
    // Another thread keeps raising the stream's error indicator (a read from a
    // write-only stream fails) and clearing it. Neither touches this thread's
    // writes, which all reach /dev/null, so not one may be reported as failed.
    seqtrace_test::File stream(std::fopen("/dev/null", "wb"));
    ASSERT_TRUE(stream);
    std::atomic<bool> done{false};
    std::thread other([&] {
        char c;
        while (!done.load(std::memory_order_relaxed)) {
            // A read from a stream opened for writing fails and sets the error indicator, which
            // clearerr then drops.
            EXPECT_EQ(std::fread(&c, 1, 1, stream.get()), 0u);
            std::clearerr(stream.get());
        }
    });
    long failed = 0;
    // The loop counter doubles as the value written, so a million distinct writes race the other
    // thread.
    for (uint32_t i = 0; i < 1000000; ++i)
        failed += be_write_int_4(stream.get(), &i) == 0;
    // Stops the other thread only after every write, so each write overlapped its error-raising
    // loop.
    done = true;
    other.join();
    EXPECT_EQ(failed, 0);
}

TEST(ByteOrderIo, WritersOnManyThreadsKeepEachValueWholeOnASharedStream) {
    // Six threads, one per writer, write to one stream at once. Each value's first
    // byte in the stream names its writer, the rest count that writer's calls, so
    // the stream can be taken apart again: a value split by another thread's bytes,
    // or one lost or doubled, shows there.
    struct Writer {
        const char *name;
        size_t width;
        std::function<int32_t(FILE *, uint32_t)> write;       // writes call number n
        std::function<uint32_t(const unsigned char *)> count; // the n back from its bytes
    };
    // The tag's high bits mark a value's first byte and its low bits carry the writer's index 0 to
    // 5, so b[0] ^ kTag recovers which writer a value came from.
    constexpr unsigned char kTag = 0xA0;
    // The one-byte writers have no room for a call number, so their count is nullptr and only
    // their totals are checked.
    const Writer writers[] = {
        {"be_write_int_1", 1,
         [](FILE *s, uint32_t) {
             const uint8_t v = kTag | 0;
             return be_write_int_1(s, &v);
         },
         nullptr},
        {"le_write_int_1", 1,
         [](FILE *s, uint32_t) {
             const uint8_t v = kTag | 1;
             return le_write_int_1(s, &v);
         },
         nullptr},
        {"be_write_int_2", 2,
         [](FILE *s, uint32_t n) {
             // Tag in the high byte, call number modulo 256 in the low byte, so big-endian order
             // puts the tag first and the number at b[1].
             const uint16_t v = static_cast<uint16_t>((kTag | 2) << 8 | (n & 0xFF));
             return be_write_int_2(s, &v);
         },
         [](const unsigned char *b) { return uint32_t{b[1]}; }},
        {"le_write_int_2", 2,
         [](FILE *s, uint32_t n) {
             // The tag is put in the low byte, which little-endian order writes first, so the
             // stream again shows the tag then the number at b[1].
             const uint16_t v = static_cast<uint16_t>((n & 0xFF) << 8 | (kTag | 3));
             return le_write_int_2(s, &v);
         },
         [](const unsigned char *b) { return uint32_t{b[1]}; }},
        {"be_write_int_4", 4,
         [](FILE *s, uint32_t n) {
             // Tag in the top byte, low 24 bits of n below, so the stream holds the tag and then
             // n's bytes high to low in b[1] to b[3].
             const uint32_t v = uint32_t{kTag | 4} << 24 | (n & 0xFFFFFF);
             return be_write_int_4(s, &v);
         },
         [](const unsigned char *b) { return uint32_t{b[1]} << 16 | b[2] << 8 | b[3]; }},
        {"le_write_int_4", 4,
         [](FILE *s, uint32_t n) {
             // The tag sits in the low byte and is written first, followed by n's bytes low to
             // high. For n = 0x012345 the stream holds 0xA5, 0x45, 0x23, 0x01, and count rebuilds
             // n by reading b[3] as the highest byte.
             const uint32_t v = (n & 0xFFFFFF) << 8 | (kTag | 5);
             return le_write_int_4(s, &v);
         },
         [](const unsigned char *b) { return uint32_t{b[3]} << 16 | b[2] << 8 | b[1]; }},
    };
    constexpr uint32_t kCalls = 20000;
    auto stream = stream_with("");
    // One counter per thread, so no two threads write the same element.
    std::vector<long> failed(std::size(writers));
    std::vector<std::thread> threads;
    for (size_t w = 0; w < std::size(writers); ++w)
        threads.emplace_back([&, w] {
            for (uint32_t n = 0; n < kCalls; ++n)
                failed[w] += writers[w].write(stream.get(), n) == 0;
        });
    for (auto &t : threads)
        t.join();

    const std::string bytes = contents_of(stream.get());
    std::vector<uint32_t> seen(std::size(writers));
    // Walks the stream value by value: each value's first byte names its writer, and that writer's
    // width gives where the next value starts.
    for (size_t at = 0; at < bytes.size();) {
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        const size_t w = b[0] ^ kTag;
        ASSERT_LT(w, std::size(writers)) << "a stray byte at " << at;
        const Writer &writer = writers[w];
        ASSERT_LE(at + writer.width, bytes.size()) << writer.name << " cut short at the end";
        if (writer.count) {
            // Each thread's values must appear in call order, so the number in each value must
            // equal how many of that writer's values came before it, masked to the 8 or 24 bits
            // the writer kept.
            ASSERT_EQ(writer.count(b), seen[w] & (writer.width == 2 ? 0xFF : 0xFFFFFF))
                << writer.name << ": a value split or out of order at " << at;
        }
        ++seen[w];
        at += writer.width;
    }
    for (size_t w = 0; w < std::size(writers); ++w) {
        SCOPED_TRACE(writers[w].name);
        EXPECT_EQ(failed[w], 0);
        // Every call must appear exactly once: a lost or doubled value would leave seen different
        // from kCalls.
        EXPECT_EQ(seen[w], kCalls);
    }
}

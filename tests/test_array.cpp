/*
 * Tests the growable array through a checked allocator whose event log and injected failures
 * (test_alloc) let each test count reallocations and requests, force a failure, and catch leaks or
 * double frees. ArrayError is a shared status: failing calls set it, ArrayExtend and ArrayDestroy
 * set it on success too, while a successful ArrayCreate or ArrayRef leaves it as it was, so tests
 * seed it with a sentinel such as 12345 before a call. ArrayRef past the count grows the storage
 * in one reallocation by doubling, ArrayExtend reserves without changing the count, and growth is
 * refused at 2^30 elements or at storage of 2^31 bytes or more.
 */
#include <seqtrace/array.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "big_memory.h"
#include "every_failure.h"

namespace {

// Every test starts from a clean allocator and a known ArrayError, and ends with
// nothing leaked and nothing freed twice.
class ArrayTest : public test_alloc::CheckedTest {
  protected:
    // The base class starts the allocator's checks first; the sentinel is then set so any test can
    // tell whether a call wrote ArrayError.
    void SetUp() override {
        CheckedTest::SetUp();
        ArrayError = 12345;
    }
    // The fixture's own array is destroyed before the base TearDown so the allocator's end-of-test
    // check sees its blocks freed.
    void TearDown() override {
        if (array_ != nullptr)
            ArrayDestroy(array_);
        CheckedTest::TearDown();
    }
    // Keeping the array in array_ means TearDown frees it even when an assertion ends the test
    // early.
    Array make(int32_t element_size, int32_t capacity) {
        array_ = ArrayCreate(element_size, capacity);
        EXPECT_NE(array_, nullptr);
        return array_;
    }
    // Counts reallocation events logged since the last test_alloc::reset(); the comparison adds 1
    // or 0 per event.
    long reallocs() const {
        long n = 0;
        for (const auto &e : test_alloc::log())
            n += e.kind == test_alloc::Event::Realloc;
        return n;
    }
    // Owned by the fixture; a test that destroys it itself must set it back to nullptr, as
    // HoldsElementsUpToTheLargestStorage does, or TearDown would free it again.
    Array array_ = nullptr;
};

// Gives the storage as bytes so tests can compute an element's address as a byte offset.
char *start_of(Array a) {
    return static_cast<char *>(a->storage);
}

} // namespace

// A capacity of 0 is raised to 1, so the storage always holds element_size * capacity bytes with
// at least one element's room.
TEST_F(ArrayTest, CreateGivesCapacityAtLeastOne) {
    for (const int32_t capacity : {0, 1, 7}) {
        SCOPED_TRACE(capacity);
        ArrayError = 12345;
        Array a = ArrayCreate(4, capacity);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->element_size, 4);
        EXPECT_EQ(a->capacity, capacity == 0 ? 1 : capacity);
        EXPECT_EQ(a->count, 0);
        EXPECT_EQ(test_alloc::size_of(a->storage), 4 * a->capacity);
        EXPECT_EQ(ArrayError, 12345); // success leaves it alone
        ArrayDestroy(a);
    }
}

// Growth happens only when the index reaches the capacity, then the capacity doubles until it
// exceeds index + 1, in a single reallocation. For {4, 7, 16}: 4 doubles to 8, which is not more
// than 8, so to 16; for {3, 12, 24}: 6, 12, then 24, the first past 13. The count becomes index +
// 1.
TEST_F(ArrayTest, RefGrowsByDoublingPastTheIndex) {
    struct Case {
        int32_t capacity, index, grown_capacity;
    };
    const Case cases[] = {
        {1, 0, 1}, {4, 3, 4}, {4, 4, 8}, {4, 7, 16}, {1, 100, 128}, {3, 3, 6}, {3, 12, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " ref " + std::to_string(c.index));
        // Clears the log so reallocs() sees only this case's growth.
        test_alloc::reset();
        Array a = ArrayCreate(4, c.capacity);
        ASSERT_NE(a, nullptr);
        char *element = static_cast<char *>(ArrayRef(a, c.index));
        EXPECT_EQ(element, start_of(a) + 4 * c.index);
        EXPECT_EQ(a->capacity, c.grown_capacity);
        EXPECT_EQ(a->count, c.index + 1);
        EXPECT_EQ(reallocs(), c.grown_capacity == c.capacity ? 0 : 1);
        EXPECT_EQ(test_alloc::size_of(a->storage), 4 * c.grown_capacity);
        ArrayDestroy(a);
    }
}

// Referencing index 4 made the count 5; index 2 then lies below the count and comes back at byte 8
// with no allocator request and ArrayError untouched.
TEST_F(ArrayTest, RefBelowCountChangesNothing) {
    Array a = make(4, 8);
    ASSERT_NE(ArrayRef(a, 4), nullptr);
    ArrayError = 777;
    test_alloc::reset();
    EXPECT_EQ(ArrayRef(a, 2), start_of(a) + 8);
    EXPECT_EQ(a->count, 5);
    EXPECT_EQ(a->capacity, 8);
    EXPECT_EQ(ArrayError, 777);
    EXPECT_EQ(test_alloc::requests(), 0);
}

TEST_F(ArrayTest, GrowthKeepsEveryElement) {
    Array a = make(static_cast<int32_t>(sizeof(int)), 0);
    for (int i = 0; i < 5000; ++i) {
        int *slot = static_cast<int *>(ArrayRef(a, i));
        ASSERT_NE(slot, nullptr);
        *slot = i * 3;
    }
    EXPECT_EQ(a->count, 5000);
    // The last growth happens at index 4096, which needs a capacity above 4097, so 4096 doubles to
    // 8192.
    EXPECT_EQ(a->capacity, 8192);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(static_cast<int *>(a->storage)[i], i * 3);
    // Growth leaves a free element past the index, so index 1 already takes
    // capacity 1 to 4; from there one reallocation per doubling up to 8192.
    EXPECT_EQ(reallocs(), 12);
}

// ArrayExtend leaves the count at 0 and needs the capacity strictly greater than n, so {4, 4, 8}
// grows while {4, 3, 4} does not; a negative n changes nothing and still reports success. It also
// writes ARRAY_NO_ERROR over the sentinel.
TEST_F(ArrayTest, ExtendMakesCapacityGreaterThanN) {
    struct Case {
        int32_t capacity, n, expected_capacity;
    };
    const Case cases[] = {{4, 3, 4}, {4, 4, 8}, {4, -5, 4}, {4, 100, 128}, {5, 5, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " extend " + std::to_string(c.n));
        test_alloc::reset();
        Array a = ArrayCreate(2, c.capacity);
        ASSERT_NE(a, nullptr);
        // Kept to show that an extend needing no growth leaves the storage where it was.
        void *storage = a->storage;
        ArrayError = 12345;
        EXPECT_EQ(ArrayExtend(a, c.n), ARRAY_NO_ERROR);
        EXPECT_EQ(ArrayError, ARRAY_NO_ERROR);
        EXPECT_EQ(a->capacity, c.expected_capacity);
        EXPECT_EQ(a->count, 0);
        EXPECT_EQ(reallocs(), c.expected_capacity == c.capacity ? 0 : 1);
        if (c.expected_capacity == c.capacity) {
            EXPECT_EQ(a->storage, storage);
        }
        ArrayDestroy(a);
    }
}

// 2^30 - 1 needs a capacity above it, reached exactly at 2^30. Any n from 2^30 up would need 2^31
// elements, past the limit, so the extend is refused with ARRAY_FULL and the capacity stays; a
// reference to index 2^30 is refused the same way and the count stays 0.
TEST_F(ArrayTest, CapacityNeverPassesTheLimit) {
    // Zero-byte elements make the largest capacities cheap to reach.
    Array a = make(0, 1);
    EXPECT_EQ(ArrayExtend(a, (1 << 30) - 1), ARRAY_NO_ERROR);
    EXPECT_EQ(a->capacity, 1 << 30);
    for (const int32_t n : {1 << 30, INT32_MAX}) {
        SCOPED_TRACE(n);
        ArrayError = 12345;
        EXPECT_EQ(ArrayExtend(a, n), ARRAY_FULL);
        EXPECT_EQ(ArrayError, ARRAY_FULL);
        EXPECT_EQ(a->capacity, 1 << 30);
    }
    EXPECT_EQ(ArrayRef(a, 1 << 30), nullptr);
    EXPECT_EQ(ArrayError, ARRAY_FULL);
    EXPECT_EQ(a->count, 0);
    EXPECT_STREQ(ArrayErrorString(ArrayError), "Array full");
}

TEST_F(ArrayTest, NonPowerOfTwoCapacityStopsBelowTheLimit) {
    Array a = make(0, 3);
    // 3 doubled 29 times is 1610612736, the first value above 1610612735; one more doubling would
    // pass 2^30 * 1.5 and is refused below.
    EXPECT_EQ(ArrayExtend(a, 1610612735), ARRAY_NO_ERROR);
    EXPECT_EQ(a->capacity, 1610612736); // 3 * 2^29
    EXPECT_EQ(ArrayExtend(a, 1610612736), ARRAY_FULL);
    EXPECT_EQ(a->capacity, 1610612736);
}

TEST_F(ArrayTest, HoldsElementsUpToTheLargestStorage) {
    // Real storage of up to 1.5 GiB, reached in one growth: its last element is
    // referenced and written, the first is kept, and the element past the end is
    // refused with the array left as it was.
    struct Case {
        int32_t element_size, capacity;
        int32_t grown;   // the capacity a reference to grown - 2 reaches
        int32_t refusal; // ArrayError for the element at grown
    };
    const Case cases[] = {
        {1, 1, 1 << 30, ARRAY_FULL},
        {1, 3, 3 * (1 << 29), ARRAY_FULL},
        {2, 1, 1 << 29, ARRAY_OUT_OF_MEMORY}, // 2^30 elements would be 2^31 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.element_size) + "-byte elements from capacity " +
                     std::to_string(c.capacity));
        // Skips the case when the machine cannot spare grown * element_size bytes, computed in 64
        // bits.
        const std::string skip =
            seqtrace_test::big_memory_skip_reason(uint64_t(c.grown) * uint64_t(c.element_size));
        if (!skip.empty())
            GTEST_SKIP() << skip;
        Array a = make(c.element_size, c.capacity);
        ASSERT_NE(a, nullptr);
        // Marks the first element so the test can see it survives the large growth.
        std::memset(ArrayRef(a, 0), 0x5A, size_t(c.element_size));
        // Index grown - 2 needs a capacity above grown - 1, which the doubling reaches exactly at
        // grown; index grown - 1 then lies inside, so the next reference grows nothing and makes
        // the count grown.
        ASSERT_NE(ArrayRef(a, c.grown - 2), nullptr) << ArrayErrorString(ArrayError);
        EXPECT_EQ(a->capacity, c.grown);
        char *last = static_cast<char *>(ArrayRef(a, c.grown - 1));
        // The offset is computed in 64 bits so the byte distance to the last element cannot wrap
        // in 32-bit arithmetic.
        ASSERT_EQ(last, start_of(a) + int64_t(c.grown - 1) * c.element_size);
        EXPECT_EQ(a->count, c.grown);
        std::memset(last, 0xC3, size_t(c.element_size)); // the storage's last bytes
        EXPECT_EQ(start_of(a)[0], 0x5A);

        ArrayError = 12345;
        void *storage = a->storage;
        // The element at grown needs twice the capacity: for 1-byte elements past 2^30 elements,
        // for 2-byte elements 2^31 bytes, hence the two different refusals.
        EXPECT_EQ(ArrayRef(a, c.grown), nullptr);
        EXPECT_EQ(ArrayError, c.refusal);
        EXPECT_EQ(a->capacity, c.grown);
        EXPECT_EQ(a->count, c.grown);
        EXPECT_EQ(a->storage, storage);
        EXPECT_EQ(static_cast<unsigned char>(last[0]), 0xC3);
        ArrayDestroy(a);
        // Destroyed here, so the fixture must not destroy it again.
        array_ = nullptr;
    }
}

// Index INT32_MAX is refused with ARRAY_FULL at every capacity, even INT32_MAX with zero-byte
// elements, since the count would have to become INT32_MAX + 1, which does not fit in int32_t.
TEST_F(ArrayTest, TopIndexIsNeverReferenced) {
    for (const int32_t capacity : {1, 1 << 20, INT32_MAX}) {
        SCOPED_TRACE(capacity);
        Array a = ArrayCreate(0, capacity);
        ASSERT_NE(a, nullptr);
        test_alloc::reset();
        ArrayError = 12345;
        EXPECT_EQ(ArrayRef(a, INT32_MAX), nullptr);
        EXPECT_EQ(ArrayError, ARRAY_FULL);
        EXPECT_EQ(a->count, 0);
        EXPECT_EQ(a->capacity, capacity);
        EXPECT_EQ(test_alloc::requests(), 0);
        ArrayDestroy(a);
    }
}

TEST_F(ArrayTest, ByteSizesNeverWrap) {
    // 2^20-byte elements: 2048 of them are 2^31 bytes, one past what fits.
    test_alloc::reset();
    EXPECT_EQ(ArrayCreate(1 << 20, 2048), nullptr);
    EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
    // Two elements of INT32_MAX bytes are far past what fits; the size is refused before any
    // request reaches the allocator.
    EXPECT_EQ(ArrayCreate(INT32_MAX, 2), nullptr);
    EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
    EXPECT_EQ(test_alloc::requests(), 0);

    Array a = make(1 << 20, 1);
    void *storage = a->storage;
    test_alloc::reset();
    // Extending to 2047 needs 2048 elements of 2^20 bytes, 2^31 bytes; index 4096 would need 8192.
    // Both are refused without an allocator request and the array keeps its capacity and storage.
    EXPECT_EQ(ArrayExtend(a, 2047), ARRAY_OUT_OF_MEMORY);
    EXPECT_EQ(ArrayRef(a, 4096), nullptr);
    EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
    EXPECT_EQ(test_alloc::requests(), 0);
    EXPECT_EQ(a->capacity, 1);
    EXPECT_EQ(a->storage, storage);
}

// The helper runs the lambda with each allocation failed in turn and frees any array that was made
// with ArrayDestroy; a failed create must report ARRAY_OUT_OF_MEMORY. The expected 2 matches the
// two blocks ArrayDestroy frees, the record and its storage.
TEST_F(ArrayTest, CreateReleasesWhatItMadeWhenAllocationFails) {
    const long made = test_alloc::check_every_failure(
        [] {
            Array a = ArrayCreate(8, 16);
            if (a == nullptr) {
                EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
            }
            return a;
        },
        ArrayDestroy);
    EXPECT_EQ(made, 2);
}

// fail_at(1) fails the next allocator request, the reallocation that index 10 or an extend to 10
// would need; the storage, capacity, count and every stored value must stay as they were.
TEST_F(ArrayTest, FailedGrowthLeavesTheArrayAsItWas) {
    Array a = make(static_cast<int32_t>(sizeof(int)), 4);
    for (int i = 0; i < 4; ++i)
        *static_cast<int *>(ArrayRef(a, i)) = 100 + i;
    void *storage = a->storage;
    test_alloc::fail_at(1);
    EXPECT_EQ(ArrayRef(a, 10), nullptr);
    EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
    test_alloc::fail_at(1);
    EXPECT_EQ(ArrayExtend(a, 10), ARRAY_OUT_OF_MEMORY);
    EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
    EXPECT_EQ(a->storage, storage);
    EXPECT_EQ(a->capacity, 4);
    EXPECT_EQ(a->count, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int *>(a->storage)[i], 100 + i);
}

// A successful create does not clear ArrayError, so the failure from the call before is still
// visible after it.
TEST_F(ArrayTest, SuccessfulCreateAfterFailureKeepsTheError) {
    test_alloc::fail_at(1);
    EXPECT_EQ(ArrayCreate(4, 4), nullptr);
    EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
    make(4, 4);
    EXPECT_EQ(ArrayError, ARRAY_OUT_OF_MEMORY);
}

// Negative sizes or capacities and a null array are refused with ARRAY_INVALID_ARGUMENTS by each
// entry point, and none asks the allocator for anything.
TEST_F(ArrayTest, RefusesInvalidArguments) {
    struct Case {
        int32_t element_size, capacity;
    };
    for (const Case c : {Case{-1, 4}, Case{4, -1}, Case{INT32_MIN, INT32_MIN}}) {
        SCOPED_TRACE(std::to_string(c.element_size) + "/" + std::to_string(c.capacity));
        ArrayError = 12345;
        EXPECT_EQ(ArrayCreate(c.element_size, c.capacity), nullptr);
        EXPECT_EQ(ArrayError, ARRAY_INVALID_ARGUMENTS);
    }
    ArrayError = 12345;
    EXPECT_EQ(ArrayExtend(nullptr, 1), ARRAY_INVALID_ARGUMENTS);
    EXPECT_EQ(ArrayError, ARRAY_INVALID_ARGUMENTS);
    ArrayError = 12345;
    EXPECT_EQ(ArrayRef(nullptr, 0), nullptr);
    EXPECT_EQ(ArrayError, ARRAY_INVALID_ARGUMENTS);
    ArrayError = 12345;
    EXPECT_EQ(ArrayDestroy(nullptr), ARRAY_INVALID_ARGUMENTS);
    EXPECT_EQ(ArrayError, ARRAY_INVALID_ARGUMENTS);
    EXPECT_EQ(test_alloc::requests(), 0);
}

// Negative indexes are refused before any growth is tried, so the count set by index 1 stays 2.
TEST_F(ArrayTest, NegativeIndexTouchesNothing) {
    Array a = make(4, 4);
    ASSERT_NE(ArrayRef(a, 1), nullptr);
    for (const int32_t index : {-1, -4, INT32_MIN}) {
        SCOPED_TRACE(index);
        test_alloc::reset();
        EXPECT_EQ(ArrayRef(a, index), nullptr);
        EXPECT_EQ(ArrayError, ARRAY_INVALID_ARGUMENTS);
        EXPECT_EQ(a->count, 2);
        EXPECT_EQ(a->capacity, 4);
        EXPECT_EQ(test_alloc::requests(), 0);
    }
}

// ArrayDestroy frees exactly two blocks, the storage first and then the record itself, and reports
// ARRAY_NO_ERROR in both its result and ArrayError.
TEST_F(ArrayTest, DestroyReleasesStorageAndRecord) {
    Array a = ArrayCreate(4, 4);
    ASSERT_NE(a, nullptr);
    void *storage = a->storage;
    test_alloc::reset();
    EXPECT_EQ(ArrayDestroy(a), ARRAY_NO_ERROR);
    EXPECT_EQ(ArrayError, ARRAY_NO_ERROR);
    ASSERT_EQ(test_alloc::log().size(), 2u);
    EXPECT_EQ(test_alloc::log()[0].block, storage);
    EXPECT_EQ(test_alloc::log()[1].block, static_cast<void *>(a));
}

// Only the four known codes have their own text; every other value, negative, positive or extreme,
// gives "Unknown error", and the call never writes ArrayError.
TEST(ArrayErrorString, NamesEveryStatus) {
    struct Case {
        int32_t code;
        const char *text;
    };
    const Case cases[] = {
        {ARRAY_NO_ERROR, "No error"},
        {ARRAY_FULL, "Array full"},
        {ARRAY_INVALID_ARGUMENTS, "Invalid arguments"},
        {ARRAY_OUT_OF_MEMORY, "Out of memory"},
        {-4, "Unknown error"},
        {1, "Unknown error"},
        {INT32_MIN, "Unknown error"},
        {INT32_MAX, "Unknown error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        ArrayError = 4242;
        EXPECT_STREQ(ArrayErrorString(c.code), c.text);
        EXPECT_EQ(ArrayError, 4242);
    }
}

// ABIF files built byte by byte for the tests and benchmarks: any tags, data of
// any element type (of four bytes or less held in the entry itself), sound or
// damaged directories, and the 128-byte prefix of old Macintosh copies.
#ifndef SEQTRACE_TESTS_SUPPORT_ABI_FIXTURE_H
#define SEQTRACE_TESTS_SUPPORT_ABI_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace seqtrace_test {

// One directory entry and its data.
struct AbiTag {
    std::string name; // four characters
    int32_t number;
    int16_t type;
    int16_t element_size;
    int32_t count;
    std::string data; // the data's bytes, big-endian numbers
};

struct AbiFixture {
    std::vector<AbiTag> tags;
    int16_t version = 101;
    bool macintosh_prefix = false;

    // The file: header, the data of tags over four bytes, then the directory.
    std::string bytes() const;

    // Adds a tag of each common kind; returns *this to chain.
    AbiFixture &shorts(const std::string &name, int32_t number, const std::vector<int16_t> &v);
    AbiFixture &chars(const std::string &name, int32_t number, const std::string &text);
    AbiFixture &pstring(const std::string &name, int32_t number, const std::string &text);
    AbiFixture &cstring(const std::string &name, int32_t number, const std::string &text);
    AbiFixture &longs(const std::string &name, int32_t number, const std::vector<int32_t> &v);
    AbiFixture &floats(const std::string &name, int32_t number, const std::vector<float> &v);
    AbiFixture &doubles(const std::string &name, int32_t number, const std::vector<double> &v);
    AbiFixture &date(const std::string &name, int32_t number, int16_t year, uint8_t month,
                     uint8_t day);
    AbiFixture &time(const std::string &name, int32_t number, uint8_t hour, uint8_t minute,
                     uint8_t second, uint8_t hundredths);
    AbiFixture &raw(const std::string &name, int32_t number, int16_t type, int16_t element_size,
                    int32_t count, const std::string &data);

    // The tag (name, number), to change; throws when there is none.
    AbiTag &tag(const std::string &name, int32_t number);
    // Removes the tag (name, number) if there is one.
    AbiFixture &remove(const std::string &name, int32_t number);
};

// A sequencing run of points points and calls calls: DATA 9 to 12 (with small
// negative values), FWO_ "GATC", both call sets (PBAS, PLOC, PCON 1 and 2, the
// same), and the run's facts: SMPL, TUBE, LANE, MCHN, MODL, RUND and RUNT 1 and 2,
// PDMF, S/N%, SPAC 3 and CMNT. The channel of DATA 9 + k is value(k, i).
AbiFixture abi_fixture(int32_t points, int32_t calls);

// The analysed value abi_fixture puts at point i of DATA 9 + k.
int16_t abi_fixture_value(int k, int32_t i);

} // namespace seqtrace_test

#endif

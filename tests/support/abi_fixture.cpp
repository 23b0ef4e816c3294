/*
 * Builds ABIF files in memory for tests. Tags are kept in the order they are added. Each typed
 * helper encodes its values big-endian and passes them to raw, which replaces any earlier tag with
 * the same name and number. bytes() writes a 128-byte header, then the data of tags longer than
 * four bytes, then one 28-byte directory entry per tag, with an optional 128-byte run of 'M' in
 * front. abi_fixture fills a default set of channels, base calls and run details.
 */
#include "abi_fixture.h"

#include <cstring>
#include <stdexcept>

namespace seqtrace_test {

namespace {

// Appends the low width bytes of value, most significant first. For example, 0x0102 with width 2
// gives bytes 01 02, and higher bits are dropped.
void put(std::string &out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

} // namespace

std::string AbiFixture::bytes() const {
    // Offsets below do not count this prefix, so they are measured from the start of "ABIF".
    const size_t prefix = macintosh_prefix ? 128 : 0;
    std::string body; // everything after the 128-byte header
    std::vector<uint32_t> offsets;
    for (const AbiTag &t : tags) {
        // Every tag gets an offset, but only data longer than four bytes goes into the body and
        // uses it.
        offsets.push_back(static_cast<uint32_t>(128 + body.size()));
        if (t.data.size() > 4)
            body += t.data;
    }
    // The directory begins right after the last block of out-of-line data.
    const auto directory = static_cast<uint32_t>(128 + body.size());
    std::string entries;
    for (size_t k = 0; k < tags.size(); ++k) {
        const AbiTag &t = tags[k];
        // Pads the name with spaces or cuts it to four characters, so "AB" becomes "AB" followed
        // by two spaces.
        entries += (t.name + "    ").substr(0, 4);
        put(entries, static_cast<uint32_t>(t.number), 4);
        put(entries, static_cast<uint16_t>(t.type), 2);
        put(entries, static_cast<uint16_t>(t.element_size), 2);
        put(entries, static_cast<uint32_t>(t.count), 4);
        // This field is the byte length, which is kept apart from the element count.
        put(entries, t.data.size(), 4);
        if (t.data.size() <= 4) {
            std::string inline_data = t.data;
            // Short data is zero-padded on the right to fill the four-byte field.
            inline_data.resize(4, '\0');
            entries += inline_data;
        } else {
            put(entries, offsets[k], 4);
        }
        // The entry ends with four zero bytes. That gives 4+4+2+2+4+4+4+4 = 28 bytes, the element
        // size written at 261.
        put(entries, 0, 4);
    }
    std::string header = "ABIF";
    put(header, static_cast<uint16_t>(version), 2);
    header += "tdir";
    // These fields describe the directory itself: tag number 1, type 1023, element size 28, the
    // tag count, the total size and the offset. Four zero bytes follow, and the header is then
    // padded to 128.
    put(header, 1, 4);
    put(header, 1023, 2);
    put(header, 28, 2);
    put(header, tags.size(), 4);
    put(header, entries.size(), 4);
    put(header, directory, 4);
    put(header, 0, 4);
    header.resize(128, '\0');
    return std::string(prefix, 'M') + header + body + entries;
}

AbiFixture &AbiFixture::raw(const std::string &name, int32_t number, int16_t type,
                            int16_t element_size, int32_t count, const std::string &data) {
    // Removing first means a repeated name and number replaces the tag, so each pair appears at
    // most once.
    remove(name, number);
    tags.push_back({name, number, type, element_size, count, data});
    return *this;
}

AbiFixture &AbiFixture::shorts(const std::string &name, int32_t number,
                               const std::vector<int16_t> &v) {
    std::string data;
    for (const int16_t x : v)
        put(data, static_cast<uint16_t>(x), 2);
    return raw(name, number, 4, 2, static_cast<int32_t>(v.size()), data);
}

AbiFixture &AbiFixture::chars(const std::string &name, int32_t number, const std::string &text) {
    return raw(name, number, 2, 1, static_cast<int32_t>(text.size()), text);
}

AbiFixture &AbiFixture::pstring(const std::string &name, int32_t number, const std::string &text) {
    // The length goes into a single leading byte, so text longer than 255 characters wraps through
    // the char cast.
    const std::string data = std::string(1, static_cast<char>(text.size())) + text;
    return raw(name, number, 18, 1, static_cast<int32_t>(data.size()), data);
}

AbiFixture &AbiFixture::cstring(const std::string &name, int32_t number, const std::string &text) {
    // The count includes the closing NUL.
    const std::string data = text + std::string(1, '\0');
    return raw(name, number, 19, 1, static_cast<int32_t>(data.size()), data);
}

AbiFixture &AbiFixture::longs(const std::string &name, int32_t number,
                              const std::vector<int32_t> &v) {
    std::string data;
    for (const int32_t x : v)
        put(data, static_cast<uint32_t>(x), 4);
    return raw(name, number, 5, 4, static_cast<int32_t>(v.size()), data);
}

AbiFixture &AbiFixture::floats(const std::string &name, int32_t number,
                               const std::vector<float> &v) {
    std::string data;
    for (const float x : v) {
        uint32_t bits;
        // The float's bit pattern is copied and written big-endian whatever the host byte order
        // is.
        std::memcpy(&bits, &x, 4);
        put(data, bits, 4);
    }
    return raw(name, number, 7, 4, static_cast<int32_t>(v.size()), data);
}

AbiFixture &AbiFixture::doubles(const std::string &name, int32_t number,
                                const std::vector<double> &v) {
    std::string data;
    for (const double x : v) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        put(data, bits, 8);
    }
    return raw(name, number, 8, 8, static_cast<int32_t>(v.size()), data);
}

AbiFixture &AbiFixture::date(const std::string &name, int32_t number, int16_t year, uint8_t month,
                             uint8_t day) {
    std::string data;
    // The date is a two-byte year, then a month byte and a day byte: one element of four bytes.
    put(data, static_cast<uint16_t>(year), 2);
    data.push_back(static_cast<char>(month));
    data.push_back(static_cast<char>(day));
    return raw(name, number, 10, 4, 1, data);
}

AbiFixture &AbiFixture::time(const std::string &name, int32_t number, uint8_t hour, uint8_t minute,
                             uint8_t second, uint8_t hundredths) {
    const std::string data = {static_cast<char>(hour), static_cast<char>(minute),
                              static_cast<char>(second), static_cast<char>(hundredths)};
    return raw(name, number, 11, 4, 1, data);
}

AbiTag &AbiFixture::tag(const std::string &name, int32_t number) {
    for (AbiTag &t : tags)
        if (t.name == name && t.number == number)
            return t;
    // A missing tag throws, so a test that edits an absent tag stops at once.
    throw std::logic_error("no tag " + name + " " + std::to_string(number));
}

AbiFixture &AbiFixture::remove(const std::string &name, int32_t number) {
    for (size_t k = 0; k < tags.size(); ++k)
        if (tags[k].name == name && tags[k].number == number)
            tags.erase(tags.begin() + static_cast<long>(k));
    return *this;
}

int16_t abi_fixture_value(int k, int32_t i) {
    // Gives a fixed sample for channel k at point i. For i ≥ 0 the remainder falls in 0..1999, so
    // values run from -5 to 1994. For example, k 0 and i 1 give 8, and k 1 and i 0 give 295.
    return static_cast<int16_t>((i * (13 + 7 * k) + 300 * k) % 2000 - 5);
}

AbiFixture abi_fixture(int32_t points, int32_t calls) {
    AbiFixture f;
    for (int k = 0; k < 4; ++k) {
        std::vector<int16_t> v;
        for (int32_t i = 0; i < points; ++i)
            v.push_back(abi_fixture_value(k, i));
        // The four channels are stored as DATA tags 9 to 12.
        f.shorts("DATA", 9 + k, v);
    }
    f.chars("FWO_", 1, "GATC");
    std::string bases;
    std::vector<int16_t> peaks;
    std::string qualities;
    for (int32_t i = 0; i < calls; ++i) {
        bases.push_back("ACGTNACGTR"[i % 10]);
        // Peaks are spread evenly. With 300 points and 40 calls, call 1 peaks at 300/41+1 = 8.
        // With no points, the peak is just i.
        peaks.push_back(static_cast<int16_t>(points > 0 ? i * points / (calls + 1) + 1 : i));
        // Every seventh call (i 0, 7, 14 and so on) gets a quality of 200 or more, such as 207 for
        // i 7. The others get i mod 60.
        qualities.push_back(static_cast<char>(i % 7 == 0 ? 200 + i % 50 : i % 60));
    }
    // Sets 1 and 2 hold the same calls, peaks and qualities.
    for (const int32_t set : {1, 2}) {
        f.chars("PBAS", set, bases);
        f.shorts("PLOC", set, peaks);
        f.chars("PCON", set, qualities);
    }
    f.pstring("SMPL", 1, "sample-42");
    f.pstring("TUBE", 1, "A1");
    f.shorts("LANE", 1, {7});
    f.pstring("MCHN", 1, "machine-9");
    f.chars("MODL", 1, "3730");
    f.date("RUND", 1, 2024, 3, 9);
    // Number 2 is a separate tag, so both run dates are kept.
    f.date("RUND", 2, 2024, 3, 10);
    f.time("RUNT", 1, 23, 5, 7, 0);
    f.time("RUNT", 2, 1, 2, 3, 99);
    f.pstring("PDMF", 1, "KB_3730_POP7_BDTv3.mob");
    f.shorts("S/N%", 1, {11, 22, 33, 44});
    f.floats("SPAC", 3, {12.345f});
    f.pstring("CMNT", 1, "a comment");
    return f;
}

} // namespace seqtrace_test

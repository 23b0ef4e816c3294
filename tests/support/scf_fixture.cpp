/*
 * Turns an ScfFixture into the bytes of an SCF file without the library's code. sample_section and
 * base_section lay out the two data sections for the fixture's layout. bytes() places all four
 * sections after a 128-byte header, in the fixture's order, and fills the header from where they
 * landed. scf_fixture builds a fixture with varied values, and set_u32 and get_u32 let a test
 * patch or read header fields afterwards. Every multi-byte value goes out big-endian through put.
 */
#include "scf_fixture.h"

#include <stdexcept>

namespace seqtrace_test {

namespace {

// Appends the low width bytes of value, most significant first; higher bits are dropped, so a
// width of 1 writes value & 0xFF.
void put(std::string &out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// One channel as version 3 stores it: second differences, computed here from
// their definition rather than with the library's filter.
std::vector<uint16_t> second_differences(const std::vector<uint16_t> &v, uint32_t mask) {
    std::vector<uint16_t> out(v.size());
    // Positions before the start count as zero, so the first two outputs are v[0] and v[1] -
    // 2*v[0]. The sum wraps in 32-bit unsigned arithmetic and is then masked: {10, 30, 20} with
    // mask 0xFFFF gives {10, 10, 65506}, since 20 - 60 + 10 = -30.
    for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t p1 = i >= 1 ? v[i - 1] : 0;
        const uint32_t p2 = i >= 2 ? v[i - 2] : 0;
        out[i] = static_cast<uint16_t>((v[i] - 2 * p1 + p2) & mask);
    }
    return out;
}

std::string sample_section(const ScfFixture &f) {
    // Layout 1 stores one byte per point whatever sample_size says; the later layouts use
    // sample_size.
    const int width = f.layout == 1 ? 1 : static_cast<int>(f.sample_size);
    const uint32_t mask = width == 1 ? 0xFF : 0xFFFF;
    std::string out;
    // Layout 3 stores each channel whole, A then C, G and T; layouts 1 and 2 interleave the four
    // channels point by point. Every channel needs at least points() values, the length of channel
    // A.
    if (f.layout == 3) {
        for (const auto &channel : f.channels)
            for (const uint16_t v : second_differences(channel, mask))
                put(out, v, width);
    } else {
        for (size_t i = 0; i < f.points(); ++i)
            for (const auto &channel : f.channels)
                put(out, channel[i], width);
    }
    return out;
}

std::string base_section(const ScfFixture &f) {
    std::string out;
    const size_t n = f.calls.size();
    // Layout 3 is column-wise: all peaks, then the A probabilities of every call, then C, G and T,
    // then the calls, then each of the three spare bytes for every call in turn.
    if (f.layout == 3) {
        for (const uint32_t peak : f.peaks)
            put(out, peak, 4);
        for (size_t c = 0; c < 4; ++c)
            for (size_t i = 0; i < n; ++i)
                out.push_back(static_cast<char>(f.probabilities[i][c]));
        out += f.calls;
        for (size_t s = 0; s < 3; ++s)
            for (size_t i = 0; i < n; ++i)
                out.push_back(static_cast<char>(f.spares[i][s]));
        return out;
    }
    // The earlier layouts write one 12-byte record per call: peak, four probabilities, call and
    // three spares.
    for (size_t i = 0; i < n; ++i) {
        put(out, f.peaks[i], 4);
        for (const uint8_t p : f.probabilities[i])
            out.push_back(static_cast<char>(p));
        out.push_back(f.calls[i]);
        for (const uint8_t s : f.spares[i])
            out.push_back(static_cast<char>(s));
    }
    return out;
}

} // namespace

std::string ScfFixture::bytes() const {
    // base_section indexes these vectors by call, so their sizes must agree before any section is
    // built.
    if (peaks.size() != calls.size() || probabilities.size() != calls.size() ||
        spares.size() != calls.size())
        throw std::logic_error("a fixture needs a peak, probabilities and spares per call");
    const std::string sections[] = {sample_section(*this), base_section(*this), comments,
                                    private_data};
    uint32_t offsets[4] = {};
    std::string body;
    // Each listed section gets gap junk bytes before it, and its offset counts the 128-byte
    // header. With the default order, gap 0 and 10 points of 2 bytes, samples start at 128 and
    // bases at 128 + 10*4*2 = 208. A section missing from order keeps offset 0; one listed twice
    // is written twice and keeps the later offset.
    for (const Section s : order) {
        body += std::string(gap, '\x5A');
        offsets[s] = static_cast<uint32_t>(128 + body.size());
        body += sections[s];
    }
    // An empty private section still takes its place in order, but its header offset is replaced
    // by the end of the comments.
    if (private_data.empty())
        offsets[Private] = offsets[Comments] + static_cast<uint32_t>(comments.size());

    std::string header;
    put(header, 0x2E736366, 4);
    put(header, points(), 4);
    put(header, offsets[Samples], 4);
    put(header, static_cast<uint32_t>(calls.size()), 4);
    put(header, left_clip, 4);
    put(header, right_clip, 4);
    put(header, offsets[Bases], 4);
    put(header, static_cast<uint32_t>(comments.size()), 4);
    put(header, offsets[Comments], 4);
    // A version shorter than four characters is padded with NULs by the resize to 40.
    header += version.substr(0, 4);
    header.resize(40, '\0');
    // Layout 1 headers carry zeros in these four fields.
    put(header, layout == 1 ? 0 : sample_size, 4);
    put(header, layout == 1 ? 0 : code_set, 4);
    put(header, layout == 1 ? 0 : static_cast<uint32_t>(private_data.size()), 4);
    put(header, layout == 1 ? 0 : offsets[Private], 4);
    header.resize(128, '\0');
    return header + body;
}

ScfFixture scf_fixture(uint32_t points, uint32_t bases, uint32_t sample_size) {
    ScfFixture f;
    f.sample_size = sample_size;
    const uint32_t top = sample_size == 1 ? 255 : 65535;
    // Each channel is a sawtooth with its own slope and start, wrapped below top + 1: for c = 1, i
    // = 2 and sample size 1, (2*48 + 1000) % 256 = 72.
    for (size_t c = 0; c < 4; ++c)
        for (uint32_t i = 0; i < points; ++i)
            f.channels[c].push_back(
                static_cast<uint16_t>((i * (37 + 11 * c) + c * 1000) % (top + 1)));
    // Calls cycle through these twelve characters; peaks rise by 10 per call starting at 5.
    const char calls[] = "ACGTNRYacgt-";
    for (uint32_t i = 0; i < bases; ++i) {
        f.calls.push_back(calls[i % 12]);
        f.peaks.push_back(i * 10 + 5);
        f.probabilities.push_back({static_cast<uint8_t>(i % 61), static_cast<uint8_t>(i % 7),
                                   static_cast<uint8_t>(i % 13), static_cast<uint8_t>(i % 29)});
        // Spare bytes wrap past 255 through the uint8_t casts.
        f.spares.push_back(
            {static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 2)});
    }
    // The explicit lengths keep the comments' trailing NUL and the private data's embedded NUL.
    f.comments = std::string("NAME=fixture\nLANE=7\n\0", 21);
    f.private_data = std::string("\x01\x00\xFFprivate", 10);
    f.left_clip = 2;
    f.right_clip = bases;
    return f;
}

// offset + 4 must not exceed bytes.size(); nothing here checks it.
void set_u32(std::string &bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t get_u32(const std::string &bytes, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

} // namespace seqtrace_test

// SCF files built byte by byte for the tests, independently of the library's
// writer: any version's layout, sections in any order with gaps, and header
// fields set to whatever a test needs, sound or not.
#ifndef SEQTRACE_TESTS_SUPPORT_SCF_FIXTURE_H
#define SEQTRACE_TESTS_SUPPORT_SCF_FIXTURE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace seqtrace_test {

// One trace's contents and how to lay them out as an SCF file.
struct ScfFixture {
    enum Section { Samples, Bases, Comments, Private };

    int layout = 3;               // 1, 2 or 3: which version's section layout
    std::string version = "3.00"; // the header's four characters, as they stand
    uint32_t sample_size = 2;     // 1 or 2; written in the header from version 2 on
    std::array<std::vector<uint16_t>, 4> channels; // A, C, G, T, one value per point
    std::string calls;
    std::vector<uint32_t> peaks;
    std::vector<std::array<uint8_t, 4>> probabilities; // A C G T per call
    std::vector<std::array<uint8_t, 3>> spares;
    std::string comments;     // the section's bytes, as they stand
    std::string private_data; // likewise
    uint32_t left_clip = 0, right_clip = 0, code_set = 0;
    std::vector<Section> order = {Samples, Bases, Comments, Private};
    uint32_t gap = 0; // bytes of junk before each section

    // The file's bytes. Every count and offset in the header matches the
    // sections, and private_offset points past the comments when there is no
    // private data, as writers leave it.
    std::string bytes() const;

    uint32_t points() const { return static_cast<uint32_t>(channels[0].size()); }
};

// A trace of points sample points and bases calls, with every field filled
// with values that differ from call to call and point to point. Values stay
// below 256 for sample_size 1.
ScfFixture scf_fixture(uint32_t points, uint32_t bases, uint32_t sample_size = 2);

// Overwrites the big-endian 32-bit field at offset in bytes.
void set_u32(std::string &bytes, size_t offset, uint32_t value);

// The big-endian 32-bit field at offset in bytes.
uint32_t get_u32(const std::string &bytes, size_t offset);

// Offsets of the SCF header's fields.
enum ScfField : size_t {
    kSamples = 4,
    kSamplesOffset = 8,
    kBases = 12,
    kLeftClip = 16,
    kRightClip = 20,
    kBasesOffset = 24,
    kCommentsSize = 28,
    kCommentsOffset = 32,
    kVersion = 36,
    kSampleSize = 40,
    kCodeSet = 44,
    kPrivateSize = 48,
    kPrivateOffset = 52,
};

} // namespace seqtrace_test

#endif

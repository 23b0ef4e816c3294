// ZTR files built byte by byte for the tests, independently of the library's
// reader and writer: every data format (filter) encoded from its description,
// chunks with any metadata and any chain of filters, and files whose chunks,
// lengths and checksums are whatever a test needs, sound or not.
#ifndef SEQTRACE_TESTS_SUPPORT_ZTR_FIXTURE_H
#define SEQTRACE_TESTS_SUPPORT_ZTR_FIXTURE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace seqtrace_test {

// ---- Filters ----------------------------------------------------------------------
// Each encoder takes a whole data block, its format byte first, and returns the
// block that wraps it: the filter's code, its header, and the encoded block.

// zlib's strategies by their values, so that a caller needs no zlib.h.
constexpr int kZlibDefaultStrategy = 0;
constexpr int kZlibHuffmanOnly = 2;

using ZtrTable = std::array<uint8_t, 256>;

// 1: the stated length little-endian, then tokens escaped by guard.
std::string ztr_rle(const std::string &block, uint8_t guard);
// 2: the stated length little-endian, then a zlib stream. Level 0 makes stored
// blocks here, without zlib, so that it works in every build; any other level
// needs a build with compression (it throws otherwise).
std::string ztr_zlib(const std::string &block, int strategy = kZlibDefaultStrategy, int level = 6);
// 3: runs of word_size-byte words, escaped by guard.
std::string ztr_xrle(const std::string &block, uint8_t word_size, uint8_t guard);
// 4: record_size-byte words, a repeated word followed by a count word. The block
// must be a whole number of words.
std::string ztr_xrle2(const std::string &block, uint8_t record_size);
// 64, 65, 66: level rounds of differences of 1-, 2- or 4-byte big-endian words.
// The block must be a whole number of words.
std::string ztr_delta(const std::string &block, int word_size, uint8_t level);
// 70 and 71: 16- and 32-bit big-endian words as signed bytes, 0x80 escaping a
// whole word. The block must be a whole number of words.
std::string ztr_16to8(const std::string &block);
std::string ztr_32to8(const std::string &block);
// 72: the table, then each byte stored as table[previous] - byte.
std::string ztr_follow(const std::string &block, const ZtrTable &table);
// The same with the table a writer would choose: each byte's most frequent
// successor in block.
std::string ztr_follow(const std::string &block);
ZtrTable ztr_follow_table(const std::string &block);
// The byte that occurs least often in block (the lowest of equals): a guard.
uint8_t ztr_rarest_byte(const std::string &block);

// One layer of a chain, with a name for the tests' traces.
struct ZtrFilter {
    std::string name;
    std::function<std::string(const std::string &)> wrap;
};
// Layers named outermost first, as a chunk's data is peeled.
using ZtrChain = std::vector<ZtrFilter>;

namespace ztr {
ZtrFilter rle(uint8_t guard);
ZtrFilter rle(); // the block's rarest byte as guard
ZtrFilter zlib(int strategy = kZlibDefaultStrategy, int level = 6);
ZtrFilter xrle(uint8_t word_size, uint8_t guard);
ZtrFilter xrle2(uint8_t record_size);
ZtrFilter delta(int word_size, uint8_t level);
ZtrFilter narrow16();
ZtrFilter narrow32();
ZtrFilter follow(const ZtrTable &table);
ZtrFilter follow(); // the table chosen from the block
// code and header, then the inner block as it stands: a format the reader
// does not read, or one no version defines.
ZtrFilter layer(uint8_t code, const std::string &header = "");
} // namespace ztr

// block wrapped in every layer of chain, the innermost first.
std::string ztr_apply(const ZtrChain &chain, const std::string &block);

// "zlib > RLE > raw": the chain's layers by name.
std::string ztr_describe(const ZtrChain &chain);

// The chain real files use for a chunk of type (SMP4, BASE, BPOS, CNF4, TEXT,
// CLIP), outermost first, with the guard and follow table a writer chooses.
// with_zlib false leaves out the outer zlib layer, for builds without zlib and
// tests where zlib is not the point. Empty for other types.
ZtrChain ztr_real_chain(const std::string &type, bool with_zlib);

// ---- Chunk contents ---------------------------------------------------------------
// Raw data blocks: the format byte 0 first, then the content.

using ZtrChannels = std::array<std::vector<uint16_t>, 4>; // A, C, G, T
using ZtrPairs = std::vector<std::pair<std::string, std::string>>;

std::string ztr_smp4(const ZtrChannels &channels);
std::string ztr_samp(const std::vector<uint16_t> &samples);
std::string ztr_base(const std::string &calls);
std::string ztr_bpos(const std::vector<uint32_t> &peaks);
// Each call's own confidence, then the other three of each call in A, C, G, T
// order; a call that is not A, C, G or T has its own under T.
std::string ztr_cnf4(const std::string &calls,
                     const std::vector<std::array<uint8_t, 4>> &confidences);
std::string ztr_cnf1(const std::vector<uint8_t> &qualities);
// The pairs, and the empty key that ends them when end_marker is set.
std::string ztr_text(const ZtrPairs &pairs, bool end_marker = true);
std::string ztr_clip(uint32_t left, uint32_t right);
std::string ztr_comm(const std::string &text);
std::string ztr_regn(const std::vector<uint32_t> &boundaries);
// key NUL value NUL for each pair, as 1.3 metadata holds them.
std::string ztr_pairs(const ZtrPairs &pairs);
// Version 1.2 SAMP metadata: the channel's name, four bytes.
std::string ztr_channel_name(char base);

// zlib's CRC-32, computed here so that a build without zlib has it.
uint32_t ztr_crc32(const std::string &bytes);

// ---- Chunks and files -------------------------------------------------------------

struct ZtrChunk {
    std::string type; // four bytes, as they stand
    std::string metadata;
    std::string block; // the innermost data block
    ZtrChain chain;
    // A CR32 chunk whose block the file makes: 0 and the CRC-32 of the file's
    // bytes since the previous CR32 chunk's end, or the file's start, up to this
    // chunk's type.
    bool checksum = false;

    std::string data() const { return ztr_apply(chain, block); }
};

ZtrChunk ztr_chunk(const std::string &type, const std::string &block, ZtrChain chain = {},
                   const std::string &metadata = "");
ZtrChunk ztr_cr32(ZtrChain chain = {});

// Where a chunk lies in a file's bytes.
struct ZtrSpan {
    size_t start;       // its type
    size_t data_length; // its data length field
    size_t data;        // its data
    size_t end;         // the byte after it
};

struct ZtrFile {
    uint8_t major = 1;
    uint8_t minor = 2;
    std::vector<ZtrChunk> chunks;

    // The magic, the version bytes and each chunk in order, every length
    // stating what follows.
    std::string bytes() const;
    std::vector<ZtrSpan> spans() const;

    // The first chunk of type; throws when there is none.
    ZtrChunk &chunk(const std::string &type);
    size_t index(const std::string &type) const;
    ZtrFile &add(ZtrChunk chunk);
    ZtrFile &insert(size_t at, ZtrChunk chunk);
    ZtrFile &remove(const std::string &type); // every chunk of type
};

// ---- A trace and its file ---------------------------------------------------------

struct ZtrFixture {
    ZtrChannels channels;
    std::string calls;
    std::vector<uint32_t> peaks;
    std::vector<std::array<uint8_t, 4>> confidences; // A, C, G, T per call
    ZtrPairs text;
    uint32_t left_clip = 0;
    uint32_t right_clip = 0;

    // SMP4, BASE, BPOS, CNF4, TEXT and CLIP in the chains real files use,
    // version 1.2, metadata empty.
    ZtrFile file(bool with_zlib = false) const;
    std::string bytes(bool with_zlib = false) const { return file(with_zlib).bytes(); }

    uint32_t points() const { return static_cast<uint32_t>(channels[0].size()); }
    // The confidence the format keeps as the call's own: its base's, or T's for
    // a call that is not A, C, G or T.
    uint8_t own(size_t call) const;
    // The text as comment lines, NAME=VALUE and a newline each.
    std::string comments() const;
};

// A trace of points points and calls calls with values that differ from point
// to point and call to call: channels with runs, steps and values beyond a
// signed byte and a signed 16-bit word, calls with codes other than A, C, G and
// T, confidences above 127, eight text pairs, clip points inside the calls.
ZtrFixture ztr_fixture(uint32_t points, uint32_t calls);

} // namespace seqtrace_test

#endif

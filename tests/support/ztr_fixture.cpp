/*
 * Builds ZTR files byte by byte for the tests. The filter functions encode a block in each ZTR
 * compression format, the ztr namespace wraps them as named ZtrFilter steps, and ztr_apply runs a
 * chain of them. The chunk functions lay out each chunk type's raw contents. build writes the
 * magic, the version and every chunk with its lengths, computing checksum chunks over the bytes
 * before them. ZtrFixture holds one trace and turns it into a file whose chunks use the chains
 * from ztr_real_chain.
 */
#include "ztr_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "compress.h"

namespace seqtrace_test {

namespace {

const char kMagic[] = "\xAE\x5A\x54\x52\x0D\x0A\x1A\x0A";

// Appends the low width bytes of value, most significant first.
void put(std::string &out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// Little-endian, as the RLE and zlib headers store the original length.
void put_le32(std::string &out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

uint8_t byte_at(const std::string &s, size_t i) {
    return static_cast<uint8_t>(s[i]);
}

// Reads width bytes big-endian; i + width must lie within s.
uint64_t word_at(const std::string &s, size_t i, int width) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k)
        v = v << 8 | byte_at(s, i + static_cast<size_t>(k));
    return v;
}

void require_words(const std::string &block, size_t width, const char *filter) {
    if (block.size() % width != 0)
        throw std::logic_error(std::string(filter) + ": the block is not a whole number of words");
}

// How many times the byte (or word) at i repeats from i on, up to 255.
size_t run_at(const std::string &block, size_t i, size_t width) {
    size_t n = 1;
    // A further copy counts only when it lies wholly inside the block: "aaab" at 0 with width 1
    // gives 3, and the last word of a block always gives 1.
    while (n < 255 && i + (n + 1) * width <= block.size() &&
           block.compare(i + n * width, width, block, i, width) == 0)
        ++n;
    return n;
}

uint32_t adler32(const std::string &bytes) {
    // The Adler-32 sums modulo 65521, with a in the low half and b in the high half.
    uint32_t a = 1, b = 0;
    for (const char c : bytes) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// A zlib stream of stored blocks (RFC 1950 around RFC 1951's type 0).
std::string stored_zlib(const std::string &bytes) {
    std::string out("\x78\x01", 2);
    size_t at = 0;
    // The do-while always writes at least one block, so an empty input still gets one final empty
    // stored block. Each block takes at most 65535 bytes, has the final flag only when it is the
    // last, and carries LEN and its complement little-endian.
    do {
        const size_t n = std::min<size_t>(bytes.size() - at, 65535);
        out.push_back(at + n == bytes.size() ? 1 : 0);
        const auto len = static_cast<uint16_t>(n);
        for (const uint16_t v : {len, static_cast<uint16_t>(~len)}) {
            out.push_back(static_cast<char>(v & 0xFF));
            out.push_back(static_cast<char>(v >> 8));
        }
        out.append(bytes, at, n);
        at += n;
    } while (at < bytes.size());
    // The Adler-32 trailer is big-endian, unlike the block lengths.
    put(out, adler32(bytes), 4);
    return out;
}

// Words of width bytes as signed bytes, 0x80 and the whole word where one
// byte cannot hold them.
std::string narrowed(const std::string &block, int width, uint8_t code) {
    const auto w = static_cast<size_t>(width);
    require_words(block, w, width == 2 ? "16-to-8" : "32-to-8");
    std::string out(1, static_cast<char>(code));
    for (size_t i = 0; i < block.size(); i += w) {
        const uint64_t word = word_at(block, i, width);
        // XOR and subtract sign-extend the word. With width 2, 0xFFFE becomes -2 and is written as
        // the byte 0xFE, while 0x0100 (256) becomes 0x80 followed by 01 00. The range stops at
        // -127, so 0x80 never stands for a value and always marks an escape.
        const uint64_t sign = uint64_t{1} << (8 * width - 1);
        const int64_t value = static_cast<int64_t>(word ^ sign) - static_cast<int64_t>(sign);
        if (value >= -127 && value <= 127) {
            out.push_back(static_cast<char>(static_cast<int8_t>(value)));
        } else {
            out.push_back('\x80');
            out.append(block, i, w);
        }
    }
    return out;
}

} // namespace

// ---- Filters ----------------------------------------------------------------------

std::string ztr_rle(const std::string &block, uint8_t guard) {
    // Header: the code byte, the block's length as four little-endian bytes, then the guard.
    std::string out(1, '\x01');
    put_le32(out, static_cast<uint32_t>(block.size()));
    out.push_back(static_cast<char>(guard));
    for (size_t i = 0; i < block.size();) {
        const uint8_t v = byte_at(block, i);
        const size_t n = run_at(block, i, 1);
        // Runs of four or more, and guard runs of two or more, become guard, count, value. With
        // guard 'z', "aaaaab" gives z 5 a b, "zz" gives z 2 z, and a lone z gives z 0.
        if (n >= 4 || (v == guard && n >= 2)) {
            out += {static_cast<char>(guard), static_cast<char>(n), static_cast<char>(v)};
            i += n;
            continue;
        }
        out.push_back(static_cast<char>(v));
        if (v == guard)
            out.push_back('\0');
        ++i;
    }
    return out;
}

std::string ztr_zlib(const std::string &block, int strategy, int level) {
    std::string out(1, '\x02');
    put_le32(out, static_cast<uint32_t>(block.size()));
    // Level 0 uses stored blocks built here; any other level goes to deflate_zlib with the
    // strategy.
    return out + (level == 0 ? stored_zlib(block) : deflate_zlib(block, level, strategy));
}

std::string ztr_xrle(const std::string &block, uint8_t word_size, uint8_t guard) {
    std::string out{'\x03', static_cast<char>(word_size), static_cast<char>(guard)};
    const size_t s = word_size;
    for (size_t i = 0; i < block.size();) {
        // A run is sought at every byte position, so after a literal byte it may start mid-word,
        // and it needs two whole words to fit. A word_size of 0 gives only literals. With
        // word_size 2 and guard 'z', "ababab" gives z 3 ab.
        const size_t n = s > 0 && i + 2 * s <= block.size() ? run_at(block, i, s) : 1;
        if (n >= 2) {
            out += {static_cast<char>(guard), static_cast<char>(n)};
            out.append(block, i, s);
            i += n * s;
            continue;
        }
        out.push_back(block[i]);
        if (byte_at(block, i) == guard)
            out.push_back('\0');
        ++i;
    }
    return out;
}

std::string ztr_xrle2(const std::string &block, uint8_t record_size) {
    const size_t r = record_size;
    if (r < 2)
        throw std::logic_error("XRLE2 needs records of two bytes or more");
    require_words(block, r, "XRLE2");
    // The header is the code byte, the record size and r - 2 zero bytes, so it fills exactly one
    // record.
    std::string out{'\x04', static_cast<char>(record_size)};
    out.append(r - 2, '\0');
    bool compare = false; // whether the word before may start a run
    // Each record is copied. When it equals the record before, a count record follows, holding the
    // number of further copies and then filler bytes. With r = 2, AB AB AB AB CD gives AB AB 02
    // filler CD, since run_at finds three equal records from the second one on.
    for (size_t i = 0; i < block.size();) {
        out.append(block, i, r);
        if (compare && block.compare(i, r, block, i - r, r) == 0) {
            // The count word: further copies, then filler the reader ignores.
            const size_t further = run_at(block, i, r) - 1;
            out.push_back(static_cast<char>(further));
            out.append(r - 1, '\xEE');
            i += (1 + further) * r;
            // After a run, compare starts false again, so a new run needs two more equal records
            // before a count is written.
            compare = false;
            continue;
        }
        compare = true;
        i += r;
    }
    return out;
}

std::string ztr_delta(const std::string &block, int word_size, uint8_t level) {
    const auto w = static_cast<size_t>(word_size);
    require_words(block, w, "delta");
    // The mask keeps differences within one word; eight-byte words use all 64 bits.
    const uint64_t mask = w == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w)) - 1;
    std::vector<uint64_t> words;
    for (size_t i = 0; i < block.size(); i += w)
        words.push_back(word_at(block, i, word_size));
    // Each round runs from the last word backward, so every word subtracts its neighbour's value
    // from the previous round; the first word is kept. With width 2 and level 1, 5, 7, 4 becomes
    // 5, 2, 65533.
    for (int round = 0; round < level; ++round)
        for (size_t i = words.size(); i-- > 1;)
            words[i] = (words[i] - words[i - 1]) & mask;
    // Widths 1 and 2 have their own codes, and every other width gets the third. Four-byte words
    // get two zero bytes after the level, padding the header to four bytes.
    const char code = word_size == 1 ? 64 : word_size == 2 ? 65 : 66;
    std::string out{code, static_cast<char>(level)};
    if (word_size == 4)
        out.append(2, '\0');
    for (const uint64_t v : words)
        put(out, v, word_size);
    return out;
}

std::string ztr_16to8(const std::string &block) {
    return narrowed(block, 2, 70);
}

std::string ztr_32to8(const std::string &block) {
    return narrowed(block, 4, 71);
}

std::string ztr_follow(const std::string &block, const ZtrTable &table) {
    // The output is the code byte and the 256-byte table, then the first byte as it is. Each later
    // byte is written as the table's prediction for its predecessor minus the byte itself, mod
    // 256, so a right guess yields 0. An empty block yields only the code and the table.
    std::string out(1, '\x48');
    out.append(table.begin(), table.end());
    for (size_t i = 0; i < block.size(); ++i) {
        if (i == 0) {
            out.push_back(block[0]);
            continue;
        }
        const uint8_t predicted = table[byte_at(block, i - 1)];
        out.push_back(static_cast<char>(predicted - byte_at(block, i)));
    }
    return out;
}

std::string ztr_follow(const std::string &block) {
    return ztr_follow(block, ztr_follow_table(block));
}

ZtrTable ztr_follow_table(const std::string &block) {
    // 256 rows of 256 counters, on the heap.
    std::vector<std::array<uint32_t, 256>> counts(256);
    for (auto &row : counts)
        row.fill(0);
    for (size_t i = 1; i < block.size(); ++i)
        ++counts[byte_at(block, i - 1)][byte_at(block, i)];
    ZtrTable table;
    for (size_t b = 0; b < 256; ++b) {
        // max_element takes the first of equal counts, so ties go to the smallest byte, and a byte
        // never followed by another maps to 0.
        const auto most = std::max_element(counts[b].begin(), counts[b].end());
        table[b] = static_cast<uint8_t>(most - counts[b].begin());
    }
    return table;
}

uint8_t ztr_rarest_byte(const std::string &block) {
    std::array<size_t, 256> counts{};
    for (const char c : block)
        ++counts[static_cast<uint8_t>(c)];
    // min_element returns the smallest byte value among those seen least often; a byte absent from
    // the block has count 0 and wins.
    return static_cast<uint8_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
}

namespace ztr {

ZtrFilter rle(uint8_t guard) {
    return {"RLE", [guard](const std::string &b) { return ztr_rle(b, guard); }};
}

ZtrFilter rle() {
    // The guard is chosen when the filter runs, from the block the chain hands it.
    return {"RLE", [](const std::string &b) { return ztr_rle(b, ztr_rarest_byte(b)); }};
}

ZtrFilter zlib(int strategy, int level) {
    // The name is only for ztr_describe; Huffman-only is named as such even at level 0.
    const std::string name = strategy == kZlibHuffmanOnly ? "zlib (Huffman only)"
                             : level == 0                 ? "zlib (stored)"
                                                          : "zlib";
    return {name, [=](const std::string &b) { return ztr_zlib(b, strategy, level); }};
}

ZtrFilter xrle(uint8_t word_size, uint8_t guard) {
    return {"XRLE " + std::to_string(word_size),
            [=](const std::string &b) { return ztr_xrle(b, word_size, guard); }};
}

ZtrFilter xrle2(uint8_t record_size) {
    return {"XRLE2 " + std::to_string(record_size),
            [=](const std::string &b) { return ztr_xrle2(b, record_size); }};
}

ZtrFilter delta(int word_size, uint8_t level) {
    return {"delta-" + std::to_string(word_size) + " level " + std::to_string(level),
            [=](const std::string &b) { return ztr_delta(b, word_size, level); }};
}

ZtrFilter narrow16() {
    return {"16-to-8", ztr_16to8};
}

ZtrFilter narrow32() {
    return {"32-to-8", ztr_32to8};
}

ZtrFilter follow(const ZtrTable &table) {
    return {"follow", [table](const std::string &b) { return ztr_follow(b, table); }};
}

ZtrFilter follow() {
    return {"follow", [](const std::string &b) { return ztr_follow(b); }};
}

ZtrFilter layer(uint8_t code, const std::string &header) {
    // Prepends the code and the header bytes verbatim, so a test can wrap a block in a layer of
    // any code, known or not.
    return {"format " + std::to_string(code), [=](const std::string &b) {
                return std::string(1, static_cast<char>(code)) + header + b;
            }};
}

} // namespace ztr

std::string ztr_apply(const ZtrChain &chain, const std::string &block) {
    std::string out = block;
    // Chains list the outermost layer first and are applied from the back, so the front filter's
    // code byte starts the output: with {zlib, RLE}, RLE runs first and zlib wraps its result.
    for (auto layer = chain.rbegin(); layer != chain.rend(); ++layer)
        out = layer->wrap(out);
    return out;
}

std::string ztr_describe(const ZtrChain &chain) {
    std::string out;
    for (const ZtrFilter &f : chain)
        out += f.name + " > ";
    // For {zlib, RLE} this gives "zlib > RLE > raw"; an empty chain gives "raw".
    return out + "raw";
}

ZtrChain ztr_real_chain(const std::string &type, bool with_zlib) {
    ZtrChain chain;
    // Types not listed get an empty chain and are stored raw.
    if (type == "SMP4")
        chain = {ztr::zlib(kZlibHuffmanOnly), ztr::rle(), ztr::follow(), ztr::narrow16(),
                 ztr::delta(2, 3)};
    else if (type == "BASE")
        chain = {ztr::zlib(kZlibHuffmanOnly)};
    else if (type == "BPOS")
        chain = {ztr::zlib(kZlibHuffmanOnly), ztr::narrow32(), ztr::delta(4, 1)};
    else if (type == "CNF4")
        chain = {ztr::zlib(), ztr::rle(), ztr::delta(1, 1)};
    else if (type == "TEXT")
        chain = {ztr::zlib()};
    // Every chain listed here starts with zlib, so dropping the front leaves the rest of the chain
    // as it was.
    if (!with_zlib && !chain.empty())
        chain.erase(chain.begin());
    return chain;
}

// ---- Chunk contents ---------------------------------------------------------------

std::string ztr_smp4(const ZtrChannels &channels) {
    // Two zero header bytes, then the channels one after another, each value a big-endian 16-bit
    // word.
    std::string out(2, '\0');
    for (const auto &channel : channels)
        for (const uint16_t v : channel)
            put(out, v, 2);
    return out;
}

std::string ztr_samp(const std::vector<uint16_t> &samples) {
    // SAMP holds one channel; the three empty ones add nothing after the header.
    return ztr_smp4({samples, {}, {}, {}});
}

std::string ztr_base(const std::string &calls) {
    return std::string(1, '\0') + calls;
}

std::string ztr_bpos(const std::vector<uint32_t> &peaks) {
    std::string out(4, '\0');
    for (const uint32_t p : peaks)
        put(out, p, 4);
    return out;
}

std::string ztr_cnf4(const std::string &calls,
                     const std::vector<std::array<uint8_t, 4>> &confidences) {
    if (confidences.size() != calls.size())
        throw std::logic_error("CNF4 needs four confidences per call");
    std::string own(1, '\0');
    std::string others;
    for (size_t i = 0; i < calls.size(); ++i) {
        const char *at = std::strchr("ACGT", calls[i]);
        // strchr also finds the terminating NUL, which would give index 4, so NUL goes to index 3
        // like every call outside ACGT. Call G with {10, 20, 30, 40} puts 30 among the own bytes
        // and 10, 20, 40 among the others; N gives 40, then 10, 20, 30. All own bytes come before
        // all other bytes.
        const size_t base = calls[i] != '\0' && at != nullptr ? size_t(at - "ACGT") : 3;
        own.push_back(static_cast<char>(confidences[i][base]));
        for (size_t c = 0; c < 4; ++c)
            if (c != base)
                others.push_back(static_cast<char>(confidences[i][c]));
    }
    return own + others;
}

std::string ztr_cnf1(const std::vector<uint8_t> &qualities) {
    return std::string(1, '\0') + std::string(qualities.begin(), qualities.end());
}

std::string ztr_pairs(const ZtrPairs &pairs) {
    std::string out;
    // Each key and each value ends with its own NUL.
    for (const auto &[key, value] : pairs)
        out += key + std::string(1, '\0') + value + std::string(1, '\0');
    return out;
}

std::string ztr_text(const ZtrPairs &pairs, bool end_marker) {
    // The optional extra NUL marks the end of the pairs.
    return std::string(1, '\0') + ztr_pairs(pairs) + (end_marker ? std::string(1, '\0') : "");
}

std::string ztr_clip(uint32_t left, uint32_t right) {
    // One zero byte, then left and right as big-endian 32-bit words.
    std::string out(1, '\0');
    put(out, left, 4);
    put(out, right, 4);
    return out;
}

std::string ztr_comm(const std::string &text) {
    return std::string(1, '\0') + text;
}

std::string ztr_regn(const std::vector<uint32_t> &boundaries) {
    std::string out(1, '\0');
    for (const uint32_t b : boundaries)
        put(out, b, 4);
    return out;
}

std::string ztr_channel_name(char base) {
    // The base letter, padded with NULs to four bytes.
    return std::string(1, base) + std::string(3, '\0');
}

uint32_t ztr_crc32(const std::string &bytes) {
    // The bitwise reflected CRC-32, starting from all ones and inverted at the end: the same
    // checksum zlib's crc32 gives, and 0 for no bytes.
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// ---- Chunks and files -------------------------------------------------------------

ZtrChunk ztr_chunk(const std::string &type, const std::string &block, ZtrChain chain,
                   const std::string &metadata) {
    ZtrChunk c;
    c.type = type;
    c.block = block;
    c.chain = std::move(chain);
    c.metadata = metadata;
    return c;
}

ZtrChunk ztr_cr32(ZtrChain chain) {
    // The block is left empty; build computes a checksum chunk's contents itself.
    ZtrChunk c = ztr_chunk("CR32", "", std::move(chain));
    c.checksum = true;
    return c;
}

namespace {

std::string build(const ZtrFile &file, std::vector<ZtrSpan> *spans) {
    std::string out(kMagic, 8);
    out.push_back(static_cast<char>(file.major));
    out.push_back(static_cast<char>(file.minor));
    size_t since = 0; // where the bytes a checksum covers start
    for (const ZtrChunk &chunk : file.chunks) {
        std::string data;
        if (chunk.checksum) {
            std::string block(1, '\0');
            // The checksum covers every byte from the file's start, magic and version included, or
            // from the end of the previous checksum chunk, up to this chunk's type. The contents
            // are a zero byte and the big-endian CRC, passed through the chunk's chain.
            put(block, ztr_crc32(out.substr(since)), 4);
            data = ztr_apply(chunk.chain, block);
        } else {
            data = chunk.data();
        }
        // The span records where the chunk starts, where its data length field and data begin, and
        // where it ends.
        ZtrSpan span;
        span.start = out.size();
        out += chunk.type;
        // Lengths are written as big-endian 32-bit words; only the low 32 bits of a larger size
        // remain.
        put(out, chunk.metadata.size(), 4);
        out += chunk.metadata;
        span.data_length = out.size();
        put(out, data.size(), 4);
        span.data = out.size();
        out += data;
        span.end = out.size();
        if (chunk.checksum)
            since = out.size();
        if (spans != nullptr)
            spans->push_back(span);
    }
    return out;
}

} // namespace

std::string ZtrFile::bytes() const {
    // bytes and spans run the same build, so for an unchanged file the spans match the bytes
    // exactly.
    return build(*this, nullptr);
}

std::vector<ZtrSpan> ZtrFile::spans() const {
    std::vector<ZtrSpan> out;
    build(*this, &out);
    return out;
}

size_t ZtrFile::index(const std::string &type) const {
    // The first chunk of that type wins.
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type)
            return i;
    throw std::logic_error("the file has no chunk " + type);
}

ZtrChunk &ZtrFile::chunk(const std::string &type) {
    // The reference stays valid only until add, insert or remove changes chunks.
    return chunks[index(type)];
}

ZtrFile &ZtrFile::add(ZtrChunk chunk) {
    chunks.push_back(std::move(chunk));
    return *this;
}

ZtrFile &ZtrFile::insert(size_t at, ZtrChunk chunk) {
    // at must not exceed chunks.size().
    chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), std::move(chunk));
    return *this;
}

ZtrFile &ZtrFile::remove(const std::string &type) {
    // Every chunk of that type goes; a type with no chunks leaves the file as it is.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [&](const ZtrChunk &c) { return c.type == type; }),
                 chunks.end());
    return *this;
}

// ---- A trace and its file ---------------------------------------------------------

ZtrFile ZtrFixture::file(bool with_zlib) const {
    ZtrFile f;
    // Chunks come in this fixed order; CLIP has no chain in ztr_real_chain and is stored raw.
    const std::pair<const char *, std::string> chunks[] = {
        {"SMP4", ztr_smp4(channels)}, {"BASE", ztr_base(calls)},
        {"BPOS", ztr_bpos(peaks)},    {"CNF4", ztr_cnf4(calls, confidences)},
        {"TEXT", ztr_text(text)},     {"CLIP", ztr_clip(left_clip, right_clip)},
    };
    for (const auto &[type, block] : chunks)
        f.add(ztr_chunk(type, block, ztr_real_chain(type, with_zlib)));
    return f;
}

uint8_t ZtrFixture::own(size_t call) const {
    const char *at = std::strchr("ACGT", calls[call]);
    // The same choice of confidence as ztr_cnf4 makes for the own bytes.
    return confidences[call][calls[call] != '\0' && at != nullptr ? size_t(at - "ACGT") : 3];
}

std::string ZtrFixture::comments() const {
    std::string out;
    // One key=value line per pair, in the order of text.
    for (const auto &[key, value] : text)
        out += key + "=" + value + "\n";
    return out;
}

ZtrFixture ztr_fixture(uint32_t points, uint32_t calls) {
    ZtrFixture f;
    for (uint32_t c = 0; c < 4; ++c) {
        for (uint32_t i = 0; i < points; ++i) {
            // A sawtooth below 4096 per channel, which the two cases below override.
            uint32_t v = (i * (37 + 11 * c) + c * 1000) % 4096;
            // Zero wins over the large value. Point 3 lies in the first 12 of its 50 and stays 0,
            // so the first large value is at 197, where 197 % 50 = 47 and 197 % 97 = 3.
            if (i % 50 < 12)
                v = 0; // runs, as between peaks
            else if (i % 97 == 3)
                v = 60000 + c; // beyond a signed 16-bit word
            f.channels[c].push_back(static_cast<uint16_t>(v));
        }
    }
    const char codes[] = "ACGTNACGTRACGTY-";
    for (uint32_t i = 0; i < calls; ++i) {
        f.calls.push_back(codes[i % 16]);
        // The 64-bit product cannot overflow, and the peaks spread evenly: 1000 points and 10
        // calls give 50, 150, 250 and so on.
        f.peaks.push_back(static_cast<uint32_t>((uint64_t{i} * points + points / 2) / calls));
        // The products wrap through the uint8_t casts: for i = 20, 20*13 = 260 becomes 4.
        f.confidences.push_back({static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i * 29 + 7),
                                 static_cast<uint8_t>(i % 61),
                                 static_cast<uint8_t>(255 - i % 200)});
    }
    f.text = {{"NAME", "fixture-" + std::to_string(points)},
              {"LANE", "7"},
              {"SIGN", "A=22,C=44,G=11,T=33"},
              {"SPAC", "12.35"},
              {"DATE", "2024-03-09"},
              {"MACH", "ABI 3730"},
              {"DYEP", "KB_3730_POP7_BDTv3.mob"},
              {"RUND", "20240309.230507 - 20240310.010203"}};
    // With more than two calls the clips are 2 and calls - 1; with fewer, both clips equal the
    // call count.
    f.left_clip = std::min<uint32_t>(calls, 2);
    f.right_clip = calls > 2 ? calls - 1 : calls;
    return f;
}

} // namespace seqtrace_test

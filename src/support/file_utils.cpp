// File probes and file-of-filenames lists.
#include <seqtrace/file_utils.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctype.h>
#include <sys/stat.h>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
#include <sys/single_threaded.h>
#endif

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

namespace {

// The type bits of st_mode, or 0 when stat fails (no file type is 0).
unsigned file_type(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    return static_cast<unsigned>(st.st_mode) & S_IFMT;
}

bool exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

struct Suffix {
    const char *text;
    size_t size; // with its NUL
};

constexpr Suffix kSuffixes[] = {{".gz", 4}, {".bz", 4}, {".bz2", 5}, {".Z", 3}, {".z", 3}};
constexpr size_t kLongestSuffix = 5;

// Lines are read in pieces of at most this many characters.
constexpr int kPieceLength = 253;

// White space as isspace says in the current locale, which is what sscanf's "%s"
// goes by. glibc's isspace is a function call in C++; its table, read once per
// call of read_fofn, gives the same answers without one call per character.
class Spaces {
  public:
#if defined(__GLIBC__)
    Spaces() : table_(*__ctype_b_loc()) {}
    bool operator()(unsigned char c) const {
        return (table_[c] & _ISspace) != 0;
    }
    // Whether only bytes below '!' are white space, as in the C locale and UTF-8
    // ones, so that a word's end can be looked for eight bytes at a time. Worked
    // out once per thread and locale table.
    bool standard() const {
        thread_local const unsigned short *known = nullptr;
        thread_local bool answer = false;
        if (known != table_) {
            answer = true;
            for (int c = '!'; c < 256; ++c)
                answer = answer && (table_[c] & _ISspace) == 0;
            known = table_;
        }
        return answer;
    }

  private:
    const unsigned short *table_;
#else
    bool operator()(unsigned char c) const {
        return std::isspace(c) != 0;
    }
    bool standard() const {
        return false;
    }
#endif
};

bool single_threaded() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}

#if defined(__GNUC__)
#define SEQTRACE_WORD_SCAN_WIDE 1
#else
#define SEQTRACE_WORD_SCAN_WIDE 0
#endif

// A piece of a list line: at most kPieceLength characters, ending after a newline,
// as fgets(piece, kPieceLength + 1, stream) would read it. Its first word is
// gathered while the characters go by, so no piece is ever copied whole.
struct Piece {
    enum class Phase { leading, word, rest };
    Phase phase = Phase::leading;
    size_t left = kPieceLength; // characters the piece may still take
    size_t length = 0;          // of the word gathered so far
    bool ended = false;         // after its newline or its last character
};

#if SEQTRACE_WORD_SCAN_WIDE
// The first of [p, stop) that may end a word, by eight at a time: every byte below
// '!' is flagged (the white space of the C locale and NUL among them), and the
// caller looks closer at the ones that are not white space. Only bytes inside
// [p, stop) are loaded.
const unsigned char *below_bang(const unsigned char *p, const unsigned char *stop) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    while (stop - p >= 8) {
        uint64_t x;
        std::memcpy(&x, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        x = __builtin_bswap64(x); // the first byte in the lowest bits, as below
#endif
        // Flags each byte below 0x21; a borrow can only flag bytes after the
        // first true one, so the lowest flag is exact.
        const uint64_t flags = (x - ones * 0x21) & ~x & highs;
        if (flags != 0)
            return p + (__builtin_ctzll(flags) >> 3);
        p += 8;
    }
    while (p < stop && *p >= '!')
        ++p;
    return p;
}
#endif

// Takes characters from [p, p + n) into piece and its word into name; returns how
// many it took. It stops at the piece's end, so the rest stays in the stream.
size_t take(Piece &piece, const unsigned char *p, size_t n, char *name, const Spaces &spaces) {
    const unsigned char *const start = p;
    const unsigned char *const stop = p + (n < piece.left ? n : piece.left);
    if (piece.phase == Piece::Phase::leading) {
        while (p < stop && *p != '\0' && spaces(*p)) {
            if (*p++ == '\n') {
                piece.ended = true;
                break;
            }
        }
        if (!piece.ended && p < stop)
            piece.phase = *p == '\0' ? Piece::Phase::rest : Piece::Phase::word;
    }
    if (piece.phase == Piece::Phase::word) {
        const unsigned char *end = p;
        for (;;) {
#if SEQTRACE_WORD_SCAN_WIDE
            if (spaces.standard()) {
                end = below_bang(end, stop);
                if (end == stop || *end == '\0' || spaces(*end))
                    break;
                ++end; // a control character that is not white space
                continue;
            }
#endif
            while (end < stop && *end != '\0' && !spaces(*end))
                ++end;
            break;
        }
        std::memcpy(name + piece.length, p, static_cast<size_t>(end - p));
        piece.length += static_cast<size_t>(end - p);
        p = end;
        if (p < stop)
            piece.phase = Piece::Phase::rest;
    }
    if (piece.phase == Piece::Phase::rest && !piece.ended) {
        const void *newline = std::memchr(p, '\n', static_cast<size_t>(stop - p));
        if (newline != nullptr) {
            p = static_cast<const unsigned char *>(newline) + 1;
            piece.ended = true;
        } else {
            p = stop;
        }
    }
    const auto taken = static_cast<size_t>(p - start);
    piece.left -= taken;
    if (piece.left == 0)
        piece.ended = true;
    return taken;
}

} // namespace

extern "C" {

int32_t is_directory(const char *path) {
    return file_type(path) == S_IFDIR ? 1 : 0;
}

int32_t is_file(const char *path) {
    return file_type(path) == S_IFREG ? 1 : 0;
}

int32_t file_exists(const char *path) {
    return exists(path) ? 1 : 0;
}

int32_t compressed_file_exists(const char *path) {
    if (exists(path))
        return 1;
    // stat refuses names of PATH_MAX bytes or more, so a longer buffer is no use.
    char name[PATH_MAX + kLongestSuffix];
    const size_t length = std::strlen(path);
    if (length > sizeof name - kLongestSuffix)
        return 0;
    std::memcpy(name, path, length);
    for (const Suffix &suffix : kSuffixes) {
        std::memcpy(name + length, suffix.text, suffix.size);
        if (exists(name))
            return 1;
    }
    return 0;
}

int32_t file_size(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size < 0)
        return 0;
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

FILE *open_fofn(const char *path) {
    return std::fopen(path, "r");
}

char *read_fofn(FILE *stream) {
    // The name lives here only once its piece is read whole, so a list that ends
    // in the middle of a piece leaves the last name alone.
    static char name[256];
    char word[kPieceLength];
    const Spaces spaces;
    Piece piece;
    char *found = nullptr;
    // The stream's own buffer is read in place, the way getc_unlocked reads it,
    // under one lock for the whole call; a process the C library knows to have
    // a single thread needs none, as its own stdio functions know.
    const bool lock = !single_threaded();
    if (lock)
        flockfile(stream);
#if defined(__GLIBC__)
    // fgets sets an earlier error aside for its call and ends on a new one.
    const int old_error = stream->_flags & _IO_ERR_SEEN;
    stream->_flags &= ~_IO_ERR_SEEN;
#endif
    for (;;) {
#if defined(__GLIBC__)
        if (stream->_IO_read_ptr < stream->_IO_read_end) {
            const auto *p = reinterpret_cast<const unsigned char *>(stream->_IO_read_ptr);
            const auto n = static_cast<size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
            stream->_IO_read_ptr += take(piece, p, n, word, spaces);
        } else
#endif
        {
            const int c = getc_unlocked(stream);
            if (c == EOF) {
                // Like fgets: a read error loses the piece read so far, and a
                // piece cut short by the end of the file is still a piece.
                if ((ferror_unlocked(stream) && errno != EAGAIN) ||
                    piece.left == kPieceLength) // nothing read
                    break;
                piece.ended = true;
            } else {
                const auto byte = static_cast<unsigned char>(c);
                take(piece, &byte, 1, word, spaces);
            }
        }
        if (piece.ended) {
            if (piece.length > 0) {
                std::memcpy(name, word, piece.length);
                name[piece.length] = '\0';
                found = name;
                break;
            }
            piece = Piece{};
        }
    }
#if defined(__GLIBC__)
    stream->_flags |= old_error;
#endif
    if (lock)
        funlockfile(stream);
    return found;
}

int32_t close_fofn(FILE *stream) {
    return std::fclose(stream);
}

} // extern "C"

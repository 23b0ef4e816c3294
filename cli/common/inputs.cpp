// The inputs of a command: names found as given or in a compressed form,
// lists of names, standard input, and the traces they hold.
#include "common/inputs.h"

#include "common/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace seqtrace_cli {

namespace {

// Whether the file at path, or standard input for NULL, is a device: /dev/zero
// and its kind never end, so reading one to its end, as lists and standard
// input are read, would never finish. A named device is refused without being
// opened, as inputs are; standard input may be a terminal, where a person types.
// The null device ends at once, as scripts that run with nothing on standard
// input rely on.
bool is_device(const char *path) {
    struct stat info;
    if ((path == nullptr ? fstat(STDIN_FILENO, &info) : stat(path, &info)) != 0)
        return false;
    if (!S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode))
        return false;
    struct stat null_device;
    if (S_ISCHR(info.st_mode) && stat("/dev/null", &null_device) == 0 &&
        S_ISCHR(null_device.st_mode) && info.st_rdev == null_device.st_rdev)
        return false;
    return path != nullptr || isatty(STDIN_FILENO) == 0;
}

// The longest name a list may give: the longest path the system takes.
constexpr size_t kLongestName = PATH_MAX - 1;

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first word of each line of list, in order, into names: what comes after
// any white space up to the next, or up to a NUL; lines without one are
// skipped, and a byte-order mark before the first is no part of it. Lines may
// be of any length; a word longer than a path may be is refused. Returns "" or
// why the list could not be read whole; the names before that are kept.
std::string read_names(FILE *list, std::vector<std::string> *names) {
    std::string word;
    bool in_word = false;   // the line's word has begun
    bool line_done = false; // the line's word has ended: the rest is skipped
    bool first_line = true; // where a byte-order mark may stand
    size_t line_bytes = 0;  // how far into the line
    for (int c; (c = std::getc(list)) != EOF;) {
        if (c == '\n') {
            if (!word.empty())
                names->push_back(std::move(word));
            word.clear();
            in_word = line_done = first_line = false;
            line_bytes = 0;
            continue;
        }
        ++line_bytes;
        if (line_done)
            continue;
        if (c == '\0' || is_space(c)) {
            line_done = in_word || c == '\0';
            continue;
        }
        in_word = true;
        word += static_cast<char>(c);
        if (first_line && line_bytes == 3 && word == "\xEF\xBB\xBF") {
            word.clear(); // the mark some editors put first, not a name's start
            in_word = false;
        }
        if (word.size() > kLongestName)
            return "a name longer than a path may be (" + std::to_string(kLongestName) + " bytes)";
    }
    if (!word.empty())
        names->push_back(std::move(word));
    return std::ferror(list) != 0 ? std::string("cannot read the list: ") + std::strerror(errno)
                                  : "";
}

// Adds the names in the list at path (standard input for "-") to batch's
// inputs, and where it cannot be read whole, its failure in its place.
void read_list(const std::string &path, Batch *batch) {
    const bool standard_input = path == "-";
    auto fail = [&](const std::string &problem) {
        batch->inputs.push_back(path);
        batch->problems.resize(batch->inputs.size());
        batch->problems.back() = problem;
    };
    // A list may come through a pipe or be typed at a terminal; a folder
    // cannot be one, and a device such as /dev/zero is a list without end.
    struct stat info;
    if (!standard_input && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return fail("the list is a directory");
    if (is_device(standard_input ? nullptr : path.c_str()))
        return fail("the list is a device");
    FILE *list = standard_input ? stdin : std::fopen(path.c_str(), "r");
    if (list == nullptr)
        return fail(std::string("cannot open the list: ") + std::strerror(errno));
    const std::string problem = read_names(list, &batch->inputs);
    if (standard_input)
        std::clearerr(stdin);
    else
        std::fclose(list); // only read from: closing cannot lose anything
    if (!problem.empty())
        fail(problem);
}

} // namespace

void read_lists(Batch *batch) {
    for (const Batch::Given &g : batch->given) {
        if (g.list)
            read_list(g.name, batch);
        else
            batch->inputs.push_back(g.name);
    }
    batch->problems.resize(batch->inputs.size());
}

std::optional<int> prepare_batch(Batch *batch, const char *help, const Streams &streams) {
    if (batch->given.empty())
        return usage("no files given", help, streams);
    // Standard input cannot be read as a list and as a trace both.
    bool listed = false;
    bool named = false;
    for (const Batch::Given &g : batch->given) {
        listed = listed || (g.list && g.name == "-");
        named = named || (!g.list && g.name == "-");
    }
    if (listed && named)
        return usage("standard input is either a list (-f -) or a trace (-), not both", help,
                     streams);
    read_lists(batch);
    return std::nullopt;
}

namespace {

// Standard input, for the name "-": copied once to a temporary file, so that
// it is read like any other file, however often it is named. The file is
// unlinked as soon as it is made, and read through its descriptor, so that
// nothing is left behind however the command ends.
struct StandardInput {
    std::mutex lock;
    bool copied = false;
    int fd = -1;
    std::string path;              // what readers open: the descriptor's name
    std::string name;              // the file's own name, while it has one
    const char *failure = nullptr; // what failed, with error the system's reason
    int error = 0;
} standard_input;

// The copy's name while it has one, where a signal handler reads it without a
// lock; set before the flag, the flag cleared before the name goes.
char named_copy[PATH_MAX];
std::atomic<bool> copy_is_named{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads the flag");

// Bytes of standard input copied before they are judged, as the library judges
// a pipe's first bytes: content that is no trace need not be copied to its end,
// which for an endless producer never comes.
constexpr size_t kJudgedAfter = size_t{64} << 10;

// The most compressed content copied: nothing larger decompresses to at most
// TRACE_MAX_DECOMPRESSED, since compressed data grows, at worst, by the
// framing of its blocks (deflate's stored blocks by 5 bytes in 64 KiB, bzip2's
// by well under 1%). And the most of any other content: the library's limit for
// one trace's data.
constexpr size_t kMostCompressed =
    TRACE_MAX_DECOMPRESSED + TRACE_MAX_DECOMPRESSED / 64 + kJudgedAfter;
constexpr size_t kMostPlain = INT32_MAX;

// What copy_standard_input returns for a failure that is no system error.
constexpr int kOwnReason = -1;

// Makes the temporary file for the copy, unlinked at once where the system
// can open it again by its descriptor. Returns its descriptor, or -1. Running
// out of memory throws, but only before the file is made.
int make_copy(StandardInput &in) {
    const char *folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                       "/seqtrace-stdin-XXXXXX";
    in.path.reserve(name.size() + 32);
    in.name.reserve(name.size());
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return -1;
    char by_descriptor[48];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", fd);
    if (::access(by_descriptor, R_OK) == 0) {
        ::unlink(name.c_str());
        in.path.assign(by_descriptor); // within the room reserved: nothing to allocate
    } else { // no way back to it but its name: it goes when the command ends
        in.path.assign(name);
        in.name.assign(name);
        std::snprintf(named_copy, sizeof named_copy, "%s", name.c_str()); // mkstemp took it whole
        copy_is_named.store(true);
    }
    return fd;
}

// Copies standard input into a new temporary file. Returns 0, or the system's
// reason (kOwnReason for none) with *failure saying what failed.
int copy_standard_input(StandardInput &in) {
    if (is_device(nullptr)) {
        in.failure = "is a device";
        return kOwnReason;
    }
    in.failure = "cannot make a temporary copy";
    if ((in.fd = make_copy(in)) < 0)
        return errno;
    char buffer[65536];
    size_t copied = 0;
    size_t most = kMostPlain;
    for (bool judged = false;;) {
        // Judging needs no memory of this program's own. Compressed content
        // is judged by what it decompresses to.
        if (!judged && copied >= kJudgedAfter) {
            judged = true;
            // No trace, plain or decompressed: refused as a file of it would be.
            // The library is not asked, since of compressed data cut here it
            // would say "cut short", which standard input was not.
            const int32_t format = trace_format(in.path.c_str());
            if (format == TRACE_FORMAT_UNKNOWN) {
                in.failure = trace_error_string(TRACE_ERROR_NOT_TRACE);
                return kOwnReason;
            }
            if (format < 0) // compressed data already broken: the library's reason
                return 0;
            if (trace_compression(in.path.c_str()) > TRACE_COMPRESSION_NONE)
                most = kMostCompressed;
        }
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            in.failure = "cannot read";
            return errno;
        }
        if (copied + static_cast<size_t>(got) > most) {
            in.failure = trace_error_string(TRACE_ERROR_TOO_LARGE);
            return kOwnReason;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(in.fd, buffer + done, size_t(got - done));
            if (wrote < 0 && errno != EINTR)
                return errno;
            done += wrote > 0 ? wrote : 0;
        }
        copied += static_cast<size_t>(got);
    }
}

} // namespace

void discard_standard_input_copy() {
    const int error = errno;
    if (copy_is_named.load())
        ::unlink(named_copy);
    errno = error;
}

void forget_standard_input() {
    const std::lock_guard<std::mutex> hold(standard_input.lock);
    copy_is_named.store(false);
    if (!standard_input.name.empty())
        ::unlink(standard_input.name.c_str());
    if (standard_input.fd >= 0)
        ::close(standard_input.fd); // its copy, only read from now
    standard_input.fd = -1;
    standard_input.copied = false;
    // Its memory too: a command run again in one process starts as it would
    // in a new one.
    std::string().swap(standard_input.path);
    std::string().swap(standard_input.name);
    standard_input.failure = nullptr;
    standard_input.error = 0;
}

Found find_input(const std::string &name) {
    Found found;
    if (name == "-") {
        const std::lock_guard<std::mutex> hold(standard_input.lock);
        if (!standard_input.copied) {
            standard_input.error = copy_standard_input(standard_input);
            standard_input.copied = true;
        }
        found.found = standard_input.path;
        if (standard_input.error == kOwnReason)
            found.problem = standard_input.failure;
        else if (standard_input.error != 0)
            found.problem =
                std::string(standard_input.failure) + ": " + std::strerror(standard_input.error);
        return found;
    }
    static const char *const kForms[] = {"", ".gz", ".bz", ".bz2", ".Z", ".z"};
    for (const char *suffix : kForms) {
        const std::string candidate = name + suffix;
        struct stat info;
        if (stat(candidate.c_str(), &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                found.problem = std::strerror(errno);
                return found;
            }
            continue;
        }
        found.found = candidate;
        const std::string what = *suffix == '\0' ? "" : candidate + " ";
        if (S_ISDIR(info.st_mode))
            found.problem = what + "is a directory";
        else if (S_ISFIFO(info.st_mode))
            found.problem = what + "is a pipe";
        else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
            found.problem = what + "is a device";
        else if (!S_ISREG(info.st_mode))
            found.problem = what + "is not a regular file";
        return found;
    }
    found.problem = "no such file, plain or compressed";
    return found;
}

std::string notes_of(const TraceInfo &info) {
    std::string note;
    if ((info.notes & TRACE_NOTE_VERSION) != 0)
        note =
            "version \"" + printable(info.version) + "\": " + trace_note_string(TRACE_NOTE_VERSION);
    if ((info.notes & TRACE_NOTE_SKIPPED) != 0)
        note += (note.empty() ? "" : "; ") + std::string(trace_note_string(TRACE_NOTE_SKIPPED));
    return note;
}

std::string dropped_note() {
    const uint32_t dropped = trace_dropped();
    std::string note;
    for (uint32_t flag = 1; flag != 0 && flag <= dropped; flag <<= 1)
        if ((dropped & flag) != 0)
            note += (note.empty() ? "left out: " : "; ") + std::string(trace_dropped_string(flag));
    return note;
}

seqtrace::trace read_input(const std::string &name, const ReadRules &rules, Result &result) {
    const Found found = find_input(name);
    if (!found.problem.empty()) {
        result.fail(name, found.problem);
        return nullptr;
    }
    TraceInfo info;
    seqtrace::trace trace = seqtrace::load_trace_with(found.found.c_str(), &rules.options, &info);
    if (!trace) {
        result.fail(name, library_reason());
        return nullptr;
    }
    if (const std::string note = notes_of(info); !note.empty())
        result.note(name, note);
    if (const std::string note = dropped_note(); !note.empty()) {
        if (!rules.strict) {
            result.note(name, note);
        } else {
            result.fail(name, note + " (--strict)");
            trace.reset();
        }
    }
    return trace;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace seqtrace_cli

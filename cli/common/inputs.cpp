// The inputs of a command: names found as given or in a compressed form,
// lists of names, standard input, and the traces they hold.
#include "common/inputs.h"

#include "common/text.h"

#include <seqtrace/file_utils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Adds the names in one list to inputs.
std::string read_list(const std::string &path, std::vector<std::string> *inputs) {
    const bool standard_input = path == "-";
    // A list may come through a pipe or be typed at a terminal; a folder
    // cannot be one, and a device such as /dev/zero is a list without end.
    struct stat info;
    if (!standard_input && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return path + ": the list is a directory";
    if (is_device(standard_input ? nullptr : path.c_str()))
        return path + ": the list is a device";
    FILE *list = standard_input ? stdin : open_fofn(path.c_str());
    if (list == nullptr)
        return path + ": cannot open the list: " + std::strerror(errno);
    std::string problem;
    for (const char *name; (name = read_fofn(list)) != nullptr;) {
        // The reader hands out a long line in pieces of this size, each as a
        // name: a name this long may be only the start of one.
        if (std::strlen(name) >= 253) {
            problem = path + ": a name of 253 characters or more, longer than a list holds";
            break;
        }
        inputs->emplace_back(name);
    }
    // read_fofn ends a list on a read error as on its end; only the stream tells.
    const int error = errno;
    if (problem.empty() && std::ferror(list) != 0)
        problem = path + ": cannot read the list: " + std::strerror(error);
    if (standard_input)
        std::clearerr(stdin);
    else
        close_fofn(list);
    return problem;
}

} // namespace

std::string read_lists(Batch *batch) {
    for (const Batch::Given &g : batch->given) {
        if (!g.list)
            batch->inputs.push_back(g.name);
        else if (std::string problem = read_list(g.name, &batch->inputs); !problem.empty())
            return problem;
    }
    return "";
}

std::optional<int> prepare_batch(Batch *batch, const char *help, const Streams &streams) {
    if (batch->given.empty())
        return usage("no files given", help, streams);
    if (const std::string problem = read_lists(batch); !problem.empty()) {
        std::fprintf(streams.err, "seqtrace: %s\n", printable(problem).c_str());
        return kFailed;
    }
    return std::nullopt;
}

namespace {

// Standard input, for the name "-": copied once to a temporary file, so that
// it is read like any other file, however often it is named.
struct StandardInput {
    std::mutex lock;
    bool copied = false;
    std::string path;
    const char *failure = nullptr; // what failed, with error the system's reason
    int error = 0;
} standard_input;

// Bytes of standard input copied before they are judged, as the library judges
// a pipe's first bytes: content that is no trace need not be copied to its end,
// which for an endless producer never comes.
constexpr size_t kJudgedAfter = size_t{64} << 10;

// What copy_standard_input returns for a failure that is no system error.
constexpr int kOwnReason = -1;

// Copies standard input into a new temporary file, its name into path. Returns
// 0, or the system's reason (kOwnReason for none) with *failure saying what
// failed. Running out of memory throws, but only before the file is made: once
// it exists its name is in path, for forget_standard_input to remove.
int copy_standard_input(std::string *path, const char **failure) {
    if (is_device(nullptr)) {
        *failure = "is a device";
        return kOwnReason;
    }
    const char *folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                       "/seqtrace-stdin-XXXXXX";
    path->reserve(name.size());
    *failure = "cannot make a temporary copy";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return errno;
    path->assign(name); // within the room reserved: nothing to allocate
    char buffer[65536];
    size_t copied = 0;
    int error = 0;
    for (bool judged = false; error == 0;) {
        // Judging needs no memory of this program's own: a failure to judge
        // (-1) only means the copy goes on.
        if (!judged && copied >= kJudgedAfter) {
            judged = true;
            if (trace_compression(name.c_str()) == TRACE_COMPRESSION_NONE &&
                trace_format(name.c_str()) == TRACE_FORMAT_UNKNOWN)
                break; // enough for the library to refuse it
        }
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno != EINTR) {
                error = errno;
                *failure = "cannot read";
            }
            continue;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t wrote = ::write(fd, buffer + done, size_t(got - done));
            if (wrote < 0 && errno != EINTR)
                error = errno;
            done += wrote > 0 ? wrote : 0;
        }
        copied += static_cast<size_t>(got);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

} // namespace

void forget_standard_input() {
    const std::lock_guard<std::mutex> hold(standard_input.lock);
    if (!standard_input.path.empty())
        ::unlink(standard_input.path.c_str());
    standard_input.copied = false;
    // Its memory too: a command run again in one process starts as it would
    // in a new one.
    std::string().swap(standard_input.path);
    standard_input.failure = nullptr;
    standard_input.error = 0;
}

Found find_input(const std::string &name) {
    Found found;
    if (name == "-") {
        const std::lock_guard<std::mutex> hold(standard_input.lock);
        if (!standard_input.copied) {
            standard_input.error =
                copy_standard_input(&standard_input.path, &standard_input.failure);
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

seqtrace::trace read_input(const std::string &name, const TraceReadOptions &options,
                           Result &result) {
    const Found found = find_input(name);
    if (!found.problem.empty()) {
        result.fail(name, found.problem);
        return nullptr;
    }
    seqtrace::trace trace = seqtrace::load_trace_with(found.found.c_str(), &options);
    if (!trace)
        result.fail(name, library_reason());
    return trace;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace seqtrace_cli

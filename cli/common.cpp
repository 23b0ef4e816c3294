#include "common.h"

#include "commands.h"
#include "json.h"

#include <seqtrace/abi_file.h>
#include <seqtrace/file_utils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace seqtrace_cli {

bool asks_for_help(const Arguments &args) {
    for (const std::string &a : args) {
        if (a == "--")
            return false;
        if (a == "--help" || a == "-h")
            return true;
    }
    return false;
}

std::string parse_batch(const Arguments &args, Batch *batch, const OptionTaker &take) {
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (!options || a == "-" || a.empty() || a[0] != '-') {
            batch->given.push_back({a, false});
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        std::string jobs;
        if (a == "-f" || a == "--jobs" || a == "-j") {
            if (i + 1 == args.size())
                return "option " + a + " needs a value";
            if (a == "-f") {
                batch->given.push_back({args[++i], true});
                continue;
            }
            jobs = args[++i];
        } else if (a.rfind("--jobs=", 0) == 0) {
            jobs = a.substr(7);
        } else {
            if (std::string problem = take(args, i); !problem.empty())
                return problem;
            continue;
        }
        long n = 0;
        if (!parse_number(jobs, 1, 1024, &n))
            return "--jobs takes a number from 1 to 1024, not \"" + printable(jobs) + "\"";
        batch->jobs = static_cast<unsigned>(n);
    }
    return "";
}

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

// Writes a result's lines; the system's reason when standard output would not
// take them, else 0.
int emit(const std::string &input, const Result &result, const Streams &streams) {
    int error = 0;
    if (!result.out.empty() &&
        std::fwrite(result.out.data(), result.out.size(), 1, streams.out) != 1)
        error = errno;
    if (std::fflush(streams.out) != 0 && error == 0)
        error = errno;
    try {
        if (result.out_of_memory)
            std::fprintf(streams.err, "seqtrace: %s: out of memory\n", printable(input).c_str());
        for (const std::string &line : result.failures)
            std::fprintf(streams.err, "seqtrace: %s\n", printable(line).c_str());
    } catch (const std::bad_alloc &) {
        std::fputs("seqtrace: out of memory\n", streams.err);
    }
    return error;
}

// A line on a terminal counting what is done, redrawn in place at most ten
// times a second.
class Progress {
  public:
    Progress(FILE *err, size_t total)
        : err_(err), total_(total), start_(std::chrono::steady_clock::now()),
          shown_(total > 4 && isatty(fileno(err))) {}

    void update(size_t done, size_t failed) {
        if (!shown_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (done < total_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(err_, "\r\033[K%zu of %zu done, %zu failed, %.0f files/s", done, total_,
                     failed, seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
        std::fflush(err_);
        drawn_ = true;
    }

    // Clears the line, so that a message or the shell's prompt starts clean.
    void clear() {
        if (drawn_)
            std::fprintf(err_, "\r\033[K");
        drawn_ = false;
    }

  private:
    FILE *err_;
    size_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
    bool shown_;
    bool drawn_ = false;
};

// Runs work for one input, turning running out of memory into a failure
// without needing memory to say so.
void run_one(const Batch &batch, size_t index, Result &result, const Work &work) noexcept {
    const std::string &input = batch.inputs[index];
    try {
        work(index, input, result);
        return;
    } catch (const std::bad_alloc &) {
    } catch (const std::exception &e) {
        // Nothing else is expected, but nothing may leave a worker thread.
        try {
            std::vector<std::string> failures{input + ": " + e.what()};
            result.out.clear();
            result.failures = std::move(failures);
            return;
        } catch (const std::bad_alloc &) {
        }
    }
    result.out.clear();
    result.failures.clear();
    result.out_of_memory = true;
}

} // namespace

int write_result(const std::string &input, const Result &result, const Streams &streams) {
    const int error = emit(input, result, streams);
    if (error != 0)
        std::fprintf(streams.err, "seqtrace: standard output: cannot write: %s\n",
                     std::strerror(error));
    return error == 0 && result.failures.empty() && !result.out_of_memory ? kOk : kFailed;
}

int run_batch(const Batch &batch, const Streams &streams, const Work &work) {
    const size_t total = batch.inputs.size();
    size_t jobs = batch.jobs != 0 ? batch.jobs : std::thread::hardware_concurrency();
    jobs = std::max<size_t>(1, std::min(jobs, total));
    Progress progress(streams.err, total);
    size_t failed = 0;
    int output_error = 0;
    // Reports one result; false once standard output has failed, when the rest
    // of the batch would have nowhere to go.
    auto report = [&](size_t i, const Result &result) noexcept {
        progress.clear();
        output_error = emit(batch.inputs[i], result, streams);
        failed += result.failures.empty() && !result.out_of_memory ? 0 : 1;
        progress.update(i + 1, failed);
        return output_error == 0;
    };

    if (jobs == 1) {
        for (size_t i = 0; i < total; ++i) {
            Result result;
            run_one(batch, i, result, work);
            if (!report(i, result))
                break;
        }
    } else {
        std::vector<Result> results(total);
        std::vector<char> ready(total, 0);
        std::mutex lock;
        std::condition_variable finished;
        std::atomic<size_t> next{0};
        std::atomic<bool> stop{false};
        auto worker = [&] {
            for (size_t i; !stop && (i = next.fetch_add(1)) < total;) {
                Result result;
                run_one(batch, i, result, work);
                const std::lock_guard<std::mutex> hold(lock);
                results[i] = std::move(result);
                ready[i] = 1;
                finished.notify_one();
            }
        };
        std::vector<std::thread> threads;
        // The workers are joined on every way out; told to stop, they finish
        // the input in hand and take no more.
        struct Joiner {
            std::vector<std::thread> &threads;
            std::atomic<bool> &stop;
            ~Joiner() {
                stop = true;
                for (std::thread &t : threads)
                    t.join();
            }
        } joiner{threads, stop};
        for (size_t j = 0; j < jobs; ++j) {
            try {
                threads.emplace_back(worker);
            } catch (const std::exception &) {
                break; // fewer threads than asked: the ones running do all the work
            }
        }
        if (threads.empty())
            worker();
        for (size_t i = 0; i < total; ++i) {
            Result result;
            {
                std::unique_lock<std::mutex> hold(lock);
                finished.wait(hold, [&] { return ready[i] != 0; });
                result = std::move(results[i]);
            }
            if (!report(i, result))
                break;
        }
    }
    progress.clear();
    if (output_error != 0)
        std::fprintf(streams.err, "seqtrace: standard output: cannot write: %s\n",
                     std::strerror(output_error));
    return failed == 0 && output_error == 0 ? kOk : kFailed;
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
        found.size = static_cast<uint64_t>(info.st_size);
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

std::string library_reason() {
    const int32_t code = trace_error();
    const int error = errno;
    std::string reason = trace_error_string(code);
    if (code == TRACE_ERROR_OPEN || code == TRACE_ERROR_READ || code == TRACE_ERROR_WRITE)
        reason += std::string(": ") + std::strerror(error);
    return reason;
}

seqtrace::trace read_input(const std::string &name, int32_t calls, Result &result) {
    const Found found = find_input(name);
    if (!found.problem.empty()) {
        result.fail(name, found.problem);
        return nullptr;
    }
    // The call set matters for ABIF only; read_trace takes its default set.
    seqtrace::trace trace(calls != ABI_CALLS_DEFAULT &&
                                  trace_format(found.found.c_str()) == TRACE_FORMAT_ABI
                              ? read_abi(found.found.c_str(), calls)
                              : read_trace(found.found.c_str()));
    if (!trace)
        result.fail(name, library_reason());
    return trace;
}

std::string comment_value(const TraceRecord &trace, const std::string &name) {
    if (trace.comments == nullptr)
        return "";
    const std::string key = name + "=";
    for (const char *line = trace.comments; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const size_t length = end != nullptr ? size_t(end - line) : std::strlen(line);
        if (length >= key.size() && std::strncmp(line, key.c_str(), key.size()) == 0)
            return std::string(line + key.size(), length - key.size());
        line += length + (end != nullptr ? 1 : 0);
    }
    return "";
}

std::string printable(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char byte) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '\n')
                out += "\\n";
            else if (byte == '\t')
                out += "\\t";
            else if (byte == '\r')
                out += "\\r";
            else if (byte < 0x20 || byte == 0x7F)
                escape(byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // UTF-8 passes, except the C1 controls (terminals obey them too) and
        // the noncharacters U+FFFE and U+FFFF; any other byte is escaped.
        const size_t length = utf8_length(text, i);
        const auto second = length > 0 ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool control = byte == 0xC2 && second < 0xA0;
        const bool nonchar = length == 3 && byte == 0xEF && second == 0xBF &&
                             static_cast<unsigned char>(text[i + 2]) >= 0xBE;
        if (length == 0 || control || nonchar) {
            for (size_t k = 0; k < std::max<size_t>(length, 1); ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += std::max<size_t>(length, 1);
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string write_whole(const std::string &path, const std::string &bytes) {
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    std::string target = path;
    int fd;
    std::string temporary;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe cannot be replaced: written directly.
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
        char resolved[PATH_MAX];
        if (exists && realpath(path.c_str(), resolved) != nullptr)
            target = resolved; // replace the file a link names, keeping the link
        // A short name in the same folder, so that the rename cannot cross file
        // systems and a long output name does not make a name too long.
        const size_t slash = target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        static std::atomic<unsigned> serial{0};
        do {
            temporary = folder + ".seqtrace-" + std::to_string(getpid()) + "-" +
                        std::to_string(serial.fetch_add(1)) + ".tmp";
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EEXIST);
        if (fd >= 0 && exists)
            fchmod(fd, info.st_mode & 07777);
    }
    if (fd < 0)
        return std::string("cannot create: ") + std::strerror(errno);
    std::string problem;
    for (size_t done = 0; done < bytes.size() && problem.empty();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno != EINTR)
            problem = std::string("cannot write: ") + std::strerror(errno);
        else if (wrote > 0)
            done += static_cast<size_t>(wrote);
    }
    if (::close(fd) != 0 && problem.empty())
        problem = std::string("cannot write: ") + std::strerror(errno);
    if (!temporary.empty()) {
        if (problem.empty() && std::rename(temporary.c_str(), target.c_str()) != 0)
            problem = std::string("cannot write: ") + std::strerror(errno);
        if (!problem.empty())
            ::unlink(temporary.c_str());
    }
    return problem;
}

std::string write_stream(FILE *stream, const std::string &bytes) {
    if ((bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, stream) == 1) &&
        std::fflush(stream) == 0)
        return "";
    return std::string("cannot write: ") + std::strerror(errno);
}

int finish_output(const Streams &streams) {
    if (std::fflush(streams.out) == 0 && std::ferror(streams.out) == 0)
        return kOk;
    std::fprintf(streams.err, "seqtrace: standard output: cannot write: %s\n",
                 std::strerror(errno));
    return kFailed;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool parse_number(const std::string &text, long low, long high, long *value) {
    long v = 0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, v);
    if (text.empty() || error != std::errc() || at != end || v < low || v > high)
        return false;
    *value = v;
    return true;
}

bool parse_real(const std::string &text, double *value) {
    double v = 0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, v);
    if (text.empty() || error != std::errc() || at != end)
        return false;
    *value = v;
    return true;
}

} // namespace seqtrace_cli

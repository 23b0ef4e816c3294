#include "common.h"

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
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace seqtrace_cli {

std::string take_batch_options(Arguments &args, Batch *batch) {
    Arguments rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        std::string value;
        bool jobs = false;
        if (a == "-f" || a == "--jobs" || a == "-j") {
            if (i + 1 == args.size())
                return "option " + a + " needs a value";
            value = args[++i];
            jobs = a != "-f";
            if (!jobs) {
                batch->list = value;
                continue;
            }
        } else if (a.rfind("--jobs=", 0) == 0) {
            value = a.substr(7);
            jobs = true;
        } else {
            rest.push_back(a);
            continue;
        }
        long n = 0;
        if (!parse_number(value, 1, 1024, &n))
            return "--jobs takes a number from 1 to 1024, not \"" + printable(value) + "\"";
        batch->jobs = static_cast<unsigned>(n);
    }
    args = std::move(rest);
    return "";
}

std::string read_list(Batch *batch) {
    if (batch->list.empty())
        return "";
    struct stat info;
    if (stat(batch->list.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return batch->list + ": the list is not a regular file";
    FILE *list = open_fofn(batch->list.c_str());
    if (list == nullptr)
        return batch->list + ": cannot open the list: " + std::strerror(errno);
    for (const char *name; (name = read_fofn(list)) != nullptr;)
        batch->inputs.emplace_back(name);
    // read_fofn ends a list on a read error as on its end; only the stream tells.
    const bool failed = std::ferror(list) != 0;
    const int error = errno;
    close_fofn(list);
    if (failed)
        return batch->list + ": cannot read the list: " + std::strerror(error);
    return "";
}

namespace {

// Writes a result's lines; the system's reason when standard output would not
// take them, else 0.
int emit(const Result &result, const Streams &streams) {
    int error = 0;
    if (!result.out.empty() &&
        std::fwrite(result.out.data(), result.out.size(), 1, streams.out) != 1)
        error = errno;
    if (std::fflush(streams.out) != 0 && error == 0)
        error = errno;
    for (const std::string &line : result.failures)
        std::fprintf(streams.err, "seqtrace: %s\n", printable(line).c_str());
    return error;
}

// A line on a terminal counting what is done, redrawn in place.
class Progress {
  public:
    Progress(FILE *err, size_t total)
        : err_(err), total_(total), start_(std::chrono::steady_clock::now()),
          shown_(total > 4 && isatty(fileno(err))) {}

    void update(size_t done, size_t failed, bool force = false) {
        if (!shown_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(err_, "\r\033[K%zu of %zu done, %zu failed, %.0f files/s", done, total_,
                     failed, seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
        std::fflush(err_);
    }

    // Clears the line, so that a message or the shell's prompt starts clean.
    void clear() {
        if (shown_)
            std::fprintf(err_, "\r\033[K");
    }

  private:
    FILE *err_;
    size_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
    bool shown_;
};

// Runs work for one input, turning running out of memory into a failure.
void run_one(const Batch &batch, size_t index, Result &result, const Work &work) {
    const std::string &input = batch.inputs[index];
    try {
        work(index, input, result);
    } catch (const std::bad_alloc &) {
        result.out.clear();
        result.failures.clear();
        result.failures.push_back(input + ": out of memory");
    } catch (const std::exception &e) {
        // Nothing else is expected, but nothing may leave a worker thread.
        result.out.clear();
        result.failures.clear();
        result.failures.push_back(input + ": " + e.what());
    }
}

} // namespace

int run_batch(const Batch &batch, const Streams &streams, const Work &work) {
    const size_t total = batch.inputs.size();
    size_t jobs = batch.jobs != 0 ? batch.jobs : std::thread::hardware_concurrency();
    jobs = std::max<size_t>(1, std::min(jobs, total));
    Progress progress(streams.err, total);
    size_t failed = 0;
    int output_error = 0;
    // Reports one result; nothing may escape from here while workers run.
    auto report = [&](const Result &result, size_t done) noexcept {
        progress.clear();
        try {
            const int error = emit(result, streams);
            output_error = output_error != 0 ? output_error : error;
        } catch (const std::bad_alloc &) {
            std::fprintf(streams.err, "seqtrace: out of memory\n");
            output_error = output_error != 0 ? output_error : ENOMEM;
        }
        failed += result.failures.empty() ? 0 : 1;
        progress.update(done, failed, true);
    };

    if (jobs == 1) {
        for (size_t i = 0; i < total; ++i) {
            Result result;
            run_one(batch, i, result, work);
            report(result, i + 1);
        }
    } else {
        std::vector<Result> results(total);
        std::vector<char> ready(total, 0);
        std::mutex lock;
        std::condition_variable finished;
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i; (i = next.fetch_add(1)) < total;) {
                Result result;
                run_one(batch, i, result, work);
                const std::lock_guard<std::mutex> hold(lock);
                results[i] = std::move(result);
                ready[i] = 1;
                finished.notify_one();
            }
        };
        std::vector<std::thread> threads;
        // The workers finish the whole batch whatever happens here; they are
        // joined on every way out.
        struct Joiner {
            std::vector<std::thread> &threads;
            ~Joiner() {
                for (std::thread &t : threads)
                    t.join();
            }
        } joiner{threads};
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
            report(result, i + 1);
        }
    }
    progress.clear();
    if (output_error != 0)
        std::fprintf(streams.err, "seqtrace: standard output: cannot write: %s\n",
                     std::strerror(output_error));
    return failed == 0 && output_error == 0 ? kOk : kFailed;
}

Found find_input(const std::string &name) {
    Found found;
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

Trace read_input(const std::string &name, int32_t calls, Result &result) {
    const Found found = find_input(name);
    if (!found.problem.empty()) {
        result.fail(name, found.problem);
        return nullptr;
    }
    // The call set matters for ABIF only; read_trace takes its default set.
    Trace trace(calls != ABI_CALLS_DEFAULT && trace_format(found.found.c_str()) == TRACE_FORMAT_ABI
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
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n')
            out += "\\n";
        else if (byte == '\t')
            out += "\\t";
        else if (byte == '\r')
            out += "\\r";
        else if (byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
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
        static std::atomic<unsigned> serial{0};
        do {
            temporary = target + "." + std::to_string(getpid()) + "-" +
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

// Running a batch: each input's work on as many threads as asked, each
// result written in input order as soon as it and all before it are done.
#include "common/batch.h"

#include "common/text.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace seqtrace_cli {

namespace {

// Writes a result's lines; the system's reason when standard output would not
// take them, else 0. *lost says whether a line could not be formed for want of
// memory: "out of memory" stands in its place, and the input counts as failed.
int emit(const std::string &input, const Result &result, const Streams &streams, bool *lost) {
    *lost = false;
    int error = 0;
    if (!result.out.empty() &&
        std::fwrite(result.out.data(), result.out.size(), 1, streams.out) != 1)
        error = errno;
    if (std::fflush(streams.out) != 0 && error == 0)
        error = errno;
    try {
        for (const std::string &line : result.notes)
            std::fprintf(streams.err, "seqtrace: %s\n", printable(line).c_str());
        if (result.out_of_memory)
            std::fprintf(streams.err, "seqtrace: %s: out of memory\n", printable(input).c_str());
        for (const std::string &line : result.failures)
            std::fprintf(streams.err, "seqtrace: %s\n", printable(line).c_str());
    } catch (const std::bad_alloc &) {
        std::fputs("seqtrace: out of memory\n", streams.err);
        *lost = true;
    }
    return error;
}

// Whether a result is a failure of its input.
bool failed(const Result &result, bool lost) {
    return !result.failures.empty() || result.out_of_memory || lost;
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
        // A list that could not be read fails in its place, and nothing is done.
        if (index < batch.problems.size() && !batch.problems[index].empty())
            result.fail(input, batch.problems[index]);
        else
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
    bool lost = false;
    const int error = emit(input, result, streams, &lost);
    if (error != 0)
        std::fprintf(streams.err, "seqtrace: standard output: cannot write: %s\n",
                     std::strerror(error));
    return error == 0 && !failed(result, lost) ? kOk : kFailed;
}

namespace {

// Reports each result as it comes, in input order: its lines, the progress, and
// whether standard output still takes them.
class Reporter {
  public:
    Reporter(const Batch &batch, const Streams &streams)
        : batch_(batch), streams_(streams), progress_(streams.err, batch.inputs.size()) {}

    // Reports input i's result; false once standard output has failed, when the
    // rest of the batch would have nowhere to go.
    bool report(size_t i, const Result &result) noexcept {
        progress_.clear();
        bool lost = false;
        output_error_ = emit(batch_.inputs[i], result, streams_, &lost);
        failed_ += failed(result, lost) ? 1 : 0;
        progress_.update(i + 1, failed_);
        return output_error_ == 0;
    }

    // The batch's exit status, with standard output's failure said.
    int finish() {
        progress_.clear();
        if (output_error_ != 0)
            std::fprintf(streams_.err, "seqtrace: standard output: cannot write: %s\n",
                         std::strerror(output_error_));
        return failed_ == 0 && output_error_ == 0 ? kOk : kFailed;
    }

  private:
    const Batch &batch_;
    const Streams &streams_;
    Progress progress_;
    size_t failed_ = 0;
    int output_error_ = 0;
};

void run_serially(const Batch &batch, const Work &work, Reporter &reporter) {
    for (size_t i = 0; i < batch.inputs.size(); ++i) {
        Result result;
        run_one(batch, i, result, work);
        if (!reporter.report(i, result))
            break;
    }
}

// The results of a batch run on many threads, each kept until it is its turn
// to be reported.
struct Results {
    explicit Results(size_t total) : results(total), ready(total, 0) {}
    std::vector<Result> results;
    std::vector<char> ready;
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
};

void run_in_parallel(const Batch &batch, size_t jobs, const Work &work, Reporter &reporter) {
    const size_t total = batch.inputs.size();
    Results shared(total);
    auto worker = [&] {
        for (size_t i; !shared.stop && (i = shared.next.fetch_add(1)) < total;) {
            Result result;
            run_one(batch, i, result, work);
            const std::lock_guard<std::mutex> hold(shared.lock);
            shared.results[i] = std::move(result);
            shared.ready[i] = 1;
            shared.finished.notify_one();
        }
    };
    std::vector<std::thread> threads;
    // The workers are joined on every way out; told to stop, they finish the
    // input in hand and take no more.
    struct Joiner {
        std::vector<std::thread> &threads;
        std::atomic<bool> &stop;
        ~Joiner() {
            stop = true;
            for (std::thread &t : threads)
                t.join();
        }
    } joiner{threads, shared.stop};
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
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.finished.wait(hold, [&] { return shared.ready[i] != 0; });
            result = std::move(shared.results[i]);
        }
        if (!reporter.report(i, result))
            break;
    }
}

} // namespace

int run_batch(const Batch &batch, const Streams &streams, const Work &work) {
    const size_t total = batch.inputs.size();
    size_t jobs = batch.jobs != 0 ? batch.jobs : std::thread::hardware_concurrency();
    jobs = std::max<size_t>(1, std::min(jobs, total));
    Reporter reporter(batch, streams);
    if (jobs == 1)
        run_serially(batch, work, reporter);
    else
        run_in_parallel(batch, jobs, work, reporter);
    return reporter.finish();
}

} // namespace seqtrace_cli

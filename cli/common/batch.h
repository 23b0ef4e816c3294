// Running a batch of inputs: on all cores, with each input's output formed
// whole and written in input order, its failures one line each.
#ifndef SEQTRACE_CLI_COMMON_BATCH_H
#define SEQTRACE_CLI_COMMON_BATCH_H

#include "common/options.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace seqtrace_cli {

// What one input gave: the bytes for standard output, formed whole, and the
// lines for standard error ("seqtrace: NAME: WHAT"): notes, which leave the
// input read (sections left out as damaged), then failures.
struct Result {
    std::string out;
    std::vector<std::string> notes;
    std::vector<std::string> failures;
    bool out_of_memory = false; // the input failed for want of memory

    void note(const std::string &name, const std::string &what) {
        notes.push_back(name + ": " + what);
    }
    void fail(const std::string &name, const std::string &reason) {
        failures.push_back(name + ": " + reason);
    }

    // What a line that note or fail made for name says: the line without its
    // "NAME: ".
    static std::string what_in(const std::string &line, const std::string &name) {
        const std::string prefix = name + ": ";
        return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
    }
};

// Runs work(index, input, result) on each input, batch.jobs at a time, and writes each result to
// the streams in input order as soon as it and all before it are done, so that the output is the
// same for any number of jobs. A progress line goes to standard error when it is a terminal and
// there are more than a few inputs. Work that runs out of memory fails that input with "out of
// memory". Returns kOk, or kFailed when any input failed.
using Work = std::function<void(size_t index, const std::string &input, Result &result)>;
int run_batch(const Batch &batch, const Streams &streams, const Work &work);

// Writes one input's result, its output and then its failure lines, as
// run_batch does. Returns kOk, or kFailed when the input failed or its output
// could not be written (said on standard error).
int write_result(const std::string &input, const Result &result, const Streams &streams);

} // namespace seqtrace_cli

#endif

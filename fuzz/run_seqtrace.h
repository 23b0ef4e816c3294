// For the fuzz targets of the seqtrace command: one run through its entry
// point, seqtrace_main, with what it wrote to standard output and error.
#ifndef SEQTRACE_FUZZ_RUN_SEQTRACE_H
#define SEQTRACE_FUZZ_RUN_SEQTRACE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int seqtrace_main(int argc, char **argv, FILE *out, FILE *err);

namespace seqtrace_fuzz {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs seqtrace with args (the first being the program's name).
inline Outcome run_seqtrace(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    char *out_bytes = nullptr;
    char *err_bytes = nullptr;
    size_t out_size = 0;
    size_t err_size = 0;
    FILE *out = open_memstream(&out_bytes, &out_size);
    FILE *err = open_memstream(&err_bytes, &err_size);
    if (out == nullptr || err == nullptr)
        std::abort();
    const int status = seqtrace_main(static_cast<int>(argv.size()), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    Outcome outcome{status, std::string(out_bytes, out_size), std::string(err_bytes, err_size)};
    std::free(out_bytes);
    std::free(err_bytes);
    return outcome;
}

// What standard error says: every line "seqtrace: NAME: REASON", NAME one of
// names and REASON not empty, or well_formed is false. Notes are the lines
// that do not fail a file (what a read left out, a version the format does not
// define); failures are the rest.
struct Said {
    bool well_formed = true;
    size_t notes = 0;
    size_t failures = 0;
};

// The note on parts of a file the library skipped (a ZTR file's REGN chunk).
constexpr const char *kSkipped = "parts of the file this library does not use were skipped";

inline Said said_of(const std::string &err, const std::vector<std::string> &names) {
    Said said;
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        if (end == std::string::npos)
            return Said{false, 0, 0};
        const std::string line = err.substr(at, end - at);
        at = end + 1;
        std::string reason;
        for (const std::string &name : names) {
            const std::string start = "seqtrace: " + name + ": ";
            if (line.size() > start.size() && line.compare(0, start.size(), start) == 0)
                reason = line.substr(start.size());
        }
        if (reason.empty())
            return Said{false, 0, 0};
        const bool note =
            reason.rfind("version \"", 0) == 0 || reason.rfind(kSkipped, 0) == 0 ||
            (reason.rfind("left out: ", 0) == 0 && reason.find(" (--strict)") == std::string::npos);
        ++(note ? said.notes : said.failures);
    }
    return said;
}

} // namespace seqtrace_fuzz

#endif

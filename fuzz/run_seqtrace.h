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

} // namespace seqtrace_fuzz

#endif

// seqtrace info, as people run it, on a file of arbitrary bytes: through the
// program's entry point, as text and as JSON. It never aborts or crashes; it
// exits 0 with nothing on standard error, or 1 with one line naming the file
// and the reason; and its JSON is one object on one line either way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "markup_check.h"

int seqtrace_main(int argc, char **argv, FILE *out, FILE *err);

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(std::vector<std::string> args) {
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
        abort();
    const int status = seqtrace_main(static_cast<int>(argv.size()), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    Outcome outcome{status, std::string(out_bytes, out_size), std::string(err_bytes, err_size)};
    std::free(out_bytes);
    std::free(err_bytes);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const seqtrace_test::TempDir dir;
    const std::string path =
        dir.write("input", std::string(reinterpret_cast<const char *>(data), size));
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"seqtrace", "info", "--jobs", "1", path};
        if (json)
            args.insert(args.begin() + 2, "--json");
        const Outcome got = run(args);
        if (got.out.empty() || got.out.back() != '\n')
            abort();
        if (got.status == 0) {
            if (!got.err.empty())
                abort();
        } else if (got.status == 1) {
            const std::string start = "seqtrace: " + path + ": ";
            if (got.err.compare(0, start.size(), start) != 0 || got.err.size() == start.size() + 1 ||
                got.err.find('\n') != got.err.size() - 1)
                abort();
        } else {
            abort();
        }
        if (json && (got.out.find('\n') != got.out.size() - 1 ||
                     !seqtrace_test::is_json(got.out)))
            abort();
    }
    return 0;
}

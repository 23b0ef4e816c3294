// seqtrace info, as people run it, on a file of arbitrary bytes: through the
// program's entry point, as text and as JSON. It never aborts or crashes; it
// exits 0 with nothing on standard error, or 1 with one line naming the file
// and the reason; and its JSON is one object on one line either way.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "markup_check.h"
#include "run_seqtrace.h"

using seqtrace_fuzz::Outcome;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const seqtrace_test::TempDir dir;
    const std::string path =
        dir.write("input", std::string(reinterpret_cast<const char *>(data), size));
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"seqtrace", "info", "--jobs", "1", path};
        if (json)
            args.insert(args.begin() + 2, "--json");
        const Outcome got = seqtrace_fuzz::run_seqtrace(args);
        if (got.out.empty() || got.out.back() != '\n')
            abort();
        if (got.status == 0) {
            if (!got.err.empty())
                abort();
        } else if (got.status == 1) {
            const std::string start = "seqtrace: " + path + ": ";
            if (got.err.compare(0, start.size(), start) != 0 ||
                got.err.size() == start.size() + 1 || got.err.find('\n') != got.err.size() - 1)
                abort();
        } else {
            abort();
        }
        if (json && (got.out.find('\n') != got.out.size() - 1 || !seqtrace_test::is_json(got.out)))
            abort();
    }
    return 0;
}

// seqtrace info, as people run it, on a file of arbitrary bytes: through the
// program's entry point, as text and as JSON; and seqtrace qc --json on it. It never aborts or
// crashes; it exits 0, or 1 with one line naming the file and the reason, with a line for each note
// on what the read left out either way; and its JSON is one object on one line.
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
        const seqtrace_fuzz::Said said = seqtrace_fuzz::said_of(got.err, {path});
        if (!said.well_formed || got.status < 0 || got.status > 1 ||
            said.failures != static_cast<size_t>(got.status))
            abort();
        if (json && (got.out.find('\n') != got.out.size() - 1 || !seqtrace_test::is_json(got.out)))
            abort();
    }
    // qc judges what info reads, with the same outcome, its row one JSON object.
    const Outcome judged =
        seqtrace_fuzz::run_seqtrace({"seqtrace", "qc", "--json", "--jobs", "1", path});
    const seqtrace_fuzz::Said said = seqtrace_fuzz::said_of(judged.err, {path});
    if (!said.well_formed || judged.status < 0 || judged.status > 1 ||
        said.failures != static_cast<size_t>(judged.status) ||
        judged.out.find('\n') != judged.out.size() - 1 || !seqtrace_test::is_json(judged.out))
        abort();
    return 0;
}

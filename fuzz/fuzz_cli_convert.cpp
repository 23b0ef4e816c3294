// seqtrace convert, as people run it, on a file of arbitrary bytes: through the
// program's entry point, to the format the first byte picks. It never aborts or
// crashes. A conversion that succeeds leaves a whole output (a trace written
// reads back with every call); one that fails says why in one line and leaves
// nothing, not even a temporary file; either says in a line of its own what
// the read left out.
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "run_seqtrace.h"

using seqtrace_fuzz::Outcome;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    static const char *const kFormats[] = {"scf", "scf2", "ctf", "fastq", "fasta"};
    const std::string format = kFormats[data[0] % 5];
    static const seqtrace_test::TempDir dir;
    const std::string input =
        dir.write("input", std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    const std::string output = dir.path("output." + format);
    const Outcome got =
        seqtrace_fuzz::run_seqtrace({"seqtrace", "convert", "--to", format, input, output});
    const bool written = std::filesystem::exists(output);
    const seqtrace_fuzz::Said said = seqtrace_fuzz::said_of(got.err, {input, output});
    if (!said.well_formed)
        abort();
    if (got.status == 0) {
        if (said.failures != 0 || !written)
            abort();
        if (format == "scf" || format == "scf2" || format == "ctf") {
            TraceRecord *in = read_trace(input.c_str());
            TraceRecord *out = read_trace(output.c_str());
            if (in == nullptr || out == nullptr || out->num_bases != in->num_bases)
                abort();
            free_trace(in);
            free_trace(out);
        }
    } else if (got.status == 1) {
        if (written || said.failures != 1)
            abort();
    } else {
        abort();
    }
    std::filesystem::remove(output);
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename() != "input")
            abort();
    return 0;
}

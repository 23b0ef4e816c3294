// seqtrace convert: any trace the library reads to SCF, ZTR, CTF, FASTQ or FASTA.
#include "commands/commands.h"
#include "common/batch.h"
#include "common/inputs.h"
#include "common/output.h"
#include "common/records.h"
#include "common/text.h"

#include <seqtrace/scf_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace seqtrace_cli {

namespace {

const char kHelp[] =
    "usage: seqtrace convert [--to FORMAT] [--force] [--strict] IN OUT\n"
    "       seqtrace convert --to FORMAT -o DIR [--force] [--strict] [-f LIST]\n"
    "                        [--jobs N] FILE...\n"
    "\n"
    "Converts any trace the library reads (ABIF, SCF, ZTR, CTF, plain or\n"
    "compressed) to FORMAT: scf (SCF version 3.00), scf2 (version 2.00), ztr (ZTR\n"
    "version 1.2), ctf, fastq or fasta. With one input and OUT, FORMAT may come\n"
    "from OUT's suffix (.scf, .ztr, .ctf, .fastq or .fq, .fasta or .fa). With\n"
    "-o DIR, each input becomes DIR/NAME.SUFFIX,\n"
    "NAME its file name without its suffixes. IN \"-\" is standard input and OUT\n"
    "\"-\" standard output (with --to; never a binary format to a terminal).\n"
    "\n"
    "Each output file is written whole or not at all: a conversion that fails, a\n"
    "full disk included, leaves no file behind and no existing file changed. An\n"
    "output that already exists is not replaced unless --force is given, and an\n"
    "input is never replaced, force or not.\n"
    "\n"
    "  --force     replace outputs that already exist (never an input)\n"
    "  --strict    fail an input whose read left a damaged section out (each such\n"
    "              input is named on standard error either way)\n"
    "\n"
    "Exit status: 0 when every input was converted, 1 when any failed, 2 for a\n"
    "usage error.\n";

// What convert writes: a format the library writes (its key and first suffix
// from the library's table), SCF version 2.00, or the read as text.
struct Target {
    enum Kind { kTrace, kScf2, kFastq, kFasta };
    std::string name;   // as --to takes it
    std::string suffix; // given to the outputs in a folder
    int32_t format;     // the TRACE_FORMAT_* written, for kTrace
    Kind kind;
};

std::vector<Target> targets() {
    std::vector<Target> all;
    for (int32_t code = 1; const TraceFormatInfo *f = trace_format_info(code); ++code) {
        if (f->writable == 0)
            continue;
        const std::string suffixes = f->suffixes;
        const std::string suffix = suffixes.substr(0, suffixes.find(' '));
        all.push_back({f->key, suffix, code, Target::kTrace});
        if (code == TRACE_FORMAT_SCF)
            all.push_back({"scf2", suffix, code, Target::kScf2});
    }
    all.push_back({"fastq", ".fastq", 0, Target::kFastq});
    all.push_back({"fasta", ".fasta", 0, Target::kFasta});
    return all;
}

// The targets' names, "a, b or c", for a usage error.
std::string target_names(const std::vector<Target> &all) {
    std::string names;
    for (size_t k = 0; k < all.size(); ++k)
        names += (k == 0 ? "" : k + 1 == all.size() ? " or " : ", ") + all[k].name;
    return names;
}

const Target *target_named(const std::vector<Target> &all, const std::string &name) {
    for (const Target &t : all)
        if (name == t.name)
            return &t;
    return nullptr;
}

bool ends_with(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The target OUT's suffix names, or NULL: a suffix of a format the library
// writes, or of FASTQ or FASTA.
const Target *target_of_path(const std::vector<Target> &all, const std::string &path) {
    for (const Target &t : all)
        if (t.kind == Target::kTrace && ends_with(path, t.suffix))
            return &t;
    static const std::pair<const char *, const char *> kText[] = {{".fastq", "fastq"},
                                                                  {".fq", "fastq"},
                                                                  {".fasta", "fasta"},
                                                                  {".fa", "fasta"},
                                                                  {".fas", "fasta"}};
    for (const auto &[suffix, name] : kText)
        if (ends_with(path, suffix))
            return target_named(all, name);
    return nullptr;
}

// Cuts the first of suffixes (separated by spaces) that name ends with, as long
// as something is left.
bool cut_suffix(std::string &name, const std::string &suffixes) {
    for (size_t at = 0; at < suffixes.size();) {
        const size_t space = suffixes.find(' ', at);
        const std::string suffix = suffixes.substr(at, space - at);
        if (ends_with(name, suffix) && name.size() > suffix.size()) {
            name.resize(name.size() - suffix.size());
            return true;
        }
        at = space == std::string::npos ? suffixes.size() : space + 1;
    }
    return false;
}

// An input's file name without the suffixes traces carry, a compression's and
// then a format's; "stdin" for "-".
std::string stem(const std::string &input) {
    if (input == "-")
        return "stdin";
    std::string name = base_name(input);
    cut_suffix(name, ".gz .bz2 .bz .Z .z");
    for (int32_t code = 1; const TraceFormatInfo *f = trace_format_info(code); ++code)
        if (cut_suffix(name, f->suffixes))
            break;
    return name;
}

// Writes trace as target to out, or to standard output for "-". Returns 0, or
// -1 with the library's reason set.
int32_t write_target(const TraceRecord &trace, const Target &target, const std::string &out,
                     FILE *standard_output) {
    const bool to_standard_output = out == "-";
    if (target.kind == Target::kTrace)
        return to_standard_output ? fwrite_trace(standard_output, &trace, target.format)
                                  : write_trace(out.c_str(), &trace, target.format);
    const seqtrace::scf_record record = seqtrace::to_scf(trace);
    if (!record)
        return -1;
    std::memcpy(record->header.version, "2.00", 4);
    return to_standard_output ? fwrite_scf(standard_output, record.get())
                              : write_scf(out.c_str(), record.get());
}

// What convert was asked: the format, the folder for many inputs, and whether
// existing outputs may be replaced and damaged inputs refused.
struct Choices {
    const Target *target = nullptr;
    std::string directory;
    bool force = false;
    bool strict = false;
};

// Converts input to out as target, out "-" being standard output, unless the
// guard refuses out; failures go into result, the output's when it could not
// be written, else the input's.
void convert_one(const std::string &input, const std::string &out, const Choices &choices,
                 const OutputGuard &guard, const Streams &streams, Result &result) {
    const Target &target = *choices.target;
    const bool to_standard_output = out == "-";
    const std::string shown = to_standard_output ? "standard output" : out;
    const bool text = target.kind == Target::kFastq || target.kind == Target::kFasta;
    if (to_standard_output && !text && isatty(fileno(streams.out))) {
        result.fail(shown, "a binary trace is not written to a terminal");
        return;
    }
    if (const std::string refused = guard.refusal(out); !refused.empty()) {
        result.fail(shown, refused);
        return;
    }
    const seqtrace::trace trace = read_input(input, ReadRules{{}, choices.strict}, result);
    if (!trace)
        return;
    if (text) {
        const Segment all{0, static_cast<size_t>(trace->num_bases)};
        const std::string bytes = target.kind == Target::kFastq ? fastq_record(*trace, input, all)
                                                                : fasta_record(*trace, input, all);
        const std::string problem =
            to_standard_output ? write_stream(streams.out, bytes) : write_output(out, bytes);
        if (!problem.empty())
            result.fail(shown, problem);
        return;
    }
    if (write_target(*trace, target, out, streams.out) != 0) {
        const int32_t code = trace_error();
        const bool output = code == TRACE_ERROR_OPEN || code == TRACE_ERROR_WRITE;
        result.fail(output ? shown : input, library_reason());
    } else if (to_standard_output && std::fflush(streams.out) != 0) {
        result.fail(shown, std::string("cannot write: ") + std::strerror(errno));
    }
}

// convert IN OUT.
int convert_pair(const Batch &batch, const std::vector<Target> &all, Choices choices,
                 const Streams &streams) {
    if (batch.given.size() != 2 || batch.given[0].list || batch.given[1].list)
        return usage("give one input and one output, or -o DIR", kHelp, streams);
    const std::string &in = batch.given[0].name;
    const std::string &out = batch.given[1].name;
    if (choices.target == nullptr && (choices.target = target_of_path(all, out)) == nullptr)
        return usage("no --to, and no format known by the suffix of " + printable(out), kHelp,
                     streams);
    Result result;
    try {
        OutputGuard guard(choices.force);
        guard.add_input(in == "-" ? in : find_input(in).found);
        convert_one(in, out, choices, guard, streams, result);
    } catch (const std::bad_alloc &) {
        result.failures.clear();
        result.out_of_memory = true;
    }
    return write_result(in, result, streams);
}

// The output of each input in the folder, "" for one that fails before it
// is read; the second input of one name is refused, as both would write one
// output.
std::vector<std::string> outputs_of(const Batch &batch, const Choices &choices) {
    std::vector<std::string> outputs;
    std::set<std::string> taken;
    for (size_t i = 0; i < batch.inputs.size(); ++i) {
        const std::string out =
            choices.directory + "/" + stem(batch.inputs[i]) + choices.target->suffix;
        const bool failed = !batch.problems[i].empty();
        outputs.push_back(!failed && taken.insert(out).second ? out : "");
    }
    return outputs;
}

// convert -o DIR FILE...
int convert_into(Batch &batch, const Choices &choices, const Streams &streams) {
    if (choices.target == nullptr)
        return usage("-o DIR needs --to FORMAT", kHelp, streams);
    struct stat info;
    if (stat(choices.directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return usage(printable(choices.directory) + " is not a folder", kHelp, streams);
    if (const std::optional<int> status = prepare_batch(&batch, kHelp, streams))
        return *status;
    const std::vector<std::string> outputs = outputs_of(batch, choices);
    // Every input is one no output may replace: one's output may be another's input.
    OutputGuard guard(choices.force);
    for (const std::string &input : batch.inputs)
        guard.add_input(input == "-" ? input : find_input(input).found);
    return run_batch(batch, streams, [&](size_t i, const std::string &input, Result &result) {
        if (outputs[i].empty()) {
            result.fail(input, "another input already converts to " + choices.directory + "/" +
                                   stem(input) + choices.target->suffix);
            return;
        }
        convert_one(input, outputs[i], choices, guard, streams, result);
    });
}

} // namespace

int convert(Arguments args, const Streams &streams) {
    if (asks_for_help(args))
        return help(kHelp, streams);
    const std::vector<Target> all = targets();
    Batch batch;
    Choices choices;
    const std::string problem = parse_batch(args, &batch, [&](const Arguments &a, size_t &i) {
        const std::string &option = a[i];
        if (option == "--force") {
            choices.force = true;
            return std::string();
        }
        if (option != "--to" && option.rfind("--to=", 0) != 0 && option != "-o")
            return "unknown option " + printable(option);
        const bool joined = option.rfind("--to=", 0) == 0; // its value in itself, maybe empty
        if (!joined && i + 1 == a.size())
            return "option " + option + " needs a value";
        const std::string value = joined ? option.substr(5) : a[++i];
        if (option == "-o")
            choices.directory = value;
        else if ((choices.target = target_named(all, value)) == nullptr)
            return "unknown format \"" + printable(value) + "\" (" + target_names(all) + ")";
        return std::string();
    });
    if (!problem.empty())
        return usage(problem, kHelp, streams);
    choices.strict = batch.strict;
    return choices.directory.empty() ? convert_pair(batch, all, choices, streams)
                                     : convert_into(batch, choices, streams);
}

} // namespace seqtrace_cli

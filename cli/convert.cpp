// seqtrace convert: any trace the library reads to SCF, CTF, FASTQ or FASTA.
#include <seqtrace/scf_file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <set>

#include "commands.h"
#include "reads.h"

namespace seqtrace_cli {

namespace {

// The two usage lines match the two modes convert tells apart by whether -o was given.
const char kHelp[] =
    "usage: seqtrace convert [--to FORMAT] IN OUT\n"
    "       seqtrace convert --to FORMAT -o DIR [-f LIST] [--jobs N] FILE...\n"
    "\n"
    "Converts any trace the library reads (ABIF, SCF, CTF, plain or compressed)\n"
    "to FORMAT: scf (SCF version 3.00), scf2 (version 2.00), ctf, fastq or fasta.\n"
    "With one input and OUT, FORMAT may come from OUT's suffix (.scf, .ctf,\n"
    ".fastq or .fq, .fasta or .fa). With -o DIR, each input becomes DIR/NAME.SUFFIX,\n"
    "NAME its file name without its suffixes. IN \"-\" is standard input and OUT\n"
    "\"-\" standard output (with --to; never a binary format to a terminal).\n"
    "\n"
    "Each output file is written whole or not at all: a conversion that fails, a\n"
    "full disk included, leaves no file behind and no existing file changed.\n"
    "\n"
    "Exit status: 0 when every input was converted, 1 when any failed, 2 for a\n"
    "usage error.\n";

// name selects what convert_one writes and suffix is what -o DIR appends. "scf" and "scf2" share
// ".scf" and differ only in the version written into the header.
struct Format {
    const char *name;
    const char *suffix;
};

const Format kFormats[] = {
    {"scf", ".scf"}, {"scf2", ".scf"}, {"ctf", ".ctf"}, {"fastq", ".fastq"}, {"fasta", ".fasta"}};

// Returns a pointer into the static kFormats, so it stays valid for the whole run.
const Format *format_named(const std::string &name) {
    for (const Format &f : kFormats)
        if (name == f.name)
            return &f;
    return nullptr;
}

bool ends_with(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The format OUT's suffix names, or NULL.
const Format *format_of_path(const std::string &path) {
    // Matching is case-sensitive (".SCF" gives NULL), and no suffix maps to scf2: ".scf" always
    // means version 3.00.
    static const std::pair<const char *, const char *> kSuffixes[] = {
        {".scf", "scf"},     {".ctf", "ctf"},  {".fastq", "fastq"}, {".fq", "fastq"},
        {".fasta", "fasta"}, {".fa", "fasta"}, {".fas", "fasta"}};
    for (const auto &[suffix, name] : kSuffixes)
        if (ends_with(path, suffix))
            return format_named(name);
    return nullptr;
}

// An input's file name without the suffixes traces carry; "stdin" for "-".
std::string stem(const std::string &input) {
    if (input == "-")
        return "stdin";
    std::string name = base_name(input);
    for (const char *suffix : {".gz", ".bz2", ".bz", ".Z", ".z"})
        if (ends_with(name, suffix) && name.size() > std::strlen(suffix)) {
            name.resize(name.size() - std::strlen(suffix));
            break;
        }
    for (const char *suffix : {".ab1", ".abi", ".fsa", ".scf", ".ctf", ".ztr"})
        if (ends_with(name, suffix) && name.size() > std::strlen(suffix)) {
            name.resize(name.size() - std::strlen(suffix));
            break;
        }
    return name;
}

// Converts input to out in format, out "-" being standard output; failures go
// into result.
void convert_one(const std::string &input, const std::string &out, const Format &format,
                 const Streams &streams, Result &result) {
    const bool to_standard_output = out == "-";
    const std::string shown = to_standard_output ? "standard output" : out;
    const std::string name = format.name;
    const bool text = name == "fastq" || name == "fasta";
    // The terminal check comes before the input is read, so a refused binary output reads nothing.
    if (to_standard_output && !text && isatty(fileno(streams.out))) {
        result.fail(shown, "a binary trace is not written to a terminal");
        return;
    }
    // An empty trace means read_input has already recorded its failure in result.
    const seqtrace::trace trace = read_input(input, 0, result);
    if (!trace)
        return;
    if (text) {
        // Records always carry every call, untrimmed. The input's path is the name used when the
        // trace has no NAME comment.
        const Segment all{0, static_cast<size_t>(trace->num_bases)};
        const std::string bytes =
            name == "fastq" ? fastq_record(*trace, input, all) : fasta_record(*trace, input, all);
        const std::string problem =
            to_standard_output ? write_stream(streams.out, bytes) : write_whole(out, bytes);
        if (!problem.empty())
            result.fail(shown, problem);
        return;
    }
    int32_t status;
    if (name == "ctf") {
        status = to_standard_output ? fwrite_trace(streams.out, trace.get(), TRACE_FORMAT_CTF)
                                    : write_trace(out.c_str(), trace.get(), TRACE_FORMAT_CTF);
    } else {
        // The record belongs to this function and is released by scf_deallocate after the write,
        // whatever its status.
        ScfRecord *record = trace_to_scf(trace.get(), 0);
        if (record == nullptr) {
            result.fail(input, library_reason());
            return;
        }
        // Overwrites the 4-byte version, with no NUL, to choose between SCF 2.00 and 3.00.
        std::memcpy(record->header.version, name == "scf2" ? "2.00" : "3.00", 4);
        status =
            to_standard_output ? fwrite_scf(streams.out, record) : write_scf(out.c_str(), record);
        scf_deallocate(record);
    }
    // The explicit flush makes a write error on standard output count against this input rather
    // than going unnoticed.
    if (status != 0)
        result.fail(shown, library_reason());
    else if (to_standard_output && std::fflush(streams.out) != 0)
        result.fail(shown, std::string("cannot write: ") + std::strerror(errno));
}

} // namespace

// There are two modes: without -o, exactly IN and OUT; with -o DIR, any number of inputs, each run
// through run_batch.
int convert(Arguments args, const Streams &streams) {
    if (asks_for_help(args))
        return help(kHelp, streams);
    Batch batch;
    const Format *format = nullptr;
    std::string directory;
    // Accepts "--to FORMAT", "--to=FORMAT" and "-o DIR"; a repeated option keeps its last value.
    // Anything else starting with '-' is an unknown option.
    const std::string problem = parse_batch(args, &batch, [&](const Arguments &a, size_t &i) {
        const std::string &option = a[i];
        if (option != "--to" && option.rfind("--to=", 0) != 0 && option != "-o")
            return "unknown option " + printable(option);
        if (option.size() <= 4 && i + 1 == a.size())
            return "option " + option + " needs a value";
        const std::string value = option.size() > 5 ? option.substr(5) : a[++i];
        if (option == "-o")
            directory = value;
        else if ((format = format_named(value)) == nullptr)
            return "unknown format \"" + printable(value) + "\" (scf, scf2, ctf, fastq or fasta)";
        return std::string();
    });
    if (!problem.empty())
        return usage(problem, kHelp, streams);

    // In single mode, -f lists are refused: both names must be plain arguments.
    if (directory.empty()) {
        if (batch.given.size() != 2 || batch.given[0].list || batch.given[1].list)
            return usage("give one input and one output, or -o DIR", kHelp, streams);
        const std::string &in = batch.given[0].name;
        const std::string &out = batch.given[1].name;
        // An explicit --to wins over OUT's suffix, so "--to fasta out.scf" writes FASTA.
        if (format == nullptr && (format = format_of_path(out)) == nullptr)
            return usage("no --to, and no format known by the suffix of " + printable(out), kHelp,
                         streams);
        Result result;
        // On running out of memory, failures gathered so far are dropped and only out_of_memory is
        // reported by write_result.
        try {
            convert_one(in, out, *format, streams, result);
        } catch (const std::bad_alloc &) {
            result.failures.clear();
            result.out_of_memory = true;
        }
        return write_result(in, result, streams);
    }

    if (format == nullptr)
        return usage("-o DIR needs --to FORMAT", kHelp, streams);
    struct stat info;
    // The folder must already exist; it is never created.
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return usage(printable(directory) + " is not a folder", kHelp, streams);
    // A status from prepare_batch ends the command with that status.
    if (const std::optional<int> status = prepare_batch(&batch, kHelp, streams))
        return *status;
    // Two inputs of one name would write one output: the second is refused.
    std::vector<std::string> outputs;
    // Outputs are chosen before any job runs, so the first input in order claims a path, whatever
    // order the jobs finish in. For example a/x.ab1 and b/x.scf both give DIR/x.scf, and the
    // second fails.
    std::set<std::string> taken;
    for (const std::string &input : batch.inputs) {
        const std::string out = directory + "/" + stem(input) + format->suffix;
        outputs.push_back(taken.insert(out).second ? out : "");
    }
    // i indexes batch.inputs, so outputs[i] is the path chosen for that input above.
    return run_batch(batch, streams, [&](size_t i, const std::string &input, Result &result) {
        if (outputs[i].empty()) {
            result.fail(input, "another input already converts to " + directory + "/" +
                                   stem(input) + format->suffix);
            return;
        }
        convert_one(input, outputs[i], *format, streams, result);
    });
}

} // namespace seqtrace_cli

// seqtrace convert: any trace the library reads to SCF, CTF, FASTQ or FASTA.
#include <seqtrace/scf_file.h>

#include <sys/stat.h>

#include <cstring>
#include <set>

#include "commands.h"
#include "reads.h"

namespace seqtrace_cli {

namespace {

const char kHelp[] =
    "usage: seqtrace convert [--to FORMAT] IN OUT\n"
    "       seqtrace convert --to FORMAT -o DIR [-f LIST] [--jobs N] FILE...\n"
    "\n"
    "Converts any trace the library reads (ABIF, SCF, CTF, plain or compressed)\n"
    "to FORMAT: scf (SCF version 3.00), scf2 (version 2.00), ctf, fastq or fasta.\n"
    "With one input and OUT, FORMAT may come from OUT's suffix (.scf, .ctf,\n"
    ".fastq or .fq, .fasta or .fa). With -o DIR, each input becomes DIR/NAME.SUFFIX,\n"
    "NAME its file name without its suffixes.\n"
    "\n"
    "Each output is written whole or not at all: a conversion that fails, a full\n"
    "disk included, leaves no file behind and no existing file changed.\n"
    "\n"
    "Exit status: 0 when every input was converted, 1 when any failed, 2 for a\n"
    "usage error.\n";

struct Format {
    const char *name;
    const char *suffix;
};

const Format kFormats[] = {
    {"scf", ".scf"}, {"scf2", ".scf"}, {"ctf", ".ctf"}, {"fastq", ".fastq"}, {"fasta", ".fasta"}};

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
    static const std::pair<const char *, const char *> kSuffixes[] = {
        {".scf", "scf"},     {".ctf", "ctf"},  {".fastq", "fastq"}, {".fq", "fastq"},
        {".fasta", "fasta"}, {".fa", "fasta"}, {".fas", "fasta"}};
    for (const auto &[suffix, name] : kSuffixes)
        if (ends_with(path, suffix))
            return format_named(name);
    return nullptr;
}

// An input's file name without the suffixes traces carry.
std::string stem(const std::string &input) {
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

// Converts input to out in format; failures go into result.
void convert_one(const std::string &input, const std::string &out, const Format &format,
                 Result &result) {
    const Trace trace = read_input(input, 0, result);
    if (!trace)
        return;
    const std::string name = format.name;
    if (name == "fastq" || name == "fasta") {
        const Segment all{0, static_cast<size_t>(trace->num_bases)};
        const std::string text =
            name == "fastq" ? fastq_record(*trace, input, all) : fasta_record(*trace, input, all);
        if (const std::string problem = write_whole(out, text); !problem.empty())
            result.fail(out, problem);
        return;
    }
    int32_t status;
    if (name == "ctf") {
        status = write_trace(out.c_str(), trace.get(), TRACE_FORMAT_CTF);
    } else {
        ScfRecord *record = trace_to_scf(trace.get(), 0);
        if (record == nullptr) {
            result.fail(input, library_reason());
            return;
        }
        std::memcpy(record->header.version, name == "scf2" ? "2.00" : "3.00", 4);
        status = write_scf(out.c_str(), record);
        scf_deallocate(record);
    }
    if (status != 0)
        result.fail(out, library_reason());
}

} // namespace

int convert(Arguments args, const Streams &streams) {
    Batch batch;
    if (const std::string problem = take_batch_options(args, &batch); !problem.empty())
        return usage(problem, kHelp, streams);
    const Format *format = nullptr;
    std::string directory;
    Arguments positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help")
            return help(kHelp, streams);
        if (a == "--to" || a.rfind("--to=", 0) == 0 || a == "-o") {
            if (a.size() <= 5 && i + 1 == args.size())
                return usage("option " + a + " needs a value", kHelp, streams);
            const std::string value = a.size() > 5 ? a.substr(5) : args[++i];
            if (a == "-o") {
                directory = value;
            } else if ((format = format_named(value)) == nullptr) {
                return usage("unknown format \"" + printable(value) +
                                 "\" (scf, scf2, ctf, fastq or fasta)",
                             kHelp, streams);
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + printable(a), kHelp, streams);
        } else {
            positional.push_back(a);
        }
    }

    if (directory.empty()) {
        if (positional.size() != 2 || !batch.list.empty())
            return usage("give one input and one output, or -o DIR", kHelp, streams);
        if (format == nullptr && (format = format_of_path(positional[1])) == nullptr)
            return usage("no --to, and no format known by the suffix of " +
                             printable(positional[1]),
                         kHelp, streams);
        Result result;
        try {
            convert_one(positional[0], positional[1], *format, result);
        } catch (const std::bad_alloc &) {
            result.failures = {positional[0] + ": out of memory"};
        }
        for (const std::string &line : result.failures)
            std::fprintf(streams.err, "seqtrace: %s\n", printable(line).c_str());
        return result.failures.empty() ? kOk : kFailed;
    }

    if (format == nullptr)
        return usage("-o DIR needs --to FORMAT", kHelp, streams);
    struct stat info;
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return usage(printable(directory) + " is not a folder", kHelp, streams);
    batch.inputs.insert(batch.inputs.end(), positional.begin(), positional.end());
    if (const std::string problem = read_list(&batch); !problem.empty()) {
        std::fprintf(streams.err, "seqtrace: %s\n", printable(problem).c_str());
        return kFailed;
    }
    if (batch.inputs.empty() && batch.list.empty())
        return usage("no files given", kHelp, streams);
    // Two inputs of one name would write one output: the second is refused.
    std::vector<std::string> outputs;
    std::set<std::string> taken;
    for (const std::string &input : batch.inputs) {
        const std::string out = directory + "/" + stem(input) + format->suffix;
        outputs.push_back(taken.insert(out).second ? out : "");
    }
    return run_batch(batch, streams, [&](size_t i, const std::string &input, Result &result) {
        if (outputs[i].empty()) {
            result.fail(input, "another input already converts to " + directory + "/" +
                                   stem(input) + format->suffix);
            return;
        }
        convert_one(input, outputs[i], *format, result);
    });
}

} // namespace seqtrace_cli

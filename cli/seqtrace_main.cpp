// The seqtrace command: its subcommands, --help and --version.
#include "commands/commands.h"
#include "common/inputs.h"
#include "common/options.h"
#include "common/text.h"

#include <seqtrace/version.h>

#include <cstring>
#include <new>

// Takes its output and error streams as arguments instead of using stdout and stderr, and returns
// the exit status.
int seqtrace_main(int argc, char **argv, FILE *out, FILE *err);

namespace seqtrace_cli {

namespace {

// Printed by help for --help, -h and help, and by usage after each usage message.
const char kHelp[] =
    "usage: seqtrace COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "Reads DNA sequencing traces (ABIF .ab1, SCF of every version, ZTR, CTF, each\n"
    "plain or gzip or bzip2 compressed), telling the format by the content, never\n"
    "the name.\n"
    "\n"
    "commands:\n"
    "  info      what each trace file is and holds (--json for scripts)\n"
    "  convert   to SCF (version 3 or 2), ZTR, CTF, FASTQ or FASTA\n"
    "  fastq     the reads with their qualities, trimmed if asked\n"
    "  fasta     the reads\n"
    "  qc        the figures each read is judged by: pass, weak or fail\n"
    "  plot      a chromatogram as SVG\n"
    "  report    a plate of reads judged, as one self-contained HTML page\n"
    "  sample    write a small synthetic SCF trace\n"
    "\n"
    "Every command reading many files takes them as arguments and from lists\n"
    "(-f LIST, one name a line), runs on all cores (--jobs N) with its output in\n"
    "the order given, and says on standard error, one line each, which files\n"
    "failed and why. `seqtrace COMMAND --help` tells more.\n"
    "\n"
    "Exit status: 0 when everything was read and written, 1 when anything failed,\n"
    "2 for a usage error.\n";

} // namespace

} // namespace seqtrace_cli

int seqtrace_main(int argc, char **argv, FILE *out, FILE *err) {
    using namespace seqtrace_cli;
    const Streams streams{out, err};
    // Standard input's copy, when "-" was named, goes on every way out.
    struct Forget {
        // Declared before the try, so it runs after the bad_alloc handler returns too.
        ~Forget() { forget_standard_input(); }
    } forget;
    try {
        // With no command word at all, usage runs with an empty message.
        if (argc < 2)
            return usage("", kHelp, streams);
        const std::string command = argv[1];
        // Everything after the command word, moved whole into the chosen command.
        Arguments args(argv + 2, argv + argc);
        // Checked before the command table, so a command can never be named help.
        if (command == "--help" || command == "-h" || command == "help")
            return help(kHelp, streams);
        if (command == "--version") {
            std::fprintf(out, "seqtrace %s\n", SEQTRACE_VERSION_STRING);
            // The exit status comes from finish_output rather than being 0 outright.
            return finish_output(streams);
        }
        // Searched in order, first name equal to the command wins; each name appears once.
        static const struct {
            const char *name;
            int (*run)(Arguments, const Streams &);
        } kCommands[] = {{"info", info},   {"convert", convert}, {"fastq", fastq},
                         {"fasta", fasta}, {"plot", plot},       {"sample", sample},
                         {"qc", qc},       {"report", report}};
        for (const auto &c : kCommands)
            if (command == c.name)
                return c.run(std::move(args), streams);
        // The unknown word goes through printable before it is echoed back in the message.
        return usage("unknown command " + printable(command), kHelp, streams);
    } catch (const std::bad_alloc &) {
        std::fprintf(err, "seqtrace: out of memory\n");
        return kFailed;
    }
}

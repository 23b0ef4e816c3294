// The subcommands of seqtrace, one file each. Each takes the arguments after
// its name and returns the exit status.
#ifndef SEQTRACE_CLI_COMMANDS_H
#define SEQTRACE_CLI_COMMANDS_H

#include "common.h"

namespace seqtrace_cli {

int info(Arguments args, const Streams &streams);
int convert(Arguments args, const Streams &streams);
int fastq(Arguments args, const Streams &streams);
int fasta(Arguments args, const Streams &streams);
int plot(Arguments args, const Streams &streams);
int sample(Arguments args, const Streams &streams);

// Prints text and returns kOk, for --help; prints it to standard error and
// returns kUsage, with a reason first when there is one, for a usage error.
int help(const char *text, const Streams &streams);
int usage(const std::string &reason, const char *text, const Streams &streams);

} // namespace seqtrace_cli

#endif

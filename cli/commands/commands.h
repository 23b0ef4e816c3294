// The subcommands of seqtrace, one file each. Each takes the arguments after
// its name and returns the exit status.
#ifndef SEQTRACE_CLI_COMMANDS_COMMANDS_H
#define SEQTRACE_CLI_COMMANDS_COMMANDS_H

#include "common/options.h"

namespace seqtrace_cli {

int info(Arguments args, const Streams &streams);
int convert(Arguments args, const Streams &streams);
int fastq(Arguments args, const Streams &streams);
int fasta(Arguments args, const Streams &streams);
int plot(Arguments args, const Streams &streams);
int sample(Arguments args, const Streams &streams);
int qc(Arguments args, const Streams &streams);
int report(Arguments args, const Streams &streams);

} // namespace seqtrace_cli

#endif

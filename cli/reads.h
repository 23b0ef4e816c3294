// Reads as text: FASTQ and FASTA records of a trace's calls, trimmed or whole.
#ifndef SEQTRACE_CLI_READS_H
#define SEQTRACE_CLI_READS_H

#include <seqtrace/trace.h>

#include <string>

#include "trim.h"

namespace seqtrace_cli {

// The name a record carries: the trace's sample name, else name as given.
std::string record_name(const TraceRecord &trace, const std::string &name);

// The calls kept: all, or the best segment by the modified Mott trimming.
Segment kept_calls(const TraceRecord &trace, bool trim, double cutoff);

// The calls in kept, each that is not a letter, '-' or '*' read as 'N'.
std::string calls_of(const TraceRecord &trace, Segment kept);

// A FASTQ record (qualities as Phred+33, capped at 93) and a FASTA record of
// the calls in kept.
std::string fastq_record(const TraceRecord &trace, const std::string &name, Segment kept);
std::string fasta_record(const TraceRecord &trace, const std::string &name, Segment kept);

} // namespace seqtrace_cli

#endif

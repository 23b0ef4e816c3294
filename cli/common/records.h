// Reads as text: FASTQ and FASTA records of a trace's calls, trimmed or whole.
#ifndef SEQTRACE_CLI_COMMON_RECORDS_H
#define SEQTRACE_CLI_COMMON_RECORDS_H

#include <seqtrace/trace.h>

#include <cstddef>
#include <string>

namespace seqtrace_cli {

// The calls kept: [begin, end), empty when begin == end.
struct Segment {
    size_t begin;
    size_t end;
};

// The name a record carries: the trace's sample name, else name as given, as
// the trace holds it (show it through printable).
std::string raw_record_name(const TraceRecord &trace, const std::string &name);

// The calls kept: all, or the clear range at cutoff (trace_clear_range).
Segment kept_calls(const TraceRecord &trace, bool trim, double cutoff);

// The calls of trace with each call mixed at ratio (trace_secondary_peaks)
// written as the IUPAC code of its primary and secondary bases, in the call's
// case, into *calls. Returns false, with the library's reason in *reason, when
// the library refuses the trace (its counts and arrays inconsistent).
bool mixed_calls(const TraceRecord &trace, double ratio, std::string *calls, std::string *reason);

// A FASTQ record (qualities as Phred+33, capped at 93) and a FASTA record of
// the calls in kept, each call that is not a letter, '-' or '*' read as 'N'.
std::string fastq_record(const TraceRecord &trace, const std::string &name, Segment kept);
std::string fasta_record(const TraceRecord &trace, const std::string &name, Segment kept);

} // namespace seqtrace_cli

#endif

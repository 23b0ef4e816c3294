// FASTQ and FASTA records of a trace's calls.
#include "common/records.h"

#include "common/text.h"

#include <seqtrace/analysis.h>
#include <seqtrace/trace.h>

#include <vector>

namespace seqtrace_cli {

namespace {

// The calls in kept, each that is not a letter, '-' or '*' read as 'N': a
// damaged file may call anything, and what else it calls would break the record
// or reach the terminal.
std::string calls_of(const TraceRecord &trace, Segment kept) {
    std::string calls(trace.bases + kept.begin, trace.bases + kept.end);
    for (char &c : calls)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '*'))
            c = 'N';
    return calls;
}

std::string qualities_of(const TraceRecord &trace, Segment kept) {
    std::string q;
    for (size_t i = kept.begin; i < kept.end; ++i) {
        const unsigned v = trace.base_quality != nullptr ? trace.base_quality[i] : 0;
        q.push_back(static_cast<char>(33 + (v > 93 ? 93 : v)));
    }
    return q;
}

} // namespace

std::string raw_record_name(const TraceRecord &trace, const std::string &name) {
    const std::string sample = comment_value(trace, "NAME");
    return sample.empty() ? name : sample;
}

Segment kept_calls(const TraceRecord &trace, bool trim, double cutoff) {
    int32_t begin = 0;
    int32_t end = trace.num_bases;
    if (trim && trace_clear_range(&trace, cutoff, &begin, &end) != 0)
        begin = end = 0; // a cutoff the command has checked: cannot happen
    return {static_cast<size_t>(begin), static_cast<size_t>(end)};
}

bool mixed_calls(const TraceRecord &trace, double ratio, std::string *calls, std::string *reason) {
    const auto n = static_cast<size_t>(trace.num_bases > 0 ? trace.num_bases : 0);
    std::string primary(n, '\0');
    std::string secondary(n, '\0');
    std::vector<double> ratios(n);
    if (trace_secondary_peaks(&trace, primary.data(), secondary.data(), ratios.data()) != 0) {
        *reason = library_reason();
        return false;
    }
    calls->assign(trace.bases, n);
    for (size_t i = 0; i < n; ++i) {
        const char code = trace_iupac_pair(primary[i], secondary[i]);
        if (ratios[i] >= ratio && code != 0) {
            const char c = (*calls)[i];
            (*calls)[i] = c >= 'a' && c <= 'z' ? static_cast<char>(code - 'A' + 'a') : code;
        }
    }
    return true;
}

std::string fastq_record(const TraceRecord &trace, const std::string &name, Segment kept) {
    return "@" + printable(raw_record_name(trace, name)) + "\n" + calls_of(trace, kept) + "\n+\n" +
           qualities_of(trace, kept) + "\n";
}

std::string fasta_record(const TraceRecord &trace, const std::string &name, Segment kept) {
    return ">" + printable(raw_record_name(trace, name)) + "\n" + calls_of(trace, kept) + "\n";
}

} // namespace seqtrace_cli

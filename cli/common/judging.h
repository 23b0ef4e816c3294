// Judging reads: the figures of each trace (trace_metrics), the status they
// earn by the thresholds asked for, and the rows qc prints and report shows.
#ifndef SEQTRACE_CLI_COMMON_JUDGING_H
#define SEQTRACE_CLI_COMMON_JUDGING_H

#include <seqtrace/analysis.h>
#include <seqtrace/trace.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace seqtrace_cli {

// What a read must reach to pass, and to be weak rather than fail: its
// contiguous read length and the mean quality of its clear range. A read
// reaching both pass figures passes; else one reaching both weak figures is
// weak; else it fails. The weak figures are never above the pass figures.
struct Thresholds {
    long pass_crl = 400;
    long weak_crl = 100;
    double pass_quality = 30;
    double weak_quality = 20;
};

// How qc and report judge: the trimming cutoff, the mixed ratio, the
// thresholds.
struct Judging {
    double cutoff = TRACE_DEFAULT_CUTOFF;
    double ratio = TRACE_DEFAULT_MIXED_RATIO;
    Thresholds thresholds;
};

// "pass", "weak" or "fail" for metrics by thresholds.
const char *status_of(const TraceMetrics &metrics, const Thresholds &thresholds);

// One read judged: the name given, its sample name (the trace's NAME comment,
// empty without one), its figures and their status.
struct Judged {
    std::string file;
    std::string name;
    TraceMetrics metrics{};
    const char *status = "fail";
};

// Judges trace, read from the file named file. Returns false, with the
// library's reason in *reason, when trace_metrics refuses the trace (its counts
// and arrays inconsistent), which the reader never hands over.
bool judge(const TraceRecord &trace, const std::string &file, const Judging &judging,
           Judged *judged, std::string *reason);

// Takes the qc and report options at args[i] into judging: --cutoff C, --ratio
// R, --min-crl PASS[,WEAK] and --min-quality PASS[,WEAK], each also as
// --NAME=VALUE. Returns nothing when args[i] is none of them; else "" when it
// took it (i moved past a value given apart), or the usage problem.
std::optional<std::string> take_judging_option(const std::vector<std::string> &args, size_t &i,
                                               Judging *judging);

// The options above, for a command's help.
extern const char kJudgingHelp[];

// The table's header line and one read's row, tab-separated, and the same row
// as one JSON object a line: file name well calls clear_start clear_end
// clear_length qv20 mean_quality crl signal_A signal_C signal_G signal_T mixed
// status. Positions count from 1, inclusive; 0 and 0 for an empty range.
extern const char kQcHeader[];
std::string qc_row(const Judged &judged);
std::string qc_json(const Judged &judged);

} // namespace seqtrace_cli

#endif

// The plate report's page: what report learns of each input, and the one
// self-contained HTML document it makes of them.
#ifndef SEQTRACE_CLI_COMMANDS_REPORT_HTML_H
#define SEQTRACE_CLI_COMMANDS_REPORT_HTML_H

#include "common/judging.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace seqtrace_cli {

// A mixed call of the clear range: its position counted from 1, its IUPAC code,
// the two bases and the secondary's height over the primary's.
struct MixedCall {
    int32_t position;
    char code;
    char primary;
    char secondary;
    double ratio;
};

// What the page shows of one read. The trace itself is not kept: a plate of
// reads keeps only these.
struct ReportRead {
    Judged judged;
    std::vector<uint8_t> qualities; // one a call; empty without qualities
    std::vector<MixedCall> mixed;   // the first kMixedShown of the clear range's,
                                    // of judged.metrics.mixed in all
    std::string chromatogram;       // the library's SVG, ready to embed; or empty
    std::string no_chromatogram;    // why there is none
    std::vector<std::string> notes; // what the read left out, in words
};

// The most mixed calls a read lists; the rest are counted.
constexpr size_t kMixedShown = 50;

// One input, in the order given: read, or why not.
struct ReportEntry {
    std::string input;
    bool read = false;
    std::string error; // why it could not be read
    ReportRead facts;
};

// Where a well lies on a plate: its row (A = 0) and column (1 = 0), for a name
// of one letter, A to P in either case, and a number, 1 to 24 (leading zero
// allowed): "B9", "h12", "C05". Nothing for anything else.
std::optional<std::pair<int, int>> well_place(const std::string &well);

// The document: the summary, the plate map, the table and each read, with the
// criteria of judging stated.
std::string report_page(const std::vector<ReportEntry> &entries, const Judging &judging);

// The library's SVG document as an element to embed in HTML: without its XML
// declaration, and without the namespace attribute HTML gives every <svg>.
std::string embeddable_svg(const char *svg, size_t size);

} // namespace seqtrace_cli

#endif

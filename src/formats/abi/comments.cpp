// The run's facts an ABIF file holds, as the trace's comment lines.
#include "formats/abi/build.h"

#include "core/block.h"
#include "core/text.h"

#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace seqtrace_internal {

namespace {

// The comment lines NAME=VALUE of a trace.
class Lines {
  public:
    // A line NAME=VALUE, with line breaks in the value made spaces so that it
    // stays one line; false when no room can be had.
    bool line(const char *name, const char *value, size_t length) {
        const size_t start = text_.size();
        if (!text_.append(name) || !text_.append("=") || !text_.append(value, length) ||
            !text_.append("\n"))
            return false;
        char *chars = text_.data();
        for (size_t i = start; i < text_.size() - 1; ++i)
            if (chars[i] == '\n' || chars[i] == '\r')
                chars[i] = ' ';
        return true;
    }

    // Hands the text to the caller (NULL when there is none).
    char *take() { return text_.take(); }

  private:
    Text text_;
};

// Appends NAME=the text of tag, when the file has it. Returns 0, or the reason
// that fails the read (fails_read); a damaged tag is noted and left out.
int32_t text_line(Build &b, Lines &lines, const char *name, const AbiEntry *tag) {
    if (tag == nullptr)
        return 0;
    Block text;
    size_t length = 0;
    const int32_t status = read_text(b.source, b.directory, *tag, &text, &length);
    if (fails_read(status))
        return status;
    if (status != 0) {
        b.dropped |= TRACE_DROPPED_COMMENTS;
        return 0;
    }
    return length == 0 || lines.line(name, reinterpret_cast<const char *>(text.data()), length)
               ? 0
               : TRACE_ERROR_NO_MEMORY;
}

// Reads the first n whole numbers of tag into values; false when it cannot
// (noted when the tag is there), with *status set when that fails the read.
bool first_integers(Build &b, const AbiEntry *tag, int32_t *values, size_t n, int32_t *status) {
    size_t held = 0;
    if (tag == nullptr)
        return false;
    const int32_t read = read_integers(b.source, b.directory, *tag, values, n, &held);
    if (fails_read(read)) {
        *status = read;
        return false;
    }
    if (read != 0 || held < n) {
        b.dropped |= TRACE_DROPPED_COMMENTS;
        return false;
    }
    return true;
}

// "YYYYMMDD.HHMMSS" of the run date and time numbered number, into out (room
// for 24, enough for a negative year); false when the file lacks them or they
// cannot be read (noted, as for any other fact), with *status set when that
// fails the read.
bool run_moment(Build &b, int32_t number, char out[24], int32_t *status) {
    const AbiEntry *date = b.find("RUND", number);
    const AbiEntry *time = b.find("RUNT", number);
    AbiDate d;
    AbiTime t;
    size_t held = 0;
    if (date == nullptr || time == nullptr)
        return false;
    // held is what the tag holds, which may be more than the one value read.
    int32_t read = read_dates(b.source, b.directory, *date, &d, 1, &held);
    if (read == 0 && held >= 1)
        read = read_times(b.source, b.directory, *time, &t, 1, &held);
    if (fails_read(read))
        *status = read;
    if (read != 0 || held < 1) {
        b.dropped |= TRACE_DROPPED_COMMENTS;
        return false;
    }
    std::snprintf(out, 24, "%04d%02d%02d.%02d%02d%02d", d.year % 10000, d.month % 100, d.day % 100,
                  t.hour % 100, t.minute % 100, t.second % 100);
    return true;
}

// v with two decimals, whatever the caller's locale ("%.2f" would take its
// decimal point); false for values too large to be a peak spacing.
bool two_decimals(double v, char out[32]) {
    if (!(v > -1e9 && v < 1e9))
        return false;
    const double scaled = v * 100.0;
    const auto n = static_cast<long long>(scaled + (scaled < 0 ? -0.5 : 0.5));
    const long long whole = (n < 0 ? -n : n) / 100;
    std::snprintf(out, 32, "%s%lld.%02lld", n < 0 ? "-" : "", whole, (n < 0 ? -n : n) % 100);
    return true;
}

} // namespace

int32_t make_comments(Build &b, const int order[4], bool ordered) {
    Lines lines;
    char value[64];
    int32_t numbers[4];
    auto line = [&lines, &value](const char *name) {
        return lines.line(name, value, std::strlen(value)) ? 0 : TRACE_ERROR_NO_MEMORY;
    };
    int32_t status = text_line(b, lines, "NAME", b.find("SMPL", 1));
    if (status == 0)
        status = text_line(b, lines, "TUBE", b.find("TUBE", 1));
    if (status == 0 && first_integers(b, b.find("LANE", 1), numbers, 1, &status)) {
        std::snprintf(value, sizeof value, "%d", numbers[0]);
        status = line("LANE");
    }
    if (status == 0)
        status = text_line(b, lines, "MCHN", b.find("MCHN", 1));
    if (status == 0)
        status = text_line(b, lines, "MODL", b.find("MODL", 1));
    char start[24];
    char stop[24];
    if (status == 0 && run_moment(b, 1, start, &status)) {
        const bool stopped = run_moment(b, 2, stop, &status);
        std::snprintf(value, sizeof value, "%s%s%s", start, stopped ? " - " : "",
                      stopped ? stop : "");
        if (status == 0)
            status = line("RUND");
    }
    const AbiEntry *mobility = b.find("PDMF", 1);
    if (status == 0)
        status = text_line(b, lines, "DYEP", mobility ? mobility : b.find("DySN", 1));
    // The signal strengths follow the dyes' order, DATA 9 to 12.
    if (status == 0 && ordered && first_integers(b, b.find("S/N%", 1), numbers, 4, &status)) {
        int32_t by_base[4];
        for (size_t k = 0; k < 4; ++k)
            by_base[order[k]] = numbers[k];
        std::snprintf(value, sizeof value, "A=%d,C=%d,G=%d,T=%d", by_base[0], by_base[1],
                      by_base[2], by_base[3]);
        status = line("SIGN");
    }
    const AbiEntry *spacing = b.find("SPAC", 3);
    if (spacing == nullptr)
        spacing = b.find("SPAC", 1);
    double space = 0;
    size_t held = 0;
    if (status == 0 && spacing != nullptr) {
        const int32_t read = read_reals(b.source, b.directory, *spacing, &space, 1, &held);
        if (fails_read(read))
            status = read;
        else if (read == 0 && held == 1 && two_decimals(space, value))
            status = line("SPAC");
        else
            b.dropped |= TRACE_DROPPED_COMMENTS;
    }
    if (status == 0)
        status = text_line(b, lines, "COMM", b.find("CMNT", 1));
    if (status != 0)
        return status;
    b.trace->comments = lines.take();
    return 0;
}

} // namespace seqtrace_internal

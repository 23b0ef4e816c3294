// seqtrace sample: writes a small synthetic SCF 3.00 trace.
#include <seqtrace/seqtrace.hpp>

#include <array>
#include <cmath>
#include <cstring>

#include "commands/commands.h"
#include "common/output.h"
#include "common/text.h"

namespace seqtrace_cli {

namespace {

const char kHelp[] = "usage: seqtrace sample [--sample-size 1|2] [--force] OUT.scf\n"
                     "\n"
                     "Writes a synthetic SCF 3.00 trace of 400 points and 39 calls, each\n"
                     "call a smooth peak in its channel, with samples of 1 or 2 bytes (2\n"
                     "unless given), whole or not at all.\n"
                     "\n"
                     "  --force    replace OUT.scf if it exists\n"
                     "\n"
                     "Exit status: 0 when the trace was written, 1 when it failed, 2 for a\n"
                     "usage error.\n";

constexpr int32_t kPoints = 400;
constexpr int32_t kBases = 39;
const char kSequence[] = "GATTACACCGTAGGCTTAACGTGCATCGATCCAGTACGT";
const char kChannels[] = "ACGT";
const char kComment[] = "NAME=sample\n";

// A sample point's four values, in file order.
template <typename Point> std::array<decltype(Point::sample_A) Point::*, 4> channel_fields() {
    return {&Point::sample_A, &Point::sample_C, &Point::sample_G, &Point::sample_T};
}

// Each point starts every channel at a baseline of 4 and adds, for each call b, a Gaussian peak
// centred on point 10b+10 in that call's channel. Peaks 10 points apart add almost nothing to each
// other, since exp(-100/8) is tiny, so a value tops out near 4 plus height: 184 fits 1-byte
// samples and 1804 fits 2-byte samples.
template <typename T, typename Point>
void fill_points(seqtrace::view<Point> points, double height) {
    const auto fields = channel_fields<Point>();
    for (int32_t i = 0; i < kPoints; ++i) {
        double level[4] = {4, 4, 4, 4};
        for (int32_t b = 0; b < kBases; ++b) {
            const double d = i - (10.0 * b + 10.0);
            const int c = static_cast<int>(std::strchr(kChannels, kSequence[b]) - kChannels);
            // The scale 0.7+0.3*((b*7)%5)/4 varies peak heights from 0.7 to 1.0; for example, b=1
            // gives (7%5)=2, so 0.85, and at height 180 the peak at point 20 reaches 4+153=157.
            level[c] += height * (0.7 + 0.3 * ((b * 7) % 5) / 4.0) * std::exp(-d * d / 8.0);
        }
        for (int c = 0; c < 4; ++c)
            points[static_cast<size_t>(i)].*fields[c] = static_cast<T>(std::lround(level[c]));
    }
}

// What sample was asked.
struct Choices {
    int sample_size = 2;
    bool force = false;
    std::string path;
};

// Takes sample's arguments into choices: "" or the usage problem.
std::string parse(const Arguments &args, Choices *c) {
    // After "--", every argument is taken as the output path, even one starting with '-'.
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--force") {
            c->force = true;
        } else if (options && a == "--sample-size") {
            // The value must be exactly "1" or "2", so the digit conversion below only ever yields
            // 1 or 2.
            if (i + 1 == args.size() || (args[i + 1] != "1" && args[i + 1] != "2"))
                return "--sample-size takes 1 or 2";
            c->sample_size = args[++i][0] - '0';
        } else if (options && !a.empty() && a[0] == '-') {
            // A lone "-" would otherwise be taken as an unknown option.
            return a == "-" ? "a trace is not written to standard output"
                            : "unknown option " + printable(a);
        } else if (!c->path.empty()) {
            return "one output at a time";
        } else {
            c->path = a;
        }
    }
    return c->path.empty() ? "no output given" : "";
}

} // namespace

int sample(Arguments args, const Streams &streams) {
    if (asks_for_help(args))
        return help(kHelp, streams);
    Choices choices;
    if (const std::string problem = parse(args, &choices); !problem.empty())
        return usage(problem, kHelp, streams);
    const int sample_size = choices.sample_size;
    const std::string &path = choices.path;
    // The output is checked before anything is built, so a refused path, such as an existing file
    // without --force, costs no work.
    if (const std::string refused = OutputGuard(choices.force).refusal_of_file(path);
        !refused.empty()) {
        std::fprintf(streams.err, "seqtrace: %s: %s\n", printable(path).c_str(), refused.c_str());
        return kFailed;
    }
    // sizeof counts the terminating NUL, so subtracting 1 gives the 12 bytes of "NAME=sample\n",
    // and the NUL is not written.
    const auto comment_bytes = static_cast<int32_t>(sizeof kComment - 1);
    seqtrace::scf_record record =
        seqtrace::make_scf_record(kPoints, sample_size, kBases, comment_bytes, 0);
    if (!record) {
        std::fprintf(streams.err, "seqtrace: out of memory\n");
        return kFailed;
    }
    ScfHeader &h = record->header;
    h.magic_number = SCF_MAGIC;
    h.samples = kPoints;
    h.bases = kBases;
    h.comments_size = static_cast<uint32_t>(comment_bytes);
    // The version is four bytes with no terminator.
    std::memcpy(h.version, "3.00", 4);
    const seqtrace::sample_view points = seqtrace::samples(*record);
    // The view's first alternative holds 1-byte samples and its second 2-byte ones, matching
    // sample_size.
    if (sample_size == 1)
        fill_points<uint8_t>(std::get<0>(points), 180.0);
    else
        fill_points<uint16_t>(std::get<1>(points), 1800.0);
    int32_t b = 0;
    for (ScfBase &base : seqtrace::bases(*record)) {
        // Peak positions match the peak centres drawn by fill_points, so each call sits on its own
        // peak.
        base.peak_index = static_cast<uint32_t>(10 * b + 10);
        base.base = kSequence[b++];
        base.prob_A = base.prob_C = base.prob_G = base.prob_T = 2;
        (&base.prob_A)[std::strchr(kChannels, base.base) - kChannels] = 40;
    }
    std::memcpy(record->comments, kComment, h.comments_size);
    // The library lays the sections out and writes the file whole or not at all.
    if (write_scf(path.c_str(), record.get()) != 0) {
        std::fprintf(streams.err, "seqtrace: %s: %s\n", printable(path).c_str(),
                     library_reason().c_str());
        return kFailed;
    }
    return kOk;
}

} // namespace seqtrace_cli

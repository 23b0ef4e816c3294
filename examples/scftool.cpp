// scftool: reports on SCF trace files and writes synthetic ones.
//
//   scftool info [-f LIST] [FILE...]
//   scftool sample [--sample-size 1|2] OUT.scf
//
// info says, for each name, whether the file exists and in which form, its size,
// whether it is an SCF file, and for SCF files the version and counts; for version
// 3 files it gives each channel's range. It exits 0 when every name was found and
// every plain SCF file was read cleanly, 1 otherwise, and 2 for a usage error. The
// library reads and writes the files; a damaged file is reported, never trusted.
#include <seqtrace/seqtrace.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Takes its streams as arguments and returns the exit status; main is only a wrapper, left out
// when SCFTOOL_NO_MAIN is defined.
int scftool_main(int argc, char **argv, FILE *out, FILE *err);

namespace {

// Printed to the error stream on every usage error, which exits 2.
const char kUsage[] = "usage: scftool info [-f LIST] [FILE...]\n"
                      "       scftool sample [--sample-size 1|2] OUT.scf\n";
// Tried in this order once compressed_file_exists reports some compressed form; the first that
// exists is the one reported.
const char *const kSuffixes[] = {".gz", ".bz", ".bz2", ".Z", ".z"};
// Channel letters by index 0 to 3; strchr into this maps a base letter to its channel, so the
// order must match channel_fields.
const char kChannels[] = "ACGT";

// A sample point's four values, in file order.
template <typename Point> std::array<decltype(Point::sample_A) Point::*, 4> channel_fields() {
    return {&Point::sample_A, &Point::sample_C, &Point::sample_G, &Point::sample_T};
}

// fail prints one "scftool: NAME: WHAT" line and clears ok, which info turns into exit status 1.
struct Tool {
    FILE *out;
    FILE *err;
    bool ok = true;

    void fail(const std::string &name, const char *what) {
        std::fprintf(err, "scftool: %s: %s\n", name.c_str(), what);
        ok = false;
    }
};

// ---- reading ----------------------------------------------------------------------

// The tool's words for the library's reasons, as it has always given them.
const char *problem(int32_t reason) {
    // Four reasons get the tool's own wording; every other reason takes the library's string.
    switch (reason) {
    case TRACE_ERROR_DAMAGED_HEADER:
        return "header is truncated";
    case TRACE_ERROR_SAMPLE_SIZE:
        return "sample size is neither 1 nor 2";
    case TRACE_ERROR_DAMAGED_SAMPLES:
        return "samples extend beyond the end of the file";
    case TRACE_ERROR_DAMAGED_BASES:
        return "bases extend beyond the end of the file";
    default:
        return trace_error_string(reason);
    }
}

// Prints each channel's range, " A 4..184 C ...", from the record's points.
template <typename Point> void print_ranges(seqtrace::view<Point> points, FILE *out) {
    const auto fields = channel_fields<Point>();
    std::fprintf(out, " ");
    for (int c = 0; c < 4; ++c) {
        // An empty view prints "-" for each channel instead of a range.
        if (points.empty()) {
            std::fprintf(out, " %c -", kChannels[c]);
            continue;
        }
        // Values are compared as unsigned, so one-byte and two-byte points print alike; points
        // with A values 20, 4, 184 give " A 4..184".
        unsigned lo = points[0].*fields[c];
        unsigned hi = lo;
        for (const Point &p : points) {
            lo = std::min<unsigned>(lo, p.*fields[c]);
            hi = std::max<unsigned>(hi, p.*fields[c]);
        }
        std::fprintf(out, " %c %u..%u", kChannels[c], lo, hi);
    }
    std::fprintf(out, "\n");
}

// Prints each non-empty line of the comments indented by two spaces, stopping at the first NUL
// even when size counts further; running to i == size also prints a last line without a newline,
// so "X=1\n\nY" gives "  X=1" and "  Y".
void print_comments(const char *text, size_t size, FILE *out) {
    std::string line;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\n' || text[i] == '\0') {
            if (!line.empty())
                std::fprintf(out, "  %s\n", line.c_str());
            line.clear();
            if (i < size && text[i] == '\0')
                break;
        } else {
            line += text[i];
        }
    }
}

void info_plain(const std::string &name, Tool &tool) {
    const int32_t size = file_size(name.c_str());
    std::fprintf(tool.out, "%s: plain, %ld bytes", name.c_str(), long{size});
    // A file that is not SCF is reported on both streams but leaves ok set, so it does not change
    // the exit status.
    if (is_scf(name.c_str()) != 1) {
        std::fprintf(tool.out, ", not SCF\n");
        std::fprintf(tool.err, "scftool: %s: not an SCF file\n", name.c_str());
        return;
    }
    seqtrace::scf_record record = seqtrace::load_scf(name.c_str());
    if (!record) {
        std::fprintf(tool.out, ", SCF\n");
        tool.fail(name, problem(trace_error()));
        return;
    }
    // Bits for sections the load left out; checked only after the report, so the counts still
    // print when a section was dropped.
    const uint32_t dropped = trace_dropped();
    const ScfHeader &h = record->header;
    const float version = scf_version_str2float(h.version);
    // The version printed is rebuilt from its float value, not copied from the header bytes.
    std::fprintf(tool.out, ", SCF version %s\n", scf_version_float2str(version));
    std::fprintf(tool.out, "  %lu samples of %lu byte%s, %lu bases\n",
                 static_cast<unsigned long>(h.samples), static_cast<unsigned long>(h.sample_size),
                 h.sample_size == 1 ? "" : "s", static_cast<unsigned long>(h.bases));
    // Older versions are reported by header only, as this tool always has.
    if (version >= 3.0f) {
        // Index 0 holds the view of one-byte points and index 1 the view of two-byte points,
        // chosen by the header's sample size.
        const seqtrace::sample_view points = seqtrace::samples(*record);
        if (h.sample_size == 1)
            print_ranges(std::get<0>(points), tool.out);
        else
            print_ranges(std::get<1>(points), tool.out);
        if (h.comments_size > 0)
            print_comments(record->comments, h.comments_size, tool.out);
    }
    // A dropped section fails the file even though everything else about it was printed.
    if ((dropped & TRACE_DROPPED_COMMENTS) != 0)
        tool.fail(name, "comments extend beyond the end of the file");
    if ((dropped & TRACE_DROPPED_PRIVATE) != 0)
        tool.fail(name, "private data extends beyond the end of the file");
}

// A compressed form is only reported, never read, and leaves ok set; only a name with no form at
// all fails.
void info_one(const std::string &name, Tool &tool) {
    if (file_exists(name.c_str())) {
        info_plain(name, tool);
        return;
    }
    if (compressed_file_exists(name.c_str())) {
        for (const char *suffix : kSuffixes) {
            const std::string form = name + suffix;
            if (file_exists(form.c_str())) {
                std::fprintf(tool.out, "%s: compressed as %s, %ld bytes (not decompressed)\n",
                             name.c_str(), form.c_str(), long{file_size(form.c_str())});
                return;
            }
        }
    }
    std::fprintf(tool.out, "%s: missing\n", name.c_str());
    tool.fail(name, "missing");
}

int info(int argc, char **argv, Tool &tool) {
    const char *list = nullptr;
    std::vector<std::string> names;
    for (int i = 0; i < argc; ++i) {
        // A trailing -f with nothing after it falls to the next branch and is a usage error, as is
        // any other word starting with '-', "-" alone included.
        if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc)
            list = argv[++i];
        else if (argv[i][0] == '-')
            return std::fprintf(tool.err, "%s", kUsage), 2;
        else
            names.emplace_back(argv[i]);
    }
    // Listed names follow the argument names; a list that cannot be opened ends the command at
    // once with status 1, before any file is reported.
    if (list != nullptr) {
        seqtrace::fofn_names listed(list);
        if (!listed.opened()) {
            std::fprintf(tool.err, "scftool: %s: cannot open list\n", list);
            return 1;
        }
        for (std::string_view name : listed)
            names.emplace_back(name);
    }
    // An empty list is not a usage error: with -f given, zero names exit 0.
    if (names.empty() && list == nullptr)
        return std::fprintf(tool.err, "%s", kUsage), 2;
    for (const std::string &name : names)
        info_one(name, tool);
    return tool.ok ? 0 : 1;
}

// ---- writing ----------------------------------------------------------------------

// A synthetic trace: a base every 10 points, each a smooth peak in its channel.
constexpr int32_t kPoints = 400;
// Matches the 39 letters of kSequence; peaks sit at points 10, 20, ... 390, all inside the 400
// points.
constexpr int32_t kBases = 39;
const char kSequence[] = "GATTACACCGTAGGCTTAACGTGCATCGATCCAGTACGT";
// Written without its terminating NUL, since comment_bytes is sizeof minus one.
const char kComment[] = "NAME=sample\n";

// Each point is a baseline of 4 plus, per base, a Gaussian bump of variance 4 in that base's
// channel, scaled from 0.7 to 1.0 of height; base 0 (G) at point 10 gives 4 + 0.7 × 180 = 130 for
// one-byte samples, and the largest level, about 184, still fits a byte.
template <typename T, typename Point>
void fill_points(seqtrace::view<Point> points, double height) {
    const auto fields = channel_fields<Point>();
    for (int32_t i = 0; i < kPoints; ++i) {
        double level[4] = {4, 4, 4, 4};
        for (int32_t b = 0; b < kBases; ++b) {
            const double d = i - (10.0 * b + 10.0);
            const int c = static_cast<int>(std::strchr(kChannels, kSequence[b]) - kChannels);
            level[c] += height * (0.7 + 0.3 * ((b * 7) % 5) / 4.0) * std::exp(-d * d / 8.0);
        }
        for (int c = 0; c < 4; ++c)
            points[static_cast<size_t>(i)].*fields[c] = static_cast<T>(std::lround(level[c]));
    }
}

// --sample-size takes only "1" or "2"; any other option, a second path or a bad size is a usage
// error.
int sample(int argc, char **argv, Tool &tool) {
    int sample_size = 2;
    const char *path = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sample-size") == 0 && i + 1 < argc &&
            (std::strcmp(argv[i + 1], "1") == 0 || std::strcmp(argv[i + 1], "2") == 0))
            sample_size = argv[++i][0] - '0';
        else if (argv[i][0] != '-' && path == nullptr)
            path = argv[i];
        else
            return std::fprintf(tool.err, "%s", kUsage), 2;
    }
    if (path == nullptr)
        return std::fprintf(tool.err, "%s", kUsage), 2;

    const auto comment_bytes = static_cast<int32_t>(sizeof kComment - 1);
    seqtrace::scf_record record =
        seqtrace::make_scf_record(kPoints, sample_size, kBases, comment_bytes, 0);
    if (!record) {
        std::fprintf(tool.err, "scftool: out of memory\n");
        return 1;
    }
    ScfHeader &h = record->header;
    h.magic_number = SCF_MAGIC;
    h.samples = kPoints;
    h.bases = kBases;
    h.comments_size = static_cast<uint32_t>(comment_bytes);
    // Copies exactly the four version bytes from the string form of 3.0, no terminator.
    std::memcpy(h.version, scf_version_float2str(3.0f), 4);

    const seqtrace::sample_view points = seqtrace::samples(*record);
    if (sample_size == 1)
        fill_points<uint8_t>(std::get<0>(points), 180.0);
    else
        fill_points<uint16_t>(std::get<1>(points), 1800.0);
    // Each base's peak index matches the centre fill_points gave it; the called channel's
    // probability is 40 and the other three are 2, reached by indexing the four prob fields in
    // kChannels order.
    int32_t b = 0;
    for (ScfBase &base : seqtrace::bases(*record)) {
        base.peak_index = static_cast<uint32_t>(10 * b + 10);
        base.base = kSequence[b++];
        base.prob_A = base.prob_C = base.prob_G = base.prob_T = 2;
        (&base.prob_A)[std::strchr(kChannels, base.base) - kChannels] = 40;
    }
    std::memcpy(record->comments, kComment, h.comments_size);

    // The library lays the sections out and writes the file whole or not at all.
    if (write_scf(path, record.get()) != 0) {
        // TRACE_ERROR_OPEN reads as "cannot create"; every other reason as "write failed".
        std::fprintf(tool.err, "scftool: %s: %s\n", path,
                     trace_error() == TRACE_ERROR_OPEN ? "cannot create" : "write failed");
        return 1;
    }
    return 0;
}

} // namespace

int scftool_main(int argc, char **argv, FILE *out, FILE *err) {
    Tool tool{out, err};
    // The command word must be the first argument; anything else, or nothing, prints the usage and
    // exits 2.
    if (argc >= 2 && std::strcmp(argv[1], "info") == 0)
        return info(argc - 2, argv + 2, tool);
    if (argc >= 2 && std::strcmp(argv[1], "sample") == 0)
        return sample(argc - 2, argv + 2, tool);
    std::fprintf(err, "%s", kUsage);
    return 2;
}

#ifndef SCFTOOL_NO_MAIN
int main(int argc, char **argv) {
    return scftool_main(argc, argv, stdout, stderr);
}
#endif

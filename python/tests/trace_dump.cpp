// python_trace_dump: the C library's own reading of each file named, for the
// Python package's tests to hold the module's reading to. For each file, one
// JSON object on a line: the format and the calls, qualities, peaks, channels,
// probabilities, clip points and comments, or the library's reason for
// refusing it. The first argument chooses the calls: default, edited or
// basecaller.
#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>

#include <cstdio>
#include <cstring>

namespace {

template <typename T> void print_array(const char *name, const T *values, int32_t count) {
    std::printf(",\"%s\":[", name);
    for (int32_t i = 0; values != nullptr && i < count; ++i)
        std::printf(i == 0 ? "%u" : ",%u", static_cast<unsigned>(values[i]));
    std::printf("]");
}

// Text as a JSON array of its bytes, so that any byte comes through as it is.
void print_bytes(const char *name, const char *text, size_t size) {
    std::printf(",\"%s\":[", name);
    for (size_t i = 0; text != nullptr && i < size; ++i)
        std::printf(i == 0 ? "%u" : ",%u",
                    static_cast<unsigned>(static_cast<unsigned char>(text[i])));
    std::printf("]");
}

void print_trace(const TraceRecord &t, const TraceInfo &info) {
    std::printf("{\"format\":\"%s\",\"dropped\":%u,\"clip\":[%d,%d],\"points\":%d",
                trace_format_info(info.format)->key, trace_dropped(), t.left_clip, t.right_clip,
                t.num_points);
    print_bytes("sequence", t.bases, t.bases != nullptr ? static_cast<size_t>(t.num_bases) : 0);
    print_array("qualities", t.base_quality, t.num_bases);
    print_array("peaks", t.base_peaks, t.num_bases);
    const uint16_t *channels[] = {t.trace_A, t.trace_C, t.trace_G, t.trace_T};
    const uint8_t *probabilities[] = {t.prob_A, t.prob_C, t.prob_G, t.prob_T};
    const char *bases = "ACGT";
    for (int k = 0; k < 4; ++k) {
        const char channel[] = {'c', bases[k], '\0'};
        const char probability[] = {'p', bases[k], '\0'};
        print_array(channel, channels[k], t.num_points);
        print_array(probability, probabilities[k], t.num_bases);
    }
    print_bytes("comments", t.comments, t.comments != nullptr ? std::strlen(t.comments) : 0);
    std::printf("}\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    TraceReadOptions options{};
    options.abi_calls = std::strcmp(argv[1], "edited") == 0       ? ABI_CALLS_EDITED
                        : std::strcmp(argv[1], "basecaller") == 0 ? ABI_CALLS_BASECALLER
                                                                  : ABI_CALLS_DEFAULT;
    for (int i = 2; i < argc; ++i) {
        TraceInfo info;
        TraceRecord *t = read_trace_with(argv[i], &options, &info);
        if (t == nullptr)
            std::printf("{\"error\":\"%s\",\"code\":%d}\n", trace_error_string(trace_error()),
                        trace_error());
        else
            print_trace(*t, info);
        free_trace(t);
    }
    return 0;
}

// Prints, for each ABIF file named, one JSON object on a line: the basecaller's
// calls and qualities and the four channels as seqtrace reads them, for the
// check against an independent reader (check_abi_biopython.py). A file seqtrace
// refuses gives its reason instead.
#include <seqtrace/abi_file.h>
#include <seqtrace/trace.h>

#include <cstdio>

namespace {

void print_values(const char *name, const uint16_t *v, int32_t n) {
    std::printf("\"%s\":[", name);
    for (int32_t i = 0; i < n; ++i)
        std::printf(i == 0 ? "%u" : ",%u", unsigned{v[i]});
    std::printf("]");
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        TraceRecord *t = read_abi(argv[i], ABI_CALLS_BASECALLER);
        if (t == nullptr) {
            std::printf("{\"error\":\"%s\"}\n", trace_error_string(trace_error()));
            continue;
        }
        std::printf("{\"sequence\":\"");
        for (int32_t k = 0; k < t->num_bases; ++k)
            std::printf("%c", t->bases[k]);
        std::printf("\",\"qualities\":[");
        for (int32_t k = 0; k < t->num_bases; ++k)
            std::printf(k == 0 ? "%u" : ",%u", unsigned{t->base_quality[k]});
        std::printf("],\"channels\":{");
        print_values("A", t->trace_A, t->num_points);
        std::printf(",");
        print_values("C", t->trace_C, t->num_points);
        std::printf(",");
        print_values("G", t->trace_G, t->num_points);
        std::printf(",");
        print_values("T", t->trace_T, t->num_points);
        std::printf("},\"dropped\":%u}\n", trace_dropped());
        free_trace(t);
    }
    return 0;
}

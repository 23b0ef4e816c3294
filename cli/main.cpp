// seqtrace: reads, converts and draws DNA sequencing traces.
#include <cstdio>

int seqtrace_main(int argc, char **argv, FILE *out, FILE *err);

int main(int argc, char **argv) {
    return seqtrace_main(argc, argv, stdout, stderr);
}

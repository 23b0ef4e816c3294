// seqtrace: reads, converts and draws DNA sequencing traces.
#include "common/inputs.h"

#include <seqtrace/output.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>

int seqtrace_main(int argc, char **argv, FILE *out, FILE *err);

// A signal that ends the command removes the temporary files of the outputs
// being written, and standard input's copy, then ends it as the signal would
// have: the shell and any caller see the same death, and no file is left.
extern "C" void seqtrace_on_ending_signal(int signal) {
    discard_temporary_files();
    seqtrace_cli::discard_standard_input_copy();
    std::raise(signal); // the handler was reset: this one ends the program once it returns
}

namespace {

void handle_ending_signals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction now;
        // A signal ignored when the command started stays ignored (nohup).
        if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = seqtrace_on_ending_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

int main(int argc, char **argv) {
    handle_ending_signals();
    return seqtrace_main(argc, argv, stdout, stderr);
}

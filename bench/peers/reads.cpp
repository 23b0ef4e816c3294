// seqtrace_peer_reads: the in-process half of bench/peers/peers.py. It times one
// loop over a list of files, after the list is loaded, so that what it reports is
// the reading alone, not the program's start:
//
//   seqtrace_peer_reads read -f LIST    open, one read and close of each whole file
//                                       into one buffer reused for all of them
//   seqtrace_peer_reads trace -f LIST   read_trace on each file, then free_trace
//   seqtrace_peer_reads calls -f LIST   no timing: each file's calls, for the check
//                                       against the other programs
//
// Files may also be given as arguments after the mode. The timing modes print
// "files N seconds S" and fail on the first file they cannot read; the calls mode
// prints "NAME<TAB>CALLS<TAB>BASECALLER" a file (the calls read_trace gives, then,
// for ABIF, the basecaller's calls that other readers report; for other formats
// the same calls again), or "NAME<TAB>!<TAB>REASON" for a file it refuses.
#include <seqtrace/abi_file.h>
#include <seqtrace/seqtrace.hpp>
#include <seqtrace/trace.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage() {
    std::fputs("usage: seqtrace_peer_reads read|trace|calls [-f LIST] [FILE...]\n", stderr);
    return 2;
}

bool load_names(int argc, char **argv, std::vector<std::string> &names) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "-f") == 0) {
            if (++i == argc)
                return false;
            std::ifstream list(argv[i]);
            if (!list) {
                std::fprintf(stderr, "%s: %s\n", argv[i], std::strerror(errno));
                return false;
            }
            for (std::string line; std::getline(list, line);)
                if (!line.empty())
                    names.push_back(line);
        } else {
            names.emplace_back(argv[i]);
        }
    }
    return true;
}

using clock_type = std::chrono::steady_clock;

void report(std::size_t files, clock_type::time_point start) {
    const std::chrono::duration<double> took = clock_type::now() - start;
    std::printf("files %zu seconds %.6f\n", files, took.count());
}

// The work no reader can avoid: the file's bytes moved once from the page cache.
// The buffer is sized before the clock starts, to the largest file, so that the
// loop is three system calls a file and nothing else.
int read_whole_files(const std::vector<std::string> &names) {
    std::vector<off_t> sizes;
    off_t largest = 0;
    for (const std::string &name : names) {
        struct stat st;
        if (stat(name.c_str(), &st) != 0) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
            return 1;
        }
        sizes.push_back(st.st_size);
        largest = st.st_size > largest ? st.st_size : largest;
    }
    // One byte more than the largest file: a read that fills it means the file grew.
    std::vector<char> buffer(static_cast<std::size_t>(largest) + 1);
    const clock_type::time_point start = clock_type::now();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int fd = open(names[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "%s: %s\n", names[i].c_str(), std::strerror(errno));
            return 1;
        }
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        const int saved = errno;
        close(fd);
        if (got != sizes[i]) {
            std::fprintf(stderr, "%s: %s\n", names[i].c_str(),
                         got < 0 ? std::strerror(saved) : "changed size while being read");
            return 1;
        }
    }
    report(names.size(), start);
    return 0;
}

int read_traces(const std::vector<std::string> &names) {
    const clock_type::time_point start = clock_type::now();
    for (const std::string &name : names) {
        TraceRecord *t = read_trace(name.c_str());
        if (t == nullptr) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), trace_error_string(trace_error()));
            return 1;
        }
        free_trace(t);
    }
    report(names.size(), start);
    return 0;
}

int print_calls(const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        const seqtrace::trace t = seqtrace::load_trace(name.c_str());
        if (!t) {
            std::printf("%s\t!\t%s\n", name.c_str(), trace_error_string(trace_error()));
            continue;
        }
        seqtrace::trace basecaller;
        if (t->format == TRACE_FORMAT_ABI) {
            basecaller.reset(read_abi(name.c_str(), ABI_CALLS_BASECALLER));
            if (!basecaller) {
                std::printf("%s\t!\tbasecaller's calls: %s\n", name.c_str(),
                            trace_error_string(trace_error()));
                continue;
            }
        }
        const std::string_view mine = seqtrace::calls(*t);
        const std::string_view basecaller_calls = basecaller ? seqtrace::calls(*basecaller) : mine;
        std::printf("%s\t%.*s\t%.*s\n", name.c_str(), static_cast<int>(mine.size()), mine.data(),
                    static_cast<int>(basecaller_calls.size()), basecaller_calls.data());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    std::vector<std::string> names;
    if (!load_names(argc, argv, names))
        return usage();
    const std::string_view mode = argv[1];
    if (mode == "read")
        return read_whole_files(names);
    if (mode == "trace")
        return read_traces(names);
    if (mode == "calls")
        return print_calls(names);
    return usage();
}

/*
 * Runs a check in a forked child and brings its answer back over a pipe. The child may first drop
 * to nobody, then writes one marker byte and its text, and exits. The parent reads until end of
 * file or a deadline, kills a child that overruns, reaps it, and sorts the outcome into an
 * Unprivileged result. run_unprivileged and run_with_deadline differ only in whether the privilege
 * drop and the temporary-folder check happen.
 */
#include "unprivileged.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace seqtrace_test {

namespace {

// The user and group Debian gives nobody.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Retries writes cut short by a signal; any other error or a zero-byte write ends the loop
// silently, leaving the rest unsent.
void write_all(int fd, const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += static_cast<size_t>(wrote);
    }
}

// Runs check in a child, which becomes nobody first when unprivileged is set
// and this process is root.
Unprivileged run_in_child(const std::function<std::string()> &check, int seconds,
                          bool unprivileged) {
    Unprivileged result;
    int channel[2];
    if (pipe(channel) != 0) {
        result.problem = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    // Flushing first keeps stdio buffers from being copied into the child, where the check could
    // write them out a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        result.problem = std::string("fork: ") + std::strerror(errno);
        ::close(channel[0]);
        ::close(channel[1]);
        return result;
    }
    // The child drops supplementary groups and group ids before the user id, because once it is
    // nobody it can no longer change them. Its answer opens with a marker byte: '-' it could not
    // run, '!' the check threw, '+' the output follows. It always leaves by _exit(0), so any other
    // ending means a crash.
    if (child == 0) {
        ::close(channel[0]);
        // The first byte says whether the child could become unprivileged.
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
             setresuid(kNobody, kNobody, kNobody) != 0)) {
            write_all(channel[1], std::string("-cannot become nobody: ") + std::strerror(errno));
            _exit(0);
        }
        // A private temporary folder (TMPDIR of mode 0700) keeps nobody out of
        // the test's files: nothing can be checked then.
        const std::string temporary = std::filesystem::temp_directory_path().string();
        // A process that is not root keeps its own user, but still makes this check.
        if (unprivileged && access(temporary.c_str(), X_OK) != 0) {
            write_all(channel[1], "-the unprivileged user cannot reach " + temporary + ": " +
                                      std::strerror(errno));
            _exit(0);
        }
        std::string output = "+";
        try {
            output += check();
        } catch (const std::exception &e) {
            // A thrown exception replaces the whole answer, marker included.
            output = std::string("!the check threw: ") + e.what();
        }
        write_all(channel[1], output);
        _exit(0);
    }
    ::close(channel[1]);
    std::string bytes;
    // A steady clock keeps wall-clock changes from stretching or cutting the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool hung = false;
    // Reads until end of file, which comes once the child exits, because the parent has already
    // closed its own write end.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            hung = true;
            break;
        }
        pollfd wait_for{channel[0], POLLIN, 0};
        // Each poll waits only the time left, so several chunks together never pass the deadline.
        const int ready = poll(&wait_for, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            hung = true;
            break;
        }
        char chunk[4096];
        const ssize_t got = ::read(channel[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    ::close(channel[0]);
    // Only a child that overran is killed; waitpid then reaps it in every case, retrying when
    // interrupted.
    if (hung)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung) {
        result.ran = true;
        result.problem = "the check did not finish in " + std::to_string(seconds) + " s";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty()) {
        result.ran = true;
        result.problem = WIFSIGNALED(status)
                             ? "the check died of signal " + std::to_string(WTERMSIG(status))
                             : "the check ended without an answer";
    } else if (bytes[0] == '-') {
        result.problem = bytes.substr(1);
    } else if (bytes[0] == '!') {
        result.ran = true;
        result.problem = bytes.substr(1);
    } else {
        result.ran = true;
        result.output = bytes.substr(1);
    }
    return result;
}

} // namespace

Unprivileged run_unprivileged(const std::function<std::string()> &check, int seconds) {
    return run_in_child(check, seconds, true);
}

Unprivileged run_with_deadline(const std::function<std::string()> &check, int seconds) {
    return run_in_child(check, seconds, false);
}

void set_mode(const std::string &path, unsigned mode) {
    if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        throw std::runtime_error("cannot chmod " + path + ": " + std::strerror(errno));
}

} // namespace seqtrace_test

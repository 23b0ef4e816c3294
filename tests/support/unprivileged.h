// Checks that need a user without privileges: permissions mean nothing to root,
// and CI runs as root. The check runs in a child process, which first becomes
// nobody when this process is root, and is killed when it takes too long.
#ifndef SEQTRACE_TESTS_SUPPORT_UNPRIVILEGED_H
#define SEQTRACE_TESTS_SUPPORT_UNPRIVILEGED_H

#include <functional>
#include <string>

namespace seqtrace_test {

struct Unprivileged {
    bool ran = false;    // false: the check could not run; why is in problem
    std::string problem; // why it did not run, or how it ended badly (hung, crashed)
    std::string output;  // what the check returned, when it ran and finished
};

// Runs check in a child process as an unprivileged user (nobody when this
// process is root, else this process's own user) and returns what it returned.
// The child is killed after seconds; a hang or a crash is a problem, not output.
Unprivileged run_unprivileged(const std::function<std::string()> &check, int seconds = 60);

// As run_unprivileged, as this process's own user: for checks that could hang.
Unprivileged run_with_deadline(const std::function<std::string()> &check, int seconds = 60);

// Sets path's permission bits (chmod), throwing when that fails.
void set_mode(const std::string &path, unsigned mode);

} // namespace seqtrace_test

#endif

// Outputs: files written whole through the library's writer, or standard
// output.
#include "common/output.h"

#include "common/text.h"

#include <seqtrace/output.h>
#include <seqtrace/trace.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace seqtrace_cli {

// Inputs are kept as device and inode, so another path to the same file (a link, "./name") still
// matches. Pipes, terminals and names stat cannot reach are not recorded. "-" is looked at through
// fstat, so standard input redirected from a file counts.
void OutputGuard::add_input(const std::string &found) {
    struct stat info;
    if ((found == "-" ? fstat(STDIN_FILENO, &info) : stat(found.c_str(), &info)) == 0 &&
        S_ISREG(info.st_mode))
        inputs_.push_back({info.st_dev, info.st_ino});
}

std::string OutputGuard::refusal(const std::string &out) const {
    return out == "-" ? "" : refusal_of_file(out);
}

// stat follows links, so a link to an input is refused. The input check comes before force_, so
// --force never permits replacing an input.
std::string OutputGuard::refusal_of_file(const std::string &out) const {
    struct stat info;
    if (stat(out.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ""; // a new file (a dangling link's too), a device
    for (const Id &input : inputs_)
        if (input.device == info.st_dev && input.inode == info.st_ino)
            return "is an input; not overwritten";
    return force_ ? "" : "already exists; not overwritten";
}

std::string write_output(const std::string &path, std::string_view bytes) {
    return write_whole_file(path.c_str(), bytes.data(), bytes.size()) == 0 ? "" : library_reason();
}

// fwrite with a count of 1 returns 1 only when every byte was written. Empty bytes skip fwrite,
// whose zero-size call returns 0, and are only flushed.
std::string write_stream(FILE *stream, std::string_view bytes) {
    if ((bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, stream) == 1) &&
        std::fflush(stream) == 0)
        return "";
    return std::string("cannot write: ") + std::strerror(errno);
}

} // namespace seqtrace_cli

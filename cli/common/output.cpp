// Outputs: files written whole through the library's writer, or standard
// output.
#include "common/output.h"

#include "common/text.h"

#include <seqtrace/output.h>
#include <seqtrace/trace.h>

#include <cerrno>
#include <cstring>

namespace seqtrace_cli {

std::string write_output(const std::string &path, std::string_view bytes) {
    return write_whole_file(path.c_str(), bytes.data(), bytes.size()) == 0 ? "" : library_reason();
}

std::string write_stream(FILE *stream, std::string_view bytes) {
    if ((bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, stream) == 1) &&
        std::fflush(stream) == 0)
        return "";
    return std::string("cannot write: ") + std::strerror(errno);
}

} // namespace seqtrace_cli

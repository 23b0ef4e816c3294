/*
 * Temporary files and streams for tests: TempDir makes a unique directory with mkdtemp and removes
 * its whole tree on destruction, writing plain or sparse files inside; stream_with and contents_of
 * move bytes through anonymous tmpfile streams and files; open_descriptor_count counts entries of
 * /proc/self/fd.
 */
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace seqtrace_test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, hence a modifiable string.
    std::string pattern = (fs::temp_directory_path() / "seqtrace-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
    const std::string full = path(name);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + full);
    return full;
}

std::string
TempDir::write_sparse(const std::string &name, uint64_t size,
                      const std::vector<std::pair<uint64_t, std::string>> &pieces) const {
    const std::string full = path(name);
    const int fd = ::open(full.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + full);
    // ftruncate sets the length without writing data, leaving holes; each piece is then written at
    // its offset, and a short write counts as failure.
    bool made = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto &[offset, bytes] : pieces)
        made = made && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                           static_cast<ssize_t>(bytes.size());
    ::close(fd);
    // On any failure the partial file is removed and "" returned, so callers test for the empty
    // path to skip.
    if (!made)
        fs::remove(full);
    return made ? full : "";
}

File stream_with(const std::string &bytes) {
    File stream(std::tmpfile());
    if (!stream)
        throw std::runtime_error("tmpfile failed");
    // fwrite with zero bytes returns 0, which would read as failure, so empty input skips the
    // write.
    if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, stream.get()) != 1)
        throw std::runtime_error("cannot fill temporary stream");
    std::rewind(stream.get());
    return stream;
}

std::string contents_of(FILE *stream) {
    // Flushing first makes buffered writes visible to the read after rewind.
    std::fflush(stream);
    std::rewind(stream);
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        bytes.append(chunk, got);
    return bytes;
}

std::string contents_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int open_descriptor_count() {
    int count = 0;
    // The count includes the descriptor the iterator holds open while reading the directory.
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace seqtrace_test

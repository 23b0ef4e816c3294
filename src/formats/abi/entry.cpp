// ABIF files by path, stream and memory: the C entry points of both levels.
#include <seqtrace/abi_file.h>

#include "core/errors.h"
#include "core/record.h"
#include "formats/abi/build.h"
#include "formats/abi/tags.h"
#include "io/input.h"

#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>

#include <cstring>
#include <new>

using namespace seqtrace_internal;

// An open file: the bytes it reads from and its directory.
struct AbiFile {
    Input input;
    // The directory's destructor frees its entries, so an AbiFile must be torn down through
    // delete_file, which runs that destructor.
    AbiDirectory directory;
};

namespace {

AbiFile *new_file() {
    // The block comes from the library's allocator and the file is built in it with placement new,
    // so it goes back through delete_file, never through delete.
    void *block = xmalloc(static_cast<int32_t>(sizeof(AbiFile)));
    return block != nullptr ? new (block) AbiFile() : nullptr;
}

void delete_file(AbiFile *file) {
    // The destructor runs before xfree so that the directory's entries and the input are released
    // while the memory holding them is still valid.
    file->~AbiFile();
    xfree(file);
}

// Opens file's input with open, then reads its directory.
template <typename Open> AbiFile *open_file(Open open) {
    AbiFile *file = new_file();
    if (file == nullptr)
        return fail(TRACE_ERROR_NO_MEMORY);
    // open returns 0 or a reason. The directory is read only after a successful open, and either
    // failure tears down the half-built file before fail reports the status.
    int32_t status = open(file->input);
    if (status == 0)
        status = read_abi_directory(file->input.source(), &file->directory);
    if (status == 0)
        return file;
    delete_file(file);
    return fail(status);
}

// The typed readers' common ground: checks the arguments, runs read(source,
// directory, entry, &held), and gives the entry's element count or -1.
template <typename Read>
int32_t read_entry(const AbiFile *file, const AbiEntry *entry, int32_t count, const void *out,
                   Read read) {
    // A null out is allowed only with a count of 0. This lets a caller ask how many elements an
    // entry holds without reading any: abi_read_integers(file, e, NULL, 0) returns the entry's
    // count.
    if (file == nullptr || entry == nullptr || count < 0 || (count > 0 && out == nullptr))
        return fail_status(TRACE_ERROR_INVALID);
    size_t held = 0;
    if (const int32_t status = read(file->input.source(), file->directory, *entry, &held))
        return fail_status(status);
    // The cast fits because typed rejects a negative count and locate rejects a negative data
    // size, so held never exceeds INT32_MAX.
    return static_cast<int32_t>(held);
}

} // namespace

extern "C" {

AbiFile *abi_open(const char *path) {
    return open_file([path](Input &input) { return input.open_path(path); });
}

AbiFile *abi_fopen(FILE *stream) {
    return open_file([stream](Input &input) { return input.open_stream(stream); });
}

AbiFile *abi_open_memory(const void *data, size_t size) {
    return open_file([data, size](Input &input) {
        return input.open_memory(static_cast<const unsigned char *>(data), size);
    });
}

void abi_close(AbiFile *file) {
    if (file != nullptr)
        delete_file(file);
}

int32_t abi_version(const AbiFile *file) {
    return file != nullptr ? file->directory.version : 0;
}

int32_t abi_count(const AbiFile *file) {
    return file != nullptr ? file->directory.count : 0;
}

const AbiEntry *abi_entry(const AbiFile *file, int32_t index) {
    // Entries are indexed 0 to count - 1. A file whose directory was never filled has count 0, so
    // every index gives NULL.
    if (file == nullptr || index < 0 || index >= file->directory.count)
        return nullptr;
    return &file->directory.entries[index];
}

const AbiEntry *abi_find(const AbiFile *file, const char *name, int32_t number) {
    // strnlen looks at no more than four bytes, so a shorter name is turned away without reading
    // past its NUL. find then compares exactly four characters.
    if (file == nullptr || name == nullptr || strnlen(name, 4) < 4)
        return nullptr;
    return find(file->directory, name, number);
}

int32_t abi_read_bytes(const AbiFile *file, const AbiEntry *entry, void *out, int32_t size) {
    return read_entry(
        file, entry, size, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            uint64_t at = 0;
            // locate checks the offset and the size against the file, so a damaged entry's status
            // comes back before any byte is copied.
            if (const int32_t status = locate(source, directory, e, &at))
                return status;
            *held = static_cast<size_t>(e.data_size);
            // At most size bytes are copied, but the whole data size is reported. With size 10 on
            // a 40-byte entry, out gets 10 bytes and the call returns 40.
            const size_t n = *held < size_t(size) ? *held : size_t(size);
            return n > 0 ? tag_status(source.read(at, n, out)) : 0;
        });
}

int32_t abi_read_integers(const AbiFile *file, const AbiEntry *entry, int32_t *out, int32_t count) {
    return read_entry(
        file, entry, count, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            return read_integers(source, directory, e, out, size_t(count), held);
        });
}

int32_t abi_read_reals(const AbiFile *file, const AbiEntry *entry, double *out, int32_t count) {
    return read_entry(
        file, entry, count, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            return read_reals(source, directory, e, out, size_t(count), held);
        });
}

int32_t abi_read_dates(const AbiFile *file, const AbiEntry *entry, AbiDate *out, int32_t count) {
    return read_entry(
        file, entry, count, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            return read_dates(source, directory, e, out, size_t(count), held);
        });
}

int32_t abi_read_times(const AbiFile *file, const AbiEntry *entry, AbiTime *out, int32_t count) {
    return read_entry(
        file, entry, count, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            return read_times(source, directory, e, out, size_t(count), held);
        });
}

int32_t abi_read_text(const AbiFile *file, const AbiEntry *entry, char *out, int32_t size) {
    return read_entry(
        file, entry, size, out,
        [&](const Source &source, const AbiDirectory &directory, const AbiEntry &e, size_t *held) {
            Block text;
            if (const int32_t status = read_text(source, directory, e, &text, held))
                return status;
            if (size > 0) {
                // One byte is kept for the NUL. With size 8 and a text of 20 characters, 7 are
                // copied, out[7] becomes the NUL, and the call returns 20.
                const size_t n = *held < size_t(size) - 1 ? *held : size_t(size) - 1;
                std::memcpy(out, text.data(), n);
                out[n] = '\0';
            }
            return 0;
        });
}

TraceRecord *abi_to_trace(const AbiFile *file, int32_t calls) {
    // The notes of left-out parts are reset first, so after this call they describe only the trace
    // it built.
    clear_dropped();
    if (file == nullptr)
        return fail(TRACE_ERROR_INVALID);
    // The file's directory is only read here, not changed, so one open file can give several
    // traces, for instance with different call sets.
    return build_abi_trace(file->input.source(), file->directory, calls);
}

} // extern "C"

namespace {

// Opens input with open and reads its trace, named path when there is one.
template <typename Open> TraceRecord *read_with(Open open, int32_t calls, const char *path) {
    clear_dropped();
    Input input;
    if (const int32_t status = open(input))
        return fail(status);
    AbiDirectory directory;
    // Input and directory live only for this call, unlike an AbiFile, which keeps both until
    // abi_close.
    if (const int32_t status = read_abi_directory(input.source(), &directory))
        return fail(status);
    return named(build_abi_trace(input.source(), directory, calls), path);
}

} // namespace

extern "C" {

TraceRecord *read_abi(const char *path, int32_t calls) {
    return read_with([path](Input &input) { return input.open_path(path); }, calls, path);
}

TraceRecord *fread_abi(FILE *stream, int32_t calls) {
    // A stream has no path to name the trace by, so nullptr is passed, as for memory.
    return read_with([stream](Input &input) { return input.open_stream(stream); }, calls, nullptr);
}

TraceRecord *read_abi_memory(const void *data, size_t size, int32_t calls) {
    return read_with(
        [data, size](Input &input) {
            return input.open_memory(static_cast<const unsigned char *>(data), size);
        },
        calls, nullptr);
}

} // extern "C"

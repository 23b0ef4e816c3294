// The extension module seqtrace._core: what its files share. It reaches the
// library through its public headers only, as any program would.
#ifndef SEQTRACE_PYTHON_BINDING_H
#define SEQTRACE_PYTHON_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <seqtrace/trace.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace seqtrace_python {

namespace py = pybind11;

struct TraceFree {
    void operator()(TraceRecord *trace) const noexcept { free_trace(trace); }
};
using TracePtr = std::unique_ptr<TraceRecord, TraceFree>;

// A buffer exported by a bytes-like object, held for as long as the library
// reads it, perhaps with the GIL released: the exporter cannot resize it
// meanwhile.
class HeldBuffer {
  public:
    explicit HeldBuffer(py::handle object); // throws: a buffer that is not contiguous
    ~HeldBuffer();
    HeldBuffer(const HeldBuffer &) = delete;
    HeldBuffer &operator=(const HeldBuffer &) = delete;
    const void *data() const { return view_.buf; }
    size_t size() const { return static_cast<size_t>(view_.len); }

  private:
    Py_buffer view_{};
};

// What a read is given: a path in the file system's encoding, or bytes in
// memory. path_object is what the caller named the file by, for the errors.
struct Source {
    std::string path;
    std::unique_ptr<HeldBuffer> memory;
    py::object path_object = py::none();
};

// Makes a Source of a str or os.PathLike path, or of bytes-like content;
// raises TypeError for anything else and ValueError for a path holding a NUL.
Source source_of(py::handle object);

// Everything one read leaves, taken on the thread that read, since the
// library's reasons and dropped flags belong to the calling thread.
struct Outcome {
    TracePtr trace;
    TraceInfo info{};
    int32_t error = TRACE_ERROR_NONE;
    int error_number = 0;
    uint32_t dropped = 0;
};

// Reads source with the calls asked for (ABI_CALLS_*). Touches no Python
// object, so that it runs without the GIL.
Outcome read_source(const Source &source, int32_t calls) noexcept;

// One trace as Python sees it (seqtrace.Trace): the record, what its read
// learned, and the path it came from. Nothing changes it once made but the
// copies of the channels and the probabilities, made on first use.
struct Trace {
    TracePtr record;
    TraceInfo info{};
    uint32_t dropped = 0;
    py::object path = py::none();
    py::object channels = py::none();
    py::object probabilities = py::none();
};

// The Python object for a successful outcome, which it takes the record of.
py::object make_trace(Outcome &&outcome, py::object path);

// The ABI_CALLS_* code for "default", "edited" or "basecaller"; ValueError
// for anything else.
int32_t calls_code(const std::string &calls);

// The exception for a failure with the library's code error (and the errno
// saved beside it), about the file path names (None for content in memory):
// the OSError subclass errno picks for a file that cannot be opened or read,
// MemoryError, or seqtrace.TraceError with the library's reason.
py::object failure(int32_t error, int error_number, py::handle path);

// Raises failure(...) as the current Python exception.
[[noreturn]] void raise_failure(int32_t error, int error_number, py::handle path);

// A read-only 1-D numpy array over count elements at data, owned by owner,
// which the array keeps alive; a new empty array when count is 0.
template <typename T> py::array view_of(const T *data, int32_t count, py::handle owner) {
    py::array_t<T> array;
    if (count > 0 && data != nullptr)
        array = py::array_t<T>({static_cast<py::ssize_t>(count)}, {sizeof(T)}, data, owner);
    else
        array = py::array_t<T>(static_cast<py::ssize_t>(count < 0 ? 0 : count));
    if (count > 0 && data == nullptr)
        std::fill_n(array.mutable_data(), count, T{0});
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return std::move(array);
}

// Text from a file's bytes: UTF-8, with any byte that is not kept as a
// surrogate escape, as Python gives file names, so that nothing is lost.
py::str text_of(const char *data, size_t size);

void register_trace(py::module_ &module);
void register_read(py::module_ &module);
void register_analysis(py::module_ &module);
void register_abi(py::module_ &module);
void register_reader(py::module_ &module);

} // namespace seqtrace_python

#endif // SEQTRACE_PYTHON_BINDING_H

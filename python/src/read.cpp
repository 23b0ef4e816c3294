// Reading traces: seqtrace.read, and what every read shares: sources, outcomes
// and the exceptions for failures.
#include "binding.h"

#include <seqtrace/abi_file.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace seqtrace_python {

namespace {

// seqtrace._errors.TraceError, looked up once when the module is made, since
// an import from inside a read could release the GIL midway.
PyObject *trace_error_type = nullptr;

py::object path_of(py::handle object, std::string &encoded) {
    py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(object.ptr()));
    if (!path)
        throw py::error_already_set();
    // PyOS_FSPath may already give bytes, which need no encoding; bytes then simply stands for
    // path.
    py::object bytes = path;
    if (PyUnicode_Check(path.ptr())) {
        bytes = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
        if (!bytes)
            throw py::error_already_set();
    }
    char *data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0)
        throw py::error_already_set();
    // The library takes a NUL-terminated path, so a path of a, NUL, b would quietly open a; the
    // whole size is searched for that reason.
    if (std::memchr(data, '\0', static_cast<size_t>(size)) != nullptr)
        throw py::value_error("embedded null byte in the path");
    encoded.assign(data, static_cast<size_t>(size));
    return path;
}

// Everything that touches Python objects or may raise (the calls name, the source) runs before the
// GIL is let go, and a failure is raised only once the GIL is back; read_source alone runs
// unlocked.
py::object read(py::handle source_object, const std::string &calls) {
    const int32_t code = calls_code(calls);
    const Source source = source_of(source_object);
    Outcome outcome;
    {
        py::gil_scoped_release unlocked;
        outcome = read_source(source, code);
    }
    if (!outcome.trace)
        raise_failure(outcome.error, outcome.error_number, source.path_object);
    return make_trace(std::move(outcome), source.path_object);
}

} // namespace

// Holds a PyBUF_SIMPLE view, contiguous bytes, from construction to destruction, so that the
// exporter keeps that memory in place while threads without the GIL read it.
HeldBuffer::HeldBuffer(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
        throw py::error_already_set();
}

HeldBuffer::~HeldBuffer() {
    PyBuffer_Release(&view_);
}

// Any buffer exporter that is not a str is content, so bytes holding a path's text, such as
// b'/tmp/x.scf', are read as a file's bytes. Whatever has __fspath__ and exports no buffer is a
// path.
Source source_of(py::handle object) {
    Source source;
    // bytes are content, not a path: a file's bytes, read from memory.
    if (!PyUnicode_Check(object.ptr()) && PyObject_CheckBuffer(object.ptr()))
        source.memory = std::make_unique<HeldBuffer>(object);
    else if (PyUnicode_Check(object.ptr()) || PyObject_HasAttrString(object.ptr(), "__fspath__"))
        source.path_object = path_of(object, source.path);
    else
        throw py::type_error(std::string("expected a path (str or os.PathLike) or bytes-like "
                                         "content, not ") +
                             Py_TYPE(object.ptr())->tp_name);
    return source;
}

// Touches no Python object, so it runs without the GIL on any thread. errno is cleared first so
// that a value left by earlier calls is never taken for this read's cause; it, the error and the
// dropped flags are taken straight after the call.
Outcome read_source(const Source &source, int32_t calls) noexcept {
    Outcome outcome;
    TraceReadOptions options{};
    options.abi_calls = calls;
    errno = 0;
    TraceRecord *trace = source.memory
                             ? read_trace_memory_with(source.memory->data(), source.memory->size(),
                                                      &options, &outcome.info)
                             : read_trace_with(source.path.c_str(), &options, &outcome.info);
    outcome.error_number = errno;
    if (trace == nullptr)
        outcome.error = trace_error();
    else
        outcome.dropped = trace_dropped();
    outcome.trace.reset(trace);
    return outcome;
}

// Exact, case-sensitive matches: 'Edited' raises ValueError.
int32_t calls_code(const std::string &calls) {
    if (calls == "default")
        return ABI_CALLS_DEFAULT;
    if (calls == "edited")
        return ABI_CALLS_EDITED;
    if (calls == "basecaller")
        return ABI_CALLS_BASECALLER;
    throw py::value_error("calls must be 'default', 'edited' or 'basecaller', not '" + calls + "'");
}

// Makes the exception without raising it, so that Reader::take can hand it back as a result. Only
// an open or read failure with a nonzero errno and a path becomes OSError; the same failure on
// content from memory, or with errno 0, becomes TraceError(message, path, code).
py::object failure(int32_t error, int error_number, py::handle path) {
    if ((error == TRACE_ERROR_OPEN || error == TRACE_ERROR_READ) && error_number != 0 &&
        !path.is_none()) {
        // OSError picks its subclass by the errno: FileNotFoundError, PermissionError...
        return py::handle(PyExc_OSError)(error_number, std::strerror(error_number), path);
    }
    if (error == TRACE_ERROR_NO_MEMORY)
        return py::handle(PyExc_MemoryError)();
    return py::handle(trace_error_type)(trace_error_string(error), path, error);
}

// Sets the instance itself, under its own type, as Python's current error; error_already_set then
// carries it back to Python unchanged.
void raise_failure(int32_t error, int error_number, py::handle path) {
    py::object exception = failure(error, error_number, path);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// surrogateescape keeps bytes that are not UTF-8: a lone 0xE9 becomes U+DCE9 and encodes back to
// the same byte under the same handler.
py::str text_of(const char *data, size_t size) {
    PyObject *text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "surrogateescape");
    if (text == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

const char *const kReadDoc =
    "Reads one trace, whatever its format (SCF, ABIF, ZTR, CTF), told by its\n"
    "content and never its name, plain or gzip or bzip2 compressed.\n"
    "\n"
    "source: a path (str or os.PathLike), or bytes-like content (bytes,\n"
    "    bytearray, memoryview, ...): a file's bytes, read from memory. bytes are\n"
    "    always content, never a path.\n"
    "calls: which calls of an ABIF file: \"default\" (the edited calls where the\n"
    "    file has them, else the basecaller's), \"edited\" or \"basecaller\". Formats\n"
    "    with one set of calls ignore it.\n"
    "\n"
    "Raises the OSError subclass for a file that cannot be opened or read (its\n"
    "errno and path set), TraceError for content that is not a trace or is\n"
    "damaged, MemoryError, ValueError for an unknown calls or a path holding a\n"
    "NUL, and TypeError for a source of another type. The GIL is released while\n"
    "the file is read.\n";

// seqtrace._errors must import when _core is made. The released reference is never given back, so
// the type stays alive for every later failure.
void register_read(py::module_ &module) {
    py::object type = py::module_::import("seqtrace._errors").attr("TraceError");
    trace_error_type = type.release().ptr();
    module.def("read", &read, py::arg("source"), py::kw_only(), py::arg("calls") = "default",
               kReadDoc);
}

} // namespace seqtrace_python

// seqtrace._core, the compiled half of the Python package: the library's
// version and table of formats, and the classes and functions the pure-Python
// half (seqtrace/__init__.py) builds on.
#include "binding.h"

#include <seqtrace/version.h>

namespace {

namespace py = pybind11;

// (code, name, key, suffixes, readable, writable) for each format the library's
// table holds, in its order.
py::list formats() {
    py::list rows;
    for (int32_t code = 1; trace_format_info(code) != nullptr; ++code) {
        const TraceFormatInfo *f = trace_format_info(code);
        rows.append(py::make_tuple(f->format, f->name, f->key, f->suffixes, f->readable != 0,
                                   f->writable != 0));
    }
    return rows;
}

} // namespace

PYBIND11_MODULE(_core, module) {
    module.doc() = "The compiled half of the seqtrace package; use seqtrace itself.";
    module.attr("__version__") = SEQTRACE_VERSION_STRING;
    module.attr("formats") = formats();
    seqtrace_python::register_trace(module);
    seqtrace_python::register_read(module);
    seqtrace_python::register_analysis(module);
    seqtrace_python::register_abi(module);
    seqtrace_python::register_reader(module);
}

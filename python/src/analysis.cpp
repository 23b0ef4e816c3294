// What a trace says about itself, as seqtrace.Trace's methods: the clear range,
// the secondary peaks, the figures of the read, and its chromatogram.
#include "binding.h"

#include <seqtrace/analysis.h>
#include <seqtrace/plot.h>
#include <seqtrace/xalloc.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace seqtrace_python {

namespace {

void check_cutoff(double cutoff) {
    // The test is a negated range so that NaN, for which every comparison is false, is refused
    // too.
    if (!(cutoff > 0.0 && cutoff < 1.0))
        throw py::value_error("cutoff must lie between 0 and 1, both excluded");
}

void check_ratio(double ratio) {
    // Zero, negative values, infinity and NaN all fail this test.
    if (!(ratio > 0.0 && std::isfinite(ratio)))
        throw py::value_error("ratio must be above 0 and finite");
}

// A call the library refuses to analyse is a record it finds inconsistent,
// which a read never gives: the library's words, as TraceError.
void check_done(int32_t status) {
    // No file is involved, so errno 0 and a None path are passed on.
    if (status != 0)
        raise_failure(trace_error(), 0, py::none());
}

py::tuple clear_range(const Trace &t, double cutoff) {
    check_cutoff(cutoff);
    int32_t begin = 0;
    int32_t end = 0;
    // begin and end start at 0 and are returned exactly as trace_clear_range writes them.
    check_done(trace_clear_range(t.record.get(), cutoff, &begin, &end));
    return py::make_tuple(begin, end);
}

// Each call's primary and secondary base ('-' where there is none) and the
// ratio of their heights, as trace_secondary_peaks finds them.
py::tuple secondary_peaks(const Trace &t) {
    // Both strings start as one NUL per call. A position the library leaves at NUL has no base and
    // becomes '-' below.
    const size_t n = static_cast<size_t>(t.record->num_bases);
    std::string primary(n, '\0');
    std::string secondary(n, '\0');
    // The ratio array is allocated uninitialised and handed to the library to fill, one slot per
    // call.
    py::array_t<double> ratio(static_cast<py::ssize_t>(n));
    check_done(trace_secondary_peaks(t.record.get(), primary.data(), secondary.data(),
                                     ratio.mutable_data()));
    for (std::string *bases : {&primary, &secondary})
        for (char &c : *bases)
            if (c == '\0')
                c = '-';
    return py::make_tuple(py::str(primary), py::str(secondary), ratio);
}

// Any code other than the two known sources maps to "none".
const char *signal_source(int32_t source) {
    switch (source) {
    case TRACE_SIGNAL_FILE:
        return "file";
    case TRACE_SIGNAL_PEAKS:
        return "peaks";
    default:
        return "none";
    }
}

py::dict metrics(const Trace &t, double cutoff, double ratio) {
    check_cutoff(cutoff);
    check_ratio(ratio);
    // Zero-initialised, so a field the library leaves unset reads as 0 and well and run as empty
    // strings.
    TraceMetrics m{};
    check_done(trace_metrics(t.record.get(), cutoff, ratio, &m));
    py::dict d;
    d["calls"] = m.calls;
    d["clear_range"] = py::make_tuple(m.clear_begin, m.clear_end);
    d["clear_length"] = m.clear_length;
    d["qv20"] = m.qv20;
    d["crl_range"] = py::make_tuple(m.crl_begin, m.crl_end);
    d["crl"] = m.crl;
    d["mixed"] = m.mixed;
    d["mean_quality"] = m.mean_quality;
    d["signal"] = py::make_tuple(m.signal[0], m.signal[1], m.signal[2], m.signal[3]);
    d["signal_source"] = signal_source(m.signal_source);
    // well and run are NUL-terminated text inside the metrics. text_of keeps bytes outside UTF-8
    // as surrogate escapes.
    d["well"] = text_of(m.well, std::strlen(m.well));
    d["run"] = text_of(m.run, std::strlen(m.run));
    return d;
}

// The chromatogram of calls [first, end) as SVG text; end 0 draws to the last.
py::str plot_svg(const Trace &t, int32_t first, int32_t end, double trim_cutoff,
                 const py::object &title) {
    TracePlotOptions options{};
    options.first_call = first;
    options.end_call = end;
    options.trim_cutoff = trim_cutoff;
    // title_text keeps the converted title alive while options.title points into it, through the
    // plotting call below.
    std::string title_text;
    if (!title.is_none()) {
        title_text = title.cast<std::string>();
        options.title = title_text.c_str();
    }
    size_t size = 0;
    char *svg = nullptr;
    int32_t error = TRACE_ERROR_NONE;
    {
        // The GIL is released while plotting, so no Python object is touched. The error code is
        // read inside, on the thread that failed.
        py::gil_scoped_release unlocked;
        svg = trace_plot_svg(t.record.get(), &options, &size);
        if (svg == nullptr)
            error = trace_error();
    }
    if (svg == nullptr) {
        // TRACE_ERROR_INVALID means the caller's range or cutoff was refused, so it becomes
        // ValueError. Any other failure goes through raise_failure.
        if (error == TRACE_ERROR_INVALID)
            throw py::value_error("calls to draw out of range, or a cutoff not below 1");
        raise_failure(error, 0, py::none());
    }
    // text_of copies the SVG into a str, and owned then frees the library's buffer with xfree,
    // even if that copy throws.
    std::unique_ptr<char, void (*)(void *)> owned(svg, xfree);
    return text_of(svg, size);
}

} // namespace

void register_analysis(py::module_ &module) {
    // This borrows the Trace class already on the module, so register_trace has to run first or
    // the attribute lookup fails.
    auto cls = py::reinterpret_borrow<py::class_<Trace>>(module.attr("Trace"));
    cls.def("clear_range", &clear_range, py::arg("cutoff") = TRACE_DEFAULT_CUTOFF,
            "Where the calls are good enough to keep, by the modified Mott algorithm at\n"
            "cutoff (an error probability, strictly between 0 and 1): (start, end),\n"
            "Python's slice convention, so that sequence[start:end] is the trimmed read;\n"
            "(0, 0) when nothing is worth keeping, as for a trace without qualities.")
        .def("_secondary_peaks", &secondary_peaks)
        .def("_metrics", &metrics, py::arg("cutoff"), py::arg("ratio"))
        .def("_plot_svg", &plot_svg, py::arg("first"), py::arg("end"), py::arg("trim_cutoff"),
             py::arg("title"));
    module.def(
        "iupac_pair",
        [](char a, char b) {
            const char code = trace_iupac_pair(a, b);
            // A zero code, given for any base outside A, C, G and T, becomes the empty string.
            return code != 0 ? std::string(1, code) : std::string();
        },
        py::arg("a"), py::arg("b"),
        "The IUPAC code for bases a and b ('R' for A and G), '' unless both are A, C, G or T.");
    module.attr("DEFAULT_CUTOFF") = TRACE_DEFAULT_CUTOFF;
    module.attr("DEFAULT_MIXED_RATIO") = TRACE_DEFAULT_MIXED_RATIO;
}

} // namespace seqtrace_python

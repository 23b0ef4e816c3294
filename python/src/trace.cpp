// seqtrace.Trace: one trace, its calls and channels as numpy arrays, its facts
// as Python values, and writing it.
#include "binding.h"

#include <cstring>
#include <string>
#include <utility>

namespace seqtrace_python {

namespace {

Trace &trace_of(py::handle self) {
    return self.cast<Trace &>();
}

// Clears NumPy's WRITEABLE flag straight in the array's struct: channels and probabilities are
// cached, so each later access hands out the same array, which no caller may change under another.
void make_read_only(py::array &array) {
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
}

// Four blocks of count values each, the rows of one new (4, count) array: the
// record keeps each channel, and each probability, in a block of its own.
template <typename T> py::object rows_of(const T *const (&blocks)[4], int32_t count) {
    // A negative count makes an empty row rather than an invalid shape.
    const py::ssize_t n = count > 0 ? count : 0;
    py::array_t<T> array({py::ssize_t{4}, n});
    for (py::ssize_t row = 0; row < 4; ++row) {
        T *out = array.mutable_data(row);
        // A missing block gives a row of zeros, so a file without probabilities still yields shape
        // (4, calls).
        if (blocks[row] != nullptr && n > 0)
            std::memcpy(out, blocks[row], static_cast<size_t>(n) * sizeof(T));
        else
            std::fill_n(out, n, T{0});
    }
    make_read_only(array);
    return std::move(array);
}

// Made on first access and kept in t.channels; the rows follow trace_A, trace_C, trace_G, trace_T.
// A record of 5000 points gives one uint16 array of shape (4, 5000), 40000 bytes copied once.
py::object channels(py::handle self) {
    Trace &t = trace_of(self);
    if (t.channels.is_none()) {
        const TraceRecord &r = *t.record;
        const uint16_t *const blocks[4] = {r.trace_A, r.trace_C, r.trace_G, r.trace_T};
        t.channels = rows_of(blocks, r.num_points);
    }
    return t.channels;
}

// As channels, but one column a call, num_bases wide, from prob_A to prob_T.
py::object probabilities(py::handle self) {
    Trace &t = trace_of(self);
    if (t.probabilities.is_none()) {
        const TraceRecord &r = *t.record;
        const uint8_t *const blocks[4] = {r.prob_A, r.prob_C, r.prob_G, r.prob_T};
        t.probabilities = rows_of(blocks, r.num_bases);
    }
    return t.probabilities;
}

py::object sample_name(const Trace &t) {
    size_t length = 0;
    const char *name = trace_comment(t.record.get(), "NAME", &length);
    if (name == nullptr)
        return py::none();
    return text_of(name, length);
}

// The comment lines NAME=VALUE as a dict; a name on several lines has its
// values joined by line breaks, which no value holds, so that none is lost.
py::dict comments(const Trace &t) {
    py::dict result;
    // Walks the lines of the NUL-terminated comments: NAME=x, MODL=3730 and NAME=y on three lines
    // give {'NAME': x, a line break and y, 'MODL': '3730'}.
    for (const char *line = t.record->comments; line != nullptr && *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        // The last line may end at the NUL with no line break.
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        // Searched only within this line, so an = on a later line is never taken for this one's.
        const char *equals = static_cast<const char *>(std::memchr(line, '=', length));
        // Empty lines, as between two line breaks in a row, add nothing.
        if (length > 0) {
            const size_t name_length =
                equals != nullptr ? static_cast<size_t>(equals - line) : length;
            py::str name = text_of(line, name_length);
            // A line without = is a name with an empty value; SPAC= likewise gives ''.
            py::str value =
                equals != nullptr ? text_of(equals + 1, length - name_length - 1) : text_of("", 0);
            if (result.contains(name))
                value = py::str(result[name]) + py::str("\n") + value;
            result[name] = value;
        }
        // After the last line, line lands on the NUL and the loop ends.
        line = end != nullptr ? end + 1 : line + length;
    }
    return result;
}

// Tests each of the 32 bits from the lowest up, one phrase a set bit; the loop ends when the bit
// shifts out to 0. Flags 5 give (phrase(1), phrase(4)).
template <typename Phrase> py::tuple phrases(uint32_t flags, Phrase phrase) {
    py::list said;
    for (uint32_t flag = 1; flag != 0; flag <<= 1)
        if ((flags & flag) != 0)
            said.append(phrase(flag));
    return py::tuple(said);
}

// 'unknown' for a format code the library's table has no entry for.
py::str format_key(const Trace &t) {
    const TraceFormatInfo *format = trace_format_info(t.info.format);
    return format != nullptr ? format->key : "unknown";
}

// The name goes through repr and so is quoted: an SCF trace named x with 812 calls and 9700 points
// shows as <seqtrace.Trace scf 'x': 812 calls, 9700 points>.
py::str repr(const Trace &t) {
    py::object name = sample_name(t);
    return py::str("<seqtrace.Trace {} {}: {} calls, {} points>")
        .format(format_key(t), name.is_none() ? py::str("(no name)") : py::repr(name),
                t.record->num_bases, t.record->num_points);
}

// Turns the path the same way read does, refusing bytes, which would be content. errno and the
// library's error are taken inside the unlocked block straight after write_trace, and the failure
// is raised only once the GIL is back, as for reads.
void write(const Trace &t, py::handle path_object, int32_t format) {
    const Source target = source_of(path_object);
    if (target.memory)
        throw py::type_error("write takes a path (str or os.PathLike), not bytes");
    int32_t status = 0;
    int error_number = 0;
    int32_t error = TRACE_ERROR_NONE;
    {
        py::gil_scoped_release unlocked;
        errno = 0;
        status = write_trace(target.path.c_str(), t.record.get(), format);
        error_number = errno;
        if (status != 0)
            error = trace_error();
    }
    if (status != 0)
        raise_failure(error, error_number, target.path_object);
}

// qualities and peaks come from view_of, given self along with the record's pointer and count,
// afresh on each access; channels and probabilities are copies, made once.
void define_arrays(py::class_<Trace> &cls) {
    cls.def_property_readonly(
           "qualities",
           [](py::handle self) {
               const TraceRecord &r = *trace_of(self).record;
               return view_of(r.base_quality, r.num_bases, self);
           },
           "The calls' qualities, phred-style: a read-only numpy uint8 array, one a call, a\n"
           "view of the trace's memory; zeros where the file holds none.")
        .def_property_readonly(
            "peaks",
            [](py::handle self) {
                const TraceRecord &r = *trace_of(self).record;
                return view_of(r.base_peaks, r.num_bases, self);
            },
            "Each call's peak, an index into the channels: a read-only numpy uint32 array, a\n"
            "view of the trace's memory.")
        .def_property_readonly(
            "channels", &channels,
            "The four channels, rows A, C, G, T: a read-only numpy uint16 array of shape\n"
            "(4, points), copied once from the trace's four blocks on first use.")
        .def_property_readonly(
            "probabilities", &probabilities,
            "Each call's probability of A, C, G and T: a read-only numpy uint8 array of shape\n"
            "(4, calls), zeros where the file holds none.");
}

// Latin-1 maps each byte to one character, so no byte fails to decode; a record without bases
// gives ''.
py::str sequence(const Trace &t) {
    const TraceRecord &r = *t.record;
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeLatin1(r.bases, r.bases != nullptr ? r.num_bases : 0, nullptr));
}

// Up to the first NUL of info.version; text_of keeps bytes that are not UTF-8.
py::str version(const Trace &t) {
    return text_of(t.info.version, std::strlen(t.info.version));
}

// comments, dropped and notes build new Python objects on each access; only channels and
// probabilities are cached.
void define_facts(py::class_<Trace> &cls) {
    cls.def_property_readonly("format", &format_key,
                              "The format read: 'abi', 'scf', 'ztr' or 'ctf'.")
        .def_property_readonly("name", &sample_name,
                               "The sample name (the NAME comment), or None without one.")
        .def_property_readonly("sequence", &sequence, "The calls, as a str (A, C, G, T, N, ...).")
        .def_property_readonly("comments", &comments,
                               "The run's facts, a new dict of NAME to VALUE (the values of a\n"
                               "name given on several lines joined by line breaks).")
        .def_property_readonly(
            "clip",
            [](const Trace &t) {
                return py::make_tuple(t.record->left_clip, t.record->right_clip);
            },
            "The clip points (left, right) as the file gives them, (0, 0) without.")
        .def_property_readonly(
            "dropped", [](const Trace &t) { return phrases(t.dropped, trace_dropped_string); },
            "What the read left out as damaged, in the library's words: a tuple of str,\n"
            "empty when it kept everything the file had.")
        .def_property_readonly(
            "notes", [](const Trace &t) { return phrases(t.info.notes, trace_note_string); },
            "What the read found amiss but read all the same: a tuple of str.")
        .def_property_readonly("version", &version,
                               "The version the file states ('3.00', '101', '1.2'), or ''.")
        .def_property_readonly(
            "compression",
            [](const Trace &t) { return trace_compression_name(t.info.compression); },
            "How the content came: 'none', 'gzip' or 'bzip2'.")
        .def_property_readonly(
            "path", [](const Trace &t) { return t.path; },
            "The path read, as given (os.fspath of it), or None for content from memory.")
        .def_property_readonly(
            "points", [](const Trace &t) { return t.record->num_points; },
            "The sample points in each channel.")
        .def(
            "__len__", [](const Trace &t) { return t.record->num_bases; }, "The number of calls.")
        .def("__repr__", &repr)
        .def("_write", &write, py::arg("path"), py::arg("format"));
}

} // namespace

// Moves the record out of the outcome, so the Trace alone owns it; take_ownership lets the Python
// object delete the Trace when it is collected.
py::object make_trace(Outcome &&outcome, py::object path) {
    auto trace = std::make_unique<Trace>();
    trace->record = std::move(outcome.trace);
    trace->info = outcome.info;
    trace->dropped = outcome.dropped;
    trace->path = std::move(path);
    return py::cast(trace.release(), py::return_value_policy::take_ownership);
}

// No constructor is bound, so Trace objects come only from make_trace, for read and Reader::take.
void register_trace(py::module_ &module) {
    py::class_<Trace> cls(module, "Trace", "One trace; seqtrace.Trace documents it.");
    define_arrays(cls);
    define_facts(cls);
}

} // namespace seqtrace_python

// seqtrace._core.AbiFile: an ABIF file's directory of tags, and any tag's data
// as its element type says; seqtrace.AbiFile is the Python face of it.
#include "binding.h"

#include <seqtrace/abi_file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace seqtrace_python {

namespace {

// Owns one open AbiFile together with the Source it was opened from, so a memory buffer lives as
// long as the file. Copying is deleted because two copies would each close the same file.
class Abi {
  public:
    explicit Abi(py::handle source_object);
    ~Abi() { close(); }
    Abi(const Abi &) = delete;
    Abi &operator=(const Abi &) = delete;

    // After close, file_ is null, so every method that goes through file() raises ValueError. The
    // held buffer is released only after abi_close.
    void close() {
        abi_close(file_);
        file_ = nullptr;
        source_.memory.reset();
    }
    const AbiFile *file() const {
        if (file_ == nullptr)
            throw py::value_error("the ABIF file is closed");
        return file_;
    }
    // abi_entry returns null for an index it has no entry for, and that becomes IndexError.
    const AbiEntry *entry(int32_t index) const {
        const AbiEntry *e = abi_entry(file(), index);
        if (e == nullptr)
            throw py::index_error("no entry at that index");
        return e;
    }
    py::object path() const { return source_.path_object; }
    // Raises the library's reason for the calling thread's last failure.
    [[noreturn]] void fail() const { raise_failure(trace_error(), errno, source_.path_object); }

  private:
    Source source_;
    AbiFile *file_ = nullptr;
};

// The GIL is released while the file opens, so no Python object is touched inside the block. errno
// is cleared just before the open, and errno and the library's reason are captured there on the
// same thread; the exception is raised only once the GIL is held again.
Abi::Abi(py::handle source_object) : source_(source_of(source_object)) {
    int32_t error = TRACE_ERROR_NONE;
    int error_number = 0;
    {
        py::gil_scoped_release unlocked;
        errno = 0;
        file_ = source_.memory ? abi_open_memory(source_.memory->data(), source_.memory->size())
                               : abi_open(source_.path.c_str());
        error_number = errno;
        if (file_ == nullptr)
            error = trace_error();
    }
    // A throwing constructor never runs the destructor; file_ is null here, so no file is left
    // open.
    if (file_ == nullptr)
        raise_failure(error, error_number, source_.path_object);
}

// A linear scan returns the index of the first entry matching both name and number, or -1. Later
// duplicates are never returned.
int32_t find(const Abi &abi, const std::string &name, int32_t number) {
    const AbiFile *file = abi.file();
    for (int32_t i = 0, n = abi_count(file); i < n; ++i) {
        const AbiEntry *e = abi_entry(file, i);
        if (e->number == number && name == e->name)
            return i;
    }
    return -1;
}

// The tuple runs name, number, element type, element size, count, data size, data offset. The name
// goes through text_of, so bytes outside UTF-8 survive as surrogate escapes.
py::tuple entry_tuple(const Abi &abi, int32_t index) {
    const AbiEntry *e = abi.entry(index);
    return py::make_tuple(text_of(e->name, std::strlen(e->name)), e->number, e->element_type,
                          e->element_size, e->count, e->data_size, e->data_offset);
}

// The elements of entry read by reader into a vector, which is sized by what
// the entry holds once the library has checked that the file holds it too.
template <typename T, typename Reader>
std::vector<T> elements(const Abi &abi, const AbiEntry *entry, Reader reader) {
    // The first call, with no buffer, only reports the element count; the second fills a vector of
    // exactly that size. For an entry of 5 elements both calls return 5, and the vector holds 5.
    const int32_t count = reader(abi.file(), entry, nullptr, 0);
    if (count < 0)
        abi.fail();
    std::vector<T> out(static_cast<size_t>(count));
    if (reader(abi.file(), entry, out.data(), count) < 0)
        abi.fail();
    return out;
}

// Copies into a new numpy array, converting each value to To by C++ conversion rules.
template <typename To, typename From> py::array numbers(const std::vector<From> &values) {
    py::array_t<To> array(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), array.mutable_data());
    return std::move(array);
}

py::object integers(const Abi &abi, const AbiEntry *e) {
    const std::vector<int32_t> v = elements<int32_t>(abi, e, abi_read_integers);
    // The library gives every integer kind as int32_t, and the element type only picks the numpy
    // dtype. LONG and any other type fall to int32.
    switch (e->element_type) {
    case ABI_TYPE_BYTE:
        return numbers<uint8_t>(v);
    case ABI_TYPE_WORD:
        return numbers<uint16_t>(v);
    case ABI_TYPE_SHORT:
        return numbers<int16_t>(v);
    case ABI_TYPE_BOOL:
        // Converting to bool turns any non-zero value into True.
        return numbers<bool>(v);
    default:
        return numbers<int32_t>(v);
    }
}

py::object reals(const Abi &abi, const AbiEntry *e) {
    const std::vector<double> v = elements<double>(abi, e, abi_read_reals);
    // Float entries come back as float32, not float64.
    if (e->element_type == ABI_TYPE_FLOAT)
        return numbers<float>(v);
    return numbers<double>(v);
}

py::object text(const Abi &abi, const AbiEntry *e) {
    // The reported length leaves out the NUL, so the buffer gets one byte more. text_of is given
    // only length, keeping the NUL out of the str.
    const int32_t length = abi_read_text(abi.file(), e, nullptr, 0);
    if (length < 0)
        abi.fail();
    std::vector<char> v(static_cast<size_t>(length) + 1); // and the NUL it ends with
    if (abi_read_text(abi.file(), e, v.data(), length + 1) < 0)
        abi.fail();
    return text_of(v.data(), static_cast<size_t>(length));
}

py::object bytes_of(const Abi &abi, const AbiEntry *e) {
    // The lambda passes a char buffer through to abi_read_bytes, fitting the reader shape that
    // elements calls.
    const std::vector<char> v =
        elements<char>(abi, e, [](const AbiFile *f, const AbiEntry *x, char *out, int32_t size) {
            return abi_read_bytes(f, x, out, size);
        });
    return py::bytes(v.data(), v.size());
}

py::object dates(const Abi &abi, const AbiEntry *e) {
    py::list out;
    for (const AbiDate &d : elements<AbiDate>(abi, e, abi_read_dates))
        out.append(py::make_tuple(d.year, d.month, d.day));
    return std::move(out);
}

py::object times(const Abi &abi, const AbiEntry *e) {
    py::list out;
    // Each time becomes an (hour, minute, second, hundredths) tuple, as each date above becomes
    // (year, month, day).
    for (const AbiTime &t : elements<AbiTime>(abi, e, abi_read_times))
        out.append(py::make_tuple(t.hour, t.minute, t.second, t.hundredths));
    return std::move(out);
}

// The entry's data as its element type says (seqtrace.AbiFile documents the
// Python type of each).
py::object value(const Abi &abi, int32_t index) {
    const AbiEntry *e = abi.entry(index);
    switch (e->element_type) {
    case ABI_TYPE_BYTE:
    case ABI_TYPE_WORD:
    case ABI_TYPE_SHORT:
    case ABI_TYPE_LONG:
    case ABI_TYPE_BOOL:
        return integers(abi, e);
    case ABI_TYPE_FLOAT:
    case ABI_TYPE_DOUBLE:
        return reals(abi, e);
    case ABI_TYPE_PSTRING:
    case ABI_TYPE_CSTRING:
        return text(abi, e);
    case ABI_TYPE_DATE:
        return dates(abi, e);
    case ABI_TYPE_TIME:
        return times(abi, e);
    default: // ABI_TYPE_CHAR, which holds text and values alike, and opaque data
        return bytes_of(abi, e);
    }
}

py::object to_trace(const Abi &abi, const std::string &calls) {
    // calls_code raises ValueError for an unknown name before any conversion is done.
    const int32_t code = calls_code(calls);
    Outcome outcome;
    outcome.trace.reset(abi_to_trace(abi.file(), code));
    if (!outcome.trace)
        abi.fail();
    // trace_dropped is read right after the conversion, on the same thread, since the library
    // keeps it per calling thread.
    outcome.dropped = trace_dropped();
    outcome.info.format = TRACE_FORMAT_ABI;
    // The version is written as a decimal string, cut short if it does not fit the field.
    std::snprintf(outcome.info.version, sizeof outcome.info.version, "%d",
                  static_cast<int>(abi_version(abi.file())));
    return make_trace(std::move(outcome), abi.path());
}

} // namespace

// Exposes Abi as seqtrace._core.AbiFile. raw returns an entry's bytes undecoded whatever its
// element type, unlike value.
void register_abi(py::module_ &module) {
    py::class_<Abi>(module, "AbiFile", "An open ABIF file; seqtrace.AbiFile documents it.")
        .def(py::init<py::handle>(), py::arg("source"))
        .def("close", &Abi::close)
        .def_property_readonly("version", [](const Abi &a) { return abi_version(a.file()); })
        .def_property_readonly("path", &Abi::path)
        .def("__len__", [](const Abi &a) { return abi_count(a.file()); })
        .def("find", &find, py::arg("name"), py::arg("number"))
        .def("entry", &entry_tuple, py::arg("index"))
        .def("value", &value, py::arg("index"))
        .def(
            "raw", [](const Abi &a, int32_t i) { return bytes_of(a, a.entry(i)); },
            py::arg("index"))
        .def("trace", &to_trace, py::arg("calls"));
}

} // namespace seqtrace_python

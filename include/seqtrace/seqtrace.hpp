// seqtrace: a thin C++17 layer over the C interface, header-only.
//
// Owners that release what the C functions hand out, a range over the names in a
// file of file names, and typed views of an SCF record's samples and bases and of
// a trace's channels and calls. The C interface underneath is unchanged, and
// nothing here throws: failures show as empty owners and empty ranges, exactly as
// the C functions report them, and error() says why a trace function failed.
#ifndef SEQTRACE_SEQTRACE_HPP
#define SEQTRACE_SEQTRACE_HPP

#include <seqtrace/abi_file.h>
#include <seqtrace/analysis.h>
#include <seqtrace/array.h>
#include <seqtrace/byte_order_io.h>
#include <seqtrace/ctf_codec.h>
#include <seqtrace/ctf_file.h>
#include <seqtrace/file_utils.h>
#include <seqtrace/int_float.h>
#include <seqtrace/output.h>
#include <seqtrace/plot.h>
#include <seqtrace/scf_file.h>
#include <seqtrace/scf_support.h>
#include <seqtrace/trace.h>
#include <seqtrace/xalloc.h>
#include <seqtrace/ztr_file.h>

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace seqtrace {

// ---- Owners ------------------------------------------------------------------------

struct scf_record_deleter {
    void operator()(ScfRecord *record) const noexcept { scf_deallocate(record); }
};
struct array_deleter {
    void operator()(ArrayRecord *array) const noexcept { ArrayDestroy(array); }
};
struct trace_deleter {
    void operator()(TraceRecord *trace) const noexcept { free_trace(trace); }
};
struct abi_deleter {
    void operator()(AbiFile *file) const noexcept { abi_close(file); }
};
struct fofn_deleter {
    void operator()(FILE *stream) const noexcept { close_fofn(stream); }
};
struct text_deleter {
    void operator()(char *text) const noexcept {
        if (text != nullptr)
            xfree(text);
    }
};

using scf_record = std::unique_ptr<ScfRecord, scf_record_deleter>;
using array = std::unique_ptr<ArrayRecord, array_deleter>;
using trace = std::unique_ptr<TraceRecord, trace_deleter>;
using fofn = std::unique_ptr<FILE, fofn_deleter>;
using abi = std::unique_ptr<AbiFile, abi_deleter>;
// Text the library made (trace_plot_svg), released with xfree.
using text = std::unique_ptr<char, text_deleter>;

// scf_allocate, owned: empty when it fails.
inline scf_record make_scf_record(int32_t num_samples, int32_t sample_size, int32_t num_bases,
                                  int32_t comments_size, int32_t private_size) noexcept {
    return scf_record(
        scf_allocate(num_samples, sample_size, num_bases, comments_size, private_size));
}

// ArrayCreate, owned: empty when it fails (ArrayError says why).
inline array make_array(int32_t element_size, int32_t initial_capacity) noexcept {
    return array(ArrayCreate(element_size, initial_capacity));
}

// read_ctf (ctf_file.h), owned: a trace of the CTF format only, through the
// codec; empty when the file cannot be opened or decoded.
inline trace load_ctf(const char *path) noexcept {
    return trace(read_ctf(path));
}

// read_trace, fread_trace and read_trace_memory (trace.h), owned: a trace of any
// format the library reads, empty on failure (error() says why). read_trace is
// the same as load_trace, named as its C namesake is.
inline trace load_trace(const char *path) noexcept {
    return trace(::read_trace(path));
}
inline trace load_trace(FILE *stream) noexcept {
    return trace(fread_trace(stream));
}
inline trace load_trace(const void *data, std::size_t size) noexcept {
    return trace(read_trace_memory(data, size));
}
inline trace read_trace(const char *path) noexcept {
    return load_trace(path);
}

// read_trace_with and its siblings, owned: with options (NULL: the defaults), and
// what the read learned into info when it is not NULL, whether or not it
// succeeded. (Named apart from load_trace: a buffer and a size of 0 would
// otherwise match a path and no options.)
inline trace load_trace_with(const char *path, const TraceReadOptions *options,
                             TraceInfo *info = nullptr) noexcept {
    return trace(read_trace_with(path, options, info));
}
inline trace load_trace_with(FILE *stream, const TraceReadOptions *options,
                             TraceInfo *info = nullptr) noexcept {
    return trace(fread_trace_with(stream, options, info));
}
inline trace load_trace_memory_with(const void *data, std::size_t size,
                                    const TraceReadOptions *options,
                                    TraceInfo *info = nullptr) noexcept {
    return trace(read_trace_memory_with(data, size, options, info));
}

// read_scf, fread_scf and read_scf_memory (scf_file.h), owned: empty on failure.
inline scf_record load_scf(const char *path) noexcept {
    return scf_record(read_scf(path));
}
inline scf_record load_scf(FILE *stream) noexcept {
    return scf_record(fread_scf(stream));
}
inline scf_record load_scf(const void *data, std::size_t size) noexcept {
    return scf_record(read_scf_memory(data, size));
}

// abi_open, abi_fopen and abi_open_memory (abi_file.h), owned: an ABIF file's
// directory of tags, empty on failure. Memory opened must outlive the owner.
inline abi open_abi(const char *path) noexcept {
    return abi(abi_open(path));
}
inline abi open_abi(FILE *stream) noexcept {
    return abi(abi_fopen(stream));
}
inline abi open_abi(const void *data, std::size_t size) noexcept {
    return abi(abi_open_memory(data, size));
}

// read_abi, fread_abi and read_abi_memory, owned: an ABIF file's trace with the
// call set asked for (ABI_CALLS_*), empty on failure.
inline trace load_abi(const char *path, int32_t calls = ABI_CALLS_DEFAULT) noexcept {
    return trace(read_abi(path, calls));
}
inline trace load_abi(FILE *stream, int32_t calls = ABI_CALLS_DEFAULT) noexcept {
    return trace(fread_abi(stream, calls));
}
// (Named apart: a path and a call set would match a buffer and its size.)
inline trace load_abi_memory(const void *data, std::size_t size,
                             int32_t calls = ABI_CALLS_DEFAULT) noexcept {
    return trace(read_abi_memory(data, size, calls));
}

// read_ztr, fread_ztr and read_ztr_memory (ztr_file.h), owned: a ZTR file's
// trace, what the read found into *summary unless it is NULL, empty on failure.
inline trace load_ztr(const char *path, ZtrSummary *summary = nullptr) noexcept {
    return trace(read_ztr(path, summary));
}
inline trace load_ztr(FILE *stream, ZtrSummary *summary = nullptr) noexcept {
    return trace(fread_ztr(stream, summary));
}
inline trace load_ztr_memory(const void *data, std::size_t size,
                             ZtrSummary *summary = nullptr) noexcept {
    return trace(read_ztr_memory(data, size, summary));
}

// scf_to_trace and trace_to_scf, owned: empty on failure.
inline trace to_trace(const ScfRecord &record) noexcept {
    return trace(scf_to_trace(&record));
}
inline scf_record to_scf(const TraceRecord &t, int32_t sample_size = 0) noexcept {
    return scf_record(trace_to_scf(&t, sample_size));
}

// trace_plot_svg (plot.h), owned: the chromatogram as SVG text, its length in
// *size when size is not NULL; empty on failure (error() says why).
inline text plot_svg(const TraceRecord &t, const TracePlotOptions *options = nullptr,
                     std::size_t *size = nullptr) noexcept {
    return text(trace_plot_svg(&t, options, size));
}

// The calling thread's reason for its last failed trace function, in words.
inline std::string_view error() noexcept {
    return trace_error_string(trace_error());
}

// open_fofn, owned: empty when the list cannot be opened. Closed with close_fofn.
inline fofn open_list(const char *path) noexcept {
    return fofn(open_fofn(path));
}

// ---- Names in a file of file names -------------------------------------------------

// A single-pass range over the names read_fofn gives:
//
//     for (std::string_view name : seqtrace::fofn_names(path)) ...
//
// A list that cannot be opened is an empty range; test opened() to tell it from an
// empty list. Each name views read_fofn's static buffer, so it is valid only until
// the range advances (copy it into a std::string to keep it), and two ranges read
// at once overwrite each other's names.
class fofn_names {
  public:
    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view *;
        using reference = const std::string_view &;

        iterator() noexcept = default;
        reference operator*() const noexcept { return name_; }
        pointer operator->() const noexcept { return &name_; }
        iterator &operator++() noexcept {
            next();
            return *this;
        }
        void operator++(int) noexcept { next(); }
        friend bool operator==(const iterator &a, const iterator &b) noexcept {
            return a.stream_ == b.stream_;
        }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

      private:
        friend class fofn_names;
        explicit iterator(FILE *stream) noexcept : stream_(stream) { next(); }
        void next() noexcept {
            const char *name = stream_ != nullptr ? read_fofn(stream_) : nullptr;
            if (name == nullptr)
                stream_ = nullptr; // the end
            else
                name_ = name;
        }
        FILE *stream_ = nullptr;
        std::string_view name_;
    };

    explicit fofn_names(const char *path) noexcept : list_(open_list(path)) {}
    explicit fofn_names(const std::string &path) noexcept : fofn_names(path.c_str()) {}

    bool opened() const noexcept { return list_ != nullptr; }
    iterator begin() noexcept { return iterator(list_.get()); }
    iterator end() noexcept { return iterator(); }

  private:
    fofn list_;
};

// ---- Typed views of an SCF record ----------------------------------------------------

// A contiguous run of T, not owned.
template <typename T> class view {
  public:
    view() noexcept = default;
    view(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    T *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T *begin() const noexcept { return data_; }
    T *end() const noexcept { return data_ + size_; }
    T &operator[](std::size_t i) const noexcept { return data_[i]; }

  private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

using sample_view = std::variant<view<ScfSamples1>, view<ScfSamples2>>;

// The record's sample points, header.samples of them, as ScfSamples1 when
// header.sample_size is 1 and as ScfSamples2 otherwise (scf_allocate's rule). The
// count is the header's: it must not exceed what the record was allocated for.
inline sample_view samples(ScfRecord &record) noexcept {
    const std::size_t n = record.header.samples;
    if (record.header.sample_size == 1)
        return view<ScfSamples1>(static_cast<ScfSamples1 *>(record.samples), n);
    return view<ScfSamples2>(static_cast<ScfSamples2 *>(record.samples), n);
}

// The record's base entries, header.bases of them; the same caveat applies.
inline view<ScfBase> bases(ScfRecord &record) noexcept {
    return view<ScfBase>(static_cast<ScfBase *>(record.bases), record.header.bases);
}

// ---- Views of a trace -------------------------------------------------------------

// One channel of a trace, by its base: 'A', 'C', 'G' or 'T' (any other letter
// gives an empty view). num_points values, or none when the trace has none.
inline view<const uint16_t> channel(const TraceRecord &t, char base) noexcept {
    const uint16_t *values = base == 'A'   ? t.trace_A
                             : base == 'C' ? t.trace_C
                             : base == 'G' ? t.trace_G
                             : base == 'T' ? t.trace_T
                                           : nullptr;
    return values != nullptr ? view<const uint16_t>(values, static_cast<std::size_t>(t.num_points))
                             : view<const uint16_t>();
}

// The base calls as text (not NUL-terminated in the record).
inline std::string_view calls(const TraceRecord &t) noexcept {
    return t.bases != nullptr ? std::string_view(t.bases, static_cast<std::size_t>(t.num_bases))
                              : std::string_view();
}

// Each call's peak position, and each call's quality (empty when the trace has
// none).
inline view<const uint32_t> peaks(const TraceRecord &t) noexcept {
    return t.base_peaks != nullptr
               ? view<const uint32_t>(t.base_peaks, static_cast<std::size_t>(t.num_bases))
               : view<const uint32_t>();
}
inline view<const uint8_t> qualities(const TraceRecord &t) noexcept {
    return t.base_quality != nullptr
               ? view<const uint8_t>(t.base_quality, static_cast<std::size_t>(t.num_bases))
               : view<const uint8_t>();
}

// The entries of an ABIF file's directory, as a range:
//
//     for (const AbiEntry &e : seqtrace::entries(*file)) ...
inline view<const AbiEntry> entries(const AbiFile &file) noexcept {
    const AbiEntry *first = abi_entry(&file, 0);
    return first != nullptr
               ? view<const AbiEntry>(first, static_cast<std::size_t>(abi_count(&file)))
               : view<const AbiEntry>();
}

} // namespace seqtrace

#endif // SEQTRACE_SEQTRACE_HPP

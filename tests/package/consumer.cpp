// A tiny C++ program against an installed seqtrace, through the C++ layer.
#include <seqtrace/seqtrace.hpp>

#include <cstdio>
#include <variant>

int main() {
    seqtrace::scf_record record = seqtrace::make_scf_record(4, 1, 2, 0, 0);
    seqtrace::array array = seqtrace::make_array(8, 4);
    // The record and array wrappers test true only when the allocation succeeded.
    bool ok = record && array && ArrayRef(array.get(), 3) != nullptr;
    if (record) {
        record->header.samples = 4;
        // samples() returns a variant, and this record must give the one-byte view.
        ok = ok && std::holds_alternative<seqtrace::view<ScfSamples1>>(seqtrace::samples(*record));
    }
    ok = ok && !seqtrace::fofn_names("/no/such/list").opened();
    // Only after a failed load is error() checked, for this exact text.
    ok = ok && !seqtrace::load_trace("/no/such/trace.scf") &&
         seqtrace::error() == "cannot open the file";
    std::puts(ok ? "c++ consumer ok" : "c++ consumer FAILED");
    return ok ? 0 : 1;
}

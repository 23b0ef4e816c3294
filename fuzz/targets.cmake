# The fuzz targets and what each links against, shared by the libFuzzer build
# (fuzz/CMakeLists.txt) and the ordinary test build, which replays every corpus.
set(SEQTRACE_FUZZ_TARGETS
  read_fofn scf_version delta_samples ctf_codec array scf_file read_trace abi_file)

set(SEQTRACE_FUZZ_LINK_read_fofn seqtrace::seqtrace)
set(SEQTRACE_FUZZ_LINK_scf_version seqtrace::seqtrace)
set(SEQTRACE_FUZZ_LINK_delta_samples seqtrace_modules_archive seqtrace_test_alloc)
set(SEQTRACE_FUZZ_LINK_ctf_codec seqtrace_codec_archive seqtrace_test_alloc)
set(SEQTRACE_FUZZ_LINK_array seqtrace_modules_archive seqtrace_test_alloc)
set(SEQTRACE_FUZZ_LINK_scf_file seqtrace_modules_archive seqtrace_codec_archive seqtrace_test_alloc)
set(SEQTRACE_FUZZ_LINK_read_trace
  seqtrace_modules_archive seqtrace_codec_archive seqtrace_test_alloc)
set(SEQTRACE_FUZZ_LINK_abi_file seqtrace_modules_archive seqtrace_codec_archive seqtrace_test_alloc)

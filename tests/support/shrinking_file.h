// A file that shrinks between the moment its size is taken and its reading:
// this helper replaces fstat for the whole test program, and when asked, cuts
// the named file down right after fstat has told its size, so that the reader
// holds the old size and meets the new end. Only fstat calls on that file are
// touched, once.
#ifndef SEQTRACE_TESTS_SUPPORT_SHRINKING_FILE_H
#define SEQTRACE_TESTS_SUPPORT_SHRINKING_FILE_H

#include <cstdint>
#include <string>

namespace seqtrace_test {

// Cuts the file at path to length bytes right after the next fstat of it.
void shrink_after_next_fstat(const std::string &path, uint64_t length);

// Whether the planned cut has happened; cancels it if not.
bool shrank();

} // namespace seqtrace_test

#endif

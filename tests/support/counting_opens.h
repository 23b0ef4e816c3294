// Opens counted: open, openat and fopen, linked into a test, that count how
// often one file is opened, whatever name it is opened by. For checking that a
// command opens each input once.
#ifndef SEQTRACE_TESTS_SUPPORT_COUNTING_OPENS_H
#define SEQTRACE_TESTS_SUPPORT_COUNTING_OPENS_H

#include <string>

namespace counting_opens {

// Counts the opens of the file at path from now on, from 0.
void watch(const std::string &path);

// How many times the watched file has been opened since watch.
long opens();

} // namespace counting_opens

#endif

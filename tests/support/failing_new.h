// A replacement of the global operator new, linked into a test, that fails on
// request: the nth allocation from the moment asked throws std::bad_alloc, on
// whichever thread makes it. For checking that a C++ program turns running out
// of memory into a clean failure rather than an abort.
#ifndef SEQTRACE_TESTS_SUPPORT_FAILING_NEW_H
#define SEQTRACE_TESTS_SUPPORT_FAILING_NEW_H

namespace failing_new {

// Makes the nth allocation from now fail (1 = the next); 0 stops failing.
void fail_at(long n);

// Makes the nth allocation from now and every one after it fail, until
// fail_at(0): memory that runs out and stays out.
void fail_from(long n);

// Whether an allocation has been failed since the last fail_at.
bool failed();

} // namespace failing_new

#endif

// Positional reads that fail on request: a preadv, linked into a test, that the
// library's reads of regular files reach in place of the C library's. The nth
// call from the moment asked fails with EIO, on whichever thread makes it;
// every other call is the C library's own. For checking that a read error in
// the middle of a file fails the read instead of changing what it gives.
#ifndef SEQTRACE_TESTS_SUPPORT_FAILING_READS_H
#define SEQTRACE_TESTS_SUPPORT_FAILING_READS_H

namespace failing_reads {

// Makes the nth preadv from now fail (1 = the next); 0 stops failing.
void fail_at(long n);

// Whether a call has been failed since the last fail_at.
bool failed();

} // namespace failing_reads

#endif

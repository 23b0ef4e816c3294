// Renames held on request: a rename, linked into a test, that waits while the
// test holds renames, so that a write can be caught with its temporary file
// made and not yet renamed into place. Every other rename is the C library's.
#ifndef SEQTRACE_TESTS_SUPPORT_HELD_RENAMES_H
#define SEQTRACE_TESTS_SUPPORT_HELD_RENAMES_H

namespace held_renames {

// From now on, each rename waits until release.
void hold();

// Waits, up to seconds, until renames (one unless given) are waiting; true
// when they are.
bool wait_until_held(int seconds, int renames = 1);

// Lets every waiting rename, and those to come, go on.
void release();

} // namespace held_renames

#endif

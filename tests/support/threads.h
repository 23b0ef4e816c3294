// Work run on many threads at once for the tests, each thread's first problem
// kept and checked once all of them have finished.
#ifndef SEQTRACE_TESTS_SUPPORT_THREADS_H
#define SEQTRACE_TESTS_SUPPORT_THREADS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace seqtrace_test {

// Runs work(n) for every n below count, each on a thread of its own, all at once.
// work returns "" or what went wrong; each problem fails the test, naming its
// thread.
inline void expect_on_threads(size_t count, const std::function<std::string(size_t)> &work) {
    std::vector<std::string> problems(count);
    std::vector<std::thread> threads;
    for (size_t n = 0; n < count; ++n)
        threads.emplace_back([&, n] { problems[n] = work(n); });
    for (std::thread &t : threads)
        t.join();
    for (size_t n = 0; n < count; ++n)
        EXPECT_EQ(problems[n], "") << "thread " << n;
}

} // namespace seqtrace_test

#endif

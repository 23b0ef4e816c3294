// seqtrace._core.Reader: threads that read the sources handed to them ahead of
// the caller, without the GIL, while the caller takes the results in the order
// it gave the sources, reading too while it waits for them. seqtrace.read_many
// is a generator over one.
#include "binding.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace seqtrace_python {

namespace {

class Reader {
  public:
    Reader(int jobs, const std::string &calls);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    void submit(const py::sequence &sources);
    py::list take(size_t count);
    size_t pending() const { return slots_.size(); }

  private:
    // One source and, once a thread has read it, its outcome. Only the
    // caller's thread, holding the GIL, makes and releases slots, since their
    // sources hold Python objects; the reading threads touch only the path or
    // the bytes, and the outcome.
    struct Slot {
        Source source;
        Outcome outcome;
        uint64_t number = 0; // in the order submitted
        bool done = false;
    };

    Slot *read_next(std::unique_lock<std::mutex> &lock);
    void work() noexcept;
    void wait_for(size_t count);

    int32_t calls_;
    std::deque<std::unique_ptr<Slot>> slots_; // every slot not yet taken, in order
    std::deque<Slot *> waiting_;              // those no thread has begun
    std::mutex mutex_;
    std::condition_variable ready_; // a slot waits, or the threads must stop
    std::condition_variable read_;  // the slots take() waits for are done
    uint64_t submitted_ = 0;
    // take() waits for awaiting_ more slots, those numbered up to awaited_:
    // the threads wake it once, when the last of them is done, not for each.
    size_t awaiting_ = 0;
    uint64_t awaited_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

Reader::Reader(int jobs, const std::string &calls) : calls_(calls_code(calls)) {
    if (jobs < 1)
        throw py::value_error("jobs must be 1 or more");
    // The caller's thread reads too, while it waits for results.
    try {
        for (int k = 1; k < jobs; ++k)
            threads_.emplace_back([this] { work(); });
    } catch (...) {
        // Fewer threads than asked for (the system has no more): those made
        // and the caller's read everything all the same.
    }
}

Reader::~Reader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    // A thread finishes the read it is in, which needs no GIL, and stops.
    for (std::thread &thread : threads_)
        thread.join();
}

// Takes the first slot no thread has begun and reads it, the lock let go
// meanwhile; returns it, done. Called with the lock held and waiting_ not
// empty.
Reader::Slot *Reader::read_next(std::unique_lock<std::mutex> &lock) {
    Slot *slot = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    Outcome outcome = read_source(slot->source, calls_);
    lock.lock();
    slot->outcome = std::move(outcome);
    slot->done = true;
    return slot;
}

void Reader::work() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        Slot *slot = read_next(lock);
        if (awaiting_ > 0 && slot->number <= awaited_ && --awaiting_ == 0)
            read_.notify_one();
    }
}

void Reader::submit(const py::sequence &sources) {
    std::vector<std::unique_ptr<Slot>> made;
    made.reserve(sources.size());
    for (py::handle source : sources) {
        auto slot = std::make_unique<Slot>();
        slot->source = source_of(source);
        slot->number = submitted_++;
        made.push_back(std::move(slot));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::unique_ptr<Slot> &slot : made) {
            waiting_.push_back(slot.get());
            slots_.push_back(std::move(slot));
        }
    }
    // One wake-up for the lot, rather than one a source.
    ready_.notify_all();
}

// Waits, without the GIL, until the first count slots are done, reading the
// sources no thread has begun meanwhile, so that the caller's thread is one of
// the readers and sleeps only while the last of them are being read.
void Reader::wait_for(size_t count) {
    py::gil_scoped_release unlocked;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        size_t missing = 0;
        for (size_t i = 0; i < count; ++i)
            missing += slots_[i]->done ? 0 : 1;
        if (missing == 0)
            return;
        if (waiting_.empty()) {
            awaiting_ = missing;
            awaited_ = slots_[count - 1]->number;
            read_.wait(lock, [this] { return awaiting_ == 0; });
            return;
        }
        read_next(lock);
    }
}

// The next count results (fewer when fewer are pending), in the order
// submitted: each a Trace, or the exception its read raises.
py::list Reader::take(size_t count) {
    count = std::min(count, slots_.size());
    if (count == 0)
        throw py::index_error("no source to take");
    wait_for(count);
    py::list results(count);
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<Slot> taken = std::move(slots_.front());
        slots_.pop_front();
        Outcome &o = taken->outcome;
        results[i] = o.trace ? make_trace(std::move(o), taken->source.path_object)
                             : failure(o.error, o.error_number, taken->source.path_object);
    }
    return results;
}

} // namespace

void register_reader(py::module_ &module) {
    py::class_<Reader>(module, "Reader",
                       "Threads that read the sources submitted to them, without the GIL; take(n) "
                       "gives the next n results, each a Trace or the exception its read raises, "
                       "in the order submitted (for seqtrace.read_many).")
        .def(py::init<int, const std::string &>(), py::arg("jobs"), py::arg("calls"))
        .def("submit", &Reader::submit, py::arg("sources"))
        .def("take", &Reader::take, py::arg("count"))
        .def_property_readonly("pending", &Reader::pending);
}

} // namespace seqtrace_python

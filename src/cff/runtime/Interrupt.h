// Stopping a read on request (Ctrl-C in Python). The thread that runs a read
// may be given a source to ask; the reading and assembling steps ask it
// between steps and inside their long loops:
//
//     for (uint64_t i = 0; i < n; ++i) {
//         cff::PollInterrupt(i);
//         ...
//     }
//
// A source that asks to stop ends the read with cff::Interrupted, which
// unwinds like any other failure and leaves nothing open.
#pragma once

#include <cstdint>
#include <exception>

namespace cff {

// The read was asked to stop.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "The read was interrupted."; }
};

// Whom the thread running a read asks whether to stop.
class InterruptSource {
public:
    virtual ~InterruptSource() = default;
    // True when the read must stop now.
    virtual bool StopRequested() = 0;
};

// Makes `source` the calling thread's source while it lives (null: none).
class InterruptScope {
public:
    explicit InterruptScope(InterruptSource* source);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    InterruptSource* previous_;
};

namespace detail {
// Asks the calling thread's source, if it has one; throws Interrupted.
void AskInterruptSource();
}  // namespace detail

// Throws Interrupted when the calling thread's source asks to stop. Given the
// index of a loop it asks only once every 65,536 records, so that it costs a
// test and a branch per record; without one it asks at once. Threads without
// a source (the workers among them) are never interrupted.
inline void PollInterrupt(uint64_t record = 0)
{
    if ((record & 0xFFFF) == 0) detail::AskInterruptSource();
}

}  // namespace cff

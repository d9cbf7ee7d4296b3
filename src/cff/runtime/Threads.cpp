// A parallel-for on plain threads, started for each call: a read makes a few
// dozen such calls, each worth milliseconds, so a standing pool would save
// nothing that shows.
#include "cff/runtime/Threads.h"

#include "cff/runtime/Interrupt.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace cff {

unsigned WorkerCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

size_t PartCount(size_t n, size_t grain)
{
    const size_t most = (n + std::max<size_t>(grain, 1) - 1) / std::max<size_t>(grain, 1);
    const size_t wanted = size_t{4} * WorkerCount();
    return std::max<size_t>(1, std::min(most, wanted));
}

void ParallelParts(size_t parts, const std::function<void(size_t)>& part)
{
    if (parts == 0) return;
    const size_t helpers = std::min<size_t>(WorkerCount(), parts) - 1;
    // The calling thread asks whether to stop before each part it takes (the
    // helpers have no one to ask), so that a long step ends on Ctrl-C
    // whichever thread runs the records it would have asked at.
    if (helpers == 0) {
        for (size_t p = 0; p < parts; ++p) {
            PollInterrupt();
            part(p);
        }
        return;
    }
    // Parts are taken in increasing order. When some fail, the one whose
    // exception is kept is the lowest: every part below it runs to its end,
    // those above it are skipped, so the caller sees what one thread running
    // the parts in order would have thrown.
    std::atomic<size_t> next{0};
    std::atomic<size_t> failedAt{parts};
    std::exception_ptr first;
    std::mutex firstMutex;
    auto run = [&]() noexcept {
        for (;;) {
            const size_t p = next.fetch_add(1);
            if (p >= parts || p > failedAt.load()) return;
            try {
                PollInterrupt();
                part(p);
            } catch (...) {
                std::lock_guard<std::mutex> lock(firstMutex);
                if (p < failedAt.load()) {
                    first = std::current_exception();
                    failedAt = p;
                }
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (size_t i = 0; i < helpers; ++i) threads.emplace_back(run);
    } catch (...) {
        // No memory or no thread to spare: the threads that run do the rest.
    }
    run();
    for (std::thread& t : threads) t.join();
    if (first) std::rethrow_exception(first);
}

std::vector<uint64_t> PartStarts(size_t parts, const std::function<uint64_t(size_t)>& size)
{
    std::vector<uint64_t> starts(parts + 1, 0);
    ParallelParts(parts, [&](size_t p) { starts[p + 1] = size(p); });
    for (size_t p = 0; p < parts; ++p) starts[p + 1] += starts[p];
    return starts;
}

void ParallelFor(size_t n, size_t grain, const std::function<void(size_t, size_t)>& body)
{
    if (n == 0) return;
    const size_t parts = PartCount(n, grain);
    if (parts == 1) {
        body(0, n);
        return;
    }
    ParallelParts(parts, [&](size_t p) {
        const Range r = PartOf(n, parts, p);
        body(r.begin, r.end);
    });
}

}  // namespace cff

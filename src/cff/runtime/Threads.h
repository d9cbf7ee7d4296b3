// Work spread over the CPUs the process may run on, on one pool of threads
// that stays for the process's life. Only plain memory work runs on the
// pool's threads: the HDF5 library and Python are called from the calling
// thread alone. A parallel step called from inside another (on any thread)
// runs its parts inline, so that no step ever waits for threads held by the
// step around it. Several threads reading at once share the cap (see
// ReadingThread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cff {

// The cap (at least 1): how many threads, the calling one included, a step
// may keep busy. The one set by SetThreadCap; else CASGRID_NUM_THREADS when
// it holds a whole number from 1 up; else the CPUs of the process's affinity
// mask, lowered to the CPU quota of its cgroup (rounded up).
unsigned WorkerCount();

// Sets the cap (n from 1 up); 0 goes back to the default above. The pool
// grows to it when a step needs more threads, and threads beyond it leave
// once idle.
void SetThreadCap(unsigned n);

// Where the cap in force comes from: "set_num_threads",
// "CASGRID_NUM_THREADS", "cgroup" or "affinity".
const char* ThreadCapSource();

// While it lives, the calling thread counts as busy with a read: the pool's
// threads join a step only while the threads reading, those in a step
// outside any read, and the helpers of every step are fewer than the cap.
// So a process whose Python threads read at once keeps the larger of
// their number and the cap busy.
class ReadingThread {
public:
    ReadingThread();
    ~ReadingThread();
    ReadingThread(const ReadingThread&) = delete;
    ReadingThread& operator=(const ReadingThread&) = delete;

private:
    bool counted_;
};

// Runs `task` on one of the pool's threads, beside the calling thread; false
// when the pool has no thread for it (a cap of 1, or none could be
// started): the caller then runs it itself. The task must not throw and
// must not wait for the caller.
bool RunAside(std::function<void()> task);

// The pool's threads: those alive now and those started in this process
// since it began (or since the fork that made it).
struct PoolCounts {
    unsigned alive = 0;
    uint64_t started = 0;
};
PoolCounts PoolThreads();

namespace detail {
// The CPUs a CFS quota of `quota` µs per `period` µs gives, rounded up; 0 for
// no limit (a quota below 1 or a period below 1).
unsigned QuotaCpus(long long quota, long long period);
// The lowest CPU limit of the cgroup named in `selfCgroup` (the text of
// /proc/self/cgroup) and of its ancestors, under the cgroup file system
// mounted at `root`: cgroup v2's "cpu.max", or v1's "cpu.cfs_quota_us" and
// "cpu.cfs_period_us" of the cpu controller; 0 when none limits it.
unsigned CgroupCpuLimit(const std::string& root, const std::string& selfCgroup);
}  // namespace detail

// Runs `part(p)` for every p in 0 .. parts - 1, on the calling thread and up
// to WorkerCount() - 1 of the pool's threads, and returns once every part has
// run. The parts must not depend on one another. Helpers busy elsewhere or
// that cannot be started leave their share to the threads that run; called
// from inside a part, it runs every part on the thread that called it. When parts throw, the exception
// of the lowest of them is rethrown here once every helper has stopped (the
// one a single thread running the parts in order would meet first), and the
// parts above it that had not begun are skipped.
void ParallelParts(size_t parts, const std::function<void(size_t)>& part);

// Part p of `parts` near-equal, consecutive ranges of 0 .. n - 1.
struct Range {
    size_t begin, end;
};
inline Range PartOf(size_t n, size_t parts, size_t p)
{
    const size_t q = n / parts, r = n % parts;
    return {p * q + (p < r ? p : r), (p + 1) * q + (p + 1 < r ? p + 1 : r)};
}

// The number of parts to cut n items into: enough for every thread to take
// several (so that uneven parts even out), none smaller than `grain` items.
size_t PartCount(size_t n, size_t grain);

// Where each of `parts` consecutive parts begins when part p holds
// `size(p)` items: the sizes are taken on several threads (as ParallelParts
// runs them), and entry p of the result is the sum of the sizes before part
// p; entry `parts` is the sum of all.
std::vector<uint64_t> PartStarts(size_t parts, const std::function<uint64_t(size_t)>& size);

// Runs `body(begin, end)` over consecutive ranges that cover 0 .. n - 1,
// each of at least `grain` items (but for the last), as ParallelParts does.
void ParallelFor(size_t n, size_t grain, const std::function<void(size_t, size_t)>& body);

}  // namespace cff

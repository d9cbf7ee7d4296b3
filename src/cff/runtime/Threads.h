// Work spread over the CPUs the process may run on. Only plain memory work
// runs on the worker threads: the HDF5 library and Python are called from
// the calling thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace cff {

// The number of CPUs in the process's affinity mask (at least 1): how many
// threads, the calling one included, a step may keep busy.
unsigned WorkerCount();

// Runs `part(p)` for every p in 0 .. parts - 1, on the calling thread and up
// to WorkerCount() - 1 helpers, and returns once every part has run. The
// parts must not depend on one another. A helper that cannot be started
// leaves its share to the threads that run. When parts throw, the exception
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

// Fetching large datasets ahead of the reads that ask for them.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cff {

// The datasets to fetch ahead, by path, in the order the reads will ask for
// them: a list of runs, each fetched in its order until one of its datasets
// is an object fetched before (under another name) or would pass the
// budget. The later datasets of that run are left to their reads.
using PrefetchRuns = std::vector<std::vector<std::string>>;

// While it lives, the datasets it was given are fetched ahead as raw chunks
// and inflated on worker threads. The reads it is handed to take the values
// of a dataset from it by the object itself, not by its name.
class Prefetch {
public:
    // At most `budgetBytes` are fetched ahead in all. A dataset that is not
    // there, not filtered, or far larger than the data stored for it is
    // passed over: its read reads it, and refuses it where it must.
    Prefetch(hid_t file, const PrefetchRuns& runs, uint64_t budgetBytes);
    ~Prefetch();
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    // The values of `dataset` as its file type holds them, when they were
    // fetched ahead: moved into `out` (which must hold `bytes`) and
    // forgotten. False when they were not (the caller reads them itself);
    // a chunk that fails throws as the caller's own read would.
    bool Take(hid_t dataset, size_t bytes, void* out) const;

private:
    void* state_ = nullptr;
};

// What the reads of this process took from raw chunks: the datasets read
// that way, and those of them fetched ahead. The tests read them to see that
// the fast path ran.
struct ChunkReadCounts {
    uint64_t datasets = 0;
    uint64_t fetchedAhead = 0;
};
ChunkReadCounts ChunkReads();

}  // namespace cff

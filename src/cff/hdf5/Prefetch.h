// Fetching the large datasets of a mesh ahead of the steps that read them.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>

namespace cff {

// While it lives, the large datasets of the mesh in `file` (coordinates, face
// nodes, the cells on either side) are fetched ahead as raw chunks and
// inflated on worker threads. The steps hand it to their reads, which take
// the values of a dataset from it by the object itself, not by its name.
class MeshPrefetch {
public:
    // `fileKind` names the coordinate datasets as the steps do ("cas": by
    // zone id, "msh": by position); at most `budgetBytes` are fetched ahead.
    MeshPrefetch(hid_t file, const std::string& fileKind, uint64_t budgetBytes);
    ~MeshPrefetch();
    MeshPrefetch(const MeshPrefetch&) = delete;
    MeshPrefetch& operator=(const MeshPrefetch&) = delete;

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

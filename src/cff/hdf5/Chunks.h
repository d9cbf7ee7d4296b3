// Chunked datasets read as raw chunks: the plan of where each chunk lies,
// the chunks as the file stores them, and the inflation of one chunk, which
// touches no HDF5 object, so that any thread may run it.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cff/hdf5/Handles.h"
#include "cff/runtime/Uninitialized.h"

// Raw chunks need H5Dget_num_chunks (HDF5 1.10.5). They are inflated with
// libdeflate when the build has it (CASGRID_HAVE_LIBDEFLATE), with zlib's
// inflate otherwise.
#if H5_VERSION_GE(1, 10, 5)
#define CASGRID_CHUNKS 1
#endif

namespace cff {

#ifdef CASGRID_CHUNKS

// Where the chunks of a dataset lie in its values, and what was done to
// them on the way into the file.
struct ChunkPlan {
    std::string name;  // the dataset, for messages
    int rank = 0;
    std::vector<hsize_t> dims, chunk, grid;  // grid: chunks along each dimension
    size_t typeSize = 0;    // bytes of one value as the file stores it
    size_t chunkBytes = 0;  // bytes of a whole chunk, inflated
    size_t totalBytes = 0;
    uint64_t chunkCount = 0;
    std::vector<H5Z_filter_t> filters;  // in the order they were applied
    std::vector<size_t> shuffleSizes;   // the element size of each shuffle
    bool rawEdges = false;              // partial edge chunks are stored unfiltered
    bool rows = false;                  // every chunk holds whole rows of the values
};

// One chunk as stored in the file; `missing` when the file has none for its
// offset (it reads as the fill value).
struct RawChunk {
    uint64_t index = 0;  // position in the chunk grid, row-major
    uint32_t filterMask = 0;
    bool missing = false;
    Buffer<unsigned char> bytes;
};

// False when the dataset is not chunked, holds no value, or was stored
// through a filter other than deflate, shuffle and checksums (the library
// reads it). Throws when the chunking itself is impossible.
bool PlanChunks(hid_t dataset, ChunkPlan& plan);

// Reads every chunk of the dataset as stored, looked up by its offset;
// throws, naming the dataset, when the chunk index lists more chunks than
// the extent has or claims more bytes than the file holds.
void FetchChunks(hid_t dataset, const ChunkPlan& plan, std::vector<RawChunk>& chunks);

// The fill value of the dataset as one chunk of values in the file's type.
Buffer<unsigned char> FillChunk(hid_t dataset, const ChunkPlan& plan);

// How the inflation of a chunk may be stopped: `ask` is called between the
// pieces of a large chunk and throws to stop it. A chunk a read waits for
// (`waited`) is inflated in pieces when it is large; one that no read waits
// for once it ends (a worker's) may take libdeflate's single call whatever
// its size.
struct StopCheck {
    std::function<void()> ask;
    bool waited = true;
};

// Undoes the filters of one chunk and puts its values in their place in
// `out` (totalBytes, in the file's type); a missing chunk takes `fill`. A
// chunk is taken when it holds at least its values inside the extent (an
// edge chunk may hold no more) and at most a whole chunk. Throws
// std::runtime_error naming the dataset and the chunk when the chunk is not
// what a chunk of the dataset must be.
void PlaceChunk(const ChunkPlan& plan, const RawChunk& chunk, const Buffer<unsigned char>& fill,
                unsigned char* out, const StopCheck& stop = {});

#endif

// The inflater of the raw chunks: "libdeflate" or "zlib".
const char* ChunkInflater();

}  // namespace cff

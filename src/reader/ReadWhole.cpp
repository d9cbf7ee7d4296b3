// Reading a whole dataset. Datasets stored as deflated chunks (the solver
// writes every mesh dataset that way) are read as raw chunks and inflated
// with libdeflate, straight into the caller's buffer; every other layout,
// filter or type conversion goes through H5Dread. Both give the same values.
//
// While a mesh is read, the large datasets the reading steps will ask for are
// fetched as raw chunks up front and inflated on worker threads; a step that
// reaches such a dataset takes its values when they are ready. Only the
// calling thread ever calls the HDF5 library.
#include "H5Id.h"
#include "Threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifdef CASGRID_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace cff {

#if defined(CASGRID_HAVE_LIBDEFLATE) && H5_VERSION_GE(1, 10, 5)
#define CASGRID_CHUNKS 1
#endif

#ifdef CASGRID_CHUNKS

namespace {

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor()
    {
        if (d) libdeflate_free_decompressor(d);
    }
};

// Where the chunks of a dataset lie in memory, when they can be inflated
// straight into it.
struct ChunkPlan {
    int rank = 0;
    std::vector<hsize_t> dims, chunk;
    size_t rowBytes = 0;    // bytes of one index of the first dimension
    size_t chunkBytes = 0;  // bytes of a whole chunk, inflated
    size_t totalBytes = 0;
    hsize_t chunkCount = 0;
};

// One chunk as stored in the file.
struct RawChunk {
    hsize_t firstRow = 0;
    uint32_t filters = 0;
    Buffer<unsigned char> bytes;
};

// False when the dataset needs the library's own read: another layout or
// filter, a type conversion, chunks that do not cover whole rows, or chunks
// that are not stored (they read as the fill value).
bool PlanChunks(hid_t dataset, hid_t memoryType, size_t valueSize, ChunkPlan& plan)
{
    H5Id dcpl(H5Dget_create_plist(dataset), H5Pclose);
    if (!dcpl.valid() || H5Pget_layout(dcpl) != H5D_CHUNKED) return false;
    if (H5Pget_nfilters(dcpl) != 1) return false;
    unsigned flags = 0, values[8];
    size_t nValues = 8;
    char name[16];
    if (H5Pget_filter2(dcpl, 0, &flags, &nValues, values, sizeof name, name, nullptr) != H5Z_FILTER_DEFLATE)
        return false;

    H5Id type(H5Dget_type(dataset), H5Tclose);
    if (!type.valid() || H5Tequal(type, memoryType) <= 0 || H5Tget_size(type) != valueSize) return false;

    H5Id space(H5Dget_space(dataset), H5Sclose);
    if (!space.valid()) return false;
    plan.rank = H5Sget_simple_extent_ndims(space);
    if (plan.rank < 1) return false;
    plan.dims.resize(plan.rank);
    plan.chunk.resize(plan.rank);
    if (H5Sget_simple_extent_dims(space, plan.dims.data(), nullptr) < 0) return false;
    if (H5Pget_chunk(dcpl, plan.rank, plan.chunk.data()) != plan.rank) return false;

    uint64_t rowValues = 1, chunkValues = plan.chunk[0];
    for (int i = 1; i < plan.rank; ++i) {
        if (plan.chunk[i] != plan.dims[i]) return false;
        rowValues *= plan.dims[i];
        chunkValues *= plan.chunk[i];
    }
    if (plan.chunk[0] == 0 || plan.dims[0] == 0) return false;
    plan.rowBytes = rowValues * valueSize;
    plan.chunkBytes = chunkValues * valueSize;
    plan.totalBytes = plan.dims[0] * plan.rowBytes;

    const hsize_t expected = (plan.dims[0] + plan.chunk[0] - 1) / plan.chunk[0];
    if (H5Dget_num_chunks(dataset, space, &plan.chunkCount) < 0 || plan.chunkCount != expected)
        return false;
    return true;
}

// Reads every chunk of the dataset as stored.
bool FetchChunks(hid_t dataset, const ChunkPlan& plan, std::vector<RawChunk>& chunks)
{
    H5Id space(H5Dget_space(dataset), H5Sclose);
    if (!space.valid()) return false;
    std::vector<hsize_t> offset(plan.rank);
    chunks.resize(plan.chunkCount);
    for (hsize_t i = 0; i < plan.chunkCount; ++i) {
        unsigned mask = 0;
        haddr_t address = 0;
        hsize_t stored = 0;
        if (H5Dget_chunk_info(dataset, space, i, offset.data(), &mask, &address, &stored) < 0)
            return false;
        RawChunk& chunk = chunks[i];
        chunk.firstRow = offset[0];
        chunk.bytes.resize(stored);
        if (H5Dread_chunk(dataset, H5P_DEFAULT, offset.data(), &chunk.filters, chunk.bytes.data()) < 0)
            return false;
    }
    return true;
}

// Inflates one chunk into its place in `out`; touches no HDF5 object, so any
// thread may run it.
bool InflateChunk(const ChunkPlan& plan, const RawChunk& chunk, unsigned char* out)
{
    static thread_local Decompressor inflater;
    if (!inflater.d || chunk.firstRow >= plan.dims[0]) return false;
    // The last chunk may reach past the end of the dataset.
    const hsize_t rows = std::min(plan.chunk[0], plan.dims[0] - chunk.firstRow);
    const size_t bytes = rows * plan.rowBytes;
    unsigned char* into = out + chunk.firstRow * plan.rowBytes;
    Buffer<unsigned char> edge;
    unsigned char* inflated = into;
    if (bytes != plan.chunkBytes) {
        edge.resize(plan.chunkBytes);
        inflated = edge.data();
    }
    if (chunk.filters & 1u) {  // the chunk was stored without deflating
        if (chunk.bytes.size() != plan.chunkBytes) return false;
        std::memcpy(inflated, chunk.bytes.data(), plan.chunkBytes);
    } else {
        size_t produced = 0;
        if (libdeflate_zlib_decompress(inflater.d, chunk.bytes.data(), chunk.bytes.size(), inflated,
                                       plan.chunkBytes, &produced) != LIBDEFLATE_SUCCESS ||
            produced != plan.chunkBytes)
            return false;
    }
    if (inflated != into) std::memcpy(into, inflated, bytes);
    return true;
}

// A few worker threads that inflate chunks. Each job is one chunk; a caller
// waiting for its dataset runs the jobs nobody has started yet itself.
class Inflater {
public:
    struct Dataset {
        ChunkPlan plan;
        std::vector<RawChunk> chunks;
        Buffer<unsigned char> values;
        size_t pending = 0;  // jobs not yet finished
        bool failed = false;
    };

    Inflater()
    {
        const unsigned cores = WorkerCount();
        const unsigned workers = std::min(cores, 4u) - (cores > 1 ? 1 : 0);
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }

    ~Inflater()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Queues every chunk of the dataset; `pending` counts only the chunks
    // that made it into the queue, so that a waiter never waits for more.
    void Add(const std::shared_ptr<Dataset>& dataset)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < dataset->chunks.size(); ++i) {
            queue_.push_back({dataset, i});
            ++dataset->pending;
        }
        wake_.notify_all();
    }

    // Waits until every chunk of the dataset is inflated, helping with the
    // jobs still queued; false when one failed.
    bool Wait(const std::shared_ptr<Dataset>& dataset)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (dataset->pending > 0) {
            auto job = std::find_if(queue_.begin(), queue_.end(),
                                    [&](const Job& j) { return j.dataset == dataset; });
            if (job != queue_.end()) {
                Job mine = *job;
                queue_.erase(job);
                lock.unlock();
                Run(mine);
                lock.lock();
            } else {
                done_.wait(lock);
            }
        }
        return !dataset->failed;
    }

private:
    struct Job {
        std::shared_ptr<Dataset> dataset;
        size_t chunk;
    };

    void Run(const Job& job)
    {
        Dataset& d = *job.dataset;
        const bool ok = InflateChunk(d.plan, d.chunks[job.chunk], d.values.data());
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ok) d.failed = true;
        Buffer<unsigned char>().swap(d.chunks[job.chunk].bytes);
        --d.pending;
        done_.notify_all();
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            Job job = queue_.front();
            queue_.pop_front();
            lock.unlock();
            Run(job);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The datasets fetched ahead, by path, while a mesh is read.
struct Prefetched {
    Inflater inflater;
    std::map<std::string, std::shared_ptr<Inflater::Dataset>> byPath;
    // The objects fetched, so that a dataset linked under many names (which
    // the reading steps refuse) is never fetched and inflated more than once.
    std::set<std::pair<unsigned long, unsigned long>> objects;
};

thread_local Prefetched* current = nullptr;

// Starts inflating the dataset at `path` when it is there and fit. False
// when it is an object fetched before under another name: the reading steps
// will refuse the file there, so there is nothing more to fetch.
bool Prefetch(Prefetched& ahead, hid_t file, const std::string& path, hid_t memoryType, size_t valueSize)
{
    if (H5Lexists(file, path.c_str(), H5P_DEFAULT) <= 0) return true;
    H5Id dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) return true;
    H5G_stat_t object;
    if (H5Gget_objinfo(dataset, ".", 1, &object) < 0) return true;
    if (!ahead.objects.insert({object.objno[0], object.objno[1]}).second) return false;
    auto d = std::make_shared<Inflater::Dataset>();
    if (!PlanChunks(dataset, memoryType, valueSize, d->plan) || !FetchChunks(dataset, d->plan, d->chunks))
        return true;
    d->values.resize(d->plan.totalBytes);
    const std::string name = ObjectPath(dataset);
    ahead.inflater.Add(d);
    ahead.byPath[name] = d;
    return true;
}

// Whether a group exists, quietly.
bool HasGroup(hid_t file, const std::string& path) { return H5Lexists(file, path.c_str(), H5P_DEFAULT) > 0; }

// The number of sections a sectioned group claims, 0 when it cannot be read.
uint64_t SectionCount(hid_t file, const std::string& group)
{
    if (!HasGroup(file, group)) return 0;
    H5Id g(H5Gopen2(file, group.c_str(), H5P_DEFAULT), H5Gclose);
    if (!g.valid() || H5Aexists(g, "nSections") <= 0) return 0;
    H5Id a(H5Aopen(g, "nSections", H5P_DEFAULT), H5Aclose);
    uint64_t n = 0;
    if (!a.valid() || AttributeSize(a) != 1 || H5Aread(a, H5T_NATIVE_UINT64, &n) < 0) return 0;
    return n;
}

}  // namespace

#endif

#ifdef CASGRID_CHUNKS
namespace {

// Fetches ahead what the reading steps will ask for, in the order they ask.
void FetchMesh(Prefetched& ahead, hid_t file)
{
    // The coordinates of every node zone.
    const std::string coords = "/meshes/1/nodes/coords";
    if (HasGroup(file, coords)) {
        H5Id g(H5Gopen2(file, coords.c_str(), H5P_DEFAULT), H5Gclose);
        if (g.valid())
            for (const std::string& name : GroupMembers(g, 4096))
                Prefetch(ahead, file, coords + "/" + name, H5T_NATIVE_DOUBLE, sizeof(double));
    }
    // The faces' nodes, then the cells on either side, section by section.
    const uint64_t limit = 1 << 16;
    const std::string nodes = "/meshes/1/faces/nodes";
    // The reading steps stop at the first section that is missing, and so does this.
    for (uint64_t k = 1, n = std::min(SectionCount(file, nodes), limit); k <= n; ++k) {
        const std::string section = nodes + "/" + std::to_string(k);
        if (!HasGroup(file, section)) break;
        if (!Prefetch(ahead, file, section + "/nnodes", H5T_NATIVE_INT16, sizeof(int16_t)) ||
            !Prefetch(ahead, file, section + "/nodes", H5T_NATIVE_UINT32, sizeof(uint32_t)))
            break;
    }
    for (const char* side : {"/meshes/1/faces/c0", "/meshes/1/faces/c1"}) {
        for (uint64_t k = 1, n = std::min(SectionCount(file, side), limit); k <= n; ++k) {
            const std::string section = std::string(side) + "/" + std::to_string(k);
            if (!HasGroup(file, section) || !Prefetch(ahead, file, section, H5T_NATIVE_UINT32, sizeof(uint32_t)))
                break;
        }
    }
}

}  // namespace
#endif

MeshPrefetch::MeshPrefetch(hid_t file)
{
#ifdef CASGRID_CHUNKS
    // Fetching ahead is only a head start: when anything fails here (memory,
    // threads), the reading steps read what is missing themselves.
    try {
        auto ahead = std::make_unique<Prefetched>();
        state_ = ahead.release();
        current = static_cast<Prefetched*>(state_);
        FetchMesh(*current, file);
    } catch (...) {
    }
#else
    (void)file;
#endif
}

MeshPrefetch::~MeshPrefetch()
{
#ifdef CASGRID_CHUNKS
    if (current == state_) current = nullptr;
    delete static_cast<Prefetched*>(state_);
#endif
}

herr_t ReadWhole(hid_t dataset, hid_t memoryType, size_t valueSize, uint64_t count, void* out)
{
#ifdef CASGRID_CHUNKS
    if (count > 0 && current != nullptr) {
        auto found = current->byPath.find(ObjectPath(dataset));
        if (found != current->byPath.end()) {
            std::shared_ptr<Inflater::Dataset> d = found->second;
            current->byPath.erase(found);
            if (d->values.size() == count * valueSize && H5Tget_size(memoryType) == valueSize) {
                H5Id type(H5Dget_type(dataset), H5Tclose);
                if (type.valid() && H5Tequal(type, memoryType) > 0 && current->inflater.Wait(d)) {
                    std::memcpy(out, d->values.data(), d->values.size());
                    return 0;
                }
            }
        }
    }
    ChunkPlan plan;
    std::vector<RawChunk> chunks;
    if (count > 0 && PlanChunks(dataset, memoryType, valueSize, plan) && plan.totalBytes == count * valueSize &&
        FetchChunks(dataset, plan, chunks)) {
        bool ok = true;
        for (const RawChunk& chunk : chunks) ok = ok && InflateChunk(plan, chunk, static_cast<unsigned char*>(out));
        if (ok) return 0;
    }
#else
    (void)valueSize;
    (void)count;
#endif
    return H5Dread(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out);
}

}  // namespace cff

// Fetching ahead. The large datasets a read will ask for are fetched as raw
// chunks up front and inflated on threads of the pool; a read that reaches such a
// dataset takes its values when they are ready, by the object it opened. Only the calling thread ever
// calls the HDF5 library. A worker never ends the process: a thread that
// cannot be started leaves fewer workers, and whatever a job throws (out of
// memory, a chunk that is not a chunk) is thrown again on the calling thread
// by the read that waits for it.
#include "cff/hdf5/Prefetch.h"
#include "cff/runtime/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cff/hdf5/Chunks.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"

namespace cff {

namespace {

std::atomic<uint64_t> fetchedAhead{0};

}  // namespace

ChunkReadCounts ChunkReads() { return {ChunkDatasetsRead(), fetchedAhead.load()}; }

#ifdef CASGRID_CHUNKS

namespace {

// The number of the pool's threads that inflate chunks at once.
unsigned InflaterThreads()
{
    const unsigned cores = WorkerCount();
    return std::min(cores, 4u) - (cores > 1 ? 1 : 0);
}

// A few threads of the pool that inflate chunks. Each job is one chunk; a
// caller waiting for its dataset runs the jobs nobody has started yet
// itself, so that the values come even when the pool has no thread to spare.
// The threads share the queue with the Inflater, not belong to it: when it goes (the read
// ended, by Ctrl-C or a failure) a worker inside a chunk stops at its next
// piece, or, inside libdeflate's single call, finishes that chunk on its own
// without the read waiting for it.
class Inflater {
public:
    struct Dataset {
        ChunkPlan plan;
        std::vector<RawChunk> chunks;
        Buffer<unsigned char> fill;
        Buffer<unsigned char> values;
        size_t pending = 0;  // jobs not yet finished
        std::exception_ptr failure;
        bool interrupted = false;  // the failure is Ctrl-C on the calling thread
    };

    explicit Inflater(unsigned workers) : shared_(std::make_shared<Shared>()) { shared_->workers = workers; }

    ~Inflater()
    {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->stopping = true;
            shared_->queue.clear();
        }
    }

    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Queues every chunk of the dataset; `pending` counts only the chunks
    // that made it into the queue, so that a waiter never waits for more.
    void Add(const std::shared_ptr<Dataset>& dataset)
    {
        Shared& s = *shared_;
        std::lock_guard<std::mutex> lock(s.mutex);
        for (size_t i = 0; i < dataset->chunks.size(); ++i) {
            s.queue.push_back({dataset, i});
            ++dataset->pending;
        }
        // Threads of the pool take the queue up to `workers` at once; a
        // pool without a thread to spare leaves it to the waiters.
        while (s.draining < s.workers && s.draining < s.queue.size()) {
            ++s.draining;
            if (!RunAside([shared = shared_] { Drain(shared); })) {
                --s.draining;
                break;
            }
        }
    }

    // Waits until every chunk of the dataset is inflated, helping with the
    // jobs still queued; throws what a job threw. Ctrl-C is asked while it
    // waits and between the pieces of the chunks it inflates itself.
    void Wait(const std::shared_ptr<Dataset>& dataset)
    {
        Shared& s = *shared_;
        std::unique_lock<std::mutex> lock(s.mutex);
        while (dataset->pending > 0) {
            auto job = std::find_if(s.queue.begin(), s.queue.end(),
                                    [&](const Job& j) { return j.dataset == dataset; });
            if (job != s.queue.end()) {
                Job mine = *job;
                s.queue.erase(job);
                lock.unlock();
                Run(s, mine, {[] { PollInterrupt(); }, true});
                lock.lock();
                if (mine.dataset->interrupted) std::rethrow_exception(mine.dataset->failure);
            } else {
                s.done.wait_for(lock, std::chrono::milliseconds(20));
                lock.unlock();
                PollInterrupt();
                lock.lock();
            }
        }
        if (dataset->failure) std::rethrow_exception(dataset->failure);
    }

private:
    struct Job {
        std::shared_ptr<Dataset> dataset;
        size_t chunk;
    };

    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::deque<Job> queue;
        std::atomic<bool> stopping{false};
        unsigned workers = 0;   // threads of the pool that may drain the queue at once
        unsigned draining = 0;  // those draining it now
    };

    static void Run(Shared& s, const Job& job, const StopCheck& stop) noexcept
    {
        Dataset& d = *job.dataset;
        std::exception_ptr failure;
        bool interrupted = false;
        try {
            PlaceChunk(d.plan, d.chunks[job.chunk], d.fill, d.values.data(), stop);
        } catch (const Interrupted&) {
            failure = std::current_exception();
            interrupted = true;
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        if (failure && (!d.failure || interrupted)) {
            d.failure = failure;
            d.interrupted = interrupted;
        }
        Buffer<unsigned char>().swap(d.chunks[job.chunk].bytes);
        --d.pending;
        s.done.notify_all();
    }

    // On a thread of the pool: runs the queue's jobs until it is empty or
    // the read has ended.
    static void Drain(const std::shared_ptr<Shared>& shared)
    {
        Shared& s = *shared;
        std::unique_lock<std::mutex> lock(s.mutex);
        while (!s.stopping && !s.queue.empty()) {
            Job job = s.queue.front();
            s.queue.pop_front();
            lock.unlock();
            Run(s, job, {[&s] {
                             if (s.stopping.load(std::memory_order_relaxed)) throw Interrupted();
                         },
                         false});
            lock.lock();
        }
        --s.draining;
    }

    std::shared_ptr<Shared> shared_;
};

// Above this many bytes a dataset fetched ahead must be backed by stored data.
constexpr uint64_t kUnbackedBytes = uint64_t{64} << 20;

// The datasets fetched ahead, by object, while the Prefetch lives.
struct Prefetched {
    Inflater inflater{InflaterThreads()};
    std::map<ObjectKey, std::shared_ptr<Inflater::Dataset>> byObject;
    // The objects fetched, so that a dataset linked under many names (which
    // the reads refuse) is never fetched and inflated more than once.
    std::set<ObjectKey> objects;
    uint64_t budget = 0;  // bytes that may still be fetched
};

// Starts inflating the dataset at `path` when it is there and fit. False
// when it is an object fetched before under another name (the reads will
// refuse the file there) or the budget is spent: the run fetches no more.
bool Start(Prefetched& ahead, hid_t file, const std::string& path)
{
    H5Id dataset(H5Dopen2(file, path.c_str(), DatasetAccess()), H5Dclose);
    if (!dataset.valid()) return true;
    ObjectKey key;
    if (!KeyOf(dataset, key)) return true;
    if (!ahead.objects.insert(key).second) return false;
    auto d = std::make_shared<Inflater::Dataset>();
    try {
        // Chunks without filters are read straight from the file when asked for.
        if (!PlanChunks(dataset, d->plan) || d->plan.filters.empty()) return true;
    } catch (const std::runtime_error&) {
        return true;  // its read refuses it
    }
    if (d->plan.totalBytes > ahead.budget) return false;
    const uint64_t stored = H5Dget_storage_size(dataset);
    if (d->plan.totalBytes > kUnbackedBytes && stored < d->plan.totalBytes / kMaxExpansion) return true;
    try {
        FetchChunks(dataset, d->plan, d->chunks);
    } catch (const std::runtime_error&) {
        return true;  // its read reads it again and refuses it
    }
    for (const RawChunk& chunk : d->chunks)
        if (chunk.missing) {
            d->fill = FillChunk(dataset, d->plan);
            break;
        }
    ahead.budget -= d->plan.totalBytes;
    d->values.resize(d->plan.totalBytes);
    ahead.inflater.Add(d);
    ahead.byObject[key] = d;
    return true;
}

// Fetches the runs ahead, in their order; Ctrl-C is asked before each dataset.
void FetchRuns(Prefetched& ahead, hid_t file, const PrefetchRuns& runs)
{
    for (const std::vector<std::string>& run : runs)
        for (const std::string& path : run) {
            PollInterrupt();
            if (!Start(ahead, file, path)) break;
        }
}

}  // namespace

Prefetch::Prefetch(hid_t file, const PrefetchRuns& runs, uint64_t budgetBytes)
{
    // Fetching ahead is only a head start: when anything fails here (memory,
    // threads), the reads read what is missing themselves. Ctrl-C ends the
    // read.
    try {
        auto ahead = std::make_unique<Prefetched>();
        ahead->budget = budgetBytes;
        FetchRuns(*ahead, file, runs);
        state_ = ahead.release();
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception&) {
    }
}

Prefetch::~Prefetch() { delete static_cast<Prefetched*>(state_); }

bool Prefetch::Take(hid_t dataset, size_t bytes, void* out) const
{
    auto* ahead = static_cast<Prefetched*>(state_);
    ObjectKey key;
    if (ahead == nullptr || !KeyOf(dataset, key)) return false;
    auto found = ahead->byObject.find(key);
    if (found == ahead->byObject.end()) return false;
    std::shared_ptr<Inflater::Dataset> d = found->second;
    ahead->byObject.erase(found);
    ahead->inflater.Wait(d);
    if (d->values.size() != bytes) return false;
    std::memcpy(out, d->values.data(), bytes);
    ++fetchedAhead;
    return true;
}

#else

Prefetch::Prefetch(hid_t, const PrefetchRuns&, uint64_t) {}
Prefetch::~Prefetch() = default;
bool Prefetch::Take(hid_t, size_t, void*) const { return false; }

#endif

}  // namespace cff

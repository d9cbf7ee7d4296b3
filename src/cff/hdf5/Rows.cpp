// Rows of a dataset of floating-point values, read as doubles: all of
// them, or runs of them.
#include "cff/hdf5/Rows.h"

#include "cff/hdf5/Chunks.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/hdf5/StoragePolicy.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace cff {

namespace {

// Sections larger than this are read so that Ctrl-C is asked while their
// values are inflated, not only between sections.
constexpr uint64_t kInterruptibleBytes = uint64_t{16} << 20;

// Values in a band of rows of a contiguous section read at once.
constexpr uint64_t kBandValues = uint64_t{1} << 21;

#ifdef CASGRID_CHUNKS

// The chunks of a section inflated on a thread of the pool into the
// field's values, while the reading thread asks for Ctrl-C. On Ctrl-C the
// reading thread leaves at once; the inflation stops at its next chunk,
// and the values it writes into stay alive with it until then.
struct Inflation {
    ChunkPlan plan;
    std::vector<RawChunk> chunks;
    Buffer<unsigned char> fill;
    Buffer<double> values;     // the field's values, handed back when done
    unsigned char* into = nullptr;
    std::atomic<bool> stop{false};
    std::exception_ptr failed;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

// Reads a chunked section of `plan` into `values` at `into` (the section's
// rows); false when it is not read this way.
bool ReadInflating(hid_t section, const ChunkPlan& plan, Buffer<double>& values, double* into)
{
    auto job = std::make_shared<Inflation>();
    job->plan = plan;
    FetchChunks(section, job->plan, job->chunks);
    for (const RawChunk& chunk : job->chunks)
        if (chunk.missing && job->fill.empty()) job->fill = FillChunk(section, job->plan);
    job->into = reinterpret_cast<unsigned char*>(into);
    job->values = std::move(values);
    auto inflate = [job] {
        try {
            for (RawChunk& chunk : job->chunks) {
                if (job->stop.load()) break;
                PlaceChunk(job->plan, chunk, job->fill, job->into);
                Buffer<unsigned char>().swap(chunk.bytes);
            }
        } catch (...) {
            job->failed = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(job->mutex);
        job->done = true;
        job->finished.notify_all();
    };
    if (!RunAside(inflate)) {
        // No thread to spare: the chunks inflated here, Ctrl-C asked between them.
        for (RawChunk& chunk : job->chunks) {
            PollInterrupt();
            PlaceChunk(job->plan, chunk, job->fill, job->into);
            Buffer<unsigned char>().swap(chunk.bytes);
        }
        values = std::move(job->values);
        return true;
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    while (!job->finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return job->done; })) {
        lock.unlock();
        try {
            PollInterrupt();
        } catch (...) {
            job->stop = true;  // the thread frees the values when it ends
            throw;
        }
        lock.lock();
    }
    values = std::move(job->values);
    if (job->failed) std::rethrow_exception(job->failed);
    return true;
}

#endif

}  // namespace

void RequireRowsStored(hid_t section, const std::string& what, uint64_t rows, uint64_t components)
{
    RequireStored(section, rows * components, sizeof(double));
    const StoragePolicy storage(section);
    if (!storage.Known()) return;  // the read reports it
    if (storage.Contiguous() && H5Dget_storage_size(section) == 0)
        throw std::runtime_error(what + " holds " + std::to_string(rows) + " rows but the file stores none of them.");
    if (storage.Layout() != H5D_CHUNKED) return;
    storage.RequireBoundedInflation(what);

    hsize_t chunk[2] = {1, 1}, dims[2] = {0, 1};
    const int rank = H5Pget_chunk(storage.CreateList(), 2, chunk);
    H5Id space(H5Dget_space(section), H5Sclose);
    if (rank < 1 || rank > 2 || !space.valid() || H5Sget_simple_extent_dims(space, dims, nullptr) != rank) return;
    uint64_t needed = 1;
    for (int d = 0; d < rank; ++d) {
        if (chunk[d] == 0) return;
        needed *= (dims[d] + chunk[d] - 1) / chunk[d];
    }
#if H5_VERSION_GE(1, 10, 5)
    // A dataset whose chunks were never written may have no chunk index to ask.
    hsize_t stored = 0;
    if (H5Dget_num_chunks(section, H5S_ALL, &stored) < 0) stored = H5Dget_storage_size(section) == 0 ? 0 : needed;
    if (stored < needed)
        throw std::runtime_error(what + " stores " + std::to_string(stored) + " of the " + std::to_string(needed) +
                                 " chunks its " + std::to_string(rows) +
                                 " rows need; every row of a section is a value of the file.");
#endif
}


void ReadAllRows(hid_t section, const std::string& what, uint64_t rows, uint64_t components, Buffer<double>& values,
                 double* into)
{
    const uint64_t count = rows * components;
    const StoragePolicy storage(section);
    const H5D_layout_t layout = storage.Layout();
    const bool large = count * sizeof(double) > kInterruptibleBytes && storage.Known() &&
                       H5Pget_external_count(storage.CreateList()) == 0;
    H5Id fileType(H5Dget_type(section), H5Tclose);
#ifdef CASGRID_CHUNKS
    if (large && layout == H5D_CHUNKED && fileType.valid() && H5Tget_size(fileType) <= sizeof(double)) {
        ChunkPlan plan;
        if (PlanChunks(section, plan) && plan.totalBytes == count * H5Tget_size(fileType)) {
            const ptrdiff_t at = into - values.data();
            ReadInflating(section, plan, values, into);
            into = values.data() + at;
            if (H5Tequal(fileType, H5T_NATIVE_DOUBLE) <= 0 &&
                H5Tconvert(fileType, H5T_NATIVE_DOUBLE, count, into, nullptr, H5P_DEFAULT) < 0)
                throw std::runtime_error(what + ": its values cannot be read.");
            return;
        }
    }
#endif
    if (!large || layout != H5D_CONTIGUOUS) {
        if (ReadWhole(section, H5T_NATIVE_DOUBLE, sizeof(double), count, into) < 0)
            throw std::runtime_error(what + ": its values cannot be read.");
        return;
    }
    const uint64_t band = std::max<uint64_t>(1, kBandValues / components);
    H5Id space(H5Dget_space(section), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    for (uint64_t first = 0; first < rows; first += band) {
        PollInterrupt();
        const hsize_t n = std::min(band, rows - first);
        const hsize_t start[2] = {first, 0}, extent[2] = {n, components};
        H5Id memory(H5Screate_simple(rank, extent, nullptr), H5Sclose);
        if (!space.valid() || !memory.valid() || (rank != 1 && rank != 2) ||
            H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, extent, nullptr) < 0 ||
            H5Dread(section, H5T_NATIVE_DOUBLE, memory, space, H5P_DEFAULT, into + first * components) < 0) {
            const std::string reason = LibraryReason();
            throw std::runtime_error(what + ": its values cannot be read" + (reason.empty() ? "." : ": " + reason + "."));
        }
    }
}
void ReadRowRuns(hid_t section, const std::string& what, uint64_t components, const std::vector<RowRun>& runs)
{
    H5Id space(H5Dget_space(section), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    auto fail = [&] {
        const std::string reason = LibraryReason();
        throw std::runtime_error(what + ": its values cannot be read" + (reason.empty() ? "." : ": " + reason + "."));
    };
    if (!space.valid() || (rank != 1 && rank != 2)) fail();
    if (runs.empty()) return;
    // Filtered chunks are inflated whole, whatever part of them a run asks
    // for: where the runs reach chunks holding most of the rows, the whole
    // dataset is read the fast way (raw chunks, inflated on the pool) and
    // the runs taken from it.
    const StoragePolicy storage(section);
    hsize_t dims[2] = {0, 1}, chunk[2] = {0, 1};
    if (storage.Layout() == H5D_CHUNKED && !storage.Filters().empty() &&
        H5Sget_simple_extent_dims(space, dims, nullptr) == rank &&
        H5Pget_chunk(storage.CreateList(), rank, chunk) == rank && chunk[0] > 0 && dims[0] > 0) {
        uint64_t reached = 0, lastChunk = UINT64_MAX;
        for (const RowRun& run : runs) {
            if (run.rows == 0) continue;
            const uint64_t first = run.first / chunk[0], last = (run.first + run.rows - 1) / chunk[0];
            reached += last - first + 1 - (first == lastChunk ? 1 : 0);
            lastChunk = last;
        }
        if (reached * chunk[0] * 2 > dims[0]) {
            Buffer<double> all(static_cast<size_t>(dims[0] * components));
            ReadAllRows(section, what, dims[0], components, all, all.data());
            for (const RowRun& run : runs)
                std::copy(all.begin() + static_cast<ptrdiff_t>(run.first * components),
                          all.begin() + static_cast<ptrdiff_t>((run.first + run.rows) * components), run.into);
            return;
        }
    }
    // Runs whose values follow one another in memory are read by one call,
    // up to a band of values; Ctrl-C is asked before each call.
    const uint64_t band = std::max<uint64_t>(1, kBandValues / components);
    uint64_t groupRows = 0;
    double* groupInto = nullptr;
    auto flush = [&] {
        if (groupRows == 0) return;
        PollInterrupt();
        const hsize_t extent[2] = {groupRows, components};
        H5Id memory(H5Screate_simple(rank, extent, nullptr), H5Sclose);
        if (!memory.valid() || H5Dread(section, H5T_NATIVE_DOUBLE, memory, space, H5P_DEFAULT, groupInto) < 0) fail();
        groupRows = 0;
    };
    for (const RowRun& run : runs)
        for (uint64_t done = 0; done < run.rows;) {
            double* into = run.into + done * components;
            if (groupRows > 0 && (groupRows >= band || into != groupInto + groupRows * components)) flush();
            const uint64_t n = std::min(run.rows - done, band - groupRows);
            const hsize_t start[2] = {run.first + done, 0}, extent[2] = {n, components};
            if (H5Sselect_hyperslab(space, groupRows == 0 ? H5S_SELECT_SET : H5S_SELECT_OR, start, nullptr, extent,
                                    nullptr) < 0)
                fail();
            if (groupRows == 0) groupInto = into;
            groupRows += n;
            done += n;
        }
    flush();
}

}  // namespace cff

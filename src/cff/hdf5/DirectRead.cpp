// Reads straight from the file, of whole datasets or of ranges of their
// values. The library says where a dataset's values lie (a contiguous
// dataset's offset, each chunk's address and size); every stretch is checked
// against the dataset's storage and the file's size before a byte is read,
// and the runs are read with pread, cut into pieces that several threads
// read at once, into the caller's buffer.
#include "cff/hdf5/DirectRead.h"

#include "cff/hdf5/StoragePolicy.h"

#include "cff/hdf5/Handles.h"
#include "cff/runtime/Threads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace cff {

namespace {

std::atomic<uint64_t> unfilteredDatasets{0};

thread_local std::unique_lock<std::timed_mutex>* libraryLock = nullptr;

// Bytes one thread reads at a time.
constexpr size_t kPieceBytes = size_t{4} << 20;
// Below this many bytes in all the calling thread reads alone, holding the lock.
constexpr size_t kSharedBytes = size_t{1} << 20;

// One stretch of the file and where it goes.
struct Run {
    uint64_t at;
    size_t bytes;
    unsigned char* into;
};

// The file behind a dataset, as far as it can be read straight: opened by
// the library's default driver (a descriptor of the file itself), with no
// user block before the library's addresses.
struct FileView {
    int descriptor = -1;
    uint64_t size = 0;
};

bool ViewOf(hid_t dataset, const std::string& name, FileView& view)
{
    H5Id file(H5Iget_file_id(dataset), H5Fclose);
    if (!file.valid()) return false;
    H5Id access(H5Fget_access_plist(file), H5Pclose);
    if (!access.valid() || H5Pget_driver(access) != H5FD_SEC2) return false;
    H5Id creation(H5Fget_create_plist(file), H5Pclose);
    hsize_t userBlock = 0;
    if (!creation.valid() || H5Pget_userblock(creation, &userBlock) < 0 || userBlock != 0) return false;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file, access, &handle) < 0 || handle == nullptr) return false;
    hsize_t size = 0;
    if (H5Fget_filesize(file, &size) < 0)
        throw std::runtime_error("Dataset " + name + ": the size of its file cannot be read.");
    view.descriptor = *static_cast<int*>(handle);
    view.size = size;
    return view.descriptor >= 0;
}

void RequireWithin(const std::string& what, uint64_t at, uint64_t bytes, const FileView& view)
{
    if (at <= view.size && bytes <= view.size - at) return;
    throw std::runtime_error(what + " lies at bytes " + std::to_string(at) + " to " + std::to_string(at + bytes) +
                             " of its file, past the end of the file's " + std::to_string(view.size) +
                             " bytes.");
}

// Reads every run into its place, on several threads when they are large.
void ReadRuns(const std::string& name, const std::vector<Run>& runs, const FileView& view, bool shared = true)
{
    std::vector<Run> pieces;
    size_t total = 0;
    for (const Run& run : runs) {
        total += run.bytes;
        for (size_t done = 0; done < run.bytes; done += kPieceBytes)
            pieces.push_back({run.at + done, std::min(kPieceBytes, run.bytes - done), run.into + done});
    }
    auto read = [&](size_t p) {
        const Run& piece = pieces[p];
        size_t done = 0;
        while (done < piece.bytes) {
            const ssize_t got = pread(view.descriptor, piece.into + done, piece.bytes - done,
                                      static_cast<off_t>(piece.at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                throw std::runtime_error("Dataset " + name + " could not be read from its file: " +
                                         std::strerror(errno) + ".");
            if (got == 0)
                throw std::runtime_error("Dataset " + name + ": its file ends at byte " +
                                         std::to_string(piece.at + done) + ", before its values do.");
            done += static_cast<size_t>(got);
        }
    };
    if (!shared || total < kSharedBytes) {
        for (size_t p = 0; p < pieces.size(); ++p) read(p);
        return;
    }
    const LibraryReleased free;
    ParallelParts(pieces.size(), read);
}

// Where the values of a dataset lie in its file: stretches of the file, each
// with the place of its first byte among the values' bytes.
struct Stretch {
    uint64_t at;
    size_t bytes;
    size_t offset;
};

struct Storage {
    FileView view;
    std::string name;
    std::vector<Stretch> stretches;  // in the order of the values
};

bool PlanContiguous(hid_t dataset, size_t bytes, Storage& storage)
{
    const haddr_t at = H5Dget_offset(dataset);
    if (at == HADDR_UNDEF) return false;  // never written: the library gives the fill value
    if (!ViewOf(dataset, storage.name, storage.view)) return false;
    const hsize_t stored = H5Dget_storage_size(dataset);
    if (stored < bytes)
        throw std::runtime_error("Dataset " + storage.name + " stores " + std::to_string(stored) +
                                 " bytes, fewer than the " + std::to_string(bytes) + " bytes of its values.");
    RequireWithin("Dataset " + storage.name, at, bytes, storage.view);
    storage.stretches = {{at, bytes, 0}};
    return true;
}

#if H5_VERSION_GE(1, 10, 5)
// Chunks without filters, each of whole rows: chunk k holds rows from
// k × rows-per-chunk on, the last one perhaps fewer than a chunk's rows
// (it is stored whole; only the rows within the extent are read). Anything
// else about the chunks (missing ones, an index that lists others, a chunk
// of another size) is left to the raw-chunk read, which judges it.
bool PlanChunked(hid_t dataset, hid_t dcpl, size_t bytes, size_t typeSize, Storage& storage)
{
    H5Id space(H5Dget_space(dataset), H5Sclose);
    if (!space.valid()) return false;
    const int rank = H5Sget_simple_extent_ndims(space);
    if (rank < 1 || rank > 32) return false;
    std::vector<hsize_t> dims(rank), chunk(rank);
    if (H5Sget_simple_extent_dims(space, dims.data(), nullptr) < 0 || H5Pget_chunk(dcpl, rank, chunk.data()) != rank)
        return false;
    uint64_t rowBytes = typeSize, total = 0;
    for (int i = 1; i < rank; ++i)
        if (chunk[i] != dims[i] || __builtin_mul_overflow(rowBytes, dims[i], &rowBytes)) return false;
    if (chunk[0] == 0 || dims[0] == 0 || rowBytes == 0 || __builtin_mul_overflow(dims[0], rowBytes, &total) ||
        total != bytes)
        return false;
    const uint64_t count = (dims[0] + chunk[0] - 1) / chunk[0];
    const uint64_t chunkBytes = chunk[0] * rowBytes;
    hsize_t listed = 0;
    if (H5Dget_num_chunks(dataset, space, &listed) < 0 || listed != count) return false;
    if (!ViewOf(dataset, storage.name, storage.view)) return false;
    storage.stretches.reserve(count);
    std::vector<hsize_t> offset(rank, 0);
    for (uint64_t k = 0; k < count; ++k) {
        offset[0] = k * chunk[0];
        unsigned mask = 0;
        haddr_t at = HADDR_UNDEF;
        hsize_t size = 0;
        if (H5Dget_chunk_info_by_coord(dataset, offset.data(), &mask, &at, &size) < 0 || at == HADDR_UNDEF ||
            size != chunkBytes)
            return false;
        std::string where = std::to_string(offset[0]);
        for (int i = 1; i < rank; ++i) where += ", 0";
        RequireWithin("Dataset " + storage.name + ": its chunk at offset " + where, at, size, storage.view);
        const uint64_t rows = std::min<uint64_t>(chunk[0], dims[0] - offset[0]);
        storage.stretches.push_back({at, static_cast<size_t>(rows * rowBytes), static_cast<size_t>(offset[0] * rowBytes)});
    }
    return true;
}
#endif

// Where the `bytes` of the dataset's values lie in the file, when they lie
// there unfiltered.
bool PlanUnfiltered(hid_t dataset, size_t bytes, Storage& storage)
{
    if (bytes == 0) return false;
    const StoragePolicy policy(dataset);
    if (!policy.Unfiltered()) return false;
    H5Id type(H5Dget_type(dataset), H5Tclose);
    const size_t typeSize = type.valid() ? H5Tget_size(type) : 0;
    if (typeSize == 0) return false;
    storage.name = ObjectPath(dataset);
    if (policy.Contiguous()) return PlanContiguous(dataset, bytes, storage);
#if H5_VERSION_GE(1, 10, 5)
    return PlanChunked(dataset, policy.CreateList(), bytes, typeSize, storage);
#endif
    return false;
}

// Reads the bytes first .. first + bytes - 1 of the values into `out`.
void ReadStored(const Storage& storage, size_t first, size_t bytes, unsigned char* out, bool shared = true)
{
    std::vector<Run> runs;
    const size_t end = first + bytes;
    for (const Stretch& s : storage.stretches) {
        const size_t from = std::max(first, s.offset), to = std::min(end, s.offset + s.bytes);
        if (from < to) runs.push_back({s.at + (from - s.offset), to - from, out + (from - first)});
    }
    ReadRuns(storage.name, runs, storage.view, shared);
}

}  // namespace

bool ReadUnfiltered(hid_t dataset, size_t bytes, void* out)
{
    Storage storage;
    if (!PlanUnfiltered(dataset, bytes, storage)) return false;
    ReadStored(storage, 0, bytes, static_cast<unsigned char*>(out));
    ++unfilteredDatasets;
    return true;
}

struct UnfilteredRanges::Plan : Storage {};

UnfilteredRanges::UnfilteredRanges(hid_t dataset, size_t bytes) : plan_(std::make_unique<Plan>())
{
    if (!PlanUnfiltered(dataset, bytes, *plan_)) plan_.reset();
    else ++unfilteredDatasets;
}

UnfilteredRanges::~UnfilteredRanges() = default;

void UnfilteredRanges::Read(size_t first, size_t bytes, void* out) const
{
    if (bytes > 0) ReadStored(*plan_, first, bytes, static_cast<unsigned char*>(out));
}

void UnfilteredRanges::ReadHere(size_t first, size_t bytes, void* out) const
{
    if (bytes > 0) ReadStored(*plan_, first, bytes, static_cast<unsigned char*>(out), false);
}

void HandLibraryLock(std::unique_lock<std::timed_mutex>* lock) { libraryLock = lock; }

LibraryReleased::LibraryReleased()
    : lock_(libraryLock != nullptr && libraryLock->owns_lock() ? libraryLock : nullptr)
{
    if (lock_) lock_->unlock();
}

LibraryReleased::~LibraryReleased()
{
    if (lock_) lock_->lock();
}

uint64_t UnfilteredDatasetsRead() { return unfilteredDatasets.load(); }

}  // namespace cff

// Datasets whose values lie in the file as they are (contiguous datasets,
// and chunks stored without a filter) are read straight from the file with
// pread, on several threads, without the HDF5 library's read and outside
// the lock a serial library needs.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace cff {

// Reads the `bytes` of the dataset's values, in the file's type, into `out`
// straight from the file when they lie there unfiltered: a contiguous
// dataset, or chunks without filters, each of whole rows. False when the
// dataset is stored otherwise, or its storage is not allocated (the caller
// reads it through the library). Throws naming the dataset when its storage
// claims bytes outside the file, fewer bytes than its extent holds, or when
// the file ends before them.
bool ReadUnfiltered(hid_t dataset, size_t bytes, void* out);

// The values of a dataset stored as ReadUnfiltered reads them, read in
// ranges of their bytes: where they lie is found once (and checked as there),
// each range is then read straight from the file. Stored() is false when the
// dataset is stored otherwise.
class UnfilteredRanges {
public:
    UnfilteredRanges(hid_t dataset, size_t bytes);
    ~UnfilteredRanges();
    UnfilteredRanges(const UnfilteredRanges&) = delete;
    UnfilteredRanges& operator=(const UnfilteredRanges&) = delete;

    bool Stored() const { return plan_ != nullptr; }
    // Reads the bytes first .. first + bytes - 1 of the values into `out`.
    void Read(size_t first, size_t bytes, void* out) const;
    // The same on the calling thread alone: several threads may each read
    // their own ranges at once.
    void ReadHere(size_t first, size_t bytes, void* out) const;

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

// The lock on the HDF5 library that the calling thread holds for its read
// (null when it holds none): handed here by the session that took it, so
// that the reads straight from the file let other threads' library calls in
// meanwhile.
void HandLibraryLock(std::unique_lock<std::timed_mutex>* lock);

// While it lives, other threads may call the library: the calling thread
// lets go of the lock it was handed (if any) for work on the records alone,
// and takes it back, on failure paths too, before it calls the library again.
class LibraryReleased {
public:
    LibraryReleased();
    ~LibraryReleased();
    LibraryReleased(const LibraryReleased&) = delete;
    LibraryReleased& operator=(const LibraryReleased&) = delete;

private:
    std::unique_lock<std::timed_mutex>* lock_;
};

// The datasets this process has read straight from the file.
uint64_t UnfilteredDatasetsRead();

}  // namespace cff

// Reading the values of attributes and whole datasets (or of datasets in
// ranges): each read checks that the object holds what the step expects, in
// a type whose values fit the step's field, and names the object when it
// does not.
#pragma once

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "cff/hdf5/DirectRead.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/runtime/Uninitialized.h"

namespace cff {

class Prefetch;

// The native memory type of the C++ type a value is read into.
template <class T> hid_t MemoryType();
template <> inline hid_t MemoryType<uint64_t>() { return H5T_NATIVE_UINT64; }
template <> inline hid_t MemoryType<uint32_t>() { return H5T_NATIVE_UINT32; }
template <> inline hid_t MemoryType<int32_t>() { return H5T_NATIVE_INT32; }
template <> inline hid_t MemoryType<int16_t>() { return H5T_NATIVE_INT16; }
template <> inline hid_t MemoryType<double>() { return H5T_NATIVE_DOUBLE; }

// Reads all `count` values of a dataset as `memoryType` into `out`; the
// library's status (negative on a failed read, which the caller reports at
// its site). Chunked datasets are read as raw chunks, each checked against
// the chunk it must be, and inflated here (or taken from `ahead`, which
// fetched them before); values stored in a type they do not fit into are
// refused, as are datasets whose values lie outside the file.
herr_t ReadWhole(hid_t dataset, hid_t memoryType, size_t valueSize, uint64_t count, void* out,
                 const Prefetch* ahead = nullptr);

// Reads the one value of an attribute as `memoryType`, refusing a value
// that does not fit; the library's status.
herr_t ReadAttributeValue(hid_t attribute, const char* name, hid_t owner, hid_t memoryType, size_t valueSize,
                          void* out);

// Throws when an attribute does not hold exactly one value (it is read into
// a buffer of one).
void RequireOneValue(hid_t attribute, const char* name, hid_t owner);

// Throws when a dataset does not hold exactly `count` values.
void RequireSize(hid_t dataset, uint64_t count);

// Throws unless a dataset is `rows` × `perRow` values, as a list of rows
// (a dataset of one dimension is taken as a list of values when `perRow`
// is 1).
void RequireRows(hid_t dataset, uint64_t rows, uint64_t perRow);

// Opens the attribute `name` of `object`, reads its one value, closes it; a
// failed read or close throws the error of its site.
template <class T>
T ReadAttribute(hid_t object, const char* name, const char* failText, const char* operation, ReadClose sites)
{
    H5Id attribute = OpenAttribute(object, name, failText);
    RequireOneValue(attribute, name, object);
    T value{};
    CheckStatus(ReadAttributeValue(attribute, name, object, MemoryType<T>(), sizeof(T), &value), operation,
                sites.read);
    CheckStatus(attribute.close(), operation, sites.close);
    return value;
}

// Throws unless the dataset holds exactly `count` values, stored in the
// file; `valueSize` is the size of a value in memory, when it is known.
inline void RequireValues(hid_t dataset, uint64_t count, size_t valueSize = 0)
{
    RequireSize(dataset, count);
    RequireStored(dataset, count, valueSize);
}

// Reads all `count` values of a dataset that RequireValues accepted into
// `out`; a failed read throws the site error, with the dataset as its cause.
void ReadInto(hid_t dataset, hid_t memoryType, size_t valueSize, uint64_t count, void* out,
              const char* operation, int readSite, const Prefetch* ahead);

template <class T>
void ReadChecked(hid_t dataset, T* out, uint64_t count, const char* operation, int readSite,
                 const Prefetch* ahead = nullptr)
{
    T none{};
    ReadInto(dataset, MemoryType<T>(), sizeof(T), count, count == 0 ? &none : out, operation, readSite, ahead);
}

// Reads the whole of an open dataset, which must hold exactly `count` values,
// into a new buffer, sized only once the dataset is known to hold them.
template <class T>
Buffer<T> ReadValues(hid_t dataset, uint64_t count, const char* operation, int readSite,
                     const Prefetch* ahead = nullptr)
{
    RequireValues(dataset, count, sizeof(T));
    Buffer<T> values(static_cast<size_t>(count));
    ReadChecked(dataset, values.data(), count, operation, readSite, ahead);
    return values;
}

// Opens the dataset `name` in `location`, reads all its `count` values,
// closes it.
template <class T>
Buffer<T> ReadDataset(hid_t location, const char* name, uint64_t count, const char* failText,
                      const char* operation, ReadClose sites, const Prefetch* ahead = nullptr)
{
    H5Id dataset = OpenDataset(location, name, failText);
    Buffer<T> values = ReadValues<T>(dataset, count, operation, sites.read, ahead);
    CheckStatus(dataset.close(), operation, sites.close);
    return values;
}

// Whether a dataset's values are stored in the file as `memoryType` holds them.
bool StoredAs(hid_t dataset, hid_t memoryType);

// The values of an open dataset that holds exactly `count` of them, read in
// ranges: straight from the file where they lie there unfiltered in the type
// they are read as; otherwise the whole dataset is read once (or taken from
// `ahead`), with every check of a whole read, and handed out in ranges. The dataset stays open
// while the values are read.
template <class T>
class RangedValues {
public:
    RangedValues(hid_t dataset, uint64_t count, const char* operation, int readSite,
                 const Prefetch* ahead = nullptr)
        : dataset_(dataset), count_(count), operation_(operation), readSite_(readSite), ahead_(ahead)
    {
        RequireValues(dataset, count, sizeof(T));
        if (count > 0 && StoredAs(dataset, MemoryType<T>())) {
            direct_ = std::make_unique<UnfilteredRanges>(dataset, static_cast<size_t>(count) * sizeof(T));
            if (!direct_->Stored()) direct_.reset();
        }
    }

    uint64_t size() const { return count_; }

    // Reads the values first .. first + n - 1 into `out`.
    void Read(uint64_t first, uint64_t n, T* out)
    {
        if (n == 0) return;
        if (direct_) {
            direct_->Read(static_cast<size_t>(first) * sizeof(T), static_cast<size_t>(n) * sizeof(T), out);
            return;
        }
        Share();
        std::copy_n(whole_.data() + first, n, out);
    }

    // Makes Take safe on several threads at once: values that are not read
    // straight from the file are read whole here, once, on the calling thread.
    void Share()
    {
        if (!direct_ && whole_.empty() && count_ > 0) {
            whole_.resize(static_cast<size_t>(count_));
            ReadChecked(dataset_, whole_.data(), count_, operation_, readSite_, ahead_);
        }
    }

    // Reads the values first .. first + n - 1 into `out` on the calling
    // thread alone, once Share() has run; any thread may call it.
    void Take(uint64_t first, uint64_t n, T* out) const
    {
        if (n == 0) return;
        if (direct_)
            direct_->ReadHere(static_cast<size_t>(first) * sizeof(T), static_cast<size_t>(n) * sizeof(T), out);
        else
            std::copy_n(whole_.data() + first, n, out);
    }

private:
    hid_t dataset_;
    uint64_t count_;
    const char* operation_;
    int readSite_;
    const Prefetch* ahead_;
    std::unique_ptr<UnfilteredRanges> direct_;
    Buffer<T> whole_;
};

// The datasets this process has read from raw chunks.
uint64_t ChunkDatasetsRead();

}  // namespace cff

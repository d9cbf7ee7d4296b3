// Small helpers around the HDF5 C library: an owner type for identifiers and
// the open / read / close calls every reading step makes, with the reader's
// failure messages.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Uninitialized.h"

namespace cff {

// Owns one HDF5 identifier (file, group, attribute, dataset or dataspace) and
// closes it when it goes out of scope, on failure paths too. A step that
// reports a failed close calls close() itself.
class H5Id {
public:
    using Closer = herr_t (*)(hid_t);

    H5Id() = default;
    H5Id(hid_t id, Closer closer) : id_(id), closer_(closer) {}
    ~H5Id() { reset(); }
    H5Id(H5Id&& other) noexcept : id_(other.id_), closer_(other.closer_) { other.id_ = -1; }
    H5Id& operator=(H5Id&& other) noexcept;
    H5Id(const H5Id&) = delete;
    H5Id& operator=(const H5Id&) = delete;

    hid_t get() const { return id_; }
    operator hid_t() const { return id_; }
    bool valid() const { return id_ >= 0; }

    // Closes the identifier now and returns the library's status.
    herr_t close();
    // Closes quietly, ignoring the status.
    void reset() noexcept;

private:
    hid_t id_ = -1;
    Closer closer_ = nullptr;
};

// Throws "HDF5 error in nuxFLUENTCFFReader: <operation> at <site>".
[[noreturn]] void ThrowSite(const char* operation, int site);
// Throws the site error when an HDF5 call returned a negative status.
inline void CheckStatus(herr_t status, const char* operation, int site)
{
    if (status < 0) ThrowSite(operation, site);
}

// Opening: a negative identifier throws std::runtime_error(failText).
H5Id OpenGroup(hid_t location, const std::string& path, const char* failText);
H5Id OpenAttribute(hid_t object, const char* name, const char* failText);
H5Id OpenDataset(hid_t location, const std::string& path, const char* failText);

// True when the object at `path` exists in the file (links not followed).
bool ObjectExists(hid_t file, const char* path);

// The path of an open object in its file, for messages.
std::string ObjectPath(hid_t object);

// The names of the links in a group, in name order (at most `limit`).
std::vector<std::string> GroupMembers(hid_t group, uint64_t limit = UINT64_MAX);

// The first extent of a dataset, which gives the number of its values: a
// rank below 1 (or one that cannot be read) throws `rankFail`, a failed
// extent query the site error.
uint64_t FirstExtent(hid_t dataset, const char* rankFail, const char* operation, int site);

// Number of values an attribute or dataset holds, or -1 when unknown.
int64_t AttributeSize(hid_t attribute);
int64_t DatasetSize(hid_t dataset);

// The native memory type of the C++ type a value is read into.
template <class T> hid_t MemoryType();
template <> inline hid_t MemoryType<uint64_t>() { return H5T_NATIVE_UINT64; }
template <> inline hid_t MemoryType<uint32_t>() { return H5T_NATIVE_UINT32; }
template <> inline hid_t MemoryType<int32_t>() { return H5T_NATIVE_INT32; }
template <> inline hid_t MemoryType<int16_t>() { return H5T_NATIVE_INT16; }
template <> inline hid_t MemoryType<double>() { return H5T_NATIVE_DOUBLE; }

// Reads all `count` values of a dataset as `memoryType` into `out`; the
// library's status (negative on failure). Datasets stored in deflated chunks
// are inflated here directly, everything else goes through H5Dread.
herr_t ReadWhole(hid_t dataset, hid_t memoryType, size_t valueSize, uint64_t count, void* out);

// While it lives, the large datasets of the mesh in `file` (coordinates, face
// nodes, the cells on either side) are fetched ahead as raw chunks and
// inflated on worker threads; ReadWhole takes their values from there.
class MeshPrefetch {
public:
    explicit MeshPrefetch(hid_t file);
    ~MeshPrefetch();
    MeshPrefetch(const MeshPrefetch&) = delete;
    MeshPrefetch& operator=(const MeshPrefetch&) = delete;

private:
    void* state_ = nullptr;
};

// Throws when an attribute does not hold exactly one value (it is read into
// a buffer of one).
void RequireOneValue(hid_t attribute, const char* name, hid_t owner);

// Throws when a dataset does not hold exactly `count` values.
void RequireSize(hid_t dataset, uint64_t count);

// Throws when a large dataset claims far more data than the file stores for
// it (chunks never written read as fill values): a buffer sized from such an
// extent would be allocated for data the file does not have.
void RequireStored(hid_t dataset, uint64_t count);

// The number of values a dataset holds, or 0 when its extent cannot be read
// or is not backed by data stored in the file (as RequireStored checks).
uint64_t StoredSize(hid_t dataset);

// The values held by the datasets directly in the group at `path` (`member`
// null), or by the dataset `member` of each subgroup; 0 when the group is
// missing. Only hard links are followed; what cannot be opened counts as
// empty, so that the reading steps report it in their own terms.
uint64_t GroupValues(hid_t file, const char* path, const char* member);

// The objects read so far as the sections of one group. A section that is
// another link to an object already read (a hard link) is refused: valid
// files never share one, and a few links to one large section would make
// the reader decode it over and over.
class DistinctObjects {
public:
    explicit DistinctObjects(std::string what) : what_(std::move(what)) {}
    // Throws when the object `name` of `location` was seen before.
    void Require(hid_t location, const char* name);

private:
    std::string what_;
    std::set<std::pair<unsigned long, unsigned long>> seen_;
};

// Records the reader keeps without a dataset that backs them: a count in the
// file beyond max(this, what the datasets hold) is refused before any list
// is sized from it.
constexpr uint64_t kUnbackedRecords = uint64_t{1} << 16;

// Opens the attribute `name` of `object`, reads its one value, closes it.
template <class T>
T ReadAttribute(hid_t object, const char* name, const char* failText, const char* operation,
                int readSite, int closeSite)
{
    H5Id attribute = OpenAttribute(object, name, failText);
    RequireOneValue(attribute, name, object);
    T value{};
    CheckStatus(H5Aread(attribute, MemoryType<T>(), &value), operation, readSite);
    CheckStatus(attribute.close(), operation, closeSite);
    return value;
}

// Throws unless the dataset holds exactly `count` values, stored in the file.
inline void RequireValues(hid_t dataset, uint64_t count)
{
    RequireSize(dataset, count);
    RequireStored(dataset, count);
}

// Reads all `count` values of a dataset that RequireValues accepted into `out`.
template <class T>
void ReadChecked(hid_t dataset, T* out, uint64_t count, const char* operation, int readSite)
{
    T none{};
    CheckStatus(ReadWhole(dataset, MemoryType<T>(), sizeof(T), count, count == 0 ? &none : out),
                operation, readSite);
}

// Reads the whole of an open dataset, which must hold exactly `count` values,
// into a new buffer, sized only once the dataset is known to hold them.
template <class T>
Buffer<T> ReadValues(hid_t dataset, uint64_t count, const char* operation, int readSite)
{
    RequireValues(dataset, count);
    Buffer<T> values(static_cast<size_t>(count));
    ReadChecked(dataset, values.data(), count, operation, readSite);
    return values;
}

// Opens the dataset `name` in `location`, reads all its `count` values,
// closes it.
template <class T>
Buffer<T> ReadDataset(hid_t location, const char* name, uint64_t count, const char* failText,
                      const char* operation, int readSite, int closeSite)
{
    H5Id dataset = OpenDataset(location, name, failText);
    Buffer<T> values = ReadValues<T>(dataset, count, operation, readSite);
    CheckStatus(dataset.close(), operation, closeSite);
    return values;
}

// Throws unless the id range lo..hi (inclusive, not empty) lies within
// 1..count. `what` names the object and `kind` the ids ("node", "cell", "face").
void RequireIdRange(const std::string& what, const char* kind, uint64_t lo, uint64_t hi,
                    uint64_t count);

// The number of ids in lo..hi, 0 when lo > hi.
inline uint64_t RangeLength(uint64_t lo, uint64_t hi) { return lo <= hi ? hi - lo + 1 : 0; }

// The ids that the zones of a table, or the sections of a group, cover in
// all. Zones and sections may overlap (the later one stands), but a file
// that covers each id many times over would keep the reader busy for hours
// and grow its lists without bound: past twice the record count (and a few
// more for small meshes) the read is refused.
class Coverage {
public:
    Coverage(std::string what, const char* kind, uint64_t count)
        : what_(std::move(what)), kind_(kind), count_(count), limit_(2 * count + kUnbackedRecords) {}
    void Add(uint64_t ids);

private:
    std::string what_;
    const char* kind_;
    uint64_t count_;
    uint64_t limit_;
    uint64_t covered_ = 0;
};

}  // namespace cff

// What a file may make the reader hold: the stored data behind a count,
// distinct sections, ids in their ranges, a bounded coverage.
#include "cff/hdf5/Limits.h"

#include "cff/hdf5/StoragePolicy.h"

#include <algorithm>
#include <stdexcept>

namespace cff {

namespace {

// Above this many bytes a dataset must be backed by stored data.
constexpr uint64_t kStoredCheckBytes = uint64_t{64} << 20;

// Bytes the dataset's values take in the file or in memory (the larger of
// the two), 0 when unknown.
uint64_t LogicalBytes(hid_t dataset, uint64_t count, size_t valueSize)
{
    H5Id type(H5Dget_type(dataset), H5Tclose);
    size_t size = type.valid() ? H5Tget_size(type) : 0;
    if (size != 0 && valueSize > size) size = valueSize;
    if (size == 0 || count > UINT64_MAX / size) return count == 0 ? 0 : UINT64_MAX;
    return count * size;
}

// The bytes stored for the dataset, as far as they can back its values.
uint64_t StoredBytes(hid_t dataset) { return H5Dget_storage_size(dataset); }

}  // namespace

void RequireStored(hid_t dataset, uint64_t count, size_t valueSize)
{
    const uint64_t bytes = LogicalBytes(dataset, count, valueSize);
    if (bytes <= kStoredCheckBytes || !StoragePolicy(dataset).BoundsExpansion()) return;
    const uint64_t stored = StoredBytes(dataset);
    if (stored >= bytes / kMaxExpansion) return;
    throw std::runtime_error("Dataset " + ObjectPath(dataset) + " claims " + std::to_string(count) + " values" +
                             " (" + std::to_string(bytes) + " bytes), but the file stores only " +
                             std::to_string(stored) + " bytes of them.");
}

uint64_t StoredSize(hid_t dataset)
{
    const int64_t size = DatasetSize(dataset);
    if (size <= 0) return 0;
    // Values that no stored byte backs (chunks never written, a decoy with a
    // large extent) are not counted as held, nor values outside the file.
    // Other filters than deflate may expand without bound: trusted.
    const StoragePolicy storage(dataset);
    if (!storage.Known() || storage.Layout() == H5D_VIRTUAL || storage.External()) return 0;
    if (!storage.BoundsExpansion()) return static_cast<uint64_t>(size);
    H5Id type(H5Dget_type(dataset), H5Tclose);
    const size_t typeSize = type.valid() ? H5Tget_size(type) : 0;
    if (typeSize == 0) return 0;
    const uint64_t stored = StoredBytes(dataset);
    const uint64_t backed = stored > UINT64_MAX / kMaxExpansion ? UINT64_MAX : stored * kMaxExpansion / typeSize;
    return std::min(static_cast<uint64_t>(size), backed);
}

namespace {

// The link `name` of `group`, when it is a hard link.
bool HardLink(hid_t group, const char* name)
{
    H5L_info_t link;
    return H5Lget_info(group, name, &link, LinkAccess()) >= 0 && link.type == H5L_TYPE_HARD;
}

}  // namespace

uint64_t MemberValues(hid_t group, const std::vector<std::string>& names, const char* member)
{
    uint64_t total = 0;
    std::set<ObjectKey> counted;
    auto add = [&](hid_t dataset) {
        ObjectKey key;
        if (KeyOf(dataset, key) && counted.insert(key).second) total += StoredSize(dataset);
    };
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (!seen.insert(name).second || !HardLink(group, name.c_str())) continue;
        if (member != nullptr) {
            H5Id sub(H5Gopen2(group, name.c_str(), GroupAccess()), H5Gclose);
            if (!sub.valid() || !HardLink(sub, member)) continue;
            H5Id dataset(H5Dopen2(sub, member, DatasetAccess()), H5Dclose);
            if (dataset.valid()) add(dataset);
        } else {
            H5Id dataset(H5Dopen2(group, name.c_str(), DatasetAccess()), H5Dclose);
            if (dataset.valid()) add(dataset);
        }
    }
    return total;
}

uint64_t NamedValues(hid_t file, const char* path, const std::vector<std::string>& names, const char* member)
{
    if (!ObjectExists(file, path)) return 0;
    H5Id group(H5Gopen2(file, path, GroupAccess()), H5Gclose);
    return group.valid() ? MemberValues(group, names, member) : 0;
}

void RequireIdRange(const std::string& what, const char* kind, uint64_t lo, uint64_t hi,
                    uint64_t count)
{
    if (lo >= 1 && hi <= count) return;
    throw std::runtime_error(what + " covers " + kind + " ids " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", outside 1 to " + std::to_string(count) +
                             ".");
}

void DistinctObjects::Require(hid_t location, const char* name)
{
    H5Id object(H5Oopen(location, name, LinkAccess()), H5Oclose);
    ObjectKey key;
    if (!object.valid() || !KeyOf(object, key)) return;  // the read reports it
    if (seen_.insert(key).second) return;
    const std::string where = ObjectPath(location) + (name[0] == '.' ? "" : std::string("/") + name);
    throw std::runtime_error("The object " + where + " is the same object as an earlier " + part_ + " of " + what_ +
                             "; every " + part_ + " must be an object of its own.");
}

void Coverage::Add(uint64_t ids)
{
    if (ids <= limit_ - covered_) {
        covered_ += ids;
        return;
    }
    throw std::runtime_error(what_ + " cover more than " + std::to_string(limit_) + " " + kind_ +
                             " ids in all, far more than the " + std::to_string(count_) + " " + kind_ +
                             (count_ == 1 ? "" : "s") + " of the mesh.");
}

}  // namespace cff

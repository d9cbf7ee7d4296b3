/*
 * Wraps HDF5 identifiers in an owner that pairs each with its close function, and checks what a
 * file claims before memory is sized from it. The open functions return an owner or throw the
 * caller's text, so code after them can use the handle directly. Size checks run from the
 * dataspace extent to the stored bytes: the extent is only a claim, and for large datasets it is
 * weighed against what the file stores. Id checks work on totals and ranges, which callers take
 * from attributes before they index by them.
 */
#include "H5Id.h"

#include <stdexcept>

namespace cff {

// Takes over the identifier and leaves the source at -1, so one HDF5 identifier is closed by one
// owner. The self test matters because reset() would otherwise close the very identifier being
// moved.
H5Id& H5Id::operator=(H5Id&& other) noexcept
{
    if (this != &other) {
        reset();
        id_ = other.id_;
        closer_ = other.closer_;
        other.id_ = -1;
    }
    return *this;
}

// Hands back the closer's status so the caller can report a failed close, which reset() discards.
// An empty owner gives 0, the success value, and the identifier is dropped even when closing
// fails, so a second call does nothing.
herr_t H5Id::close()
{
    herr_t status = 0;
    if (id_ >= 0) {
        status = closer_(id_);
        id_ = -1;
    }
    return status;
}

void H5Id::reset() noexcept
{
    if (id_ >= 0) {
        closer_(id_);
        id_ = -1;
    }
}

void ThrowSite(const char* operation, int site)
{
    throw std::runtime_error(std::string("HDF5 error in nuxFLUENTCFFReader: ") + operation +
                             " at " + std::to_string(site));
}

H5Id OpenGroup(hid_t location, const std::string& path, const char* failText)
{
    H5Id group(H5Gopen2(location, path.c_str(), H5P_DEFAULT), H5Gclose);
    if (!group.valid()) throw std::runtime_error(failText);
    return group;
}

H5Id OpenAttribute(hid_t object, const char* name, const char* failText)
{
    H5Id attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!attribute.valid()) throw std::runtime_error(failText);
    return attribute;
}

H5Id OpenDataset(hid_t location, const std::string& path, const char* failText)
{
    H5Id dataset(H5Dopen2(location, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) throw std::runtime_error(failText);
    return dataset;
}

// The 0 argument means a link at the end of the path is not followed: a soft link counts as
// existing even if its target is missing, so opening it can still fail.
bool ObjectExists(hid_t file, const char* path)
{
    return H5Gget_objinfo(file, path, 0, nullptr) == 0;
}

std::string ObjectPath(hid_t object)
{
    ssize_t length = H5Iget_name(object, nullptr, 0);
    if (length <= 0) return "?";
    // The length HDF5 reports excludes the terminator it writes, hence one extra byte here and the
    // resize that removes it afterwards.
    std::string name(static_cast<size_t>(length) + 1, '\0');
    H5Iget_name(object, name.data(), name.size());
    name.resize(static_cast<size_t>(length));
    return name;
}

namespace {

// Takes ownership of the dataspace identifier it is given. A failed query upstream arrives as a
// negative identifier and comes out as -1, which callers tell apart from 0, an empty extent.
int64_t SpaceSize(hid_t spaceId)
{
    H5Id space(spaceId, H5Sclose);
    if (!space.valid()) return -1;
    return static_cast<int64_t>(H5Sget_simple_extent_npoints(space));
}

std::string Values(int64_t n)
{
    return std::to_string(n) + (n == 1 ? " value" : " values");
}

}  // namespace

int64_t AttributeSize(hid_t attribute) { return SpaceSize(H5Aget_space(attribute)); }

int64_t DatasetSize(hid_t dataset) { return SpaceSize(H5Dget_space(dataset)); }

// The owner serves only to name the object in the error text; the size comes from the attribute
// itself.
void RequireOneValue(hid_t attribute, const char* name, hid_t owner)
{
    int64_t size = AttributeSize(attribute);
    if (size == 1) return;
    std::string what = std::string("Attribute ") + name + " of " + ObjectPath(owner);
    if (size < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    throw std::runtime_error(what + " holds " + Values(size) + " where 1 is expected.");
}

void RequireSize(hid_t dataset, uint64_t count)
{
    int64_t size = DatasetSize(dataset);
    // The sign is tested before the cast, since -1 as an unsigned number would be a huge count.
    if (size >= 0 && static_cast<uint64_t>(size) == count) return;
    std::string what = "Dataset " + ObjectPath(dataset);
    if (size < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    throw std::runtime_error(what + " holds " + Values(size) + " where " +
                             std::to_string(count) + (count == 1 ? " is" : " are") + " expected.");
}

namespace {

// Above this many bytes a dataset must be backed by stored data.
constexpr uint64_t kStoredCheckBytes = uint64_t{64} << 20;
// Deflate expands at most about 1032 times; shuffle and checksums add nothing.
constexpr uint64_t kMaxExpansion = 2048;

// True when the storage of the dataset bounds what it can expand to: no
// external files and no filters beyond deflate, shuffle and checksums
// (another filter, such as a plugin, may expand further and is trusted).
bool StorageBoundsData(hid_t dataset)
{
    H5Id plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!plist.valid()) return false;
    if (H5Pget_external_count(plist) > 0) return false;
    // HDF5 applies filters only to chunked datasets, so other layouts need no look at the filter
    // list.
    if (H5Pget_layout(plist) != H5D_CHUNKED) return true;
    const int filters = H5Pget_nfilters(plist);
    if (filters < 0) return false;
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        size_t nValues = 0;
        const H5Z_filter_t filter =
            H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &nValues, nullptr, 0, nullptr, nullptr);
        if (filter != H5Z_FILTER_DEFLATE && filter != H5Z_FILTER_SHUFFLE && filter != H5Z_FILTER_FLETCHER32)
            return false;
    }
    return true;
}

// Bytes the dataset's values take in the file, 0 when unknown.
uint64_t LogicalBytes(hid_t dataset, uint64_t count)
{
    H5Id type(H5Dget_type(dataset), H5Tclose);
    const size_t size = type.valid() ? H5Tget_size(type) : 0;
    // A type size of 0 or a product that would overflow gives the largest value, so the dataset
    // goes on to the storage check instead of passing as a small one. The size test comes first to
    // keep the division from dividing by 0.
    if (size == 0 || count > UINT64_MAX / size) return count == 0 ? 0 : UINT64_MAX;
    return count * size;
}

// True when the data of a dataset of `count` values is stored in the file.
bool Backed(hid_t dataset, uint64_t count, uint64_t& bytes, uint64_t& stored)
{
    bytes = LogicalBytes(dataset, count);
    stored = 0;
    if (bytes <= kStoredCheckBytes) return true;
    if (!StorageBoundsData(dataset)) return true;
    stored = H5Dget_storage_size(dataset);
    // For 16777216 doubles, bytes is 134217728, so at least 65536 stored bytes are needed.
    return stored >= bytes / kMaxExpansion;
}

}  // namespace

void RequireStored(hid_t dataset, uint64_t count)
{
    uint64_t bytes = 0, stored = 0;
    if (Backed(dataset, count, bytes, stored)) return;
    throw std::runtime_error("Dataset " + ObjectPath(dataset) + " claims " + std::to_string(count) + " values" +
                             " (" + std::to_string(bytes) + " bytes), but the file stores only " +
                             std::to_string(stored) + " bytes of them.");
}

// Counts values, not bytes. An unreadable, empty or insufficiently stored dataset counts as 0
// rather than throwing, so it adds nothing to the sum in GroupValues.
uint64_t StoredSize(hid_t dataset)
{
    const int64_t size = DatasetSize(dataset);
    if (size <= 0) return 0;
    uint64_t bytes = 0, stored = 0;
    return Backed(dataset, static_cast<uint64_t>(size), bytes, stored) ? static_cast<uint64_t>(size) : 0;
}

// Names come in increasing name order, so "10" precedes "2". A group that cannot be queried gives
// an empty list, and a link whose name cannot be read is skipped.
std::vector<std::string> GroupMembers(hid_t group, uint64_t limit)
{
    std::vector<std::string> names;
    H5G_info_t info;
    if (H5Gget_info(group, &info) < 0) return names;
    for (hsize_t i = 0; i < info.nlinks && i < limit; ++i) {
        const ssize_t length =
            H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, nullptr, 0, H5P_DEFAULT);
        if (length <= 0) continue;
        std::string name(static_cast<size_t>(length) + 1, '\0');
        H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, name.data(), name.size(), H5P_DEFAULT);
        name.resize(static_cast<size_t>(length));
        names.push_back(std::move(name));
    }
    return names;
}

uint64_t FirstExtent(hid_t dataset, const char* rankFail, const char* operation, int site)
{
    H5Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    // A scalar has rank 0 and no first extent, so it is refused along with an unreadable
    // dataspace.
    if (rank < 1) throw std::runtime_error(rankFail);
    std::vector<hsize_t> extents(static_cast<size_t>(rank));
    CheckStatus(H5Sget_simple_extent_dims(space, extents.data(), nullptr), operation, site);
    return extents[0];
}

// With a null member the group's own links are taken as datasets; otherwise each link is a
// subgroup and the named dataset inside it is counted. GetNodes divides the sum by the values per
// node: datasets of 30 and 12 values in 3D give 42 / 3 = 14 nodes.
uint64_t GroupValues(hid_t file, const char* path, const char* member)
{
    if (!ObjectExists(file, path)) return 0;
    H5Id group(H5Gopen2(file, path, H5P_DEFAULT), H5Gclose);
    if (!group.valid()) return 0;
    uint64_t total = 0;
    for (const std::string& name : GroupMembers(group)) {
        H5L_info_t link;
        // Soft and external links are passed over, so data reached by such a link does not raise
        // the total.
        if (H5Lget_info(group, name.c_str(), &link, H5P_DEFAULT) < 0 || link.type != H5L_TYPE_HARD) continue;
        if (member != nullptr) {
            H5Id sub(H5Gopen2(group, name.c_str(), H5P_DEFAULT), H5Gclose);
            if (!sub.valid() || H5Lget_info(sub, member, &link, H5P_DEFAULT) < 0 || link.type != H5L_TYPE_HARD)
                continue;
            H5Id dataset(H5Dopen2(sub, member, H5P_DEFAULT), H5Dclose);
            if (dataset.valid()) total += StoredSize(dataset);
        } else {
            H5Id dataset(H5Dopen2(group, name.c_str(), H5P_DEFAULT), H5Dclose);
            if (dataset.valid()) total += StoredSize(dataset);
        }
    }
    return total;
}

void RequireIdRange(const std::string& what, const char* kind, uint64_t lo, uint64_t hi,
                    uint64_t count)
{
    // Ids start at 1, so 0 is refused. The order of lo and hi is not compared: 5 to 3 passes with
    // a count of 10, and callers must handle a reversed range themselves.
    if (lo >= 1 && hi <= count) return;
    throw std::runtime_error(what + " covers " + kind + " ids " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", outside 1 to " + std::to_string(count) +
                             ".");
}

void DistinctObjects::Require(hid_t location, const char* name)
{
    H5G_stat_t info;
    // The 1 follows links, so a soft link is compared by the object it leads to and not by its own
    // name.
    if (H5Gget_objinfo(location, name, 1, &info) < 0) return;  // the read reports it
    if (seen_.insert({info.objno[0], info.objno[1]}).second) return;
    const std::string object = ObjectPath(location) + (name[0] == '.' ? "" : std::string("/") + name);
    throw std::runtime_error("The object " + object + " is the same object as an earlier section of " +
                             what_ + "; every section must be an object of its own.");
}

void Coverage::Add(uint64_t ids)
{
    // Comparing with the remaining room avoids a sum that could wrap for a huge ids. As covered_
    // grows only within that room, the subtraction stays valid from one call to the next.
    if (ids <= limit_ - covered_) {
        covered_ += ids;
        return;
    }
    throw std::runtime_error(what_ + " cover more than " + std::to_string(limit_) + " " + kind_ +
                             " ids in all, far more than the " + std::to_string(count_) + " " + kind_ +
                             (count_ == 1 ? "" : "s") + " of the mesh.");
}

}  // namespace cff

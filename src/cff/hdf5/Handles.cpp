// The owner type, the opens and the limits of the HDF5 layer.
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/hdf5/Prefetch.h"

#include <cstring>
#include <stdexcept>

namespace cff {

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

namespace {

std::string SiteText(const char* operation, int site)
{
    return std::string("HDF5 error in nuxFLUENTCFFReader: ") + operation + " at " + std::to_string(site);
}

// The last external link the reader refused to follow, for the message of
// the open that failed on it (only the calling thread opens objects).
std::string refusedLink;

herr_t RefuseExternalLink(const char* /*parentFile*/, const char* parentGroup, const char* childFile,
                          const char* childObject, unsigned* /*flags*/, hid_t /*fapl*/, void* /*data*/)
{
    refusedLink = std::string("an external link in ") + parentGroup + " leads to " + childFile + ":" +
                  childObject + ", out of the file; the reader follows no link out of the file";
    return -1;
}

herr_t InnermostReason(unsigned n, const H5E_error2_t* error, void* data)
{
    if (n == 0 && error->desc != nullptr) *static_cast<std::string*>(data) = error->desc;
    return 0;
}

// The open failed: an Error naming the link it refused or the object that
// is not there, or the fixed text.
[[noreturn]] void ThrowOpenFailure(hid_t location, const std::string& path, const char* failText)
{
    std::string cause;
    cause.swap(refusedLink);
    if (cause.empty() && H5Lexists(location, path.c_str(), H5P_DEFAULT) <= 0) {
        const std::string where = !path.empty() && path.front() == '/' ? path : ObjectPath(location) + "/" + path;
        cause = where + " does not exist in the file.";
    }
    if (cause.empty()) throw std::runtime_error(failText);
    throw Error(failText, cause);
}

}  // namespace

void ThrowSite(const char* operation, int site) { throw std::runtime_error(SiteText(operation, site)); }

void ThrowSite(const char* operation, int site, const std::string& cause)
{
    throw Error(SiteText(operation, site), cause);
}

std::string LibraryReason()
{
    std::string reason;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, InnermostReason, &reason);
    return reason;
}

namespace {

hid_t Refusing(hid_t listClass)
{
    const hid_t list = H5Pcreate(listClass);
    if (list >= 0) H5Pset_elink_cb(list, RefuseExternalLink, nullptr);
    return list >= 0 ? list : H5P_DEFAULT;
}

}  // namespace

hid_t LinkAccess()
{
    static const hid_t list = Refusing(H5P_LINK_ACCESS);
    return list;
}

hid_t GroupAccess()
{
    static const hid_t list = Refusing(H5P_GROUP_ACCESS);
    return list;
}

hid_t DatasetAccess()
{
    static const hid_t list = Refusing(H5P_DATASET_ACCESS);
    return list;
}

H5Id OpenGroup(hid_t location, const std::string& path, const char* failText)
{
    refusedLink.clear();
    H5Id group(H5Gopen2(location, path.c_str(), GroupAccess()), H5Gclose);
    if (!group.valid()) ThrowOpenFailure(location, path, failText);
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
    refusedLink.clear();
    H5Id dataset(H5Dopen2(location, path.c_str(), DatasetAccess()), H5Dclose);
    if (!dataset.valid()) ThrowOpenFailure(location, path, failText);
    return dataset;
}

bool ObjectExists(hid_t file, const char* path)
{
    // The root always exists; every other path exists when its last link does.
    if (std::strcmp(path, "/") == 0) return true;
    return H5Lexists(file, path, LinkAccess()) > 0;
}

std::string ObjectPath(hid_t object)
{
    ssize_t length = H5Iget_name(object, nullptr, 0);
    if (length <= 0) return "?";
    std::string name(static_cast<size_t>(length) + 1, '\0');
    H5Iget_name(object, name.data(), name.size());
    name.resize(static_cast<size_t>(length));
    return name;
}

bool ObjectKey::operator<(const ObjectKey& other) const
{
    if (file != other.file) return file < other.file;
    return std::memcmp(token, other.token, sizeof token) < 0;
}

bool ObjectKey::operator==(const ObjectKey& other) const
{
    return file == other.file && std::memcmp(token, other.token, sizeof token) == 0;
}

bool KeyOf(hid_t object, ObjectKey& key)
{
    key = ObjectKey{};
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0) return false;
    static_assert(sizeof info.token <= sizeof key.token, "object tokens fit the key");
    std::memcpy(key.token, &info.token, sizeof info.token);
#else
    H5O_info_t info;
    if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return false;
    static_assert(sizeof info.addr <= sizeof key.token, "object addresses fit the key");
    std::memcpy(key.token, &info.addr, sizeof info.addr);
#endif
    key.file = info.fileno;
    return true;
}

namespace {

int64_t SpaceSize(hid_t spaceId)
{
    H5Id space(spaceId, H5Sclose);
    if (!space.valid()) return -1;
    return static_cast<int64_t>(H5Sget_simple_extent_npoints(space));
}

std::string Values(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " value" : " values");
}

}  // namespace

int64_t AttributeSize(hid_t attribute) { return SpaceSize(H5Aget_space(attribute)); }

int64_t DatasetSize(hid_t dataset) { return SpaceSize(H5Dget_space(dataset)); }

void RequireOneValue(hid_t attribute, const char* name, hid_t owner)
{
    int64_t size = AttributeSize(attribute);
    if (size == 1) return;
    std::string what = std::string("Attribute ") + name + " of " + ObjectPath(owner);
    if (size < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    throw std::runtime_error(what + " holds " + Values(static_cast<uint64_t>(size)) + " where 1 is expected.");
}

void RequireSize(hid_t dataset, uint64_t count)
{
    int64_t size = DatasetSize(dataset);
    if (size >= 0 && static_cast<uint64_t>(size) == count) return;
    std::string what = "Dataset " + ObjectPath(dataset);
    if (size < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    throw std::runtime_error(what + " holds " + Values(static_cast<uint64_t>(size)) + " where " +
                             std::to_string(count) + (count == 1 ? " is" : " are") + " expected.");
}

void RequireRows(hid_t dataset, uint64_t rows, uint64_t perRow)
{
    RequireSize(dataset, rows * perRow);
    H5Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    hsize_t dims[2] = {0, 0};
    if (rank == 2 && H5Sget_simple_extent_dims(space, dims, nullptr) == 2 && dims[0] == rows && dims[1] == perRow)
        return;
    if (rank == 1 && perRow == 1) return;
    if (rows * perRow == 0) return;  // nothing is read
    std::string shape;
    if (rank >= 1 && rank <= 2 && H5Sget_simple_extent_dims(space, dims, nullptr) == rank)
        shape = rank == 1 ? "a list of " + std::to_string(dims[0]) + " values"
                          : std::to_string(dims[0]) + " rows of " + std::to_string(dims[1]) + " values";
    else
        shape = "values in " + std::to_string(rank) + " dimensions";
    throw std::runtime_error("Dataset " + ObjectPath(dataset) + " holds " + shape + " where " +
                             std::to_string(rows) + " rows of " + std::to_string(perRow) + " are expected.");
}

namespace {

// Above this many bytes a dataset must be backed by stored data.
constexpr uint64_t kStoredCheckBytes = uint64_t{64} << 20;

// True when the storage of the dataset bounds what it can expand to: no
// external files and no filters beyond deflate, shuffle and checksums
// (another filter, such as a plugin, may expand further and is trusted).
bool StorageBoundsData(hid_t dataset)
{
    H5Id plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!plist.valid()) return false;
    if (H5Pget_external_count(plist) > 0) return false;
    const H5D_layout_t layout = H5Pget_layout(plist);
    if (layout == H5D_VIRTUAL) return false;
    if (layout != H5D_CHUNKED) return true;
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
    if (bytes <= kStoredCheckBytes || !StorageBoundsData(dataset)) return;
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
    H5Id plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!plist.valid() || H5Pget_layout(plist) == H5D_VIRTUAL || H5Pget_external_count(plist) > 0) return 0;
    if (!StorageBoundsData(dataset)) return static_cast<uint64_t>(size);
    H5Id type(H5Dget_type(dataset), H5Tclose);
    const size_t typeSize = type.valid() ? H5Tget_size(type) : 0;
    if (typeSize == 0) return 0;
    const uint64_t stored = StoredBytes(dataset);
    const uint64_t backed = stored > UINT64_MAX / kMaxExpansion ? UINT64_MAX : stored * kMaxExpansion / typeSize;
    return std::min(static_cast<uint64_t>(size), backed);
}

std::vector<std::string> GroupMembers(hid_t group, uint64_t limit)
{
    struct Names {
        std::vector<std::string> names;
        uint64_t limit;
    } found{{}, limit};
    if (limit == 0) return {};
    auto collect = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        auto* f = static_cast<Names*>(data);
        f->names.emplace_back(name);
        return f->names.size() >= f->limit ? 1 : 0;
    };
    hsize_t at = 0;
    H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &at, collect, &found);
    return std::move(found.names);
}

uint64_t FirstExtent(hid_t dataset, const char* rankFail, const char* operation, int site)
{
    H5Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    if (rank < 1) throw std::runtime_error(rankFail);
    std::vector<hsize_t> extents(static_cast<size_t>(rank));
    CheckStatus(H5Sget_simple_extent_dims(space, extents.data(), nullptr), operation, site);
    return extents[0];
}

namespace {

// The link `name` of `group`, when it is a hard link.
bool HardLink(hid_t group, const char* name)
{
    H5L_info_t link;
    return H5Lget_info(group, name, &link, LinkAccess()) >= 0 && link.type == H5L_TYPE_HARD;
}

}  // namespace

namespace {

// The values held by the datasets `names` of `group` (or by their dataset
// `member`), as GroupValues counts them.
uint64_t CountValues(hid_t group, const std::vector<std::string>& names, const char* member)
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

}  // namespace

uint64_t GroupValues(hid_t file, const char* path, const char* member)
{
    if (!ObjectExists(file, path)) return 0;
    H5Id group(H5Gopen2(file, path, GroupAccess()), H5Gclose);
    if (!group.valid()) return 0;
    // A sectioned group holds its sections under the names 1 to nSections:
    // other members are no sections, and what they hold backs no count.
    std::vector<std::string> names;
    if (H5Aexists(group, "nSections") > 0) {
        H5G_info_t info;
        uint64_t sections = 0;
        H5Id attribute(H5Aopen(group, "nSections", H5P_DEFAULT), H5Aclose);
        if (!attribute.valid() || AttributeSize(attribute) != 1 || H5Gget_info(group, &info) < 0 ||
            ReadAttributeValue(attribute, "nSections", group, H5T_NATIVE_UINT64, sizeof sections, &sections) < 0)
            return 0;
        for (uint64_t k = 1; k <= std::min<uint64_t>(sections, info.nlinks); ++k) names.push_back(std::to_string(k));
    } else {
        names = GroupMembers(group);
    }
    return CountValues(group, names, member);
}

uint64_t NamedValues(hid_t file, const char* path, const std::vector<std::string>& names)
{
    if (!ObjectExists(file, path)) return 0;
    H5Id group(H5Gopen2(file, path, GroupAccess()), H5Gclose);
    return group.valid() ? CountValues(group, names, nullptr) : 0;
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

// The owner type of HDF5 identifiers, the opens that follow no link out of
// the file, the site errors and what the layer asks of an open object.
#include "cff/hdf5/Handles.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace cff {

// Takes the identifier over and leaves `other` at -1, so exactly one owner closes it; whatever
// this object held before is closed first.
H5Id& H5Id::operator=(H5Id&& other) noexcept
{
    // Without this test a self-move would close the identifier it is meant to keep.
    if (this != &other) {
        reset();
        id_ = other.id_;
        closer_ = other.closer_;
        other.id_ = -1;
    }
    return *this;
}

// The identifier is forgotten even when the closer fails, so the destructor never closes it a
// second time. With nothing held the status is 0, a success.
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

// The negative return makes the library fail the traversal, and with it the open. The reason waits
// in refusedLink until ThrowOpenFailure picks it up.
herr_t RefuseExternalLink(const char* /*parentFile*/, const char* parentGroup, const char* childFile,
                          const char* childObject, unsigned* /*flags*/, hid_t /*fapl*/, void* /*data*/)
{
    refusedLink = std::string("an external link in ") + parentGroup + " leads to " + childFile + ":" +
                  childObject + ", out of the file; the reader follows no link out of the file";
    return -1;
}

// The upward walk starts at the innermost entry, so only n == 0 is kept; returning 0 lets the walk
// run on over the rest without effect.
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
    // The swap also empties refusedLink, so this refusal cannot be blamed for a later failure.
    cause.swap(refusedLink);
    if (cause.empty() && H5Lexists(location, path.c_str(), H5P_DEFAULT) <= 0) {
        // A relative path is joined to the location's own: "1" opened in "/meshes" is reported as
        // "/meshes/1".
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
    // The library clears this stack on entry to most of its calls, so the reason has to be fetched
    // before anything else is asked of it.
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, InnermostReason, &reason);
    return reason;
}

namespace {

// Group and dataset access lists derive from the link access class, so the one callback can be set
// on all three.
hid_t Refusing(hid_t listClass)
{
    const hid_t list = H5Pcreate(listClass);
    if (list >= 0) H5Pset_elink_cb(list, RefuseExternalLink, nullptr);
    return list >= 0 ? list : H5P_DEFAULT;
}

}  // namespace

hid_t LinkAccess()
{
    // Built on the first call and kept for the life of the process, so callers must not close it.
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
    // ObjectExists can leave a refusal behind without throwing; cleared here, the text can only
    // come from the open below.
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

namespace {

std::mutex opensLock;
std::map<std::string, uint64_t> opens;

std::atomic<void (*)(const std::string&)> beforeOpen{nullptr};

void CountOpen(const std::string& path)
{
    // The pointer is loaded once, so the test and the call see the same hook even if another
    // thread replaces it. It runs before opensLock is taken, so a hook that calls FileOpens does
    // not deadlock.
    if (const auto hook = beforeOpen.load()) hook(path);
    const std::lock_guard<std::mutex> held(opensLock);
    // Counted ahead of the library call, so attempts that fail count too.
    ++opens[path];
}

}  // namespace

void SetBeforeOpen(void (*hook)(const std::string& path)) { beforeOpen = hook; }

htri_t ProbeFile(const std::string& path)
{
    CountOpen(path);
    return H5Fis_hdf5(path.c_str());
}

hid_t OpenFileReadOnly(const std::string& path)
{
    CountOpen(path);
    return H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
}

// Returns the same identifier with its reference count raised, so each holder must close it once:
// after one share, two closes are needed.
hid_t ShareFile(hid_t file)
{
    if (file < 0 || H5Iinc_ref(file) < 0) return -1;
    return file;
}

std::map<std::string, uint64_t> FileOpens()
{
    const std::lock_guard<std::mutex> held(opensLock);
    return opens;
}

bool ObjectExists(hid_t file, const char* path)
{
    // The root always exists; every other path exists when its last link does.
    if (std::strcmp(path, "/") == 0) return true;
    // A negative answer, as when a group on the way is missing, also counts as not there.
    return H5Lexists(file, path, LinkAccess()) > 0;
}

std::string ObjectPath(hid_t object)
{
    // The first call only measures, without the terminator: "/mesh" gives 5, the buffer takes 6
    // bytes, and the resize drops the final NUL.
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
    // Comparisons cover all 16 bytes of the token, so those an identifier does not fill must be
    // zero; an 8-byte address leaves the last 8 so.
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

// Takes ownership of `spaceId` and closes it on return; a failed query arrives as a negative
// identifier and gives -1.
int64_t SpaceSize(hid_t spaceId)
{
    H5Id space(spaceId, H5Sclose);
    if (!space.valid()) return -1;
    return static_cast<int64_t>(H5Sget_simple_extent_npoints(space));
}

}  // namespace

int64_t AttributeSize(hid_t attribute) { return SpaceSize(H5Aget_space(attribute)); }

int64_t DatasetSize(hid_t dataset) { return SpaceSize(H5Dget_space(dataset)); }

bool IsGroup(hid_t location, const std::string& name)
{
    H5G_stat_t info;
    // The 0 means links are not followed, so a soft link that leads to a group is not counted as
    // one.
    return H5Gget_objinfo(location, name.c_str(), 0, &info) == 0 && info.type == H5G_GROUP;
}

bool HasAttribute(hid_t object, const char* name) { return H5Aexists(object, name) > 0; }

int DatasetRank(hid_t dataset)
{
    H5Id space(H5Dget_space(dataset), H5Sclose);
    return space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
}

bool DatasetExtent(hid_t dataset, hsize_t* dims, int most)
{
    H5Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    // The rank is checked before anything is written, so `dims` needs room for just `most`
    // entries. A scalar, rank 0, succeeds and writes none.
    return rank >= 0 && rank <= most && H5Sget_simple_extent_dims(space, dims, nullptr) >= 0;
}

bool HoldsFloats(hid_t dataset)
{
    H5Id type(H5Dget_type(dataset), H5Tclose);
    return type.valid() && H5Tget_class(type) == H5T_FLOAT;
}

std::vector<std::string> GroupMembers(hid_t group, uint64_t limit)
{
    struct Names {
        std::vector<std::string> names;
        uint64_t limit;
    } found{{}, limit};
    // The callback appends before it tests the limit, so a limit of 0 would otherwise still yield
    // one name.
    if (limit == 0) return {};
    auto collect = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        auto* f = static_cast<Names*>(data);
        f->names.emplace_back(name);
        // A positive value ends the iteration early without an error: with a limit of 2 it stops
        // right after the second name.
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
    // The library writes one extent per dimension, so there must be room for all of them though
    // only the first is returned: 100 for a 100 x 3 dataset.
    std::vector<hsize_t> extents(static_cast<size_t>(rank));
    CheckStatus(H5Sget_simple_extent_dims(space, extents.data(), nullptr), operation, site);
    return extents[0];
}

}  // namespace cff

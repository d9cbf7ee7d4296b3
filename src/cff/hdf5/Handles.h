// The HDF5 identifiers a read holds, the way it opens the objects of the
// file, and the errors it throws.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// A failure whose message is a fixed text of the reader and whose cause
// says what was wrong and where ("Dataset <path> could not be read: ...").
// It is a std::runtime_error with the fixed text as what(); the module
// hands the cause to Python as the exception's __cause__.
class Error : public std::runtime_error {
public:
    Error(const std::string& message, std::string cause)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

// The sites of a read of an attribute or dataset and of the close after it:
// the numbers its site errors give.
struct ReadClose {
    int read;
    int close;
};

// Throws "HDF5 error in nuxFLUENTCFFReader: <operation> at <site>".
[[noreturn]] void ThrowSite(const char* operation, int site);
// The same, with a cause naming the object at fault and the library's reason.
[[noreturn]] void ThrowSite(const char* operation, int site, const std::string& cause);
// Throws the site error when an HDF5 call returned a negative status.
inline void CheckStatus(herr_t status, const char* operation, int site)
{
    if (status < 0) ThrowSite(operation, site);
}

// The innermost reason on HDF5's error stack, empty when there is none.
std::string LibraryReason();

// The access lists every open of the reader uses: they follow no external
// link (the mesh lives in one file; a link out of it could name any file,
// or a pipe that never answers). LinkAccess for links and objects,
// GroupAccess for H5Gopen2, DatasetAccess for H5Dopen2.
hid_t LinkAccess();
hid_t GroupAccess();
hid_t DatasetAccess();

// Opening: a negative identifier throws std::runtime_error(failText) (an
// Error naming the link when it leads out of the file).
H5Id OpenGroup(hid_t location, const std::string& path, const char* failText);
H5Id OpenAttribute(hid_t object, const char* name, const char* failText);
H5Id OpenDataset(hid_t location, const std::string& path, const char* failText);

// The library's opening of a file at a path: a check that it is an HDF5
// file (H5Fis_hdf5: 1 yes, 0 no, negative when it cannot be opened) and an
// open for reading (negative when it fails). Every open of the reader goes
// through these, and each is counted by the path it was given.
htri_t ProbeFile(const std::string& path);
hid_t OpenFileReadOnly(const std::string& path);
// Called with the path before every probe and open above: the library
// shares one open file among the identifiers of a file, so whoever holds
// files open lets go of one that changed before it is opened again.
void SetBeforeOpen(void (*hook)(const std::string& path));
// Another identifier of a file already open, sharing it: the file stays open
// until every identifier of it is closed. Negative when `file` is not open.
hid_t ShareFile(hid_t file);
// For the tests: how many times the library opened each path (a probe or an
// open each count once) since the process began.
std::map<std::string, uint64_t> FileOpens();

// True when the object at `path` exists in the file (the last link need not
// lead anywhere; no external link is followed on the way).
bool ObjectExists(hid_t file, const char* path);

// The path of an open object in its file, for messages.
std::string ObjectPath(hid_t object);

// The names of the links in a group, in name order (at most `limit`), in
// one pass over the group.
std::vector<std::string> GroupMembers(hid_t group, uint64_t limit = UINT64_MAX);

// What identifies an object of an open file, whatever name it was reached by.
struct ObjectKey {
    unsigned long file = 0;
    unsigned char token[16] = {};
    bool operator<(const ObjectKey& other) const;
    bool operator==(const ObjectKey& other) const;
};
// False when the library cannot say.
bool KeyOf(hid_t object, ObjectKey& key);

// The first extent of a dataset, which gives the number of its values: a
// rank below 1 (or one that cannot be read) throws `rankFail`, a failed
// extent query the site error.
uint64_t FirstExtent(hid_t dataset, const char* rankFail, const char* operation, int site);

// Number of values an attribute or dataset holds, or -1 when unknown.
int64_t AttributeSize(hid_t attribute);
int64_t DatasetSize(hid_t dataset);

// True when `name` in `location` is a group.
bool IsGroup(hid_t location, const std::string& name);

// True when `object` has an attribute `name`.
bool HasAttribute(hid_t object, const char* name);

// The rank of a dataset (-1 when it cannot be read), and, when it is at
// most `most`, its extent in `dims` (false when that cannot be read).
int DatasetRank(hid_t dataset);
bool DatasetExtent(hid_t dataset, hsize_t* dims, int most);

// True when a dataset's type is a floating-point type.
bool HoldsFloats(hid_t dataset);

}  // namespace cff

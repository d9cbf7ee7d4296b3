#include "H5Id.h"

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

bool ObjectExists(hid_t file, const char* path)
{
    return H5Gget_objinfo(file, path, 0, nullptr) == 0;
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

namespace {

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
    if (size >= 0 && static_cast<uint64_t>(size) == count) return;
    std::string what = "Dataset " + ObjectPath(dataset);
    if (size < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    throw std::runtime_error(what + " holds " + Values(size) + " where " +
                             std::to_string(count) + (count == 1 ? " is" : " are") + " expected.");
}

void RequireIdRange(const std::string& what, const char* kind, uint64_t lo, uint64_t hi,
                    uint64_t count)
{
    if (lo >= 1 && hi <= count) return;
    throw std::runtime_error(what + " covers " + kind + " ids " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", outside 1 to " + std::to_string(count) +
                             ".");
}

}  // namespace cff

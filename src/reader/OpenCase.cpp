// Opening a case file: the deflate filter, the HDF5 signature, the kind token
// of the name, and the two top-level groups "/meshes" and "/settings".
#include "H5Id.h"
#include "nuxFLUENTCFFReader.h"

#include <sys/stat.h>

#include <iostream>
#include <stdexcept>

namespace {

// True when `path` names something other than a regular file or a folder
// (a pipe, a device, a socket): opening one may block for ever or read
// without end.
bool SpecialFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

bool nuxFLUENTCFFReader::OpenCase(const std::string& path)
{
    if (H5Zfilter_avail(H5Z_FILTER_DEFLATE) == 0) {
        std::cerr << "The current build is not compatible with this reader, HDF5 library misses "
                     "ZLIB compatibility.";
        return false;
    }
    if (SpecialFile(path))
        throw std::runtime_error("The file " + path + " is not a regular file; the reader opens only regular files.");
    if (H5Fis_hdf5(path.c_str()) != 1) {
        std::cerr << "The file " << path << " does not exist or is not a HDF5 file.";
        return false;
    }

    // The kind token lies between the last two dots of the path: "cas" or "msh".
    const size_t last = path.rfind('.');
    if (last == std::string::npos || last == 0) return false;
    const size_t before = path.rfind('.', last - 1);
    if (before == std::string::npos) return false;
    fileKind = path.substr(before + 1, last - before - 1);

    fileHandles->caseFile = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);

    const hid_t file = fileHandles->caseFile;
    const bool hasMeshes = cff::ObjectExists(file, "/meshes");
    const bool hasSettings = cff::ObjectExists(file, "/settings");
    if (hasMeshes && hasSettings) return true;
    std::cerr << "The file " << path << " is not a CFF Fluent file.";
    return false;
}

int nuxFLUENTCFFReader::OpenDatFile(const std::string& casePath)
{
    if (casePath.size() < 6) throw std::out_of_range("invalid string position");
    const std::string dataPath = casePath.substr(0, casePath.size() - 6) + "dat.h5";
    if (SpecialFile(dataPath)) return 3;
    const htri_t isHdf5 = H5Fis_hdf5(dataPath.c_str());
    if (isHdf5 == 0) return 3;
    if (isHdf5 < 0) return 0;
    if (fileHandles->dataFile >= 0) H5Fclose(fileHandles->dataFile);
    fileHandles->dataFile = H5Fopen(dataPath.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    return 1;
}

// Opening a case file: the deflate filter, the HDF5 signature, the kind token
// of the name, and the two top-level groups "/meshes" and "/settings".
#include "H5Id.h"
#include "nuxFLUENTCFFReader.h"

#include <iostream>
#include <stdexcept>

bool nuxFLUENTCFFReader::OpenCase(const std::string& path)
{
    if (H5Zfilter_avail(H5Z_FILTER_DEFLATE) == 0) {
        std::cerr << "The current build is not compatible with this reader, HDF5 library misses "
                     "ZLIB compatibility.";
        return false;
    }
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
    return OpenDataFile(casePath.substr(0, casePath.size() - 6) + "dat.h5");
}

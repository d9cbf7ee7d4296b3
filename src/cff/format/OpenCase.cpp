// Opening a case file: the deflate filter, the HDF5 signature, the two
// top-level groups "/meshes" and "/settings", and the kind of file (case or
// mesh file), from its name or else from what it holds.
#include "cff/format/Codes.h"
#include "cff/format/Layout.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace {

// True when `path` ends in `suffix`, in any letter case.
bool EndsWithAnyCase(const std::string& path, const std::string& suffix)
{
    if (path.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), path.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// The kind of an open file whose name does not tell it. Only case files
// carry the "flags" of their face zones (and the case reading of the faces
// needs them); mesh files have none and name their coordinate datasets by
// position, not by zone id.
std::string KindFromContent(hid_t file)
{
    return cff::ObjectExists(file, cff::layout::kFaceZoneFlags) ? cff::kCaseKind : cff::kMeshKind;
}

}  // namespace

std::string MeshlessReason(int64_t file, const std::string& path)
{
    using namespace cff::layout;
    if (file < 0) return path + " is an HDF5 file that the HDF5 library cannot open";
    if (!cff::ObjectExists(file, kMeshes) && cff::ObjectExists(file, kResults))
        return path + " is a solution data file: read it with its case file";
    if (!cff::ObjectExists(file, kMesh)) return path + " is an HDF5 file without a mesh (" + kMesh + ")";
    return {};
}

std::string KindOfName(const std::string& path)
{
    for (const char* kind : {cff::kCaseKind, cff::kMeshKind, cff::kDataKind})
        if (EndsWithAnyCase(path, std::string(".") + kind + ".h5")) return kind;
    return {};
}

std::string KindOfFile(const std::string& path)
{
    std::string kind = KindOfName(path);
    return kind == cff::kDataKind ? std::string() : kind;
}

bool SpecialFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

int OpenError(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat status;
    const bool directory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    ::close(fd);
    return directory ? EISDIR : 0;
}

bool nuxFLUENTCFFReader::OpenCase(const std::string& path)
{
    if (fileHandles->open)
        if (const int64_t open = fileHandles->open->ShareCaseFile(); open >= 0) return OpenCase(path, open);
    if (H5Zfilter_avail(H5Z_FILTER_DEFLATE) == 0) {
        console->Diagnostic("The current build is not compatible with this reader, HDF5 library misses "
                            "ZLIB compatibility.");
        openFailure.reason = "The HDF5 library has no deflate (zlib) filter to read " + path + " with";
        return false;
    }
    if (SpecialFile(path))
        throw std::runtime_error("The file " + path + " is not a regular file; the reader opens only regular files.");
    if (cff::ProbeFile(path) != 1) {
        console->Diagnostic("The file " + path + " does not exist or is not a HDF5 file.");
        openFailure.osError = OpenError(path);
        if (openFailure.osError == 0) openFailure.reason = path + " is not an HDF5 file";
        return false;
    }

    fileHandles->caseFile = cff::OpenFileReadOnly(path);
    return TakeCase(path);
}

bool nuxFLUENTCFFReader::OpenCase(const std::string& path, int64_t openFile)
{
    if (fileHandles->caseFile >= 0) H5Fclose(fileHandles->caseFile);
    fileHandles->caseFile = openFile;
    return TakeCase(path);
}

bool nuxFLUENTCFFReader::TakeCase(const std::string& path)
{
    const hid_t file = fileHandles->caseFile;
    if (std::string reason = MeshlessReason(file, path); !reason.empty()) openFailure.reason = std::move(reason);

    fileKind = KindOfFile(path);
    if (fileKind.empty()) fileKind = KindFromContent(file);

    const bool hasMeshes = cff::ObjectExists(file, cff::layout::kMeshes);
    const bool hasSettings = cff::ObjectExists(file, cff::layout::kSettings);
    if (hasMeshes && hasSettings) return true;
    console->Diagnostic("The file " + path + " is not a CFF Fluent file.");
    return false;
}

bool HasCompanionName(const std::string& casePath) { return EndsWithAnyCase(casePath, "cas.h5"); }

std::string CompanionDataPath(const std::string& casePath)
{
    if (casePath.size() < 6) throw std::out_of_range("invalid string position");
    // "cas" becomes "dat" letter by letter in the same case: CASE.CAS.H5 has CASE.DAT.H5.
    std::string path = casePath;
    const size_t at = path.size() - 6;
    const char* dat = cff::kDataKind;
    for (size_t i = 0; i < 3; ++i) {
        const bool upper = std::isupper(static_cast<unsigned char>(path[at + i])) != 0;
        path[at + i] = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(dat[i]))) : dat[i];
    }
    return path;
}

int nuxFLUENTCFFReader::OpenDatFile(const std::string& casePath)
{
    return OpenDataFile(CompanionDataPath(casePath));
}

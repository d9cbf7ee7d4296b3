// Opening a data file (the solution beside a case file) and reading what its
// "/settings" say about it: the case file it belongs to, and the flow time
// and time step among the solver's "Data Variables".
#include "H5Id.h"
#include "nuxFLUENTCFFReader.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

using cff::H5Id;

int nuxFLUENTCFFReader::OpenDataFile(const std::string& path)
{
    dataPath = path;
    dataOpenFailure = OpenFailure{};
    if (SpecialFile(path)) {
        dataOpenFailure.reason = path + " is not a regular file; the reader opens only regular files";
        return 3;
    }
    const htri_t isHdf5 = H5Fis_hdf5(path.c_str());
    if (isHdf5 <= 0) {
        dataOpenFailure.osError = OpenError(path);
        if (dataOpenFailure.osError == 0) dataOpenFailure.reason = path + " is not an HDF5 file";
    }
    if (isHdf5 == 0) return 3;
    if (isHdf5 < 0) return 0;
    if (fileHandles->dataFile >= 0) H5Fclose(fileHandles->dataFile);
    fileHandles->dataFile = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    return 1;
}

void nuxFLUENTCFFReader::RequireDataFile(int status)
{
    const std::string file = "The data file " + dataPath;
    if (status == 0) throw std::runtime_error(file + " does not exist.");
    if (status == 3) throw std::runtime_error(file + " is not a HDF5 file.");
    if (status != 1 || fileHandles->dataFile < 0) {
        dataOpenFailure.reason = dataPath + " is an HDF5 file that the HDF5 library cannot open";
        throw std::runtime_error(file + " cannot be opened.");
    }
    const hid_t data = fileHandles->dataFile;
    if (!cff::ObjectExists(data, "/results") || !cff::ObjectExists(data, "/results/1")) {
        dataOpenFailure.reason = dataPath + (cff::ObjectExists(data, "/meshes")
                                                 ? " is a case or mesh file, not a solution data file"
                                                 : " is an HDF5 file without results (/results/1)");
        throw std::runtime_error(file + " holds no results (no group /results/1).");
    }
}

namespace {

// Texts longer than this are not settings the reader needs.
constexpr uint64_t kMaxText = uint64_t{64} << 20;

// The text of a string dataset (its elements one after the other), or false
// when the dataset is missing or holds no text.
bool ReadText(hid_t file, const char* path, std::string& text)
{
    if (!cff::ObjectExists(file, path)) return false;
    H5Id dataset(H5Dopen2(file, path, cff::DatasetAccess()), H5Dclose);
    if (!dataset.valid()) return false;
    H5Id type(H5Dget_type(dataset), H5Tclose);
    if (!type.valid() || H5Tget_class(type) != H5T_STRING) return false;
    const int64_t count = cff::DatasetSize(dataset);
    if (count <= 0) return false;
    text.clear();
    if (H5Tis_variable_str(type) > 0) {
        if (static_cast<uint64_t>(count) > kMaxText) return false;
        H5Id memory(H5Tcopy(H5T_C_S1), H5Tclose);
        if (!memory.valid() || H5Tset_size(memory, H5T_VARIABLE) < 0) return false;
        std::vector<char*> strings(static_cast<size_t>(count), nullptr);
        if (H5Dread(dataset, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, strings.data()) < 0) return false;
        for (char* s : strings) {
            if (s && text.size() < kMaxText) text += s;
            H5free_memory(s);
        }
        return true;
    }
    const size_t size = H5Tget_size(type);
    if (size == 0 || static_cast<uint64_t>(count) > kMaxText / size) return false;
    H5Id memory(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!memory.valid() || H5Tset_size(memory, size) < 0 || H5Tset_strpad(memory, H5T_STR_NULLPAD) < 0)
        return false;
    std::vector<char> raw(static_cast<size_t>(count) * size);
    if (H5Dread(dataset, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()) < 0) return false;
    for (int64_t i = 0; i < count; ++i) {
        const char* s = raw.data() + static_cast<size_t>(i) * size;
        text.append(s, strnlen(s, size));
    }
    return true;
}

// The value of the entry "(<key> <value>)" of the solver's settings text.
// The key must open its parentheses: "(dpm/flow-time 0.)" is another entry,
// and a dotted pair such as "(flow-time . 0)" inside another entry is no
// entry of its own.
bool FindEntry(const std::string& text, const std::string& key, double& value)
{
    const std::string opening = "(" + key;
    for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        size_t p = at + opening.size();
        if (p >= text.size() || !std::isspace(static_cast<unsigned char>(text[p]))) continue;
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        size_t end = p;
        while (end < text.size() && text[end] != ')' && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        size_t close = end;
        while (close < text.size() && std::isspace(static_cast<unsigned char>(text[close]))) ++close;
        if (end == p || close >= text.size() || text[close] != ')') continue;
        const std::string token = text.substr(p, end - p);
        char* rest = nullptr;
        const double v = std::strtod(token.c_str(), &rest);
        if (rest != token.c_str() + token.size()) continue;
        value = v;
        return true;
    }
    return false;
}

}  // namespace

void nuxFLUENTCFFReader::GetDataSettings()
{
    const hid_t file = fileHandles->dataFile;
    dataCaseFile.clear();
    ReadText(file, "/settings/Case File", dataCaseFile);
    std::string variables;
    hasFlowTime = hasTimeStep = false;
    if (!ReadText(file, "/settings/Data Variables", variables)) return;
    hasFlowTime = FindEntry(variables, "flow-time", flowTime);
    double step = 0.0;
    // A time step is a whole number; anything else is no time step.
    if (FindEntry(variables, "time-step", step) && std::fabs(step) < 9.0e18 && step == std::trunc(step)) {
        hasTimeStep = true;
        timeStep = static_cast<int64_t>(step);
    }
}

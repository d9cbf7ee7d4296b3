// The files of a case held open across reads.
#include "bindings/Case.h"

#include "bindings/Boundary.h"
#include "cff/format/MeshInfo.h"

#include <sys/stat.h>

#include <atomic>

#include <utility>

namespace py = pybind11;

namespace casgrid {

namespace {

std::atomic<uint64_t> meshReads{0};

bool Identity(const std::string& path, dev_t& device, ino_t& inode)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    device = status.st_dev;
    inode = status.st_ino;
    return true;
}

}  // namespace

void CountMeshRead() { ++meshReads; }

CaseFiles::CaseFiles(const py::object& argument)
{
    const FilePath path = ToFilePath(argument);
    given = path.given;
    bytes = path.bytes;
    RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        py::gil_scoped_release released;
        const Hdf5Session hdf5(reader);
        cff::ReadZoneTablesOf(reader, path.bytes);
        caseFile_ = cff::H5Id(cff::ShareFile(reader.fileHandles->caseFile), H5Fclose);
        return 0;
    });
}

CaseFiles::~CaseFiles()
{
    if (Closed() && data_.empty()) return;
    const auto lock = Hdf5Session::Lock(false);
    CloseAll();
}

void CaseFiles::CloseAll()
{
    const std::lock_guard<std::mutex> held(lock_);
    data_.clear();
    caseFile_.reset();
}

void CaseFiles::Close()
{
    py::gil_scoped_release released;
    const auto lock = Hdf5Session::Lock(false);
    CloseAll();
}

int64_t CaseFiles::DataFile(const std::string& path)
{
    dev_t device;
    ino_t inode;
    if (!Identity(path, device, inode)) return -1;
    const std::lock_guard<std::mutex> held(lock_);
    for (const Kept& kept : data_)
        if (kept.device == device && kept.inode == inode) return kept.file.get();
    return -1;
}

void CaseFiles::KeepDataFile(const std::string& path, int64_t file)
{
    dev_t device;
    ino_t inode;
    if (Closed() || !Identity(path, device, inode)) return;
    const std::lock_guard<std::mutex> held(lock_);
    if (data_.size() >= kMostDataFiles) data_.erase(data_.begin());
    data_.push_back(Kept{device, inode, cff::H5Id(cff::ShareFile(file), H5Fclose)});
}

}  // namespace casgrid

void BindCase(py::module_& m)
{
    py::class_<casgrid::CaseFiles>(m, "_CaseFiles")
        .def(py::init<const py::object&>(), py::arg("path"))
        .def("close", &casgrid::CaseFiles::Close)
        .def_property_readonly("closed", &casgrid::CaseFiles::Closed)
        .def_property_readonly("path", [](const casgrid::CaseFiles& files) { return files.given; });
    // For the tests: how many times the library opened each path.
    m.def("_file_opens", [] {
        py::dict out;
        for (const auto& [path, count] : cff::FileOpens()) out[py::bytes(path)] = count;
        return out;
    });
    m.def("_mesh_reads", [] { return casgrid::meshReads.load(); });
}

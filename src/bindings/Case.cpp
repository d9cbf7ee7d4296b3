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

namespace {

// Drops every line: a quiet open leaves the diagnostics to the read after.
class SilentConsole : public cff::Console {
public:
    void Progress(const std::string&) override {}
    void Diagnostic(const std::string&) override {}
};

}  // namespace

CaseFiles::CaseFiles(const py::object& argument, bool tables)
{
    const FilePath path = ToFilePath(argument);
    given = path.given;
    bytes = path.bytes;
    if (tables) {
        RunRead(path, [&](nuxFLUENTCFFReader& reader) {
            py::gil_scoped_release released;
            const Hdf5Session hdf5(reader);
            try {
                // Opened once: where the library opens it, the tables' read
                // shares it; where it does not, that read says why.
                caseFile_ = OpenDirectly(path.bytes);
                reader.fileHandles->open = this;
                cff::ReadZoneTablesOf(reader, path.bytes);
                if (!caseFile_.valid()) caseFile_ = cff::H5Id(cff::ShareFile(reader.fileHandles->caseFile), H5Fclose);
            } catch (...) {
                caseFile_.reset();
                throw;
            }
            return 0;
        });
        return;
    }
    {
        py::gil_scoped_release released;
        const auto lock = Hdf5Session::Lock(false);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        caseFile_ = OpenDirectly(path.bytes);
    }
    if (!caseFile_.valid()) throw std::runtime_error("The file " + path.bytes + " cannot be opened.");
}

cff::H5Id CaseFiles::OpenDirectly(const std::string& path)
{
    // A pipe or a device is never opened (the read of the path refuses it).
    if (SpecialFile(path)) return {};
    return cff::H5Id(cff::OpenFileReadOnly(path), H5Fclose);
}

CaseFiles::~CaseFiles()
{
    if (Closed() && data_.empty()) return;
    // The HDF5 lock is taken before the GIL, never while holding it.
    py::gil_scoped_release released;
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

bool CaseFiles::Closed() const
{
    const std::lock_guard<std::mutex> held(lock_);
    return !caseFile_.valid();
}

int64_t CaseFiles::ShareCaseFile()
{
    const std::lock_guard<std::mutex> held(lock_);
    return caseFile_.valid() ? cff::ShareFile(caseFile_.get()) : -1;
}

int64_t CaseFiles::ShareDataFile(const std::string& path)
{
    dev_t device;
    ino_t inode;
    if (!Identity(path, device, inode)) return -1;
    {
        const std::lock_guard<std::mutex> held(lock_);
        if (!caseFile_.valid()) return -1;
        for (const Kept& kept : data_)
            if (kept.device == device && kept.inode == inode) return cff::ShareFile(kept.file.get());
    }
    // Opened here, once, and kept; where the library does not open it, the
    // reader's own open says why.
    cff::H5Id file = OpenDirectly(path);
    if (!file.valid()) return -1;
    return Keep(device, inode, std::move(file));
}

int64_t CaseFiles::Keep(dev_t device, ino_t inode, cff::H5Id file)
{
    const std::lock_guard<std::mutex> held(lock_);
    if (!caseFile_.valid()) return -1;  // closed meanwhile: the reader opens its own
    if (data_.size() >= kMostDataFiles) data_.erase(data_.begin());
    const int64_t shared = cff::ShareFile(file.get());
    data_.push_back(Kept{device, inode, std::move(file)});
    return shared;
}

void CaseFiles::KeepDataFile(const std::string& path, int64_t file)
{
    dev_t device;
    ino_t inode;
    if (!Identity(path, device, inode)) return;
    cff::H5Id kept(cff::ShareFile(file), H5Fclose);
    if (kept.valid()) cff::H5Id(Keep(device, inode, std::move(kept)), H5Fclose);
}

}  // namespace casgrid

void BindCase(py::module_& m)
{
    py::class_<casgrid::CaseFiles>(m, "_CaseFiles")
        .def(py::init<const py::object&, bool>(), py::arg("path"), py::arg("tables") = true)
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

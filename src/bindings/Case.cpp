// The files of a case held open across reads.
#include "bindings/Case.h"

#include "bindings/Boundary.h"
#include "cff/format/MeshInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

namespace py = pybind11;

namespace casgrid {

namespace {

std::atomic<uint64_t> meshReads{0};

// Every case of the process that holds files open.
std::mutex casesLock;
std::set<CaseFiles*> cases;

bool StampOf(const std::string& path, CaseFiles::Stamp& stamp)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changed = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.size = static_cast<int64_t>(status.st_size);
    return true;
}

}  // namespace

void CountMeshRead() { ++meshReads; }

CaseFiles::CaseFiles(const py::object& argument, bool tables)
{
    const FilePath path = ToFilePath(argument);
    given = path.given;
    bytes = path.bytes;
    StampOf(path.bytes, caseStamp_);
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
    } else {
        {
            py::gil_scoped_release released;
            const auto lock = Hdf5Session::Lock(false);
            H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
            caseFile_ = OpenDirectly(path.bytes);
        }
        if (!caseFile_.valid()) throw std::runtime_error("The file " + path.bytes + " cannot be opened.");
    }
    const std::lock_guard<std::mutex> held(casesLock);
    cases.insert(this);
}

CaseFiles::~CaseFiles()
{
    {
        const std::lock_guard<std::mutex> held(casesLock);
        cases.erase(this);
    }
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

cff::H5Id CaseFiles::OpenDirectly(const std::string& path)
{
    // A pipe or a device is never opened (the read of the path refuses it).
    if (SpecialFile(path)) return {};
    return cff::H5Id(cff::OpenFileReadOnly(path), H5Fclose);
}

void CaseFiles::LetGoOfChanged(const std::string& path)
{
    Stamp now;
    if (!StampOf(path, now)) return;
    const std::lock_guard<std::mutex> held(casesLock);
    for (CaseFiles* files : cases) files->LetGoOf(now);
}

void CaseFiles::LetGoOf(const Stamp& now)
{
    const std::lock_guard<std::mutex> held(lock_);
    // A case file that changed: the case is stale (its reads refuse it).
    if (caseFile_.valid() && caseStamp_.SameFile(now) && !(caseStamp_ == now)) caseFile_.reset();
    data_.erase(std::remove_if(data_.begin(), data_.end(),
                               [&](const Kept& kept) { return kept.stamp.SameFile(now) && !(kept.stamp == now); }),
                data_.end());
}

int64_t CaseFiles::ShareCaseFile()
{
    const std::lock_guard<std::mutex> held(lock_);
    return caseFile_.valid() ? cff::ShareFile(caseFile_.get()) : -1;
}

int64_t CaseFiles::ShareDataFile(const std::string& path)
{
    Stamp now;
    if (!StampOf(path, now)) return -1;
    {
        const std::lock_guard<std::mutex> held(lock_);
        if (!caseFile_.valid()) return -1;
        for (const Kept& kept : data_)
            if (kept.stamp == now) return cff::ShareFile(kept.file.get());
    }
    // Opened here, once, and kept (a changed file let go of first, so that
    // the library reads it anew); where the library does not open it, the
    // reader's own open says why.
    cff::H5Id file = OpenDirectly(path);
    if (!file.valid()) return -1;
    return Keep(now, std::move(file));
}

int64_t CaseFiles::Keep(const Stamp& stamp, cff::H5Id file)
{
    const std::lock_guard<std::mutex> held(lock_);
    if (!caseFile_.valid()) return -1;  // closed meanwhile: the reader opens its own
    if (data_.size() >= kMostDataFiles) data_.erase(data_.begin());
    const int64_t shared = cff::ShareFile(file.get());
    data_.push_back(Kept{stamp, std::move(file)});
    return shared;
}

void CaseFiles::KeepDataFile(const std::string& path, int64_t file)
{
    Stamp stamp;
    if (!StampOf(path, stamp)) return;
    cff::H5Id kept(cff::ShareFile(file), H5Fclose);
    if (kept.valid()) cff::H5Id(Keep(stamp, std::move(kept)), H5Fclose);
}

}  // namespace casgrid

void BindCase(py::module_& m)
{
    cff::SetBeforeOpen(&casgrid::CaseFiles::LetGoOfChanged);
    py::class_<casgrid::CaseFiles>(m, "_CaseFiles")
        .def(py::init<const py::object&, bool>(), py::arg("path"), py::arg("tables") = true)
        .def("close", &casgrid::CaseFiles::Close, "Closes the case file and the data files it holds.")
        .def_property_readonly("closed", &casgrid::CaseFiles::Closed,
                               "True once closed (or once its file changed and a read let go of it).")
        .def_property_readonly(
            "path", [](const casgrid::CaseFiles& files) { return files.given; }, "The path it was opened at.");
    // For the tests: how many times the library opened each path.
    m.def("_file_opens", [] {
        py::dict out;
        for (const auto& [path, count] : cff::FileOpens()) out[py::bytes(path)] = count;
        return out;
    });
    m.def("_mesh_reads", [] { return casgrid::meshReads.load(); });
}

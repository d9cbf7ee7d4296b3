// The files of a case held open across reads (casgrid.Case): the case file,
// opened once, and the data files its reads open, kept for the reads after.
// A read handed one (a module function given it in place of a path) shares
// its identifiers instead of opening the files again.
//
// The HDF5 library shares one open file among every identifier of it: a
// file opened again while another identifier of it is open is the same
// open file, with what the library read of it before. So a file held open
// that changed since (written in place, or replaced under its name) is let
// go before any read opens that path (LetGoOfChanged), and so a kept data
// file that changed is opened anew.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"

#include <pybind11/pybind11.h>

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace casgrid {

class CaseFiles : public OpenFiles {
public:
    // Opens the case file at `path` and reads its zone tables (the errors of
    // read_zones for a file that is not a case or mesh file). Without
    // `tables`, only opens it: a file that the library cannot open raises
    // RuntimeError without a reason (a read of the path says why). With the
    // GIL.
    CaseFiles(const pybind11::object& path, bool tables);
    ~CaseFiles() override;
    CaseFiles(const CaseFiles&) = delete;
    CaseFiles& operator=(const CaseFiles&) = delete;

    int64_t ShareCaseFile() override;
    int64_t ShareDataFile(const std::string& path) override;
    void KeepDataFile(const std::string& path, int64_t file) override;

    // Closes every file (with the GIL; it waits for the HDF5 library).
    void Close();
    bool Closed() const;
    // The path as given (str or bytes) and as the reader takes it.
    pybind11::object given;
    std::string bytes;

    // What a file held open is known by, as casgrid.series.stamp knows a
    // file: its identity, and its modification and change times and size
    // (an edit in place). Here because the rule is asked within the open,
    // under the HDF5 lock; casgrid.Case's reads ask the package's own.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        int64_t modified = 0;  // ns
        int64_t changed = 0;   // ns
        int64_t size = 0;
        bool SameFile(const Stamp& other) const { return device == other.device && inode == other.inode; }
        bool operator==(const Stamp& other) const
        {
            return SameFile(other) && modified == other.modified && changed == other.changed && size == other.size;
        }
    };

    // Closes what any case of the process holds open of the file at `path`
    // where that file changed since it was opened: called before every open
    // of a path (cff::SetBeforeOpen). Without the GIL, within the HDF5 lock.
    static void LetGoOfChanged(const std::string& path);

private:
    struct Kept {
        Stamp stamp;
        cff::H5Id file;
    };
    // At most this many data files stay open (a series of many steps keeps
    // the latest).
    static constexpr size_t kMostDataFiles = 4;
    void CloseAll();
    void LetGoOf(const Stamp& now);
    // The file at `path` opened for reading without a probe first: none for
    // a path that is no regular file or that the library cannot open.
    static cff::H5Id OpenDirectly(const std::string& path);
    // Keeps a data file (the oldest kept goes where too many are) and
    // returns a new identifier of it.
    int64_t Keep(const Stamp& stamp, cff::H5Id file);

    cff::H5Id caseFile_;
    Stamp caseStamp_;
    std::vector<Kept> data_;
    // Guards the identifiers: reads on other threads share them while one
    // is kept or the files close.
    mutable std::mutex lock_;
};

// For the tests: a read of a file's mesh records (the whole mesh, or a
// selection's) is counted here, and _mesh_reads() gives the count.
void CountMeshRead();

}  // namespace casgrid

// Adds _CaseFiles (the open files of casgrid.Case) and, for the tests,
// _file_opens() and _mesh_reads() to the module.
void BindCase(pybind11::module_& m);

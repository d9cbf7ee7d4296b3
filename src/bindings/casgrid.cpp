// The Python module casgrid._casgrid: its functions, each running one whole
// read on a reader that lives for that call only. The mesh's functions are
// here; the others are added from the files of their concerns.
#include "bindings/Boundary.h"
#include "bindings/Case.h"
#include "bindings/Docstrings.h"
#include "bindings/Errors.h"
#include "bindings/Geometry.h"
#include "bindings/MeshInfo.h"
#include "bindings/Settings.h"
#include "bindings/MultiBlock.h"
#include "bindings/Partition.h"
#include "bindings/PyVistaGrid.h"
#include "bindings/SolutionData.h"
#include "bindings/Units.h"
#include "bindings/ZoneTables.h"
#include "cff/format/ReadPlan.h"
#include "cff/hdf5/Chunks.h"
#include "cff/hdf5/DirectRead.h"
#include "cff/hdf5/Prefetch.h"
#include "cff/runtime/Threads.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

py::dict ReadMeshData(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) { return reader.LoadMeshDict(path.bytes); });
}

py::object ReadPyVistaMesh(const py::object& argument)
{
    // The reader and its records go before the grid is built, but for where
    // each cell's entry starts in the stream; the grid takes no zones. The
    // dict is this read's own: its cells go as the grid's are made.
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    std::vector<uint64_t> start;
    const py::dict mesh = casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        cff::ReadPlan plan = cff::ReadPlan::Whole();
        plan.keepEntryStarts = true;
        py::dict arrays = reader.LoadMeshDict(path.bytes, plan);
        start = std::move(reader.cellStreamStart);
        return arrays;
    });
    PyDict_DelItemString(mesh.ptr(), "cell_zones");
    return PyVistaGrid(mesh, &start, true);
}

// What this module was built with and runs on.
py::dict BuildInfo()
{
    unsigned major = 0, minor = 0, release = 0;
    H5get_libversion(&major, &minor, &release);
    py::dict info;
    info["version"] = CASGRID_VERSION;
    info["hdf5_version"] = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);
    info["hdf5_threadsafe"] = casgrid::Hdf5Session::LibraryThreadSafe();
    info["inflater"] = cff::ChunkInflater();
    info["threads"] = cff::WorkerCount();
    info["threads_from"] = cff::ThreadCapSource();
    return info;
}

}  // namespace

PYBIND11_MODULE(_casgrid, m)
{
    m.doc() = "Fluent .cas.h5 reader for PyVista";
    m.attr("__version__") = CASGRID_VERSION;
    // The docstrings carry their own signatures.
    py::options options;
    options.disable_function_signatures();
    BindErrors(m);
    m.def("read_mesh_data", &ReadMeshData, kReadMeshDataDoc, py::arg("path"), py::pos_only());
    m.def("read_pyvista_mesh", &ReadPyVistaMesh, kReadPyVistaMeshDoc, py::arg("path"), py::pos_only());
    m.def("build_info", &BuildInfo, kBuildInfoDoc);
    m.def(
        "set_num_threads",
        [](const py::object& n) {
            if (n.is_none()) return cff::SetThreadCap(0);
            if (!py::isinstance<py::int_>(n) || py::isinstance<py::bool_>(n))
                throw py::type_error("set_num_threads takes an int or None, not " +
                                     py::str(py::type::of(n).attr("__name__")).cast<std::string>() + ".");
            const long long count = n.cast<long long>();
            if (count < 1) throw py::value_error("set_num_threads takes a number of threads from 1 up, not " +
                                                 std::to_string(count) + ".");
            cff::SetThreadCap(static_cast<unsigned>(std::min<long long>(count, 1 << 20)));
        },
        kSetNumThreadsDoc, py::arg("n"), py::pos_only());
    m.def("get_num_threads", [] { return cff::WorkerCount(); }, kGetNumThreadsDoc);
    // For the tests: the pool's threads alive now and started in all.
    m.def("_pool_threads", [] {
        const cff::PoolCounts counts = cff::PoolThreads();
        return py::make_tuple(counts.alive, counts.started);
    });
    // For the tests: how many datasets this process read from raw chunks,
    // and how many of them were fetched ahead.
    m.def("_chunk_reads", [] {
        const cff::ChunkReadCounts counts = cff::ChunkReads();
        return py::make_tuple(counts.datasets, counts.fetchedAhead);
    });
    // For the tests: how many datasets this process read straight from the file.
    m.def("_unfiltered_reads", [] { return cff::UnfilteredDatasetsRead(); });
    BindSolutionData(m);
    BindZoneTables(m);
    BindMultiBlock(m);
    BindPartition(m);
    BindUnits(m);
    BindMeshInfo(m);
    BindGeometry(m);
    BindSettings(m);
    BindCase(m);
}

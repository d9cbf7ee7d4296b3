// The Python module: two functions, each running one whole read on a reader
// that lives for that call only.
#include "bindings/Boundary.h"
#include "bindings/Geometry.h"
#include "cff/hdf5/DirectRead.h"
#include "cff/hdf5/Chunks.h"
#include "cff/hdf5/Prefetch.h"
#include "cff/runtime/Threads.h"
#include "bindings/SolutionData.h"
#include "bindings/PyVistaGrid.h"
#include "bindings/Zones.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

py::dict ReadMeshData(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) { return reader.LoadMeshDict(path.bytes); });
}

py::object ReadPyVistaMesh(const py::object& argument)
{
    // The reader and its records go before the grid is built.
    return PyVistaGrid(ReadMeshData(argument));
}

// The docstrings begin with the signature that inspect.signature reads
// (up to the "--" line); help() shows the rest below it.
const char* const kReadMeshDataDoc = R"(read_mesh_data(path, /)
--

read_mesh_data(path: str | bytes | os.PathLike) -> dict

Read the mesh of a Fluent CFF file (a .cas.h5 case file or a .msh.h5 mesh
file) into NumPy arrays.

Returns a dict of four arrays, in this order:

- "points": float64, shape (N, 3), the coordinates of the N nodes (z is 0
  in a 2D mesh);
- "cells": int32, shape (L,), the connectivity stream as
  pyvista.UnstructuredGrid takes it: for each cell the number of values that
  follow, then its corners; for a polyhedron the number of its faces, then
  each face's node count and nodes;
- "cell_types": int32, shape (C,), the VTK cell type of each of the C cells;
- "cell_zones": int32, shape (C,), the Fluent cell zone id of each cell.

A name ending in neither .cas.h5 nor .msh.h5 is read as what the file holds.
A progress line per step goes to sys.stdout and diagnostics to sys.stderr
(contextlib.redirect_stdout silences them). The GIL is released while the
file is read, so other threads run meanwhile.

Raises:

- TypeError: path is not a str, bytes or os.PathLike;
- ValueError: path holds a NUL byte;
- RuntimeError: the file cannot be read; when it is missing, unreadable or
  not a mesh file, its __cause__ names the reason (FileNotFoundError,
  IsADirectoryError, PermissionError, or a RuntimeError such as "... is not
  an HDF5 file");
- MemoryError: the mesh does not fit in memory;
- KeyboardInterrupt: Ctrl-C during the read.)";

const char* const kReadPyVistaMeshDoc = R"(read_pyvista_mesh(path, /)
--

read_pyvista_mesh(path: str | bytes | os.PathLike) -> object

Read the mesh of a Fluent CFF file into a pyvista.UnstructuredGrid.

The grid is pyvista.UnstructuredGrid(cells, cell_types, points) of the
arrays that read_mesh_data returns; it carries no cell or point data (the
cell zones are in read_mesh_data's "cell_zones").

Raises what read_mesh_data raises, and, once the file is read, the error of
importing pyvista when it cannot be imported.)";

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
    return info;
}

const char* const kBuildInfoDoc = R"(build_info()
--

build_info() -> dict

What this module was built with and runs on:

- "version": the version of casgrid;
- "hdf5_version": the version of the HDF5 library the module runs with;
- "hdf5_threadsafe": whether that library is built thread-safe (then reads
  in several Python threads call it at once; otherwise they take turns);
- "inflater": what inflates the deflated chunks of a file, "libdeflate" (the
  fast one) or "zlib" (a build without libdeflate reads such files more
  slowly);
- "threads": the threads a read would keep busy now (the CPUs this process
  may run on).)";

}  // namespace

PYBIND11_MODULE(_casgrid, m)
{
    m.doc() = "Fluent .cas.h5 reader for PyVista";
    m.attr("__version__") = CASGRID_VERSION;
    // The docstrings carry their own signatures.
    py::options options;
    options.disable_function_signatures();
    m.def("read_mesh_data", &ReadMeshData, kReadMeshDataDoc, py::arg("path"), py::pos_only());
    m.def("read_pyvista_mesh", &ReadPyVistaMesh, kReadPyVistaMeshDoc, py::arg("path"), py::pos_only());
    m.def("build_info", &BuildInfo, kBuildInfoDoc);
    // For the tests: how many datasets this process read from raw chunks,
    // and how many of them were fetched ahead.
    m.def("_chunk_reads", [] {
        const cff::ChunkReadCounts counts = cff::ChunkReads();
        return py::make_tuple(counts.datasets, counts.fetchedAhead);
    });
    // For the tests: how many datasets this process read straight from the file.
    m.def("_unfiltered_reads", [] { return cff::UnfilteredDatasetsRead(); });
    BindSolutionData(m);
    BindZones(m);
    BindGeometry(m);
}

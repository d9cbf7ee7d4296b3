// The Python module: two functions, each running one whole read on a reader
// that lives for that call only.
#include "../reader/nuxFLUENTCFFReader.h"
#include "Zones.h"

#include <hdf5.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

py::dict ReadMeshData(const std::string& path)
{
    nuxFLUENTCFFReader reader;
    // The reader reports HDF5 failures with its own messages.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return reader.LoadMeshDict(path);
}

py::object ReadPyVistaMesh(const std::string& path)
{
    nuxFLUENTCFFReader reader;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    py::dict mesh = reader.LoadMeshDict(path);
    py::module_ pyvista = py::module_::import("pyvista");
    return pyvista.attr("UnstructuredGrid")(mesh["cells"], mesh["cell_types"], mesh["points"]);
}

}  // namespace

PYBIND11_MODULE(casgrid, m)
{
    m.doc() = "Fluent .cas.h5 reader for PyVista";
    m.def("read_mesh_data", &ReadMeshData);
    m.def("read_pyvista_mesh", &ReadPyVistaMesh);
    BindZones(m);
}

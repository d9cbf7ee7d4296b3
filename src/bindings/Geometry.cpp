// read_geometry: reads the nodes, cells, faces and trees of a mesh (no cell
// is built) and returns its geometry as NumPy arrays.
#include "bindings/Geometry.h"

#include "cff/assembly/Geometry.h"
#include "bindings/Boundary.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The diagnostics of the read reach sys.stderr; its progress lines are
// dropped, as the solution functions print none either.
class QuietConsole : public cff::Console {
public:
    explicit QuietConsole(cff::Console& to) : to_(to) {}
    void Progress(const std::string&) override {}
    void Diagnostic(const std::string& text) override { to_.Diagnostic(text); }

private:
    cff::Console& to_;
};

py::array_t<double> Array(std::vector<double>&& values, std::vector<py::ssize_t> shape)
{
    auto* owned = new std::vector<double>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    return py::array_t<double>(shape, owned->data(), owner);
}

py::array_t<bool> Mask(const std::vector<bool>& values)
{
    py::array_t<bool> out(static_cast<py::ssize_t>(values.size()));
    bool* to = out.mutable_data();
    for (size_t i = 0; i < values.size(); ++i) to[i] = values[i];
    return out;
}

py::dict ReadGeometry(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        QuietConsole quiet(*reader.console);
        reader.console = &quiet;
        cff::MeshGeometry g;
        {
            py::gil_scoped_release released;
            {
                const casgrid::Hdf5Session hdf5(reader);
                reader.OpenCase(path.bytes);
                reader.filePath = path.bytes;
                reader.ReadCase();
            }
            g = cff::ComputeGeometry(reader);
        }
        const auto faces = static_cast<py::ssize_t>(reader.faces.size());
        const auto cells = static_cast<py::ssize_t>(reader.cells.size());
        py::dict out;
        out["face_area"] = Array(std::move(g.faceArea), {faces, 3});
        out["face_centroid"] = Array(std::move(g.faceCentroid), {faces, 3});
        out["cell_volume"] = Array(std::move(g.cellVolume), {cells});
        out["cell_centroid"] = Array(std::move(g.cellCentroid), {cells, 3});
        out["face_active"] = Mask(g.faceActive);
        out["cell_active"] = Mask(g.cellActive);
        return out;
    });
}

// The dimension and the cell and face counts of a mesh, from the attributes
// of its mesh group alone (for the xarray backend, which sizes its arrays
// without reading the mesh).
py::dict MeshCounts(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        QuietConsole quiet(*reader.console);
        reader.console = &quiet;
        int32_t dimension = 0;
        {
            py::gil_scoped_release released;
            const casgrid::Hdf5Session hdf5(reader);
            reader.OpenCase(path.bytes);
            reader.filePath = path.bytes;
            dimension = reader.GetDimension();
            reader.GetNodesGlobal();
            reader.GetCellsGlobal();
            reader.GetFacesGlobal();
        }
        py::dict out;
        out["dimension"] = dimension;
        out["cells"] = reader.cells.size();
        out["faces"] = reader.faces.size();
        return out;
    });
}

const char* const kReadGeometryDoc = R"(read_geometry(path, /)
--

read_geometry(path: str | bytes | os.PathLike) -> dict

Read the mesh of a Fluent CFF file (a .cas.h5 case file or a .msh.h5 mesh
file) and compute its geometry, without building its cells.

Returns a dict of four float64 arrays and two masks:

- "face_area": shape (F, 3), the area vector of each face in file order:
  the sum of the vector areas of the triangles the face is split into about
  the mean of its nodes (its length is the area of a planar face), pointing
  from the face's c0 cell to its c1 cell (the direction in which the
  solver's face fluxes count positive), and out of its cell where it has
  one only: out of the domain at a boundary;
- "face_centroid": shape (F, 3), the area-weighted centroid of those
  triangles;
- "cell_volume": shape (C,), the volume of each cell in the cell order of
  read_mesh_data, by the divergence theorem over its faces split the same
  way, so the volumes of a set of cells add up to what its boundary faces
  enclose;
- "cell_centroid": shape (C, 3), the centroid of each cell;
- "face_active", "cell_active": bool, shapes (F,) and (C,), False for a
  face or cell split by a refinement tree and for the faces of a
  non-conformal interface that its pieces replace (interface parents):
  sums over the active records count every part of the domain once.

In a 2D mesh a face is an edge: its "area" is its length times a unit depth,
along its normal in the plane, and a cell's volume is its area. In an
adapted mesh a face split by the face tree keeps the area of its own
polygon, and a cell split by the cell tree has the sum of its kids' volumes
and their volume-weighted centroid; the pieces of a non-conformal interface
have their areas but do not close the cells (their interface parents do).
A face without nodes has a zero area and a NaN centroid, a cell without
faces a zero volume and a NaN centroid. Prints no progress lines.

Raises what read_mesh_data raises.)";

}  // namespace

void BindGeometry(py::module_& m)
{
    py::options options;
    options.disable_function_signatures();
    m.def("read_geometry", &ReadGeometry, kReadGeometryDoc, py::arg("path"), py::pos_only());
    m.def("_mesh_counts", &MeshCounts, py::arg("path"), py::pos_only());
}

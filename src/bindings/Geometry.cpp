// read_geometry: reads the nodes, cells, faces and trees of a mesh (no cell
// is built) and returns its geometry as NumPy arrays, in the mesh's own unit
// or, with units=, scaled to another. And for casgrid.Case, from a read of
// the same records: the cell each face belongs to; and the interior face
// zones.
#include "bindings/Geometry.h"

#include "bindings/Boundary.h"
#include "bindings/Docstrings.h"
#include "bindings/Units.h"
#include "bindings/ZoneTables.h"
#include "cff/assembly/FaceCells.h"
#include "cff/assembly/Geometry.h"
#include "cff/format/ReadPlan.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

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

void Scale(std::vector<double>& values, double factor)
{
    for (double& v : values) v *= factor;
}

py::dict ReadGeometry(const py::object& argument, const py::object& units)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    const std::optional<std::string> wantedUnit = casgrid::ParseUnits(units);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        cff::MeshGeometry g;
        cff::ReadPlan plan = cff::ReadPlan::Records();
        plan.onRecordsRead = [&](const nuxFLUENTCFFReader& records) { g = cff::ComputeGeometry(records); };
        {
            py::gil_scoped_release released;
            casgrid::ReadSession session(reader, true);
            reader.Run(path.bytes, plan, session);
        }
        // The mesh's stored unit is in its zone tables' group.
        if (wantedUnit) casgrid::ReadTables(reader, path.bytes);
        return casgrid::GeometryDict(std::move(g), reader.faces.size(), reader.cells.size(), reader, wantedUnit,
                                     path.bytes);
    });
}

// The cell each face belongs to (-1: none, or a face on no face zone's
// block), from a read of the records.
py::array_t<int64_t> ReadFaceCells(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        std::vector<int64_t> cells;
        cff::ReadPlan plan = cff::ReadPlan::Records();
        plan.inFiles = [](nuxFLUENTCFFReader& read) { read.ReadZoneTables(); };
        plan.onRecordsRead = [&](const nuxFLUENTCFFReader& records) { cells = cff::FaceCells(records); };
        {
            py::gil_scoped_release released;
            casgrid::ReadSession session(reader, true);
            reader.Run(path.bytes, plan, session);
        }
        py::array_t<int64_t> out(static_cast<py::ssize_t>(cells.size()));
        std::copy(cells.begin(), cells.end(), out.mutable_data());
        return out;
    });
}

// Per face zone of the table, whether it is interior: from the zone tables,
// and where a zone has no type from a read of the records too.
py::array_t<bool> ReadInteriorFaceZones(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        casgrid::ReadTables(reader, path.bytes);
        if (cff::InteriorNeedsFaces(reader.faceZones)) {
            py::gil_scoped_release released;
            casgrid::ReadSession session(reader, true);
            reader.Run(path.bytes, cff::ReadPlan::Records(), session);
        }
        const std::vector<uint8_t> interior = cff::InteriorFaceZones(reader);
        py::array_t<bool> out(static_cast<py::ssize_t>(interior.size()));
        std::transform(interior.begin(), interior.end(), out.mutable_data(), [](uint8_t is) { return is != 0; });
        return out;
    });
}

}  // namespace

namespace casgrid {

py::dict GeometryDict(cff::MeshGeometry&& g, size_t faceCount, size_t cellCount, const nuxFLUENTCFFReader& reader,
                      const std::optional<std::string>& wanted, const std::string& path)
{
    if (wanted) {
        const double s = BlocksUnit(reader.units, wanted, path).scale;
        if (s != 1.0) {
            // In 2D a face's area is its length times a unit depth, a
            // cell's volume its area.
            const bool flat = reader.gridDimension != 3;
            Scale(g.faceArea, flat ? s : s * s);
            Scale(g.faceCentroid, s);
            Scale(g.cellVolume, flat ? s * s : s * s * s);
            Scale(g.cellCentroid, s);
        }
    }
    const auto faces = static_cast<py::ssize_t>(faceCount);
    const auto cells = static_cast<py::ssize_t>(cellCount);
    py::dict out;
    out["face_area"] = Array(std::move(g.faceArea), {faces, 3});
    out["face_centroid"] = Array(std::move(g.faceCentroid), {faces, 3});
    out["cell_volume"] = Array(std::move(g.cellVolume), {cells});
    out["cell_centroid"] = Array(std::move(g.cellCentroid), {cells, 3});
    out["face_active"] = Mask(g.faceActive);
    out["cell_active"] = Mask(g.cellActive);
    return out;
}

}  // namespace casgrid

void BindGeometry(py::module_& m)
{
    py::options options;
    options.disable_function_signatures();
    m.def("read_geometry", &ReadGeometry, kReadGeometryDoc, py::arg("path"), py::pos_only(),
          py::arg("units") = py::none());
    m.def("_face_cells", &ReadFaceCells, py::arg("path"), py::pos_only());
    m.def("_interior_face_zones", &ReadInteriorFaceZones, py::arg("path"), py::pos_only());
}

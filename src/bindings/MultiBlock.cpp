// The multiblock's read: the zone tables first (so that a zone the file does
// not have is reported before the mesh is read), the plan of its blocks,
// the mesh read once (only the selected cell zones' cells assembled), then
// the blocks.
#include "bindings/MultiBlock.h"

#include "bindings/BlockBuilders.h"
#include "bindings/BlockPlan.h"
#include "bindings/Boundary.h"
#include "bindings/Docstrings.h"
#include "bindings/Geometry.h"
#include "bindings/MeshView.h"
#include "bindings/Units.h"
#include "bindings/ZoneTables.h"
#include "cff/format/ReadPlan.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

py::object ReadMultiBlock(const py::object& argument, const py::object& zones, bool interior,
                          const py::object& units, const py::object& geometry, const py::object& progress)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    const casgrid::ZoneSelection selection = casgrid::ParseSelection(zones);
    const std::optional<std::string> wantedUnit = casgrid::ParseUnits(units);
    // The geometry computed from the same records, in each unit asked for.
    std::vector<std::optional<std::string>> geometryUnits;
    if (!geometry.is_none())
        for (py::handle unit : geometry) geometryUnits.push_back(casgrid::ParseUnits(py::reinterpret_borrow<py::object>(unit)));
    return casgrid::RunReadWithProgress(path, casgrid::ToProgress(progress),
                                         [&](nuxFLUENTCFFReader& reader) -> py::object {
        const casgrid::MeshView mesh(reader);
        // Where the tables fail, the read of the mesh reports what is wrong
        // with the file first.
        std::exception_ptr tablesFailed;
        casgrid::BlockPlan plan;
        cff::ReadPlan read = cff::ReadPlan::Whole();
        try {
            casgrid::ReadTables(reader, path.bytes);
            plan = casgrid::PlanBlocks(mesh, selection, interior, path.bytes);
            // A selection assembles the cells of its cell zones only, and
            // reads only the records its zones need.
            if (plan.selected)
                read = cff::ReadPlan::Zones(casgrid::WantedCellRanges(plan, mesh), casgrid::WantedFaceRanges(plan, mesh));
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::runtime_error&) {
            tablesFailed = std::current_exception();
        }
        // The face blocks are made from the face records after the read.
        read.keepFaceRecords = true;
        cff::MeshGeometry g;
        size_t faceCount = 0, cellCount = 0;
        if (!geometryUnits.empty())
            read.onRecordsRead = [&](const nuxFLUENTCFFReader& records) {
                g = cff::ComputeGeometry(records);
                faceCount = records.faceCount;
                cellCount = records.cells.size();
            };
        py::dict arrays = reader.LoadMeshDict(path.bytes, read);
        if (tablesFailed) std::rethrow_exception(tablesFailed);
        casgrid::LeaveOutInterior(plan, mesh);
        py::object blocks =
            casgrid::BuildMultiBlock(mesh, arrays, plan, casgrid::BlocksUnit(mesh.Units(), wantedUnit, path.bytes),
                                     nullptr, [&] { reader.ReleaseFaceRecords(); });
        if (geometry.is_none()) return blocks;
        py::list geometries;
        for (size_t i = 0; i < geometryUnits.size(); ++i) {
            cff::MeshGeometry copy = i + 1 < geometryUnits.size() ? g : std::move(g);
            geometries.append(casgrid::GeometryDict(std::move(copy), faceCount, cellCount, reader, geometryUnits[i],
                                                    path.bytes));
        }
        return py::make_tuple(blocks, geometries);
    });
}

}  // namespace

void BindMultiBlock(py::module_& m)
{
    py::options options;
    options.disable_function_signatures();
    m.def("_read_pyvista_multiblock", &ReadMultiBlock, kReadMultiBlockDoc, py::arg("path"), py::pos_only(),
          py::arg("zones") = py::none(), py::arg("interior") = false, py::arg("units") = py::none(),
          py::arg("geometry") = py::none(), py::arg("progress") = false);
}

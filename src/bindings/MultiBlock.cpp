// The multiblock's read: the zone tables first (so that a zone the file does
// not have is reported before the mesh is read), the plan of its blocks,
// the mesh read once (only the selected cell zones' cells assembled), then
// the blocks. The whole multiblock keeps no face records of the whole read:
// its face zones' faces are read after it as a selection of their own.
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

#include "cff/format/ZoneKinds.h"
#include "cff/runtime/Console.h"
#include "cff/runtime/Interrupt.h"

#include <pybind11/numpy.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The console of the reads after the whole read: its lines and diagnostics
// are the whole read's, written once.
class SilentConsole : public cff::Console {
public:
    void Progress(const std::string&) override {}
    void Diagnostic(const std::string&) override {}
};

// Makes `to` a quiet second read of the file `from` read: the files the
// caller holds open, and the zone tables and units `from` read.
void ReadAgain(nuxFLUENTCFFReader& to, const nuxFLUENTCFFReader& from, const casgrid::FilePath& path,
               cff::Console& console)
{
    to.fileHandles->open = path.open;
    to.console = &console;
    to.nodeZones = from.nodeZones;
    to.cellZones = from.cellZones;
    to.faceZones = from.faceZones;
    to.units = from.units;
}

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
        // The face blocks are made from face records after the read: a
        // selection's or the geometry's own (which keeps the whole read's),
        // else those of a read of the face zones alone.
        const bool facesOfTheirOwn = !tablesFailed && !plan.selected && geometryUnits.empty() &&
                                     !cff::InteriorNeedsFaces(reader.faceZones);
        if (facesOfTheirOwn)
            read.keepEntryStarts = true;
        else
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
        const casgrid::LengthUnit unit = casgrid::BlocksUnit(mesh.Units(), wantedUnit, path.bytes);
        py::object blocks;
        // The interior face zones are left out (unless asked for) before
        // any face block is planned, by their types or the records' sides.
        casgrid::LeaveOutInterior(plan, mesh);
        if (facesOfTheirOwn) {
            // The face zones' read, silent, and gone once their blocks are made.
            auto faceRead = std::make_unique<nuxFLUENTCFFReader>();
            nuxFLUENTCFFReader& faceReader = *faceRead;
            SilentConsole quiet;
            ReadAgain(faceReader, reader, path, quiet);
            std::optional<casgrid::FilesClosed> closed(std::in_place, faceReader);
            cff::ReadPlan faceZonesRead = cff::ReadPlan::Zones({}, casgrid::WantedFaceRanges(plan, mesh));
            faceZonesRead.keepFaceRecords = true;
            std::optional<py::dict> faceArrays;
            try {
                faceArrays = faceReader.LoadMeshDict(path.bytes, faceZonesRead);
            } catch (const cff::Interrupted&) {
                throw;
            } catch (const std::runtime_error&) {
                // A file whose whole read stands but not the read of its
                // face zones alone: its blocks from a whole read that keeps
                // its face records, as any other file's were.
            }
            if (faceArrays) {
                const casgrid::MeshView faceMesh(faceReader);
                // The cells' zones of the whole read, kept until the faces take theirs.
                std::optional<py::array_t<int32_t>> zoneArray = arrays["cell_zones"].cast<py::array_t<int32_t>>();
                PyDict_DelItemString(arrays.ptr(), "cell_zones");
                const casgrid::FaceRecords faces{&faceMesh, (*faceArrays)["points"], zoneArray->data()};
                // Once the face blocks are made, the cell blocks need only
                // the dict's cells: the face read and the cell records go.
                return casgrid::BuildMultiBlock(mesh, arrays, plan, unit, nullptr, [&] {
                    closed.reset();
                    faceRead.reset();
                    zoneArray.reset();
                    Records<Cell>().swap(reader.cells);
                }, &faces);
            }
            arrays = py::dict();
            nuxFLUENTCFFReader again;
            ReadAgain(again, reader, path, quiet);
            const casgrid::FilesClosed closedAgain(again);
            cff::ReadPlan wholeRead = cff::ReadPlan::Whole();
            wholeRead.keepFaceRecords = true;
            arrays = again.LoadMeshDict(path.bytes, wholeRead);
            const casgrid::MeshView whole(again);
            return casgrid::BuildMultiBlock(whole, arrays, plan, unit, nullptr, [&] { again.ReleaseFaceRecords(); });
        }
        // (the blocks take no zones of the dict's cells)
        PyDict_DelItemString(arrays.ptr(), "cell_zones");
        blocks = casgrid::BuildMultiBlock(mesh, arrays, plan, unit, nullptr, [&] { reader.ReleaseFaceRecords(); });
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

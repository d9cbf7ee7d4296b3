// The partitioned read for casgrid.partition: the layout of a file's cells
// without a record read, and the blocks of one part, the multiblock's own
// read with only the part's cells assembled, only its records read, and its
// blocks cut to the part.
#include "bindings/Partition.h"

#include "bindings/BlockBuilders.h"
#include "bindings/BlockPlan.h"
#include "bindings/Boundary.h"
#include "bindings/MeshView.h"
#include "bindings/Units.h"
#include "bindings/ZoneTables.h"
#include "cff/format/PartitionPlan.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>

namespace py = pybind11;

namespace {

py::dict ReadPartitionLayout(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        cff::PartitionLayout layout;
        {
            py::gil_scoped_release released;
            const casgrid::Hdf5Session hdf5(reader);
            reader.OpenCase(path.bytes);
            layout = cff::ReadPartitionLayout(reader.fileHandles->caseFile);
        }
        py::list zones, chunks;
        for (const cff::PartitionZone& z : layout.zones)
            zones.append(py::make_tuple(z.minId, z.maxId, z.cellType, z.corners, z.faces, z.polyhedra));
        for (const cff::PartitionChunks& c : layout.chunks) chunks.append(py::make_tuple(c.minId, c.maxId, c.chunk));
        return py::dict(py::arg("zones") = zones, py::arg("chunks") = chunks);
    });
}

// Each part's windows of faces, as tuples of (lo, hi), and where the node
// lists of their first faces start, as tuples of (face, start); each None
// where its pass found what a read refuses.
py::tuple ReadPartFaces(const py::object& argument, const std::vector<uint64_t>& firsts, uint64_t cells,
                        uint64_t faces)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        std::optional<std::vector<cff::IdRanges>> windows;
        std::optional<std::vector<cff::NodeStarts>> starts;
        {
            py::gil_scoped_release released;
            const casgrid::Hdf5Session hdf5(reader);
            reader.OpenCase(path.bytes);
            windows = cff::ReadPartFaceWindows(reader.fileHandles->caseFile, firsts, cells, faces);
            if (windows) starts = cff::ReadPartNodeStarts(reader.fileHandles->caseFile, *windows, faces);
        }
        const auto pairs = [](const auto& parts) -> py::object {
            if (!parts) return py::none();
            py::list out;
            for (const auto& part : *parts) {
                py::list items;
                for (const auto& [a, b] : part) items.append(py::make_tuple(a, b));
                out.append(py::tuple(items));
            }
            return py::tuple(out);
        };
        return py::make_tuple(pairs(windows), pairs(starts));
    });
}

py::object ReadPartition(const py::object& argument, uint64_t first, uint64_t last, const py::object& units,
                         const py::object& progress, const py::object& zones, bool interior,
                         const std::optional<cff::IdRanges>& windows,
                         const std::optional<std::vector<std::pair<uint64_t, uint64_t>>>& nodeStarts)
{
    const casgrid::ZoneSelection selection = casgrid::ParseSelection(zones);
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    const std::optional<std::string> wantedUnit = casgrid::ParseUnits(units);
    return casgrid::RunReadWithProgress(path, casgrid::ToProgress(progress), [&](nuxFLUENTCFFReader& reader) {
        const casgrid::MeshView mesh(reader);
        casgrid::ReadTables(reader, path.bytes);
        casgrid::BlockPlan plan = casgrid::PlanBlocks(mesh, selection, interior, path.bytes);
        reader.assembledCells = std::vector<std::pair<uint64_t, uint64_t>>{{first, last}};
        // The part's records only: the faces on its cells' sides (and, for
        // the part of the first cell, those of no cell), their nodes and its
        // cells. Face zones without a type are judged interior by all their
        // faces: such a file is read whole.
        const auto& faceZones = mesh.FaceZones();
        if (std::all_of(faceZones.begin(), faceZones.end(), [](const Zone& z) { return z.zoneType.has_value(); })) {
            reader.readFaces.emplace();
            reader.readCelllessFaces = first == 1;
            // the plan's windows of the part's faces, where it has them
            reader.sideWindows = windows;
            reader.nodeStarts = nodeStarts;
        }
        reader.keepFaceRecords = true;
        py::dict arrays = reader.LoadMeshDict(path.bytes);
        casgrid::LeaveOutInterior(plan, mesh);
        const casgrid::CellPart part{static_cast<int64_t>(first) - 1, static_cast<int64_t>(last) - 1};
        return casgrid::BuildMultiBlock(mesh, arrays, plan, casgrid::BlocksUnit(mesh.Units(), wantedUnit, path.bytes),
                                        &part, [&] { reader.ReleaseFaceRecords(); });
    });
}

}  // namespace

void BindPartition(py::module_& m)
{
    m.def("_partition_layout", &ReadPartitionLayout, py::arg("path"), py::pos_only());
    m.def("_read_partition", &ReadPartition, py::arg("path"), py::pos_only(), py::arg("first"), py::arg("last"),
          py::arg("units") = py::none(), py::arg("progress") = false, py::arg("zones") = py::none(),
          py::arg("interior") = false, py::arg("windows") = py::none(), py::arg("node_starts") = py::none());
    m.def("_part_faces", &ReadPartFaces, py::arg("path"), py::pos_only(), py::arg("firsts"), py::arg("cells"),
          py::arg("faces"));
}

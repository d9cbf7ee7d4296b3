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
#include "cff/format/ReadPlan.h"

#include <pybind11/stl.h>

#include <optional>
#include <string>

namespace py = pybind11;

namespace {

py::dict ReadPartitionLayout(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        cff::PartitionLayout layout;
        cff::ReadPlan read;
        read.depth = cff::ReadPlan::Depth::open;
        read.inFiles = [&](nuxFLUENTCFFReader& opened) { layout = cff::ReadPartitionLayout(opened.fileHandles->caseFile); };
        {
            py::gil_scoped_release released;
            casgrid::ReadSession session(reader);
            reader.Run(path.bytes, read, session);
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
        cff::ReadPlan read;
        read.depth = cff::ReadPlan::Depth::open;
        read.inFiles = [&](nuxFLUENTCFFReader& opened) {
            windows = cff::ReadPartFaceWindows(opened.fileHandles->caseFile, firsts, cells, faces);
            if (windows) starts = cff::ReadPartNodeStarts(opened.fileHandles->caseFile, *windows, faces);
        };
        {
            py::gil_scoped_release released;
            casgrid::ReadSession session(reader);
            reader.Run(path.bytes, read, session);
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
        // The part's records only; the blocks are made from its face records.
        cff::ReadPlan read = cff::ReadPlan::Part(first, last, mesh.FaceZones());
        read.keepFaceRecords = true;
        // the plan's windows of the part's faces, where it has them
        if (read.faces) {
            read.sideWindows = windows;
            read.nodeStarts = nodeStarts;
        }
        py::dict arrays = reader.LoadMeshDict(path.bytes, read);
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

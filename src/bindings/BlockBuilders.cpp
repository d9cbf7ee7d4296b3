// The blocks of the multiblock, zone by zone: a cell zone's grid is its cells
// exactly as read_pyvista_mesh builds them, on the points they use; a face
// zone's surface is its faces, each turned to point out of its cell. Every
// block says which records and nodes of the mesh it holds ("cell_index",
// "face_index", "node_index") and which zone it is (its field data). A
// block's records are taken, renumbered and written on several threads.
#include "bindings/BlockBuilders.h"

#include "cff/assembly/CellTypes.h"

#include "bindings/PointSet.h"
#include "bindings/PyVistaGrid.h"
#include "bindings/VtkObjects.h"
#include "bindings/ZoneMembers.h"
#include "cff/format/ZoneKinds.h"
#include "cff/runtime/Threads.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace casgrid {

namespace {

// The cell a face block's face belongs to: the file's c0 cell, or its c1
// cell where it has no c0; -1 for neither.
int32_t FaceCell(const MeshView& mesh, const Face& face)
{
    const bool exchanged = mesh.SidesExchanged();
    const int32_t fileC0 = exchanged ? face.c1 : face.c0;
    const int32_t fileC1 = exchanged ? face.c0 : face.c1;
    return fileC0 >= 0 ? fileC0 : fileC1;
}

void SetFieldData(const VtkObjects& vtk, const py::object& block, const Zone& zone, cff::ZoneGroup group,
                  const std::string& lengthUnit)
{
    py::object fields = block.attr("GetFieldData")();
    int32_t* value = nullptr;
    fields.attr("AddArray")(vtk.Ints("zone_id", 1, value));
    *value = zone.id;
    fields.attr("AddArray")(vtk.Ints("zone_type", 1, value));
    *value = zone.zoneType ? *zone.zoneType : -1;
    const char* kind = zone.zoneType ? cff::ZoneKind(group, *zone.zoneType) : nullptr;
    fields.attr("AddArray")(vtk.Strings("zone_kind", kind ? kind : ""));
    fields.attr("AddArray")(vtk.Strings("length_unit", lengthUnit.c_str()));
}

// Records taken at a time by a thread.
constexpr size_t kGrain = size_t{1} << 14;
constexpr size_t kFaceGrain = size_t{1} << 11;

// The connectivity of a cell zone's cells: each cell's entry in the mesh's
// stream, its nodes renumbered to the block's points, with the cells' types
// and where each entry starts (and the stream's length last). The cells are
// written on several threads, each part of them in its place.
py::array_t<int32_t> BlockStream(const MemberList& members, const int32_t* stream, const std::vector<uint64_t>& start,
                                 const int32_t* types, const PointSet& pointSet, int32_t* typeOut,
                                 std::vector<uint64_t>& blockStart)
{
    const size_t n = members.size();
    const size_t parts = cff::PartCount(n, kGrain);
    std::vector<uint64_t> before;
    {
        py::gil_scoped_release released;
        before = cff::PartStarts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(n, parts, p);
            uint64_t length = 0;
            for (size_t i = r.begin; i < r.end; ++i) length += static_cast<size_t>(stream[start[members[i]]]) + 1;
            return length;
        });
    }
    py::array_t<int32_t> cellArray(static_cast<py::ssize_t>(before[parts]));
    int32_t* streamOut = cellArray.mutable_data();
    py::gil_scoped_release released;
    blockStart.resize(n + 1);
    cff::ParallelParts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(n, parts, p);
        int32_t* out = streamOut + before[p];
        for (size_t i = r.begin; i < r.end; ++i) {
            const int32_t c = members[i];
            blockStart[i] = static_cast<uint64_t>(out - streamOut);
            typeOut[i] = types[c];
            const int32_t* entry = stream + start[c];
            const int32_t size = entry[0];
            *out++ = size;
            if (types[c] == cff::vtk::kPolyhedron && size > 0) {
                // A polyhedron's entry: its face count, then each face's node
                // count and nodes.
                const int32_t* at = entry + 1;
                const int32_t faceCount = *at++;
                *out++ = faceCount;
                for (int32_t f = 0; f < faceCount; ++f) {
                    const int32_t k = *at++;
                    *out++ = k;
                    for (int32_t m = 0; m < k; ++m) *out++ = static_cast<int32_t>(pointSet.Local(*at++));
                }
            } else {
                for (int32_t m = 1; m <= size; ++m) *out++ = static_cast<int32_t>(pointSet.Local(entry[m]));
            }
        }
    });
    blockStart[n] = before[parts];
    return cellArray;
}

// The grid of a cell zone's cells. A zone that holds every cell of the mesh
// on every node (the one zone of most meshes) is the mesh's own stream,
// types and points, as read_pyvista_mesh hands them to pyvista.
py::object CellBlock(const VtkObjects& vtk, const MemberList& members, const py::array_t<int32_t>& streamArray,
                     const std::vector<uint64_t>& start, const py::array_t<int32_t>& typeArray,
                     const py::array_t<double>& pointArray, PointSet& pointSet)
{
    const int32_t* stream = streamArray.data();
    const int32_t* types = typeArray.data();
    {
        py::gil_scoped_release released;
        // Each cell's nodes: its corners, or the nodes of a polyhedron's faces.
        auto nodesOf = [&](int32_t c, auto&& use) {
            const int32_t* entry = stream + start[c];
            if (types[c] == cff::vtk::kPolyhedron && entry[0] > 0) {
                const int32_t* at = entry + 2;
                for (int32_t f = 0; f < entry[1]; ++f, ++at)
                    for (int32_t m = 0, k = *at; m < k; ++m) use(*++at);
            } else {
                for (int32_t m = 1; m <= entry[0]; ++m) use(entry[m]);
            }
        };
        pointSet.UseAll(members, nodesOf);
        pointSet.Number();
    }
    const bool whole = pointSet.Every() && members.size() + 1 == start.size();
    py::object cellArray = streamArray, cellTypes = typeArray;
    std::vector<uint64_t> blockStart;
    if (!whole) {
        // The block's own stream, as read_pyvista_mesh's grid is built from one.
        py::array_t<int32_t> blockTypes(static_cast<py::ssize_t>(members.size()));
        cellArray = BlockStream(members, stream, start, types, pointSet, blockTypes.mutable_data(), blockStart);
        cellTypes = blockTypes;
    }
    const size_t n = pointSet.Count();
    py::array_t<double> xyz = pointArray;
    double* xyzOut = nullptr;
    if (!pointSet.TakesMeshPoints()) {
        xyz = py::array_t<double>({static_cast<py::ssize_t>(n), py::ssize_t{3}});
        xyzOut = xyz.mutable_data();
    }
    int32_t *ids = nullptr, *cellIds = nullptr;
    py::object nodeIndex = vtk.Ints("node_index", n, ids);
    py::object cellIndex = vtk.Ints("cell_index", members.size(), cellIds);
    {
        py::gil_scoped_release released;
        pointSet.Fill(pointArray.data(), xyzOut, ids);
        cff::ParallelFor(members.size(), kGrain, [&](size_t a, size_t b) {
            std::copy(members.begin() + static_cast<std::ptrdiff_t>(a), members.begin() + static_cast<std::ptrdiff_t>(b),
                      cellIds + a);
        });
    }
    py::object grid = PyVistaGrid(py::dict(py::arg("cells") = cellArray, py::arg("cell_types") = cellTypes,
                                           py::arg("points") = xyz),
                                  whole ? &start : &blockStart);
    grid.attr("GetPointData")().attr("AddArray")(nodeIndex);
    grid.attr("GetCellData")().attr("AddArray")(cellIndex);
    return grid;
}

py::object FaceBlock(const VtkObjects& vtk, const MeshView& mesh, const MemberList& members,
                     const double* points, PointSet& pointSet)
{
    const bool flat = mesh.Flat();
    const bool exchanged = mesh.SidesExchanged();
    size_t length = 0;
    for (int32_t f : members) length += static_cast<size_t>(mesh.FaceAt(f).nodeCount);
    const size_t n = members.size();
    int64_t *offsets = nullptr, *connectivity = nullptr;
    int32_t *faceOut = nullptr, *cellOut = nullptr, *zoneOut = nullptr;
    py::object offsetArray = vtk.Array("vtkIdTypeArray", nullptr, n + 1, 1, offsets);
    py::object connectivityArray = vtk.Array("vtkIdTypeArray", nullptr, length, 1, connectivity);
    py::object faceIndex = vtk.Ints("face_index", n, faceOut), cellIndex = vtk.Ints("cell_index", n, cellOut),
               cellZone = vtk.Ints("cell_zone", n, zoneOut);
    {
        py::gil_scoped_release released;
        pointSet.UseAll(members, [&](int32_t f, auto&& use) {
            for (int32_t node : mesh.FaceNodes(static_cast<size_t>(f))) use(node);
        });
        pointSet.Number();
        // Each face's place first, then the faces on several threads: a
        // face's cell lies anywhere in the cells.
        size_t at = 0;
        for (size_t i = 0; i < n; ++i) {
            offsets[i] = static_cast<int64_t>(at);
            at += mesh.FaceAt(members[i]).nodeCount;
        }
        offsets[n] = static_cast<int64_t>(at);
        cff::ParallelFor(n, kFaceGrain, [&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i) {
                const int32_t f = members[i];
                const Face& face = mesh.FaceAt(f);
                // The cell of the face: the file's c0 cell, or its c1 cell
                // where it has no c0.
                const int32_t fileC0 = exchanged ? face.c1 : face.c0;
                const int32_t cell = FaceCell(mesh, face);
                // Turned to point out of that cell: the reader's c0 cell lies
                // on the left of an edge, and the right-hand normal of a
                // polygon points into it.
                const bool onC0 = (fileC0 >= 0) != exchanged;
                const bool reverse = cell >= 0 && (flat ? !onC0 : onC0);
                const IdSpan nodes = mesh.FaceNodes(static_cast<size_t>(f));
                int64_t* out = connectivity + offsets[i];
                if (reverse)
                    for (size_t m = nodes.size(); m-- > 0;) *out++ = pointSet.Local(nodes[m]);
                else
                    for (int32_t node : nodes) *out++ = pointSet.Local(node);
                faceOut[i] = f;
                cellOut[i] = cell;
                zoneOut[i] = cell >= 0 ? mesh.CellZone(static_cast<size_t>(cell)) : -1;
            }
        });
    }
    double* xyz = nullptr;
    int32_t* ids = nullptr;
    py::object pointData = vtk.Points(pointSet.Count(), xyz);
    py::object nodeIndex = vtk.Ints("node_index", pointSet.Count(), ids);
    {
        py::gil_scoped_release released;
        pointSet.Fill(points, xyz, ids);
    }
    py::object surface = vtk.Surface(pointData, offsetArray, connectivityArray, flat);
    py::object cellData = surface.attr("GetCellData")();
    for (const py::object& array : {faceIndex, cellIndex, cellZone}) cellData.attr("AddArray")(array);
    surface.attr("GetPointData")().attr("AddArray")(nodeIndex);
    return surface;
}

}  // namespace

py::object BuildMultiBlock(const MeshView& mesh, const py::dict& arrays, const BlockPlan& plan,
                           const LengthUnit& unit, const CellPart* part)
{
    const VtkObjects vtk;
    auto pointArray = arrays["points"].cast<py::array_t<double>>();
    if (unit.scale != 1.0) {
        double* xyz = pointArray.mutable_data();
        for (py::ssize_t i = 0; i < pointArray.size(); ++i) xyz[i] *= unit.scale;
    }
    const auto streamArray = arrays["cells"].cast<py::array_t<int32_t>>();
    const auto typeArray = arrays["cell_types"].cast<py::array_t<int32_t>>();
    const size_t cellTotal = static_cast<size_t>(typeArray.size());
    const size_t nodeTotal = static_cast<size_t>(pointArray.shape(0));

    const std::vector<uint64_t>& start = mesh.CellStreamStart();
    std::vector<MemberList> cellMembers, faceMembers;
    {
        py::gil_scoped_release released;
        const cff::FacesWithKids faceHasKids = mesh.FacesWithKids();
        cellMembers = Members(mesh.CellZones(), plan.cellWanted, cellTotal,
                              [&](size_t c) { return mesh.CellHasKids(c); });
        faceMembers = Members(mesh.FaceZones(), plan.faceWanted, mesh.FaceCount(),
                              [&](size_t f) { return faceHasKids(f); });
    }
    // A part keeps the zones the whole read has, with only its own records.
    std::vector<uint8_t> cellKept(cellMembers.size()), faceKept(faceMembers.size());
    for (size_t z = 0; z < cellMembers.size(); ++z) cellKept[z] = plan.selected || !cellMembers[z].empty();
    for (size_t z = 0; z < faceMembers.size(); ++z) faceKept[z] = plan.selected || !faceMembers[z].empty();
    if (part != nullptr) {
        py::gil_scoped_release released;
        auto inPart = [&](int32_t c) { return c >= part->first && c <= part->last; };
        for (auto& members : cellMembers)
            members.erase(std::remove_if(members.begin(), members.end(), [&](int32_t c) { return !inPart(c); }),
                          members.end());
        for (auto& members : faceMembers)
            members.erase(std::remove_if(members.begin(), members.end(),
                                         [&](int32_t f) {
                                             const int32_t cell = FaceCell(mesh, mesh.FaceAt(f));
                                             return cell >= 0 ? !inPart(cell) : part->first != 0;
                                         }),
                          members.end());
    }

    PointSet pointSet(nodeTotal);
    std::vector<std::pair<std::string, py::object>> cellBlocks, faceBlocks;
    for (size_t z = 0; z < mesh.CellZones().size(); ++z) {
        // A zone without cells makes a block only when it is asked for.
        if (!plan.cellWanted[z] || !cellKept[z]) continue;
        py::object block = CellBlock(vtk, cellMembers[z], streamArray, start, typeArray, pointArray, pointSet);
        SetFieldData(vtk, block, mesh.CellZones()[z], cff::ZoneGroup::cells, unit.name);
        cellBlocks.emplace_back(plan.cellKeys[z], std::move(block));
        MemberList().swap(cellMembers[z]);
    }
    for (size_t z = 0; z < mesh.FaceZones().size(); ++z) {
        if (!plan.faceWanted[z] || !faceKept[z]) continue;
        py::object block = FaceBlock(vtk, mesh, faceMembers[z], pointArray.data(), pointSet);
        SetFieldData(vtk, block, mesh.FaceZones()[z], cff::ZoneGroup::faces, unit.name);
        faceBlocks.emplace_back(plan.faceKeys[z], std::move(block));
        MemberList().swap(faceMembers[z]);
    }
    return vtk.Blocks({{"cell_zones", vtk.Blocks(cellBlocks)}, {"face_zones", vtk.Blocks(faceBlocks)}});
}

}  // namespace casgrid

// The blocks of the multiblock, zone by zone: a cell zone's grid is its cells
// exactly as read_pyvista_mesh builds them, on the points they use; a face
// zone's surface is its faces, each turned to point out of its cell. Every
// block says which records and nodes of the mesh it holds ("cell_index",
// "face_index", "node_index") and which zone it is (its field data). A
// block's records are taken, renumbered and written on several threads, and
// the face zones are written side by side.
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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace casgrid {

namespace {

// The cell a face block's face belongs to: the file's c0 cell, or its c1
// cell where it has no c0; -1 for neither.
int32_t FaceCell(const MeshView& mesh, const Face& face) { return cff::FaceCell(face, mesh.SidesExchanged()); }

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
constexpr size_t kFaceGrain = size_t{1} << 15;

// The connectivity of a cell zone's cells: each cell's entry in the mesh's
// stream, its nodes renumbered to the block's points, with the cells' types
// and where each entry starts (and the stream's length last). The cells are
// written on several threads, each part of them in its place. The stream,
// its starts and the types hold the cells from `first` on.
py::array_t<int32_t> BlockStream(const MemberList& members, size_t first, const int32_t* stream,
                                 const std::vector<uint64_t>& start, const int32_t* types, const PointSet& pointSet,
                                 int32_t* typeOut, std::vector<uint64_t>& blockStart)
{
    const size_t n = members.size();
    const size_t parts = cff::PartCount(n, kGrain);
    std::vector<uint64_t> before;
    {
        py::gil_scoped_release released;
        before = cff::PartStarts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(n, parts, p);
            uint64_t length = 0;
            for (size_t i = r.begin; i < r.end; ++i) length += static_cast<size_t>(stream[start[members[i] - first]]) + 1;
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
            const size_t c = static_cast<size_t>(members[i]) - first;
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

// The VTK arrays of a cell zone of fixed shapes, written from the mesh's
// stream directly, its nodes renumbered to the block's points: the arrays
// PyVistaGrid makes of the block's own stream. None where a cell has
// another shape or its entry does not hold its count (the block's own
// stream is made then). The entries and types of the cells before
// `releaseBelow` are read by nothing after: each part of the zone's lets
// them go once written.
std::optional<FixedCells> FixedBlock(const MemberList& members, size_t first, const int32_t* stream,
                                     const std::vector<uint64_t>& start, const int32_t* types,
                                     const PointSet& pointSet, size_t releaseBelow)
{
    const size_t n = members.size();
    if (n == 0) return std::nullopt;
    const size_t parts = cff::PartCount(n, kGrain);
    std::vector<char> fits(parts, 1);
    std::vector<uint64_t> before;
    {
        py::gil_scoped_release released;
        before = cff::PartStarts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(n, parts, p);
            uint64_t values = 0;
            for (size_t i = r.begin; i < r.end; ++i) {
                const size_t c = static_cast<size_t>(members[i]) - first;
                const int32_t corners = FixedCorners(types[c]);
                if (corners < 0 || stream[start[c]] != corners) {
                    fits[p] = 0;
                    break;
                }
                values += static_cast<uint64_t>(corners);
            }
            return values;
        });
    }
    if (std::find(fits.begin(), fits.end(), 0) != fits.end()) return std::nullopt;
    std::optional<FixedCells> cells(std::in_place, n, before[parts]);
    py::gil_scoped_release released;
    cff::ParallelParts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(n, parts, p);
        uint64_t at = before[p];
        for (size_t i = r.begin; i < r.end; ++i) {
            const size_t c = static_cast<size_t>(members[i]) - first;
            const int32_t* entry = stream + start[c];
            cells->codes[i] = static_cast<uint8_t>(types[c]);
            cells->offsets[i] = static_cast<int64_t>(at);
            for (int32_t m = 1; m <= entry[0]; ++m)
                cells->connectivity[at++] = static_cast<int32_t>(pointSet.Local(entry[m]));
        }
        // (the part's cells lie between its first and last, with none of
        // another part's among them)
        const size_t lo = static_cast<size_t>(members[r.begin]);
        const size_t hi = std::min(static_cast<size_t>(members[r.end - 1]) + 1, releaseBelow);
        if (hi > lo) {
            ReleasePages(stream + start[lo - first], (start[hi - first] - start[lo - first]) * sizeof(int32_t));
            ReleasePages(types + (lo - first), (hi - lo) * sizeof(int32_t));
        }
    });
    cells->offsets[n] = static_cast<int64_t>(before[parts]);
    return cells;
}

// The grid of a cell zone's cells. A zone that holds every cell of the mesh
// on every node (the one zone of most meshes) is the mesh's own stream,
// types and points, as read_pyvista_mesh hands them to pyvista. The entries
// and types of the cells before `releaseBelow` (the first cell a later block
// holds) are read by nothing after: they go as the block is made, and, for
// the whole mesh's zone, the entries' starts too once its points are found
// (`startsDone`; the grid of fixed shapes needs none).
py::object CellBlock(const VtkObjects& vtk, const MeshView& mesh, const MemberList& members, size_t first,
                     const py::array_t<int32_t>& streamArray,
                     const std::vector<uint64_t>& start, const py::array_t<int32_t>& typeArray,
                     const py::array_t<double>& pointArray, PointSet& pointSet, size_t releaseBelow,
                     const std::function<void()>& startsDone)
{
    const int32_t* stream = streamArray.data();
    const int32_t* types = typeArray.data();
    {
        py::gil_scoped_release released;
        // Each cell's nodes: its corners, or the nodes of a polyhedron's faces.
        auto nodesOf = [&](int32_t cell, auto&& use) {
            const size_t c = static_cast<size_t>(cell) - first;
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
    const bool last = releaseBelow >= start.size() - 1 + first;
    if (whole && last) startsDone();
    py::object cellArray = streamArray, cellTypes = typeArray;
    std::vector<uint64_t> blockStart;
    std::optional<FixedCells> fixed;
    if (!whole) fixed = FixedBlock(members, first, stream, start, types, pointSet, releaseBelow);
    if (!whole && !fixed) {
        // The block's own stream, as read_pyvista_mesh's grid is built from one.
        py::array_t<int32_t> blockTypes(static_cast<py::ssize_t>(members.size()));
        cellArray = BlockStream(members, first, stream, start, types, pointSet, blockTypes.mutable_data(), blockStart);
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
        cff::ParallelFor(n, kGrain, [&](size_t a, size_t b) {
            for (size_t k = a; k < b; ++k) ids[k] = mesh.NodeFileIndex(ids[k]);
        });
        cff::ParallelFor(members.size(), kGrain, [&](size_t a, size_t b) {
            std::copy(members.begin() + static_cast<std::ptrdiff_t>(a), members.begin() + static_cast<std::ptrdiff_t>(b),
                      cellIds + a);
        });
    }
    // (the block's own stream is read by nothing after)
    py::object grid = fixed ? fixed->Grid(xyz)
                            : PyVistaGrid(py::dict(py::arg("cells") = cellArray, py::arg("cell_types") = cellTypes,
                                                   py::arg("points") = xyz),
                                          whole ? &start : &blockStart, !whole || last);
    grid.attr("GetPointData")().attr("AddArray")(nodeIndex);
    grid.attr("GetCellData")().attr("AddArray")(cellIndex);
    return grid;
}

// A face zone's surface while its faces are written off the GIL: its
// arrays, made first at their sizes, and the nodes its faces use.
struct FaceSurface {
    py::object offsets, connectivity, faceIndex, cellIndex, cellZone;
    int64_t *offsetOut = nullptr, *connectivityOut = nullptr;
    int32_t *faceOut = nullptr, *cellOut = nullptr, *zoneOut = nullptr;
    std::vector<int32_t> nodes;  // in order; empty where the faces use every node
    bool every = false;
    size_t pointCount = 0;
    py::object points, nodeIndex;
    double* xyz = nullptr;
    int32_t* ids = nullptr;
};

// The arrays of a face zone's faces (with the GIL).
FaceSurface FaceArrays(const VtkObjects& vtk, const MeshView& mesh, const MemberList& members)
{
    FaceSurface surface;
    size_t length = 0;
    for (int32_t f : members) length += static_cast<size_t>(mesh.FaceAt(f).nodeCount);
    const size_t n = members.size();
    surface.offsets = vtk.Array("vtkIdTypeArray", nullptr, n + 1, 1, surface.offsetOut);
    surface.connectivity = vtk.Array("vtkIdTypeArray", nullptr, length, 1, surface.connectivityOut);
    surface.faceIndex = vtk.Ints("face_index", n, surface.faceOut);
    surface.cellIndex = vtk.Ints("cell_index", n, surface.cellOut);
    surface.cellZone = vtk.Ints("cell_zone", n, surface.zoneOut);
    return surface;
}

// Writes a face zone's faces, each turned to point out of its cell, on the
// zone's points (without the GIL); each face's cell's zone from `cellZones`
// (indexed by cell) where given, else from the mesh.
void WriteFaces(const MeshView& mesh, const MemberList& members, PointSet& pointSet, FaceSurface& surface,
                const int32_t* cellZones)
{
    const bool flat = mesh.Flat();
    const bool exchanged = mesh.SidesExchanged();
    const size_t n = members.size();
    pointSet.UseAll(members, [&](int32_t f, auto&& use) {
        for (int32_t node : mesh.FaceNodes(static_cast<size_t>(f))) use(node);
    });
    pointSet.Number();
    int64_t* offsets = surface.offsetOut;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        offsets[i] = static_cast<int64_t>(at);
        at += mesh.FaceAt(members[i]).nodeCount;
    }
    offsets[n] = static_cast<int64_t>(at);
    // A large zone's faces on several threads: a face's cell lies anywhere
    // in the cells.
    cff::ParallelFor(n, kFaceGrain, [&](size_t a, size_t b) {
        for (size_t i = a; i < b; ++i) {
            const int32_t f = members[i];
            const Face& face = mesh.FaceAt(f);
            // The cell of the face: the file's c0 cell, or its c1 cell where
            // it has no c0.
            const int32_t fileC0 = exchanged ? face.c1 : face.c0;
            const int32_t cell = FaceCell(mesh, face);
            // Turned to point out of that cell: the reader's c0 cell lies on
            // the left of an edge, and the right-hand normal of a polygon
            // points into it.
            const bool onC0 = (fileC0 >= 0) != exchanged;
            const bool reverse = cell >= 0 && (flat ? !onC0 : onC0);
            const IdSpan nodes = mesh.FaceNodes(static_cast<size_t>(f));
            int64_t* out = surface.connectivityOut + offsets[i];
            if (reverse)
                for (size_t m = nodes.size(); m-- > 0;) *out++ = pointSet.Local(nodes[m]);
            else
                for (int32_t node : nodes) *out++ = pointSet.Local(node);
            surface.faceOut[i] = f;
            surface.cellOut[i] = cell;
            surface.zoneOut[i] = cell < 0                ? -1
                                 : cellZones != nullptr ? cellZones[cell]
                                                        : mesh.CellZone(static_cast<size_t>(cell));
        }
    });
    surface.every = pointSet.Every();
    surface.pointCount = pointSet.Count();
    surface.nodes = pointSet.Take();
}

// The blocks of the wanted face zones. The zones' faces are written on
// several threads at once, each with a point set of its own (as many sets
// as threads run), and then their points.
std::vector<std::pair<std::string, py::object>> FaceBlocks(const VtkObjects& vtk, const MeshView& mesh,
                                                           std::vector<MemberList>& members,
                                                           const std::vector<size_t>& zones,
                                                           const BlockPlan& plan, const LengthUnit& unit,
                                                           const double* points, PointSet& first,
                                                           const int32_t* cellZones)
{
    std::vector<FaceSurface> surfaces;
    surfaces.reserve(zones.size());
    for (size_t z : zones) surfaces.push_back(FaceArrays(vtk, mesh, members[z]));
    {
        py::gil_scoped_release released;
        std::mutex lock;
        std::vector<PointSet*> idle{&first};
        std::vector<std::unique_ptr<PointSet>> made;
        const size_t nodeTotal = first.Total();
        cff::ParallelParts(zones.size(), [&](size_t i) {
            PointSet* pointSet = nullptr;
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (idle.empty()) {
                    made.push_back(std::make_unique<PointSet>(nodeTotal));
                    idle.push_back(made.back().get());
                }
                pointSet = idle.back();
                idle.pop_back();
            }
            WriteFaces(mesh, members[zones[i]], *pointSet, surfaces[i], cellZones);
            const std::lock_guard<std::mutex> hold(lock);
            idle.push_back(pointSet);
        });
    }
    for (FaceSurface& surface : surfaces) {
        surface.points = vtk.Points(surface.pointCount, surface.xyz);
        surface.nodeIndex = vtk.Ints("node_index", surface.pointCount, surface.ids);
    }
    {
        py::gil_scoped_release released;
        cff::ParallelParts(surfaces.size(), [&](size_t i) {
            FaceSurface& surface = surfaces[i];
            for (size_t k = 0; k < surface.pointCount; ++k) {
                const int32_t node = surface.every ? static_cast<int32_t>(k) : surface.nodes[k];
                std::copy_n(points + 3 * static_cast<size_t>(node), 3, surface.xyz + 3 * k);
                surface.ids[k] = mesh.NodeFileIndex(node);
            }
        });
    }
    std::vector<std::pair<std::string, py::object>> blocks;
    for (size_t i = 0; i < zones.size(); ++i) {
        FaceSurface& surface = surfaces[i];
        py::object block = vtk.Surface(surface.points, surface.offsets, surface.connectivity, mesh.Flat());
        py::object cellData = block.attr("GetCellData")();
        for (const py::object& array : {surface.faceIndex, surface.cellIndex, surface.cellZone})
            cellData.attr("AddArray")(array);
        block.attr("GetPointData")().attr("AddArray")(surface.nodeIndex);
        SetFieldData(vtk, block, mesh.FaceZones()[zones[i]], cff::ZoneGroup::faces, unit.name);
        blocks.emplace_back(plan.faceKeys[zones[i]], std::move(block));
        MemberList().swap(members[zones[i]]);
        surface = FaceSurface();
    }
    return blocks;
}

// Where each cell's entry starts in the stream (and its length last), from
// the entries' counts: for a read that kept none. Where every cell has a
// fixed shape and its entry its count, on several threads, each part of the
// cells placed by their types; else walked from the first entry.
std::vector<uint64_t> EntryStarts(const int32_t* stream, size_t length, const int32_t* types, size_t cells)
{
    // (in huge pages where the kernel allows: fresh small pages cost a fault each)
    std::vector<uint64_t> start;
    start.reserve(cells + 1);
    InHugePages(start.data(), (cells + 1) * sizeof(uint64_t));
    start.resize(cells + 1);
    const size_t parts = cff::PartCount(cells, kGrain);
    std::vector<char> fits(parts, 1);
    const std::vector<uint64_t> before = cff::PartStarts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(cells, parts, p);
        uint64_t values = 0;
        for (size_t c = r.begin; c < r.end && fits[p]; ++c) {
            const int32_t corners = FixedCorners(types[c]);
            fits[p] = corners >= 0;
            values += 1 + static_cast<uint64_t>(std::max(corners, 0));
        }
        return values;
    });
    auto allFit = [&] { return std::find(fits.begin(), fits.end(), 0) == fits.end(); };
    if (allFit() && before[parts] == length) {
        cff::ParallelParts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(cells, parts, p);
            uint64_t at = before[p];
            for (size_t c = r.begin; c < r.end; ++c) {
                start[c] = at;
                const int32_t corners = FixedCorners(types[c]);
                if (stream[at] != corners) {
                    fits[p] = 0;
                    return;
                }
                at += 1 + static_cast<uint64_t>(corners);
            }
        });
        if (allFit()) {
            start[cells] = length;
            return start;
        }
    }
    uint64_t at = 0;
    for (size_t c = 0; c < cells; ++c) {
        start[c] = at;
        if (at < length && stream[at] >= 0) at += 1 + static_cast<uint64_t>(stream[at]);
    }
    start[cells] = at;
    return start;
}

}  // namespace

py::object BuildMultiBlock(const MeshView& mesh, const py::dict& arrays, const BlockPlan& plan,
                           const LengthUnit& unit, const CellPart* part, const std::function<void()>& facesDone,
                           const FaceRecords* faces)
{
    const VtkObjects vtk;
    auto scaled = [&](const py::object& points) {
        auto array = points.cast<py::array_t<double>>();
        if (unit.scale != 1.0) {
            double* xyz = array.mutable_data();
            for (py::ssize_t i = 0; i < array.size(); ++i) xyz[i] *= unit.scale;
        }
        return array;
    };
    const auto pointArray = scaled(arrays["points"]);
    const MeshView& faceMesh = faces != nullptr ? *faces->mesh : mesh;
    const auto facePointArray = faces != nullptr ? scaled(faces->points) : pointArray;
    const auto streamArray = arrays["cells"].cast<py::array_t<int32_t>>();
    const auto typeArray = arrays["cell_types"].cast<py::array_t<int32_t>>();
    const size_t cellTotal = mesh.CellCount();
    const size_t nodeTotal = static_cast<size_t>(pointArray.shape(0));

    // Where the cells' entries start: as the reader kept them, else found.
    std::vector<uint64_t> found;
    const std::pair<size_t, size_t> span = mesh.StreamCells();
    if (mesh.CellStreamStart().empty()) {
        py::gil_scoped_release released;
        found = EntryStarts(streamArray.data(), static_cast<size_t>(streamArray.size()), typeArray.data(),
                            span.second - span.first);
    }
    const std::vector<uint64_t>& start = found.empty() ? mesh.CellStreamStart() : found;
    std::vector<MemberList> cellMembers, faceMembers;
    // A part keeps the zones the whole read has, with only its own records.
    std::vector<uint8_t> cellKept, faceKept;
    {
        py::gil_scoped_release released;
        const cff::FacesWithKids faceHasKids = faceMesh.FacesWithKids();
        auto cellLeftOut = [&](size_t c) { return mesh.CellHasKids(c); };
        auto faceLeftOut = [&](size_t f) { return faceHasKids(f); };
        if (part == nullptr) {
            cellMembers = Members(mesh.CellZones(), plan.cellWanted, cellTotal, cellLeftOut);
            faceMembers = Members(faceMesh.FaceZones(), plan.faceWanted, faceMesh.FaceCount(), faceLeftOut);
            cellKept.resize(cellMembers.size());
            faceKept.resize(faceMembers.size());
            for (size_t z = 0; z < cellMembers.size(); ++z) cellKept[z] = !cellMembers[z].empty();
            for (size_t z = 0; z < faceMembers.size(); ++z) faceKept[z] = !faceMembers[z].empty();
        } else {
            auto inPart = [&](int64_t c) { return c >= part->first && c <= part->last; };
            // The part's cells, and the faces it read.
            const std::pair<size_t, size_t> cellRange{static_cast<size_t>(part->first),
                                                      static_cast<size_t>(part->last + 1)};
            cellMembers = Members(mesh.CellZones(), plan.cellWanted, cellTotal,
                                  [&](size_t c) { return !inPart(static_cast<int64_t>(c)) || cellLeftOut(c); },
                                  cellRange);
            faceMembers = Members(
                mesh.FaceZones(), plan.faceWanted, mesh.FaceCount(),
                [&](size_t f) {
                    if (!mesh.FaceRead(f) || faceLeftOut(f)) return true;
                    const int32_t cell = FaceCell(mesh, mesh.FaceAt(f));
                    return cell >= 0 ? !inPart(cell) : part->first != 0;
                },
                {0, SIZE_MAX}, mesh.FaceReadBits());
            cellKept = ZonesWithMembers(mesh.CellZones(), plan.cellWanted, cellTotal, cellLeftOut);
            faceKept = ZonesWithMembers(mesh.FaceZones(), plan.faceWanted, mesh.FaceCount(), faceLeftOut);
        }
        if (plan.selected) {
            std::fill(cellKept.begin(), cellKept.end(), 1);
            std::fill(faceKept.begin(), faceKept.end(), 1);
        }
    }

    // The face zones first: the face records are done with before the cell
    // zones' blocks are made.
    std::vector<std::pair<std::string, py::object>> cellBlocks, faceBlocks;
    std::vector<size_t> faceZones;
    for (size_t z = 0; z < faceMesh.FaceZones().size(); ++z)
        if (plan.faceWanted[z] && faceKept[z]) faceZones.push_back(z);
    {
        PointSet facePoints(static_cast<size_t>(facePointArray.shape(0)));
        faceBlocks =
            FaceBlocks(vtk, faceMesh, faceMembers, faceZones, plan, unit, facePointArray.data(), facePoints,
                       faces != nullptr ? faces->cellZones : nullptr);
    }
    if (facesDone) facesDone();

    // The cell zones in turn. Each zone's records are its own, in order: once
    // a zone's block is made, the entries (and types) of the cells before
    // the first that a later zone holds are read by nothing after, and go.
    PointSet pointSet(nodeTotal);
    std::vector<size_t> cellZones;
    for (size_t z = 0; z < mesh.CellZones().size(); ++z)
        // A zone without cells makes a block only when it is asked for.
        if (plan.cellWanted[z] && cellKept[z]) cellZones.push_back(z);
    // The first cell the zones from the i-th on hold (past the span: none).
    std::vector<size_t> firstAfter(cellZones.size() + 1, span.second);
    for (size_t i = cellZones.size(); i-- > 0;) {
        const MemberList& m = cellMembers[cellZones[i]];
        firstAfter[i] = m.empty() ? firstAfter[i + 1] : std::min(firstAfter[i + 1], static_cast<size_t>(m[0]));
    }
    size_t released = span.first;
    for (size_t i = 0; i < cellZones.size(); ++i) {
        const size_t z = cellZones[i];
        // (the starts found here, not the reader's: found only where it
        // kept none, for a mesh without polyhedra)
        py::object block = CellBlock(vtk, mesh, cellMembers[z], span.first, streamArray, start, typeArray, pointArray,
                                     pointSet, std::min(firstAfter[i + 1], span.second),
                                     [&] { std::vector<uint64_t>().swap(found); });
        SetFieldData(vtk, block, mesh.CellZones()[z], cff::ZoneGroup::cells, unit.name);
        cellBlocks.emplace_back(plan.cellKeys[z], std::move(block));
        MemberList().swap(cellMembers[z]);
        const size_t done = std::max(released, std::min(firstAfter[i + 1], span.second));
        // (the whole mesh's zone, whose starts are gone, let its stream go itself)
        if (done > released && !start.empty()) {
            ReleasePages(streamArray.data() + start[released - span.first],
                         (start[done - span.first] - start[released - span.first]) * sizeof(int32_t));
            ReleasePages(typeArray.data() + (released - span.first), (done - released) * sizeof(int32_t));
            released = done;
        }
    }
    return vtk.Blocks({{"cell_zones", vtk.Blocks(cellBlocks)}, {"face_zones", vtk.Blocks(faceBlocks)}});
}

}  // namespace casgrid

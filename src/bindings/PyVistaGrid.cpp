// The PyVista grid of a mesh dict, built on every core from its arrays
// straight into the arrays VTK keeps: the cells' offsets and connectivity
// (for fixed shapes in one pass, each part of the cells placed in the stream
// by the types alone), and for polyhedra their faces and where each cell's
// faces lie. It is the grid that pyvista.UnstructuredGrid(cells, cell_types,
// points) makes from the same arrays, without the walk through the
// connectivity stream on one thread that VTK's own import of the stream
// costs (slowest for polyhedra).
#include "bindings/PyVistaGrid.h"

#include "bindings/VtkObjects.h"

#include "cff/assembly/CellTypes.h"

#include "cff/runtime/Threads.h"

#include <pybind11/numpy.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace py = pybind11;

namespace {

using cff::vtk::kPolyhedron;

// Cells a thread takes at least at a time.
constexpr size_t kGrain = size_t{1} << 13;
constexpr size_t kPolyhedronGrain = size_t{1} << 9;

}  // namespace

int32_t FixedCorners(int32_t type)
{
    switch (type) {
        case 0: return 0;    // empty cell
        case 5: return 3;    // triangle
        case 9: return 4;    // quadrilateral
        case 10: return 4;   // tetrahedron
        case 12: return 8;   // hexahedron
        case 13: return 6;   // wedge
        case 14: return 5;   // pyramid
        default: return -1;
    }
}

namespace {

// Where each cell's entry lies in the stream, found by walking it from the
// first entry; false when the entries do not fill the stream exactly, one
// per cell (then VTK is left to judge it).
bool WalkEntries(const int32_t* stream, size_t length, size_t cells, std::vector<uint64_t>& start)
{
    start.resize(cells + 1);
    uint64_t at = 0;
    for (size_t c = 0; c < cells; ++c) {
        start[c] = at;
        if (at >= length || stream[at] < 0 || static_cast<uint64_t>(stream[at]) > length - at - 1) return false;
        at += 1 + static_cast<uint64_t>(stream[at]);
    }
    start[cells] = at;
    return at == length;
}

// True when a polyhedron's entry (from its length on) is its number of
// faces, then each face's count and nodes, filling the entry exactly.
bool FacesFit(const int32_t* entry)
{
    const uint64_t values = static_cast<uint64_t>(entry[0]);
    if (values < 1 || entry[1] < 0) return false;
    uint64_t k = 2;
    for (int32_t f = 0; f < entry[1]; ++f) {
        if (k > values || entry[k] < 0 || static_cast<uint64_t>(entry[k]) > values - k) return false;
        k += 1 + static_cast<uint64_t>(entry[k]);
    }
    return k == values + 1;
}

// The number of points of a polyhedron (entry from its length on) as a
// closed surface of genus 0 has them (V = 2 + E - F, every edge in two
// faces), which the points found then confirm; when `exact`, or for faces
// that cannot close, the points counted one by one.
template <class Unique>
uint64_t PointCount(const int32_t* entry, bool exact, Unique& unique)
{
    const uint64_t faces = static_cast<uint64_t>(entry[1]);
    const uint64_t faceNodes = static_cast<uint64_t>(entry[0]) - 1 - faces;
    if (!exact && faces >= 4 && faceNodes % 2 == 0 && 2 + faceNodes / 2 > faces) return 2 + faceNodes / 2 - faces;
    unique.Of(entry + 1);
    return unique.size();
}

// The sizes of one part of the cells in the grid's arrays.
struct PartSizes {
    uint64_t points = 0;     // connectivity values
    uint64_t faces = 0;      // polyhedron faces
    uint64_t faceNodes = 0;  // their nodes
};

// A polyhedron's points, as VTK lists them for the cell: each point once, in
// increasing order. A cell has few points, each listed by a few faces: each
// new one is put in its place among those seen.
class UniquePoints {
public:
    // The points of the polyhedron whose entry (after its length) is `entry`.
    void Of(const int32_t* entry)
    {
        size_ = 0;
        const int32_t faces = entry[0];
        const int32_t* at = entry + 1;
        for (int32_t f = 0; f < faces; ++f) {
            for (const int32_t* node = at + 1; node < at + 1 + at[0]; ++node) Add(*node);
            at += 1 + at[0];
        }
    }
    size_t size() const { return size_; }
    const int32_t* begin() const { return data(); }
    const int32_t* end() const { return data() + size_; }

private:
    static constexpr size_t kFew = 64;
    const int32_t* data() const { return size_ <= kFew && more_.empty() ? few_ : more_.data(); }
    void Add(int32_t id)
    {
        int32_t* points = size_ < kFew && more_.empty() ? few_ : Grown();
        // The points seen below the new one, counted without branches (the
        // ids come in no order) in a loop the compiler makes a vector one;
        // the one above them is the new one or a larger.
        int32_t below = 0;
        for (size_t i = 0; i < size_; ++i) below += points[i] < id;
        if (static_cast<size_t>(below) < size_ && points[below] == id) return;
        std::memmove(points + below + 1, points + below, (size_ - below) * sizeof(int32_t));
        points[below] = id;
        ++size_;
    }
    // Room for one more point past the few on the stack.
    int32_t* Grown()
    {
        if (more_.empty()) more_.assign(few_, few_ + size_);
        more_.resize(size_ + 1);
        return more_.data();
    }

    int32_t few_[kFew];
    std::vector<int32_t> more_;
    size_t size_ = 0;
};

// A vtkCellArray of 64-bit offsets and connectivity, of the given sizes, and
// where their values are.
py::object CellArray(const py::module_& model, uint64_t cells, uint64_t values, int64_t*& offsets,
                     int64_t*& connectivity)
{
    py::object array = model.attr("vtkCellArray")();
    array.attr("Use64BitStorage")();
    auto valuesOf = [](const py::object& data, uint64_t n) -> int64_t* {
        data.attr("SetNumberOfValues")(n);
        if (n == 0) return nullptr;
        auto* at = static_cast<int64_t*>(py::buffer(data).request(true).ptr);
        casgrid::InHugePages(at, n * sizeof(int64_t));
        return at;
    };
    offsets = valuesOf(array.attr("GetOffsetsArray")(), cells + 1);
    connectivity = valuesOf(array.attr("GetConnectivityArray")(), values);
    return array;
}

// The arrays of a mesh with polyhedra: the cells' offsets and connectivity
// (a polyhedron's points), the polyhedra's faces and where each cell's faces
// lie. Each part of the cells counts what it adds to the arrays; the sums
// place the parts, and each part then writes its cells. The points of a
// polyhedron are counted as a closed surface has them; should a cell have
// others, nothing is kept and the cells are counted again, point by point.
// False when a polyhedron's faces do not fill its entry or, with
// `checkStart`, when the entries `start` places do not follow one another.
bool WritePolyhedra(const py::module_& model, const int32_t* stream, size_t length, const int32_t* types,
                    size_t cellCount, const std::vector<uint64_t>& start, bool checkStart, uint8_t* codes,
                    py::object& cellArray, py::object& faces, py::object& faceLocations)
{
    // Polyhedra take far longer each than the fixed shapes: they are cut finer.
    const size_t parts = cff::PartCount(cellCount, kPolyhedronGrain);
    std::vector<PartSizes> before(parts + 1);
    std::vector<char> misfit(parts);
    for (bool exact : {false, true}) {
        before.assign(parts + 1, PartSizes{});
        misfit.assign(parts, 0);
        {
            py::gil_scoped_release released;
            cff::ParallelParts(parts, [&](size_t p) {
                const cff::Range r = cff::PartOf(cellCount, parts, p);
                PartSizes& sizes = before[p + 1];
                UniquePoints unique;
                for (size_t c = r.begin; c < r.end; ++c) {
                    const int32_t* entry = stream + start[c];
                    if (checkStart && (start[c] >= length || entry[0] < 0 ||
                                       start[c] + 1 + static_cast<uint64_t>(entry[0]) != start[c + 1])) {
                        misfit[p] = 1;
                        return;
                    }
                    if (types[c] != kPolyhedron) {
                        sizes.points += static_cast<uint64_t>(entry[0]);
                        continue;
                    }
                    if (!FacesFit(entry)) {
                        misfit[p] = 1;
                        return;
                    }
                    sizes.points += PointCount(entry, exact, unique);
                    sizes.faces += static_cast<uint64_t>(entry[1]);
                    sizes.faceNodes += static_cast<uint64_t>(entry[0]) - 1 - static_cast<uint64_t>(entry[1]);
                }
            });
        }
        if (std::find(misfit.begin(), misfit.end(), 1) != misfit.end()) return false;
        for (size_t p = 0; p < parts; ++p) {
            before[p + 1].points += before[p].points;
            before[p + 1].faces += before[p].faces;
            before[p + 1].faceNodes += before[p].faceNodes;
        }
        const PartSizes& total = before[parts];

        int64_t *offsets = nullptr, *connectivity = nullptr, *faceOffsets = nullptr, *faceNodes = nullptr,
                *locationOffsets = nullptr, *locations = nullptr;
        cellArray = CellArray(model, cellCount, total.points, offsets, connectivity);
        faces = CellArray(model, total.faces, total.faceNodes, faceOffsets, faceNodes);
        faceLocations = CellArray(model, cellCount, total.faces, locationOffsets, locations);

        py::gil_scoped_release released;
        cff::ParallelParts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(cellCount, parts, p);
            int64_t point = static_cast<int64_t>(before[p].points);
            int64_t face = static_cast<int64_t>(before[p].faces);
            int64_t faceNode = static_cast<int64_t>(before[p].faceNodes);
            UniquePoints unique;
            for (size_t c = r.begin; c < r.end; ++c) {
                codes[c] = static_cast<uint8_t>(types[c]);
                offsets[c] = point;
                locationOffsets[c] = face;
                const int32_t* entry = stream + start[c];
                if (types[c] != kPolyhedron) {
                    std::copy(entry + 1, entry + 1 + entry[0], connectivity + point);
                    point += entry[0];
                    continue;
                }
                const uint64_t counted = PointCount(entry, exact, unique);
                unique.Of(entry + 1);
                if (unique.size() == counted)
                    std::copy(unique.begin(), unique.end(), connectivity + point);
                else
                    misfit[p] = 1;
                point += static_cast<int64_t>(counted);
                const int32_t* at = entry + 2;
                for (int32_t f = 0; f < entry[1]; ++f) {
                    faceOffsets[face] = faceNode;
                    locations[face] = face;
                    std::copy(at + 1, at + 1 + at[0], faceNodes + faceNode);
                    faceNode += at[0];
                    ++face;
                    at += 1 + at[0];
                }
            }
            if (p + 1 == parts) {
                offsets[cellCount] = point;
                locationOffsets[cellCount] = face;
                faceOffsets[before[parts].faces] = faceNode;
            }
        });
        if (std::find(misfit.begin(), misfit.end(), 1) == misfit.end()) break;
    }
    return true;
}

// Calls cell(c, at, corners) for each fixed-shape cell c, its entry at `at`
// in the stream, on several threads, and done(p, range) once part p is; false
// when an entry's count is not its type's (the part stops there).
template <class Cell, class Done>
bool EachFixedCell(const int32_t* stream, const int32_t* types, size_t cells, size_t parts,
                   const std::vector<uint64_t>& before, Cell&& cell, Done&& done)
{
    std::vector<char> fits(parts, 1);
    cff::ParallelParts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(cells, parts, p);
        uint64_t at = before[p];
        for (size_t c = r.begin; c < r.end; ++c) {
            const int32_t corners = FixedCorners(types[c]);
            if (stream[at] != corners) {
                fits[p] = 0;
                return;
            }
            cell(c, at, corners);
            at += 1 + static_cast<uint64_t>(corners);
        }
        done(p, r);
    });
    return std::find(fits.begin(), fits.end(), 0) == fits.end();
}

// The fixed shapes' arrays, in one pass over the stream: a cell's offset is
// where its entry starts less the counts before it. False when an entry's
// count is not its type's (then VTK is left to judge the stream). With
// `consume` (the entries known to fit), each part of the stream and the
// types goes once its cells are written.
bool WriteFixedCells(const int32_t* stream, const int32_t* types, size_t cells, size_t parts,
                     const std::vector<uint64_t>& before, uint8_t* codes, int64_t* offsets, int64_t* connectivity,
                     bool consume)
{
    const bool fits = EachFixedCell(
        stream, types, cells, parts, before,
        [&](size_t c, uint64_t at, int32_t corners) {
            codes[c] = static_cast<uint8_t>(types[c]);
            offsets[c] = static_cast<int64_t>(at - c);
            std::copy(stream + at + 1, stream + at + 1 + corners, connectivity + (at - c));
        },
        [&](size_t p, const cff::Range& r) {
            if (!consume) return;
            ReleasePages(stream + before[p], (before[p + 1] - before[p]) * sizeof(int32_t));
            ReleasePages(types + r.begin, (r.end - r.begin) * sizeof(int32_t));
        });
    offsets[cells] = static_cast<int64_t>(before[parts] - cells);
    return fits;
}

// The grid of the cells' types and arrays on `points` (without a copy).
py::object GridOf(const py::module_& pyvista, const py::object& points, const py::object& types,
                  const py::object& cells, const py::object& faceLocations, const py::object& faces)
{
    py::object grid = pyvista.attr("UnstructuredGrid")();
    grid.attr("SetPoints")(pyvista.attr("vtk_points")(points, py::arg("deep") = false,
                                                      py::arg("force_float") = true));
    // (SetCells of the types alone would look through them all for polyhedra.)
    grid.attr("SetPolyhedralCells")(types, cells, faceLocations, faces);
    return grid;
}

}  // namespace

void ReleasePages(const void* begin, size_t bytes)
{
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

py::object PyVistaGrid(const py::dict& mesh, const std::vector<uint64_t>* readerStart, bool consume)
{
    py::module_ pyvista = py::module_::import("pyvista");
    py::object cells = mesh["cells"], cellTypes = mesh["cell_types"], points = mesh["points"];
    auto general = [&] { return pyvista.attr("UnstructuredGrid")(cells, cellTypes, points); };

    using IntArray = py::array_t<int32_t, py::array::c_style>;
    if (!IntArray::check_(cells) || !IntArray::check_(cellTypes)) return general();
    const IntArray streamArray = py::reinterpret_borrow<IntArray>(cells);
    const IntArray typeArray = py::reinterpret_borrow<IntArray>(cellTypes);
    const int32_t* stream = streamArray.data();
    const int32_t* types = typeArray.data();
    const size_t cellCount = static_cast<size_t>(typeArray.size());
    const size_t length = static_cast<size_t>(streamArray.size());
    if (cellCount == 0 || streamArray.ndim() != 1 || typeArray.ndim() != 1) return general();

    // Where each part of the cells starts in the stream, from the types
    // alone, when every cell has a fixed shape.
    size_t parts = cff::PartCount(cellCount, kGrain);
    std::vector<char> unknown(parts, 0), polyhedral(parts, 0);
    std::vector<uint64_t> streamBefore;
    {
        py::gil_scoped_release released;
        streamBefore = cff::PartStarts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(cellCount, parts, p);
            uint64_t at = 0;
            for (size_t c = r.begin; c < r.end; ++c) {
                const int32_t corners = FixedCorners(types[c]);
                if (corners < 0) (types[c] == kPolyhedron ? polyhedral : unknown)[p] = 1;
                at += 1 + static_cast<uint64_t>(std::max(corners, 0));
            }
            return at;
        });
    }
    const bool polyhedra = std::find(polyhedral.begin(), polyhedral.end(), 1) != polyhedral.end();
    if (!polyhedra && (std::find(unknown.begin(), unknown.end(), 1) != unknown.end() ||
                       streamBefore[parts] != length))
        return general();

    py::module_ model = py::module_::import("vtkmodules.vtkCommonDataModel");
    const casgrid::VtkObjects vtk;
    uint8_t* codes = nullptr;
    py::object vtkTypes = vtk.Array("vtkTypeUInt8Array", nullptr, cellCount, 1, codes);
    py::object cellArray, faces = py::none(), faceLocations = py::none();
    if (!polyhedra) {
        int64_t *offsets = nullptr, *connectivity = nullptr;
        cellArray = CellArray(model, cellCount, length - cellCount, offsets, connectivity);
        bool fits = false;
        {
            py::gil_scoped_release released;
            // The stream is released as it goes only once it is known to fit.
            const bool release = consume && EachFixedCell(stream, types, cellCount, parts, streamBefore,
                                                          [](size_t, uint64_t, int32_t) {},
                                                          [](size_t, const cff::Range&) {});
            fits = WriteFixedCells(stream, types, cellCount, parts, streamBefore, codes, offsets, connectivity,
                                   release);
        }
        if (!fits) return general();
    } else {
        // The reader's places of the entries where it gives them (each is
        // checked as the cells are counted), else those found by a walk.
        std::vector<uint64_t> walked;
        const std::vector<uint64_t>* start = nullptr;
        if (readerStart != nullptr && readerStart->size() == cellCount + 1 && (*readerStart)[0] == 0 &&
            (*readerStart)[cellCount] == length)
            start = readerStart;
        bool placed = true;
        {
            py::gil_scoped_release released;
            if (start == nullptr) {
                placed = WalkEntries(stream, length, cellCount, walked);
                start = &walked;
            }
        }
        if (!placed) return general();
        if (!WritePolyhedra(model, stream, length, types, cellCount, *start, start == readerStart, codes,
                            cellArray, faces, faceLocations)) {
            if (start != readerStart) return general();
            // The reader's places do not fit the stream: walk it.
            {
                py::gil_scoped_release released;
                placed = WalkEntries(stream, length, cellCount, walked);
            }
            if (!placed || !WritePolyhedra(model, stream, length, types, cellCount, walked, false, codes, cellArray,
                                           faces, faceLocations))
                return general();
        }
    }

    return GridOf(pyvista, points, vtkTypes, cellArray, faceLocations, faces);
}

FixedCells::FixedCells(size_t cells, uint64_t values)
{
    const casgrid::VtkObjects vtk;
    types = vtk.Array("vtkTypeUInt8Array", nullptr, cells, 1, codes);
    this->cells = CellArray(py::module_::import("vtkmodules.vtkCommonDataModel"), cells, values, offsets, connectivity);
}

py::object FixedCells::Grid(const py::object& points) const
{
    return GridOf(py::module_::import("pyvista"), points, types, cells, py::none(), py::none());
}

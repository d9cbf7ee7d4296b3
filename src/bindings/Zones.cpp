// Zones by name: the zone tables of a file as Python dicts (read_zones), and
// the mesh as a pyvista.MultiBlock with one grid per cell zone and one
// surface per face zone (read_pyvista_multiblock), built from one read.
#include "bindings/Zones.h"

#include "bindings/PyVistaGrid.h"
#include "bindings/SolutionBlocks.h"

#include "bindings/BlockPlan.h"
#include "bindings/Boundary.h"

#include "cff/hdf5/Handles.h"
#include "cff/runtime/Threads.h"
#include "cff/runtime/Uninitialized.h"

#include <hdf5.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The solver's names of its face zone type codes.
const char* FaceKind(int32_t code)
{
    switch (code) {
        case 2: return "interior";
        case 3: return "wall";
        case 4: return "pressure-inlet";
        case 5: return "pressure-outlet";
        case 7: return "symmetry";
        case 8: return "periodic-shadow";
        case 9: return "pressure-far-field";
        case 10: return "velocity-inlet";
        case 12: return "periodic";
        case 14: return "fan";
        case 20: return "mass-flow-inlet";
        case 24: return "interface";
        case 31: return "parent";
        case 36: return "outflow";
        case 37: return "axis";
        default: return nullptr;
    }
}

const char* CellKind(int32_t code) { return code == 1 ? "fluid" : nullptr; }

enum class Group { nodes, cells, faces };

const char* KindOf(const Zone& zone, Group group)
{
    if (!zone.zoneType) return nullptr;
    if (group == Group::faces) return FaceKind(*zone.zoneType);
    if (group == Group::cells) return CellKind(*zone.zoneType);
    return nullptr;
}

// Reads the zone tables of the file in an HDF5 session of their own, with
// the GIL released; the file is closed again when the session ends. Nothing
// is printed.
void ReadTables(nuxFLUENTCFFReader& reader, const std::string& path)
{
    py::gil_scoped_release released;
    const casgrid::Hdf5Session hdf5(reader);
    // As the reading of a mesh opens it: only a regular file (a pipe would
    // block the read, and every other read waiting on the library), and a
    // file that cannot be read names the reason as its cause.
    if (SpecialFile(path))
        throw std::runtime_error("The file " + path + " is not a regular file; the reader opens only regular files.");
    if (H5Fis_hdf5(path.c_str()) != 1) {
        reader.openFailure.osError = OpenError(path);
        if (reader.openFailure.osError == 0) reader.openFailure.reason = path + " is not an HDF5 file";
        throw std::runtime_error("The file " + path + " does not exist or is not a HDF5 file.");
    }
    reader.fileHandles->caseFile = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t file = reader.fileHandles->caseFile;
    if (file < 0) {
        reader.openFailure.reason = path + " is an HDF5 file that the HDF5 library cannot open";
        throw std::runtime_error("The file " + path + " cannot be opened.");
    }
    if (!cff::ObjectExists(file, "/meshes") && cff::ObjectExists(file, "/results"))
        reader.openFailure.reason = path + " is a solution data file: read it with its case file";
    else if (!cff::ObjectExists(file, "/meshes/1"))
        reader.openFailure.reason = path + " is an HDF5 file without a mesh (/meshes/1)";
    reader.ReadZoneTables();
}

// The keys of a zone's dict and the names of the kinds, made once for all
// zones: a table of a million zones costs a dict and its own values per zone.
struct ZoneKeys {
    py::str id{"id"}, name{"name"}, type{"type"}, kind{"kind"}, first{"first"}, last{"last"};
    std::map<const char*, py::object> kinds;

    py::object Kind(const char* text)
    {
        if (text == nullptr) return py::none();
        auto found = kinds.find(text);
        if (found == kinds.end()) found = kinds.emplace(text, py::str(text)).first;
        return found->second;
    }
};

py::list ZoneList(const std::vector<Zone>& zones, Group group, ZoneKeys& keys)
{
    py::list out(zones.size());
    for (size_t i = 0; i < zones.size(); ++i) {
        const Zone& zone = zones[i];
        py::dict d;
        d[keys.id] = zone.id;
        d[keys.name] = casgrid::Text(zone.name);
        d[keys.type] = zone.zoneType ? py::object(py::int_(*zone.zoneType)) : py::object(py::none());
        d[keys.kind] = keys.Kind(KindOf(zone, group));
        d[keys.first] = zone.minId;
        d[keys.last] = zone.maxId;
        out[i] = std::move(d);
    }
    return out;
}

py::dict ReadZones(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        ReadTables(reader, path.bytes);
        py::dict out;
        ZoneKeys keys;
        out["cells"] = ZoneList(reader.cellZones, Group::cells, keys);
        out["faces"] = ZoneList(reader.faceZones, Group::faces, keys);
        out["nodes"] = ZoneList(reader.nodeZones, Group::nodes, keys);
        out["units"] = reader.units ? py::object(py::str(*reader.units)) : py::object(py::none());
        return out;
    });
}

// ---------------------------------------------------------------------------
// The blocks.

// VTK's own objects, made and filled straight from here: pyvista's
// constructors and array setters cost about a millisecond a block, which a
// file of many small zones pays thousands of times. Arrays are made at
// their size and written through the buffer they expose.
class VtkObjects {
public:
    VtkObjects()
        : pv_(py::module_::import("pyvista")),
          core_(py::module_::import("vtkmodules.vtkCommonCore")),
          model_(py::module_::import("vtkmodules.vtkCommonDataModel"))
    {
        name_ = model_.attr("vtkCompositeDataSet").attr("NAME")();
    }

    // An array of `tuples` tuples of `components` values, and where its values are.
    template <class T>
    py::object Array(const char* vtkClass, const char* name, size_t tuples, int components, T*& values) const
    {
        py::object array = core_.attr(vtkClass)();
        if (name != nullptr) array.attr("SetName")(name);
        array.attr("SetNumberOfComponents")(components);
        array.attr("SetNumberOfTuples")(tuples);
        values = nullptr;
        if (tuples > 0) values = static_cast<T*>(py::buffer(array).request(true).ptr);
        return array;
    }
    py::object Ints(const char* name, size_t n, int32_t*& values) const
    {
        return Array("vtkIntArray", name, n, 1, values);
    }
    py::object Ints(const char* name, const std::vector<int32_t>& from) const
    {
        int32_t* values = nullptr;
        py::object array = Ints(name, from.size(), values);
        std::copy(from.begin(), from.end(), values);
        return array;
    }
    py::object Points(size_t n, double*& xyz) const
    {
        py::object points = core_.attr("vtkPoints")();
        points.attr("SetData")(Array("vtkDoubleArray", nullptr, n, 3, xyz));
        return points;
    }
    py::object Strings(const char* name, const char* value) const
    {
        py::object array = core_.attr("vtkStringArray")();
        array.attr("SetName")(name);
        array.attr("InsertNextValue")(value);
        return array;
    }
    // A pyvista.PolyData of the points, with the polygons (or lines) of the
    // offsets and connectivity.
    py::object Surface(const py::object& points, const py::object& offsets, const py::object& connectivity,
                       bool lines) const
    {
        py::object surface = pv_.attr("PolyData")();
        surface.attr("SetPoints")(points);
        py::object cellArray = model_.attr("vtkCellArray")();
        cellArray.attr("SetData")(offsets, connectivity);
        surface.attr(lines ? "SetLines" : "SetPolys")(cellArray);
        return surface;
    }
    // A pyvista.MultiBlock of named blocks, in their order. The blocks go
    // into VTK's composite one by one: pyvista's MultiBlock looks every new
    // name up among the blocks it holds, which costs the square of the blocks.
    py::object Blocks(const std::vector<std::pair<std::string, py::object>>& blocks) const
    {
        py::object composite = pv_.attr("MultiBlock")();
        composite.attr("SetNumberOfBlocks")(blocks.size());
        py::object setBlock = composite.attr("SetBlock"), metaData = composite.attr("GetMetaData");
        for (size_t i = 0; i < blocks.size(); ++i) {
            setBlock(i, blocks[i].second);
            metaData(i).attr("Set")(name_, casgrid::Text(blocks[i].first));
        }
        return composite;
    }

private:
    py::module_ pv_, core_, model_;
    py::object name_;
};

// The points of one block: the nodes its cells or faces use, in the order
// of their indices, numbered from 0. Every node is first marked with Use,
// then Number gives them their numbers, Local tells a node's number, and
// Fill writes the points out and forgets them for the next block. A block
// that uses every node (the one cell zone of most meshes) keeps the mesh's
// own numbers.
class PointSet {
public:
    explicit PointSet(size_t nodeTotal) : total_(nodeTotal), marked_((nodeTotal + 63) / 64, 0) {}
    void Check(int32_t node) const
    {
        if (node < 0 || static_cast<size_t>(node) >= total_)
            throw std::runtime_error("The connectivity stream names node " + std::to_string(node) +
                                     ", outside the " + std::to_string(total_) + " points.");
    }
    void Use(int32_t node)
    {
        Check(node);
        // One bit a node: the marks of a large mesh stay in the cache.
        uint64_t& word = marked_[static_cast<size_t>(node) >> 6];
        const uint64_t bit = uint64_t{1} << (node & 63);
        if ((word & bit) == 0) {
            word |= bit;
            used_.push_back(node);
        }
    }
    // Marks the nodes of every record of a block, `nodesOf(record, use)`
    // calling use(node) for each of its nodes. Many records are marked on
    // several threads, each node's byte set by whichever thread meets it
    // (all store the same value), and then collected in order.
    template <class NodesOf>
    void UseAll(const std::vector<int32_t>& records, NodesOf&& nodesOf)
    {
        constexpr size_t kGrain = size_t{1} << 15;
        if (records.size() < 4 * kGrain || cff::WorkerCount() < 2) {
            for (int32_t r : records) nodesOf(r, [this](int32_t node) { Use(node); });
            return;
        }
        Buffer<uint8_t> bytes(total_, 0);
        uint8_t* mark = bytes.data();
        cff::ParallelFor(records.size(), kGrain, [&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i)
                nodesOf(records[i], [&](int32_t node) {
                    Check(node);
                    __atomic_store_n(mark + node, uint8_t{1}, __ATOMIC_RELAXED);
                });
        });
        for (size_t n = 0; n < total_; ++n)
            if (mark[n] != 0) used_.push_back(static_cast<int32_t>(n));
        inOrder_ = true;
    }
    void Number()
    {
        every_ = used_.size() == total_;
        const bool inOrder = inOrder_;
        inOrder_ = false;
        if (every_ || inOrder) {
            if (!every_) Renumber();
            return;
        }
        // A block that uses many of the nodes finds them in order by one
        // walk over all of them, a small one sorts its own.
        if (used_.size() * 16 > total_) {
            used_.clear();
            for (size_t w = 0; w < marked_.size(); ++w)
                for (uint64_t bits = marked_[w]; bits != 0; bits &= bits - 1)
                    used_.push_back(static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
        } else {
            std::sort(used_.begin(), used_.end());
        }
        Renumber();
    }
    void Renumber()
    {
        if (local_.size() < total_) local_.resize(total_);
        for (size_t i = 0; i < used_.size(); ++i) local_[static_cast<size_t>(used_[i])] = static_cast<int32_t>(i);
    }
    // Whether every node keeps its own number.
    bool Every() const { return every_; }
    size_t Count() const { return used_.size(); }
    int64_t Local(int32_t node) const { return every_ ? node : local_[static_cast<size_t>(node)]; }
    // Whether the block may have the mesh's points array itself: the first
    // block that uses every node (later ones take a copy).
    bool TakesMeshPoints()
    {
        if (!every_ || pointsGiven_) return false;
        pointsGiven_ = true;
        return true;
    }
    // Writes the block's points (unless null) and their global indices; the
    // set is empty again.
    void Fill(const double* points, double* xyz, int32_t* ids)
    {
        const size_t n = used_.size();
        for (size_t i = 0; i < n; ++i) {
            const int32_t node = every_ ? static_cast<int32_t>(i) : used_[i];
            if (xyz != nullptr) std::copy_n(points + 3 * static_cast<size_t>(node), 3, xyz + 3 * i);
            ids[i] = node;
        }
        if (every_) std::fill(marked_.begin(), marked_.end(), 0);
        else
            for (int32_t node : used_) marked_[static_cast<size_t>(node) >> 6] = 0;
        used_.clear();
        every_ = false;
    }

private:
    size_t total_;
    std::vector<uint64_t> marked_;
    std::vector<int32_t> local_;
    std::vector<int32_t> used_;
    bool every_ = false;
    bool inOrder_ = false;  // used_ lists the nodes in order (and marked_ holds none of them)
    bool pointsGiven_ = false;
};

// Metres per unit of the length units a mesh's "units" attribute names.
const std::map<std::string, double> kMetresPer = {
    {"m", 1.0}, {"cm", 0.01}, {"mm", 0.001}, {"um", 1e-6}, {"in", 0.0254}, {"ft", 0.3048}};

std::string KnownUnits()
{
    std::string names;
    for (const char* u : {"m", "cm", "mm", "um", "in", "ft"}) names += std::string(names.empty() ? "" : ", ") + u;
    return names;
}

// The unit the coordinates are wanted in (None: the file's own), checked
// before anything is read.
std::optional<std::string> ParseUnits(const py::object& units)
{
    if (units.is_none()) return std::nullopt;
    if (!py::isinstance<py::str>(units))
        throw py::type_error("units must be a length unit (str) or None, not " +
                             std::string(py::str(py::type::handle_of(units).attr("__name__"))));
    const std::string unit = units.cast<std::string>();
    if (!kMetresPer.count(unit))
        throw py::value_error("units '" + unit + "' is not a length unit casgrid knows (" + KnownUnits() + ").");
    return unit;
}

// The unit of the blocks' coordinates and the factor that takes the file's
// coordinates there. A file without a "units" attribute (every case file)
// holds metres, the solver's own unit.
struct LengthUnit {
    std::string name;
    double scale = 1.0;
};

// A unit's text as VTK's string arrays hold it: ASCII, other bytes as \xNN.
std::string AsciiText(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
    }
    return out;
}

LengthUnit BlocksUnit(const nuxFLUENTCFFReader& reader, const std::optional<std::string>& wanted,
                      const std::string& path)
{
    const std::string stored = reader.units ? AsciiText(*reader.units) : "m";
    if (!wanted || *wanted == stored) return {stored, 1.0};
    const auto from = kMetresPer.find(stored);
    if (from == kMetresPer.end())
        throw py::value_error("The mesh of " + path + " is in '" + stored +
                              "', a unit casgrid cannot convert (it knows " + KnownUnits() + ").");
    return {*wanted, from->second / kMetresPer.at(*wanted)};
}

void SetFieldData(const VtkObjects& vtk, const py::object& block, const Zone& zone, Group group,
                  const std::string& lengthUnit)
{
    py::object fields = block.attr("GetFieldData")();
    int32_t* value = nullptr;
    fields.attr("AddArray")(vtk.Ints("zone_id", 1, value));
    *value = zone.id;
    fields.attr("AddArray")(vtk.Ints("zone_type", 1, value));
    *value = zone.zoneType ? *zone.zoneType : -1;
    const char* kind = KindOf(zone, group);
    fields.attr("AddArray")(vtk.Strings("zone_kind", kind ? kind : ""));
    fields.attr("AddArray")(vtk.Strings("length_unit", lengthUnit.c_str()));
}

// The records of every wanted zone: those in its id range that no later zone
// of the table covers (the reader gives a record overlapping ranges cover
// to the later zone), less those `skip` leaves out. Costs the wanted zones'
// ranges, and the records only when ranges overlap.
template <class Skip>
std::vector<std::vector<int32_t>> Members(const std::vector<Zone>& zones, const std::vector<uint8_t>& wanted,
                                          size_t count, Skip&& skip)
{
    std::vector<std::vector<int32_t>> members(zones.size());
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Zone& z : zones)
        if (z.minId >= 1 && z.minId <= z.maxId && z.minId <= count)
            ranges.emplace_back(z.minId, std::min<uint64_t>(z.maxId, count));
    std::sort(ranges.begin(), ranges.end());
    bool overlap = false;
    uint64_t reached = 0;
    for (const auto& [lo, hi] : ranges) {
        overlap = overlap || lo <= reached;
        reached = std::max(reached, hi);
    }
    std::vector<int32_t> owner;
    if (overlap) {
        owner.assign(count, -1);
        for (size_t z = 0; z < zones.size(); ++z)
            for (uint64_t j = zones[z].minId; j >= 1 && j <= zones[z].maxId && j <= count; ++j)
                owner[j - 1] = static_cast<int32_t>(z);
    }
    for (size_t z = 0; z < zones.size(); ++z) {
        if (!wanted[z]) continue;
        for (uint64_t j = zones[z].minId; j >= 1 && j <= zones[z].maxId && j <= count; ++j) {
            const size_t r = j - 1;
            if ((overlap && owner[r] != static_cast<int32_t>(z)) || skip(r)) continue;
            members[z].push_back(static_cast<int32_t>(r));
        }
    }
    return members;
}

// The connectivity of a cell zone's cells: each cell's entry in the mesh's
// stream, its nodes renumbered to the block's points.
py::array_t<int32_t> BlockStream(const std::vector<int32_t>& members, const int32_t* stream,
                                 const std::vector<uint64_t>& start, const int32_t* types,
                                 const PointSet& pointSet)
{
    size_t length = 0;
    for (int32_t c : members) length += static_cast<size_t>(stream[start[c]]) + 1;
    py::array_t<int32_t> cellArray(static_cast<py::ssize_t>(length));
    int32_t* out = cellArray.mutable_data();
    py::gil_scoped_release released;
    for (int32_t c : members) {
        const int32_t* entry = stream + start[c];
        const int32_t size = entry[0];
        *out++ = size;
        if (types[c] == 42 && size > 0) {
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
    return cellArray;
}

// The grid of a cell zone's cells. A zone that holds every cell of the mesh
// on every node (the one zone of most meshes) is the mesh's own stream,
// types and points, as read_pyvista_mesh hands them to pyvista.
py::object CellBlock(const VtkObjects& vtk, const std::vector<int32_t>& members,
                     const py::array_t<int32_t>& streamArray, const std::vector<uint64_t>& start,
                     const py::array_t<int32_t>& typeArray, const py::array_t<double>& pointArray,
                     PointSet& pointSet)
{
    const int32_t* stream = streamArray.data();
    const int32_t* types = typeArray.data();
    {
        py::gil_scoped_release released;
        // Each cell's nodes: its corners, or the nodes of a polyhedron's faces.
        auto nodesOf = [&](int32_t c, auto&& use) {
            const int32_t* entry = stream + start[c];
            if (types[c] == 42 && entry[0] > 0) {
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
    if (!whole) {
        // The block's own stream, as read_pyvista_mesh's grid is built from one.
        cellArray = BlockStream(members, stream, start, types, pointSet);
        py::array_t<int32_t> blockTypes(static_cast<py::ssize_t>(members.size()));
        int32_t* typeOut = blockTypes.mutable_data();
        for (size_t i = 0; i < members.size(); ++i) typeOut[i] = types[members[i]];
        cellTypes = blockTypes;
    }
    const size_t n = pointSet.Count();
    py::array_t<double> xyz = pointArray;
    double* xyzOut = nullptr;
    if (!pointSet.TakesMeshPoints()) {
        xyz = py::array_t<double>({static_cast<py::ssize_t>(n), py::ssize_t{3}});
        xyzOut = xyz.mutable_data();
    }
    int32_t* ids = nullptr;
    py::object nodeIndex = vtk.Ints("node_index", n, ids);
    pointSet.Fill(pointArray.data(), xyzOut, ids);
    py::object grid = PyVistaGrid(py::dict(py::arg("cells") = cellArray, py::arg("cell_types") = cellTypes,
                                           py::arg("points") = xyz));
    grid.attr("GetPointData")().attr("AddArray")(nodeIndex);
    grid.attr("GetCellData")().attr("AddArray")(vtk.Ints("cell_index", members));
    return grid;
}

py::object FaceBlock(const VtkObjects& vtk, const nuxFLUENTCFFReader& reader, const std::vector<int32_t>& members,
                     const double* points, PointSet& pointSet)
{
    const bool flat = reader.gridDimension != 3;
    // Two-dimensional mesh files store the sides the other way round, and
    // the reader reads them exchanged: its c1 is the file's c0 there.
    const bool exchanged = reader.gridDimension != 3 && reader.fileKind == "msh";
    size_t length = 0;
    for (int32_t f : members) length += static_cast<size_t>(reader.faces[f].nodeCount);
    const size_t n = members.size();
    int64_t *offsets = nullptr, *connectivity = nullptr;
    int32_t *faceOut = nullptr, *cellOut = nullptr, *zoneOut = nullptr;
    py::object offsetArray = vtk.Array("vtkIdTypeArray", nullptr, n + 1, 1, offsets);
    py::object connectivityArray = vtk.Array("vtkIdTypeArray", nullptr, length, 1, connectivity);
    py::object faceIndex = vtk.Ints("face_index", n, faceOut), cellIndex = vtk.Ints("cell_index", n, cellOut),
               cellZone = vtk.Ints("cell_zone", n, zoneOut);
    {
        py::gil_scoped_release released;
        for (int32_t f : members)
            for (int32_t node : reader.FaceNodes(static_cast<size_t>(f))) pointSet.Use(node);
        pointSet.Number();
        size_t at = 0;
        for (size_t i = 0; i < n; ++i) {
            const int32_t f = members[i];
            const Face& face = reader.faces[f];
            // The cell of the face: the file's c0 cell, or its c1 cell where
            // it has no c0.
            const int32_t c0 = exchanged ? face.c1 : face.c0;
            const int32_t c1 = exchanged ? face.c0 : face.c1;
            const bool onC0 = c0 >= 0;
            const int32_t cell = onC0 ? c0 : c1;
            // Turned to point out of that cell: a stored face's right-hand
            // normal points into the file's c0 cell; a stored edge has the
            // file's c0 cell on its left in case files, on its right in mesh
            // files.
            const bool c0Left = !exchanged;
            const bool reverse = cell < 0 ? false : flat ? onC0 != c0Left : onC0;
            const IdSpan nodes = reader.FaceNodes(static_cast<size_t>(f));
            offsets[i] = static_cast<int64_t>(at);
            if (reverse)
                for (size_t m = nodes.size(); m-- > 0;) connectivity[at++] = pointSet.Local(nodes[m]);
            else
                for (int32_t node : nodes) connectivity[at++] = pointSet.Local(node);
            faceOut[i] = f;
            cellOut[i] = cell;
            zoneOut[i] = cell >= 0 ? reader.cells[cell].zoneId : -1;
        }
        offsets[n] = static_cast<int64_t>(at);
    }
    double* xyz = nullptr;
    int32_t* ids = nullptr;
    py::object pointData = vtk.Points(pointSet.Count(), xyz);
    py::object nodeIndex = vtk.Ints("node_index", pointSet.Count(), ids);
    pointSet.Fill(points, xyz, ids);
    py::object surface = vtk.Surface(pointData, offsetArray, connectivityArray, flat);
    py::object cellData = surface.attr("GetCellData")();
    for (const py::object& array : {faceIndex, cellIndex, cellZone}) cellData.attr("AddArray")(array);
    surface.attr("GetPointData")().attr("AddArray")(nodeIndex);
    return surface;
}

// The blocks of the multiblock, from the read mesh and its zone tables.
py::object BuildMultiBlock(const nuxFLUENTCFFReader& reader, py::dict mesh, const casgrid::BlockPlan& plan,
                           const LengthUnit& unit)
{
    const VtkObjects vtk;
    auto pointArray = mesh["points"].cast<py::array_t<double>>();
    if (unit.scale != 1.0) {
        double* xyz = pointArray.mutable_data();
        for (py::ssize_t i = 0; i < pointArray.size(); ++i) xyz[i] *= unit.scale;
    }
    const auto streamArray = mesh["cells"].cast<py::array_t<int32_t>>();
    const auto typeArray = mesh["cell_types"].cast<py::array_t<int32_t>>();
    const size_t cellTotal = static_cast<size_t>(typeArray.size());
    const size_t nodeTotal = static_cast<size_t>(pointArray.shape(0));

    // Where each cell's entry starts in the stream, as the reader built it.
    const std::vector<uint64_t>& start = reader.cellStreamStart;
    // Adapted meshes keep their parents beside their kids: only the active
    // cells and faces (no parent that has kids) go into the blocks.
    auto hasKids = [&reader](size_t c) {
        return reader.cells[c].isParent && c < reader.childCellIds.Size() && reader.childCellIds.count[c] > 0;
    };
    std::vector<bool> faceHasKids;
    std::vector<std::vector<int32_t>> cellMembers, faceMembers;
    {
        py::gil_scoped_release released;
        if (!reader.faceParentIds.empty()) faceHasKids.assign(reader.faces.size(), false);
        for (size_t f = 0; f < reader.faceParentIds.size(); ++f) {
            const uint32_t parent = reader.faceParentIds[f];
            if (parent > 0 && parent <= faceHasKids.size()) faceHasKids[parent - 1] = true;
        }
        cellMembers = Members(reader.cellZones, plan.cellWanted, cellTotal, hasKids);
        faceMembers = Members(reader.faceZones, plan.faceWanted, reader.faces.size(),
                              [&](size_t f) { return !faceHasKids.empty() && faceHasKids[f]; });
    }

    PointSet pointSet(nodeTotal);
    std::vector<std::pair<std::string, py::object>> cellBlocks, faceBlocks;
    for (size_t z = 0; z < reader.cellZones.size(); ++z) {
        // A zone without cells makes a block only when it is asked for.
        if (!plan.cellWanted[z] || (!plan.selected && cellMembers[z].empty())) continue;
        py::object block = CellBlock(vtk, cellMembers[z], streamArray, start, typeArray, pointArray, pointSet);
        SetFieldData(vtk, block, reader.cellZones[z], Group::cells, unit.name);
        cellBlocks.emplace_back(plan.cellKeys[z], std::move(block));
        std::vector<int32_t>().swap(cellMembers[z]);
    }
    for (size_t z = 0; z < reader.faceZones.size(); ++z) {
        if (!plan.faceWanted[z] || (!plan.selected && faceMembers[z].empty())) continue;
        py::object block = FaceBlock(vtk, reader, faceMembers[z], pointArray.data(), pointSet);
        SetFieldData(vtk, block, reader.faceZones[z], Group::faces, unit.name);
        faceBlocks.emplace_back(plan.faceKeys[z], std::move(block));
        std::vector<int32_t>().swap(faceMembers[z]);
    }
    return vtk.Blocks({{"cell_zones", vtk.Blocks(cellBlocks)}, {"face_zones", vtk.Blocks(faceBlocks)}});
}

py::object ReadPyVistaMultiBlock(const py::object& argument, const py::object& zones, bool interior,
                                 const py::object& data, const py::object& fields, const py::object& units)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    const casgrid::ZoneSelection selection = casgrid::ParseSelection(zones);
    const std::optional<std::string> wantedUnit = ParseUnits(units);
    py::object blocks = casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        // The zone tables first, so that a zone the file does not have is
        // reported before the mesh is read. Where the tables fail, the read
        // of the mesh reports what is wrong with the file first.
        std::exception_ptr tablesFailed;
        casgrid::BlockPlan plan;
        try {
            ReadTables(reader, path.bytes);
            plan = casgrid::PlanBlocks(reader, selection, interior, path.bytes);
            // A selection assembles the cells of its cell zones only.
            if (plan.selected) reader.assembledCells = casgrid::WantedCellRanges(plan, reader);
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::runtime_error&) {
            tablesFailed = std::current_exception();
        }
        // The face blocks are made from the face records after the read.
        reader.keepFaceRecords = true;
        py::dict mesh = reader.LoadMeshDict(path.bytes);
        if (tablesFailed) std::rethrow_exception(tablesFailed);
        casgrid::LeaveOutInterior(plan, reader);
        return BuildMultiBlock(reader, mesh, plan, BlocksUnit(reader, wantedUnit, path.bytes));
    });
    const bool noData = data.is_none() || (py::isinstance<py::bool_>(data) && !data.cast<bool>());
    if (noData) {
        if (!fields.is_none()) throw py::value_error("fields selects fields of the data file: give data as well.");
        return blocks;
    }
    return AttachSolution(blocks, argument, data, fields);
}

}  // namespace

// The docstrings begin with the signature that inspect.signature reads (up
// to the "--" line), as the module's other functions do.
const char* const kReadZonesDoc = R"(read_zones(path, /)
--

read_zones(path: str | bytes | os.PathLike) -> dict

Read the zone tables of a Fluent CFF file, and nothing else: milliseconds
whatever the size of the mesh.

Returns a dict with the keys "cells", "faces" and "nodes", each a list of
the group's zones in file order, each zone a dict: "id", "name" (the name
in the file, or "zone-<id>" where it names none), "type" (the solver's zone
type code, or None), "kind" ("interior", "wall", "velocity-inlet", ... for
face zones, "fluid" for cell zones; None for a code not known), "first"
and "last" (the zone's 1-based id range); and "units" (the mesh's "units"
attribute, or None). Prints nothing.

Raises RuntimeError when the tables cannot be read (a "name" that is no
string, holds more names than zones or bytes that are not ASCII, a
"zoneType" of the wrong length, a zone range outside the mesh's counts),
or the file cannot be read (it is no regular file, is missing, is not HDF5
or is a data file: the reason is the error's __cause__, as for
read_mesh_data); TypeError and ValueError for a path as read_mesh_data does.)";

const char* const kReadPyVistaMultiBlockDoc = R"(read_pyvista_multiblock(path, /, zones=None, interior=False, data=None, fields=None, units=None)
--

read_pyvista_multiblock(path: str | bytes | os.PathLike, zones=None, interior: bool = False, data: bool | str | bytes | os.PathLike | None = None, fields: str | Iterable[str] | None = None, units: str | None = None) -> object

Read the mesh of a Fluent CFF file into a pyvista.MultiBlock of two blocks,
each holding one block per zone keyed by the zone's name ("name:id" where
two zones share a name):

- "cell_zones": one UnstructuredGrid per cell zone, its cells exactly as
  read_pyvista_mesh builds them, on only the points they use; cell data
  "cell_index", point data "node_index" (positions in read_mesh_data's
  arrays);
- "face_zones": one PolyData per face zone (interior zones only with
  interior=True), polygons in 3D and lines in 2D, each face turned to point
  out of its cell; cell data "face_index", "cell_index", "cell_zone", point
  data "node_index".

Every block carries field data "zone_id", "zone_type", "zone_kind" and
"length_unit" (the unit of its coordinates: the mesh's "units" attribute,
or "m" for a file without one, as every case file is). `units` ("m", "cm",
"mm", "um", "in" or "ft") scales the coordinates from the file's unit to
that one; None keeps the file's own. In
adapted meshes only the active cells and faces are in the blocks. `zones`
picks zones by name or id (an iterable, or one of them; anything else
raises TypeError); one the file does not have raises ValueError listing its
zones, before the mesh is read. A selection assembles only the cells of the
cell zones it names. A zone without cells or faces makes a block only when
`zones` names it.

With data (True: the case's companion .dat.h5; or the data file's path),
the fields of the data file come with the blocks: its cell fields as cell
data of every cell zone block, its face fields as cell data of every face
zone block (NaN where the file gives a cell or face no value), a vector
"velocity" where SV_U, SV_V and SV_W are there, and field data "time" (the
flow time) and "time_step" on every block. A field named as one of the
blocks' own arrays ("cell_index", "face_index", "cell_zone", "velocity")
comes with its phase in front ("phase-1/cell_index"). `fields` picks cell and face
fields by name (None: all of them); one the file does not hold raises
ValueError listing those it holds.

Raises what read_pyvista_mesh raises, RuntimeError when the zone tables
cannot be read, and ValueError for a unit not known (as `units` or as the
file's own unit when `units` asks for another).)";

void BindZones(py::module_& m)
{
    py::options options;
    options.disable_function_signatures();
    m.def("read_zones", &ReadZones, kReadZonesDoc, py::arg("path"), py::pos_only());
    m.def("read_pyvista_multiblock", &ReadPyVistaMultiBlock, kReadPyVistaMultiBlockDoc, py::arg("path"),
          py::pos_only(), py::arg("zones") = py::none(), py::arg("interior") = false,
          py::arg("data") = py::none(), py::arg("fields") = py::none(), py::arg("units") = py::none());
}

// Zones by name: the zone tables of a file as Python dicts (read_zones), and
// the mesh as a pyvista.MultiBlock with one grid per cell zone and one
// surface per face zone (read_pyvista_multiblock), built from one read.
#include "Zones.h"

#include "PyVistaGrid.h"
#include "SolutionBlocks.h"

#include "Boundary.h"

#include "../reader/H5Handles.h"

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
#include <variant>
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

// A face zone of interior faces: its type says so, or, without a type,
// every face of it has a cell on both sides.
bool IsInterior(const Zone& zone, const nuxFLUENTCFFReader& reader)
{
    if (zone.zoneType) return *zone.zoneType == 2;
    if (zone.minId > zone.maxId) return false;
    for (uint64_t j = zone.minId; j <= zone.maxId; ++j) {
        const Face& face = reader.faces[j - 1];
        if (face.c0 < 0 || face.c1 < 0) return false;
    }
    return true;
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
// Which zones a multiblock holds, and the keys of their blocks.

using Wanted = std::variant<std::string, int64_t>;

std::vector<Wanted> ParseSelection(const py::object& zones)
{
    std::vector<Wanted> out;
    if (zones.is_none()) return out;
    auto one = [&out](const py::handle& item) {
        if (py::isinstance<py::str>(item)) out.emplace_back(item.cast<std::string>());
        else if (py::isinstance<py::int_>(item) && !py::isinstance<py::bool_>(item))
            out.emplace_back(item.cast<int64_t>());
        else
            throw py::type_error("zones must list zone names (str) or zone ids (int), not " +
                                 std::string(py::str(py::type::handle_of(item).attr("__name__"))));
    };
    if (py::isinstance<py::str>(zones) || py::isinstance<py::int_>(zones)) {
        one(zones);
        return out;
    }
    for (const py::handle item : py::iter(zones)) one(item);
    return out;
}

// The cell zones and the face zones of a file, each with its block key: its
// name, or "name:id" when another zone has the same name.
struct Layout {
    std::vector<std::string> cellKeys, faceKeys;
    std::vector<bool> cellWanted, faceWanted;
    bool selected = false;  // the caller named the zones
};

Layout PlanBlocks(const nuxFLUENTCFFReader& reader, const std::vector<Wanted>& wanted, bool selected,
                  bool interior, const std::string& path)
{
    Layout plan;
    std::map<std::string, int> uses;
    for (const Zone& z : reader.cellZones) ++uses[z.name];
    for (const Zone& z : reader.faceZones) ++uses[z.name];
    // Where a name and its id repeat too, the second zone is "name:id:2",
    // the third "name:id:3", and so on.
    std::set<std::string> taken;
    std::map<std::string, int> repeats;
    auto key = [&](const Zone& z) {
        std::string k = z.name;
        if (uses[z.name] > 1) k += ":" + std::to_string(z.id);
        if (taken.insert(k).second) return k;
        int& n = repeats[k];
        std::string next;
        do next = k + ":" + std::to_string(++n + 1);
        while (!taken.insert(next).second);
        return next;
    };
    for (const Zone& z : reader.cellZones) plan.cellKeys.push_back(key(z));
    for (const Zone& z : reader.faceZones) plan.faceKeys.push_back(key(z));

    plan.selected = selected;
    plan.cellWanted.assign(reader.cellZones.size(), !selected);
    plan.faceWanted.assign(reader.faceZones.size(), false);
    if (!selected) {
        for (size_t i = 0; i < reader.faceZones.size(); ++i)
            plan.faceWanted[i] = interior || !IsInterior(reader.faceZones[i], reader);
        return plan;
    }
    for (const Wanted& w : wanted) {
        bool found = false;
        auto match = [&](const Zone& z, const std::string& k) {
            if (const auto* name = std::get_if<std::string>(&w)) return z.name == *name || k == *name;
            return static_cast<int64_t>(z.id) == std::get<int64_t>(w);
        };
        for (size_t i = 0; i < reader.cellZones.size(); ++i)
            if (match(reader.cellZones[i], plan.cellKeys[i])) found = plan.cellWanted[i] = true;
        for (size_t i = 0; i < reader.faceZones.size(); ++i)
            if (match(reader.faceZones[i], plan.faceKeys[i])) found = plan.faceWanted[i] = true;
        if (found) continue;
        std::string listed;
        auto list = [&listed](const std::vector<Zone>& zones) {
            for (const Zone& z : zones) listed += (listed.empty() ? "" : ", ") + z.name + " (" + std::to_string(z.id) + ")";
        };
        list(reader.cellZones);
        list(reader.faceZones);
        const std::string asked = std::holds_alternative<std::string>(w)
                                      ? "'" + std::get<std::string>(w) + "'"
                                      : std::to_string(std::get<int64_t>(w));
        throw py::value_error(path + " has no zone " + asked + "; its zones: " +
                              (listed.empty() ? "none" : listed));
    }
    return plan;
}

// ---------------------------------------------------------------------------
// The blocks.

// The points of one block: the nodes its cells or faces use, in the order
// of their indices, numbered from 0. Every node is first marked with Use,
// then Number gives them their numbers, Local tells a node's number, and
// Take hands out the points and forgets them for the next block. A block
// that uses every node (the one cell zone of most meshes) keeps the mesh's
// own numbers.
class PointSet {
public:
    explicit PointSet(size_t nodeTotal) : marked_(nodeTotal, 0) {}
    void Use(int32_t node)
    {
        if (node < 0 || static_cast<size_t>(node) >= marked_.size())
            throw std::runtime_error("The connectivity stream names node " + std::to_string(node) +
                                     ", outside the " + std::to_string(marked_.size()) + " points.");
        uint8_t& mark = marked_[static_cast<size_t>(node)];
        if (mark == 0) {
            mark = 1;
            used_.push_back(node);
        }
    }
    void Number()
    {
        every_ = used_.size() == marked_.size();
        if (every_) return;
        // A block that uses many of the nodes finds them in order by one
        // walk over all of them, a small one sorts its own.
        if (used_.size() * 16 > marked_.size()) {
            used_.clear();
            for (size_t n = 0; n < marked_.size(); ++n)
                if (marked_[n] != 0) used_.push_back(static_cast<int32_t>(n));
        } else {
            std::sort(used_.begin(), used_.end());
        }
        if (local_.size() < marked_.size()) local_.resize(marked_.size());
        for (size_t i = 0; i < used_.size(); ++i) local_[static_cast<size_t>(used_[i])] = static_cast<int32_t>(i);
    }
    // Whether every node keeps its own number.
    bool Every() const { return every_; }
    int64_t Local(int32_t node) const { return every_ ? node : local_[static_cast<size_t>(node)]; }
    // The block's points and their global indices; the set is empty again.
    // The first block that uses every node takes the mesh's points array
    // itself, later ones a copy.
    std::pair<py::array_t<double>, py::array_t<int32_t>> Take(const py::array_t<double>& pointArray)
    {
        const double* points = pointArray.data();
        const auto n = static_cast<py::ssize_t>(used_.size());
        py::array_t<int32_t> index(n);
        int32_t* ids = index.mutable_data();
        if (every_ && !pointsGiven_) {
            pointsGiven_ = true;
            for (py::ssize_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(i);
            std::fill(marked_.begin(), marked_.end(), 0);
            used_.clear();
            every_ = false;
            return {pointArray, index};
        }
        py::array_t<double> xyz({n, py::ssize_t{3}});
        double* out = xyz.mutable_data();
        if (every_) {
            std::copy_n(points, 3 * static_cast<size_t>(n), out);
            for (py::ssize_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(i);
            std::fill(marked_.begin(), marked_.end(), 0);
        } else {
            for (py::ssize_t i = 0; i < n; ++i) {
                const int32_t node = used_[static_cast<size_t>(i)];
                std::copy_n(points + 3 * static_cast<size_t>(node), 3, out + 3 * i);
                ids[i] = node;
                marked_[static_cast<size_t>(node)] = 0;
            }
        }
        used_.clear();
        every_ = false;
        return {xyz, index};
    }

private:
    std::vector<uint8_t> marked_;
    std::vector<int32_t> local_;
    std::vector<int32_t> used_;
    bool every_ = false;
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

void SetFieldData(py::object& block, const Zone& zone, Group group, const std::string& lengthUnit)
{
    py::object fields = block.attr("field_data");
    py::array_t<int32_t> id(1), type(1);
    id.mutable_data()[0] = zone.id;
    type.mutable_data()[0] = zone.zoneType ? *zone.zoneType : -1;
    fields["zone_id"] = id;
    fields["zone_type"] = type;
    const char* kind = KindOf(zone, group);
    py::list kinds;
    kinds.append(py::str(kind ? kind : ""));
    fields["zone_kind"] = kinds;
    py::list unit;
    unit.append(py::str(lengthUnit));
    fields["length_unit"] = unit;
}

// For every record, the zone of the table that covers it (the later zone
// where ranges overlap, as the reader assigns them), -1 for none.
std::vector<int32_t> Owners(const std::vector<Zone>& zones, size_t count)
{
    std::vector<int32_t> owner(count, -1);
    for (size_t z = 0; z < zones.size(); ++z)
        for (uint64_t j = zones[z].minId; j <= zones[z].maxId && j <= count; ++j)
            owner[j - 1] = static_cast<int32_t>(z);
    return owner;
}

// The connectivity of a cell zone's cells: each cell's entry in the mesh's
// stream, its nodes renumbered to the block's points.
py::array_t<int64_t> BlockStream(const std::vector<int32_t>& members, const int32_t* stream,
                                 const std::vector<uint64_t>& start, const int32_t* types,
                                 const PointSet& pointSet)
{
    size_t length = 0;
    for (int32_t c : members) length += static_cast<size_t>(stream[start[c]]) + 1;
    py::array_t<int64_t> cellArray(static_cast<py::ssize_t>(length));
    int64_t* out = cellArray.mutable_data();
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
                for (int32_t m = 0; m < k; ++m) *out++ = pointSet.Local(*at++);
            }
        } else if (pointSet.Every()) {
            for (int32_t m = 1; m <= size; ++m) *out++ = entry[m];
        } else {
            for (int32_t m = 1; m <= size; ++m) *out++ = pointSet.Local(entry[m]);
        }
    }
    return cellArray;
}

// The grid of a cell zone's cells. A zone that holds every cell of the mesh
// on every node (the one zone of most meshes) is the mesh's own stream,
// types and points, as read_pyvista_mesh hands them to pyvista.
py::object CellBlock(py::module_& pv, const std::vector<int32_t>& members, const py::array_t<int32_t>& streamArray,
                     const std::vector<uint64_t>& start, const py::array_t<int32_t>& typeArray,
                     const py::array_t<double>& pointArray, PointSet& pointSet)
{
    const int32_t* stream = streamArray.data();
    const int32_t* types = typeArray.data();
    for (int32_t c : members) {
        const int32_t* entry = stream + start[c];
        if (types[c] == 42 && entry[0] > 0) {
            const int32_t* at = entry + 2;
            for (int32_t f = 0; f < entry[1]; ++f, ++at)
                for (int32_t m = 0, k = *at; m < k; ++m) pointSet.Use(*++at);
        } else {
            for (int32_t m = 1; m <= entry[0]; ++m) pointSet.Use(entry[m]);
        }
    }
    pointSet.Number();
    const auto n = static_cast<py::ssize_t>(members.size());
    py::array_t<int32_t> cellIndex(n);
    std::copy(members.begin(), members.end(), cellIndex.mutable_data());
    py::object grid;
    if (pointSet.Every() && members.size() + 1 == start.size()) {
        auto [xyz, nodeIndex] = pointSet.Take(pointArray);
        grid = PyVistaGrid(py::dict(py::arg("cells") = streamArray, py::arg("cell_types") = typeArray,
                                    py::arg("points") = xyz));
        grid.attr("point_data")["node_index"] = nodeIndex;
    } else {
        // The block's own stream, as read_pyvista_mesh's grid is built from one.
        py::object cellArray = BlockStream(members, stream, start, types, pointSet).attr("astype")("int32");
        py::array_t<int32_t> cellTypes(n);
        int32_t* typeOut = cellTypes.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) typeOut[i] = types[members[static_cast<size_t>(i)]];
        auto [xyz, nodeIndex] = pointSet.Take(pointArray);
        grid = PyVistaGrid(py::dict(py::arg("cells") = cellArray, py::arg("cell_types") = cellTypes,
                                    py::arg("points") = xyz));
        grid.attr("point_data")["node_index"] = nodeIndex;
    }
    grid.attr("cell_data")["cell_index"] = cellIndex;
    return grid;
}

py::object FaceBlock(py::module_& pv, const nuxFLUENTCFFReader& reader, const std::vector<int32_t>& members,
                     const py::array_t<double>& pointArray, PointSet& pointSet)
{
    const bool flat = reader.gridDimension != 3;
    // Two-dimensional mesh files store the sides the other way round, and
    // the reader reads them exchanged: its c1 is the file's c0 there.
    const bool exchanged = reader.fileKind != "cas" && reader.gridDimension != 3 && reader.fileKind == "msh";
    size_t length = 0;
    for (int32_t f : members) length += static_cast<size_t>(reader.faces[f].nodeCount) + 1;
    const auto n = static_cast<py::ssize_t>(members.size());
    py::array_t<int64_t> faceArray(static_cast<py::ssize_t>(length));
    py::array_t<int32_t> faceIndex(n), cellIndex(n), cellZone(n);
    int64_t* out = faceArray.mutable_data();
    int32_t* faceOut = faceIndex.mutable_data();
    int32_t* cellOut = cellIndex.mutable_data();
    int32_t* zoneOut = cellZone.mutable_data();
    for (int32_t f : members)
        for (int32_t node : reader.FaceNodes(static_cast<size_t>(f))) pointSet.Use(node);
    pointSet.Number();
    for (py::ssize_t i = 0; i < n; ++i) {
        const int32_t f = members[static_cast<size_t>(i)];
        const Face& face = reader.faces[f];
        // The cell of the face: the file's c0 cell, or its c1 cell where it
        // has no c0.
        const int32_t c0 = exchanged ? face.c1 : face.c0;
        const int32_t c1 = exchanged ? face.c0 : face.c1;
        const bool onC0 = c0 >= 0;
        const int32_t cell = onC0 ? c0 : c1;
        // Turned to point out of that cell: a stored face's right-hand normal
        // points into the file's c0 cell; a stored edge has the file's c0
        // cell on its left in case files, on its right in mesh files.
        const bool c0Left = !exchanged;
        const bool reverse = cell < 0 ? false : flat ? onC0 != c0Left : onC0;
        const IdSpan nodes = reader.FaceNodes(static_cast<size_t>(f));
        *out++ = static_cast<int64_t>(nodes.size());
        if (reverse)
            for (size_t m = nodes.size(); m-- > 0;) *out++ = pointSet.Local(nodes[m]);
        else
            for (int32_t node : nodes) *out++ = pointSet.Local(node);
        faceOut[i] = f;
        cellOut[i] = cell;
        zoneOut[i] = cell >= 0 ? reader.cells[cell].zoneId : -1;
    }
    auto [xyz, nodeIndex] = pointSet.Take(pointArray);
    py::object surface = flat ? pv.attr("PolyData")(xyz, py::arg("lines") = faceArray)
                              : pv.attr("PolyData")(xyz, py::arg("faces") = faceArray);
    surface.attr("cell_data")["face_index"] = faceIndex;
    surface.attr("cell_data")["cell_index"] = cellIndex;
    surface.attr("cell_data")["cell_zone"] = cellZone;
    surface.attr("point_data")["node_index"] = nodeIndex;
    return surface;
}

// The blocks of the multiblock, from the read mesh and its zone tables.
// A pyvista.MultiBlock of named blocks, in their order. The blocks go into
// VTK's own composite one by one: pyvista's MultiBlock looks every new name
// up among the blocks it holds, which costs the square of the blocks.
py::object NamedBlocks(py::module_& pv, const std::vector<std::pair<std::string, py::object>>& blocks)
{
    py::module_ vtk = py::module_::import("vtkmodules.vtkCommonDataModel");
    py::object composite = vtk.attr("vtkMultiBlockDataSet")();
    composite.attr("SetNumberOfBlocks")(blocks.size());
    const py::object name = vtk.attr("vtkCompositeDataSet").attr("NAME")();
    py::object setBlock = composite.attr("SetBlock"), metaData = composite.attr("GetMetaData");
    for (size_t i = 0; i < blocks.size(); ++i) {
        setBlock(i, blocks[i].second);
        metaData(i).attr("Set")(name, py::str(blocks[i].first));
    }
    return pv.attr("MultiBlock")(composite);
}

py::object BuildMultiBlock(const nuxFLUENTCFFReader& reader, py::dict mesh, const Layout& plan,
                           const LengthUnit& unit)
{
    py::module_ pv = py::module_::import("pyvista");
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
    std::vector<bool> faceHasKids(reader.faces.size(), false);
    for (size_t f = 0; f < reader.faceParentIds.size(); ++f) {
        const uint32_t parent = reader.faceParentIds[f];
        if (parent > 0 && parent <= faceHasKids.size()) faceHasKids[parent - 1] = true;
    }

    PointSet pointSet(nodeTotal);
    std::vector<std::pair<std::string, py::object>> cellBlocks, faceBlocks;
    {
        const std::vector<int32_t> owner = Owners(reader.cellZones, cellTotal);
        std::vector<std::vector<int32_t>> members(reader.cellZones.size());
        for (size_t c = 0; c < cellTotal; ++c)
            if (owner[c] >= 0 && plan.cellWanted[owner[c]] && !hasKids(c))
                members[owner[c]].push_back(static_cast<int32_t>(c));
        for (size_t z = 0; z < reader.cellZones.size(); ++z) {
            // A zone without cells makes a block only when it is asked for.
            if (!plan.cellWanted[z] || (!plan.selected && members[z].empty())) continue;
            py::object block = CellBlock(pv, members[z], streamArray, start, typeArray, pointArray, pointSet);
            SetFieldData(block, reader.cellZones[z], Group::cells, unit.name);
            cellBlocks.emplace_back(plan.cellKeys[z], std::move(block));
        }
    }
    {
        const std::vector<int32_t> owner = Owners(reader.faceZones, reader.faces.size());
        std::vector<std::vector<int32_t>> members(reader.faceZones.size());
        for (size_t f = 0; f < reader.faces.size(); ++f)
            if (owner[f] >= 0 && plan.faceWanted[owner[f]] && !faceHasKids[f])
                members[owner[f]].push_back(static_cast<int32_t>(f));
        for (size_t z = 0; z < reader.faceZones.size(); ++z) {
            if (!plan.faceWanted[z] || (!plan.selected && members[z].empty())) continue;
            py::object block = FaceBlock(pv, reader, members[z], pointArray, pointSet);
            SetFieldData(block, reader.faceZones[z], Group::faces, unit.name);
            faceBlocks.emplace_back(plan.faceKeys[z], std::move(block));
        }
    }
    return NamedBlocks(pv, {{"cell_zones", NamedBlocks(pv, cellBlocks)}, {"face_zones", NamedBlocks(pv, faceBlocks)}});
}

py::object ReadPyVistaMultiBlock(const py::object& argument, const py::object& zones, bool interior,
                                 const py::object& data, const py::object& fields, const py::object& units)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    const std::vector<Wanted> wanted = ParseSelection(zones);
    const std::optional<std::string> wantedUnit = ParseUnits(units);
    const bool selected = !zones.is_none();
    py::object blocks = casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        // The zone tables first, so that a zone the file does not have is
        // reported before the mesh is read. Where the tables fail, the read
        // of the mesh reports what is wrong with the file first.
        std::exception_ptr tablesFailed;
        Layout plan;
        try {
            ReadTables(reader, path.bytes);
            plan = PlanBlocks(reader, wanted, selected, interior, path.bytes);
        } catch (const py::value_error&) {
            throw;
        } catch (const std::runtime_error&) {
            tablesFailed = std::current_exception();
        }
        // The face blocks are made from the face records after the read.
        reader.keepFaceRecords = true;
        py::dict mesh = reader.LoadMeshDict(path.bytes);
        if (tablesFailed) std::rethrow_exception(tablesFailed);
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
picks zones by name or id (a list, or one of them); one the file does not
have raises ValueError listing its zones, before the mesh is read. A zone
without cells or faces makes a block only when `zones` names it.

With data (True: the case's companion .dat.h5; or the data file's path),
the fields of the data file come with the blocks: its cell fields as cell
data of every cell zone block, its face fields as cell data of every face
zone block (NaN where the file gives a cell or face no value), a vector
"velocity" where SV_U, SV_V and SV_W are there, and field data "time" (the
flow time) and "time_step" on every block. `fields` picks cell and face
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

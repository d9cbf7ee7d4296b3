// read_zones: the zone tables of a file as lists of dicts, one per zone,
// from a read of the tables alone.
#include "bindings/ZoneTables.h"

#include "bindings/Boundary.h"
#include "bindings/Docstrings.h"
#include "bindings/MeshView.h"
#include "bindings/Units.h"
#include "cff/format/MeshInfo.h"
#include "cff/format/ZoneKinds.h"

#include <map>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace casgrid {

void ReadTables(nuxFLUENTCFFReader& reader, const std::string& path)
{
    py::gil_scoped_release released;
    const Hdf5Session hdf5(reader);
    cff::ReadZoneTablesOf(reader, path);
}

namespace {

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

py::list ZoneList(const std::vector<Zone>& zones, cff::ZoneGroup group, ZoneKeys& keys)
{
    py::list out(zones.size());
    for (size_t i = 0; i < zones.size(); ++i) {
        const Zone& zone = zones[i];
        py::dict d;
        d[keys.id] = zone.id;
        d[keys.name] = Text(zone.name);
        d[keys.type] = zone.zoneType ? py::object(py::int_(*zone.zoneType)) : py::object(py::none());
        d[keys.kind] = keys.Kind(zone.zoneType ? cff::ZoneKind(group, *zone.zoneType) : nullptr);
        d[keys.first] = zone.minId;
        d[keys.last] = zone.maxId;
        out[i] = std::move(d);
    }
    return out;
}

py::dict ReadZones(const py::object& argument)
{
    const FilePath path = ToFilePath(argument);
    return RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        ReadTables(reader, path.bytes);
        const MeshView mesh(reader);
        py::dict out;
        ZoneKeys keys;
        out["cell_zones"] = ZoneList(mesh.CellZones(), cff::ZoneGroup::cells, keys);
        out["face_zones"] = ZoneList(mesh.FaceZones(), cff::ZoneGroup::faces, keys);
        out["node_zones"] = ZoneList(mesh.NodeZones(), cff::ZoneGroup::nodes, keys);
        const std::optional<std::string> units = casgrid::StoredUnit(mesh.Units());
        out["units"] = units ? py::object(py::str(*units)) : py::object(py::none());
        return out;
    });
}

}  // namespace

}  // namespace casgrid

void BindZoneTables(py::module_& m)
{
    py::options options;
    options.disable_function_signatures();
    m.def("read_zones", &casgrid::ReadZones, kReadZonesDoc, py::arg("path"), py::pos_only());
}

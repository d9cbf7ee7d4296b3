// The zones of a multiblock: the caller's selection matched against the zone
// tables through hash tables, so that the cost grows with the zones of the
// file and the requests, not with their product.
#include "BlockPlan.h"

#include "Boundary.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace casgrid {

namespace {

std::string TypeName(const py::handle& value)
{
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

[[noreturn]] void RefuseItem(const py::handle& item)
{
    throw py::type_error("zones must list zone names (str) or zone ids (int), not " + TypeName(item) + " (" +
                         py::repr(item).cast<std::string>() + ")");
}

// Sets either the name or the id, or neither when the item has the right type but no zone could
// match it. Such a request finds nothing in PlanBlocks and ends in its ValueError, which quotes
// the object kept here. Python's bool is a subclass of int, so without its exclusion True would
// ask for zone 1.
ZoneRequest Request(const py::handle& item)
{
    ZoneRequest request{py::reinterpret_borrow<py::object>(item), std::nullopt, std::nullopt};
    if (py::isinstance<py::str>(item)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
        // Built with the size, so a NUL inside the name does not cut it short.
        if (utf8 != nullptr) request.name = std::string(utf8, static_cast<size_t>(size));
        else PyErr_Clear();  // lone surrogates: no zone has such a name
    } else if (PyIndex_Check(item.ptr()) && !py::isinstance<py::bool_>(item)) {
        // An int, or an integer of NumPy's
        const auto value = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
        // An __index__ that raises gives the same TypeError as a wrong type; its own error is
        // cleared before RefuseItem calls into Python again.
        if (!value) {
            PyErr_Clear();
            RefuseItem(item);
        }
        int overflow = 0;
        const long long id = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // -1 is both a valid result and the mark of an error, hence the second test. An integer
        // beyond 64 bits, such as 2**70, sets overflow and leaves the id unset.
        if (overflow == 0 && !(id == -1 && PyErr_Occurred())) request.id = id;
        PyErr_Clear();
    } else {
        RefuseItem(item);
    }
    return request;
}

// ValueError with a text that may hold any character, a NUL too.
[[noreturn]] void RaiseValueError(const std::string& text)
{
    PyErr_SetObject(PyExc_ValueError, Text(text).ptr());
    throw py::error_already_set();
}

}  // namespace

// None leaves `given` false, which PlanBlocks takes as all zones; an empty iterable sets it with
// no requests, which selects none.
ZoneSelection ParseSelection(const py::object& zones)
{
    ZoneSelection selection;
    if (zones.is_none()) return selection;
    selection.given = true;
    // A str is iterable too: taken below, "wall" would become requests for "w", "a", "l" and "l".
    if (py::isinstance<py::str>(zones) || (PyIndex_Check(zones.ptr()) && !py::isinstance<py::bool_>(zones))) {
        selection.requests.push_back(Request(zones));
        return selection;
    }
    // (bytes would iterate as numbers)
    if (!py::hasattr(zones, "__iter__") || PyBytes_Check(zones.ptr()) || PyByteArray_Check(zones.ptr()))
        throw py::type_error("zones must be a zone name (str), a zone id (int) or an iterable of them, not " +
                             TypeName(zones));
    for (const py::handle item : py::iter(zones)) selection.requests.push_back(Request(item));
    return selection;
}

// Keys and wanted flags run parallel to the reader's two zone tables. A request that matches no
// zone throws; `path` serves that message.
BlockPlan PlanBlocks(const nuxFLUENTCFFReader& reader, const ZoneSelection& selection, bool interior,
                     const std::string& path)
{
    BlockPlan plan;
    const std::vector<Zone>& cellZones = reader.cellZones;
    const std::vector<Zone>& faceZones = reader.faceZones;
    // Counted over both tables, so a cell zone and a face zone of one name both get their id in
    // the key.
    std::unordered_map<std::string, int> uses;
    for (const Zone& z : cellZones) ++uses[z.name];
    for (const Zone& z : faceZones) ++uses[z.name];
    // Where a name and its id repeat too, the second zone is "name:id:2",
    // the third "name:id:3", and so on.
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, int> repeats;
    // Two zones "wall" with ids 3 and 5 become "wall:3" and "wall:5"; were both ids 3, the second
    // would be "wall:3:2". The loop goes on past a candidate that another zone already holds. Keys
    // depend on the order of the calls.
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
    for (const Zone& z : cellZones) plan.cellKeys.push_back(key(z));
    for (const Zone& z : faceZones) plan.faceKeys.push_back(key(z));

    plan.selected = selection.given;
    plan.interior = interior;
    plan.cellWanted.assign(cellZones.size(), selection.given ? 0 : 1);
    plan.faceWanted.assign(faceZones.size(), selection.given ? 0 : 1);
    if (!selection.given) return plan;

    // Every zone under its name, its key and its id: cell zones as 0 .. n - 1,
    // face zones after them.
    const size_t cellCount = cellZones.size();
    // A name shared by several zones selects them all, while a key such as "wall:3" can pick out
    // one.
    std::unordered_map<std::string, std::vector<size_t>> byName;
    std::unordered_map<int64_t, std::vector<size_t>> byId;
    auto add = [&](const Zone& z, const std::string& k, size_t at) {
        byName[z.name].push_back(at);
        if (k != z.name) byName[k].push_back(at);
        byId[z.id].push_back(at);
    };
    for (size_t i = 0; i < cellCount; ++i) add(cellZones[i], plan.cellKeys[i], i);
    for (size_t i = 0; i < faceZones.size(); ++i) add(faceZones[i], plan.faceKeys[i], cellCount + i);

    // A request asked for again is answered once.
    std::unordered_set<std::string> namesSeen;
    std::unordered_set<int64_t> idsSeen;
    for (const ZoneRequest& request : selection.requests) {
        // Points into byName or byId, which no longer change in this loop. It stays null for a
        // request with neither name nor id.
        const std::vector<size_t>* found = nullptr;
        if (request.name) {
            if (!namesSeen.insert(*request.name).second) continue;
            const auto at = byName.find(*request.name);
            if (at != byName.end()) found = &at->second;
        } else if (request.id) {
            if (!idsSeen.insert(*request.id).second) continue;
            const auto at = byId.find(*request.id);
            if (at != byId.end()) found = &at->second;
        }
        if (found != nullptr) {
            // With 2 cell zones, position 3 is the face zone at index 1.
            for (size_t at : *found) (at < cellCount ? plan.cellWanted[at] : plan.faceWanted[at - cellCount]) = 1;
            continue;
        }
        // The zones of the file, the first kListed of them where there are
        // more.
        constexpr size_t kListed = 1000;
        std::string listed;
        // Counts on past kListed, so that with 1200 zones the text lists 1000 and ends in the
        // total of 1200.
        size_t shown = 0;
        for (const std::vector<Zone>* zones : {&cellZones, &faceZones})
            for (const Zone& z : *zones)
                if (shown++ < kListed) listed += (listed.empty() ? "" : ", ") + z.name + " (" + std::to_string(z.id) + ")";
        if (shown > kListed) listed += ", ... (" + std::to_string(shown) + " zones in all)";
        RaiseValueError(path + " has no zone " + py::repr(request.given).cast<std::string>() + "; its zones: " +
                        (listed.empty() ? "none" : listed));
    }
    return plan;
}

// Changes the default choice alone: a zone the caller selected stays, interior or not. The
// reader's faces must be loaded by then, as zones without a type are judged by them.
void LeaveOutInterior(BlockPlan& plan, const nuxFLUENTCFFReader& reader)
{
    if (plan.selected || plan.interior) return;
    const size_t faceTotal = reader.faces.size();
    for (size_t i = 0; i < reader.faceZones.size(); ++i) {
        const Zone& zone = reader.faceZones[i];
        bool isInterior = false;
        if (zone.zoneType) {
            // A recorded type settles the matter without a look at the faces.
            isInterior = *zone.zoneType == 2;
        } else if (zone.minId >= 1 && zone.minId <= zone.maxId && zone.maxId <= faceTotal) {
            // The range test above keeps j - 1 inside `faces`; a zone with an empty or outlying
            // range stays wanted. One face with a negative c0 or c1 ends the loop and keeps the
            // zone.
            isInterior = true;
            for (uint64_t j = zone.minId; j <= zone.maxId && isInterior; ++j) {
                const Face& face = reader.faces[j - 1];
                isInterior = face.c0 >= 0 && face.c1 >= 0;
            }
        }
        if (isInterior) plan.faceWanted[i] = 0;
    }
}

// The ranges are pairs of first and last file id, both included, in the order of the zone table
// and not merged. LeaveOutInterior does not affect them, as it clears face flags alone.
std::vector<std::pair<uint64_t, uint64_t>> WantedCellRanges(const BlockPlan& plan, const nuxFLUENTCFFReader& reader)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = 0; i < reader.cellZones.size(); ++i)
        if (plan.cellWanted[i]) ranges.emplace_back(reader.cellZones[i].minId, reader.cellZones[i].maxId);
    return ranges;
}

}  // namespace casgrid

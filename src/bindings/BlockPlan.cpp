// The zones of a multiblock: the caller's selection matched against the zone
// tables through sorted lists, so that the cost grows with the zones of the
// file and the requests, not with their product.
#include "bindings/BlockPlan.h"

#include "bindings/Boundary.h"
#include "bindings/Errors.h"

#include <algorithm>
#include <numeric>
#include <string>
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

ZoneRequest Request(const py::handle& item)
{
    ZoneRequest request{py::reinterpret_borrow<py::object>(item), std::nullopt, std::nullopt};
    if (py::isinstance<py::str>(item)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
        if (utf8 != nullptr) request.name = std::string(utf8, static_cast<size_t>(size));
        else PyErr_Clear();  // lone surrogates: no zone has such a name
    } else if (PyIndex_Check(item.ptr()) && !py::isinstance<py::bool_>(item)) {
        // An int, or an integer of NumPy's
        const auto value = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
        if (!value) {
            PyErr_Clear();
            RefuseItem(item);
        }
        int overflow = 0;
        const long long id = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow == 0 && !(id == -1 && PyErr_Occurred())) request.id = id;
        PyErr_Clear();
    } else {
        RefuseItem(item);
    }
    return request;
}


}  // namespace

ZoneSelection ParseSelection(const py::object& zones)
{
    ZoneSelection selection;
    if (zones.is_none()) return selection;
    selection.given = true;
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

BlockPlan PlanBlocks(const MeshView& mesh, const ZoneSelection& selection, bool interior,
                     const std::string& path)
{
    BlockPlan plan;
    const std::vector<Zone>& cellZones = mesh.CellZones();
    const std::vector<Zone>& faceZones = mesh.FaceZones();
    // Every zone as one number: cell zones 0 .. n - 1, face zones after them.
    const size_t cellCount = cellZones.size(), total = cellCount + faceZones.size();
    auto zone = [&](size_t at) -> const Zone& { return at < cellCount ? cellZones[at] : faceZones[at - cellCount]; };
    // Sorted lists in place of hash tables: a file may hold a million zones.
    auto sortedBy = [&](auto&& less) {
        std::vector<size_t> order(total);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), less);
        return order;
    };
    const std::vector<size_t> byName =
        sortedBy([&](size_t a, size_t b) { return zone(a).name < zone(b).name; });

    // The key of a zone: its name, "name:id" where another zone has the same
    // name; where a name and its id repeat too, the second zone is
    // "name:id:2", the third "name:id:3", and so on (skipping keys in use).
    std::vector<std::string> keys(total);
    for (size_t i = 0; i < total; ++i) {
        const bool shared = (i > 0 && zone(byName[i]).name == zone(byName[i - 1]).name) ||
                            (i + 1 < total && zone(byName[i]).name == zone(byName[i + 1]).name);
        const Zone& z = zone(byName[i]);
        keys[byName[i]] = shared ? z.name + ":" + std::to_string(z.id) : z.name;
    }
    std::vector<size_t> byKey = sortedBy([&](size_t a, size_t b) { return keys[a] < keys[b]; });
    bool repeated = false;
    for (size_t i = 1; i < total && !repeated; ++i) repeated = keys[byKey[i]] == keys[byKey[i - 1]];
    if (repeated) {
        std::vector<std::string> natural(total);
        for (size_t i = 0; i < total; ++i) natural[i] = keys[byKey[i]];
        std::unordered_set<std::string> made;
        auto taken = [&](const std::string& k) {
            return made.count(k) > 0 || std::binary_search(natural.begin(), natural.end(), k);
        };
        // In each run of one key (in file order), the zones after the first.
        for (size_t i = 1; i < total; ++i) {
            if (natural[i] != natural[i - 1]) continue;
            int n = 1;
            for (; i < total && natural[i] == natural[i - 1]; ++i) {
                std::string next;
                do next = natural[i] + ":" + std::to_string(++n);
                while (taken(next));
                made.insert(next);
                keys[byKey[i]] = next;
            }
        }
        byKey = sortedBy([&](size_t a, size_t b) { return keys[a] < keys[b]; });
    }
    plan.cellKeys.assign(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(cellCount));
    plan.faceKeys.assign(keys.begin() + static_cast<std::ptrdiff_t>(cellCount), keys.end());

    plan.selected = selection.given;
    plan.interior = interior;
    plan.cellWanted.assign(cellZones.size(), selection.given ? 0 : 1);
    plan.faceWanted.assign(faceZones.size(), selection.given ? 0 : 1);
    if (!selection.given) return plan;

    const std::vector<size_t> byId = sortedBy([&](size_t a, size_t b) { return zone(a).id < zone(b).id; });
    // The zones of a sorted list whose value equals `wanted`.
    auto mark = [&](const std::vector<size_t>& order, auto&& value, const auto& wanted) {
        auto lo = std::partition_point(order.begin(), order.end(), [&](size_t at) { return value(at) < wanted; });
        bool found = false;
        for (; lo != order.end() && value(*lo) == wanted; ++lo, found = true)
            (*lo < cellCount ? plan.cellWanted[*lo] : plan.faceWanted[*lo - cellCount]) = 1;
        return found;
    };
    // A request asked for again is answered once.
    std::unordered_set<std::string> namesSeen;
    std::unordered_set<int64_t> idsSeen;
    for (const ZoneRequest& request : selection.requests) {
        bool found = false;
        if (request.name) {
            if (!namesSeen.insert(*request.name).second) continue;
            const bool named = mark(byName, [&](size_t at) -> const std::string& { return zone(at).name; }, *request.name);
            const bool keyed = mark(byKey, [&](size_t at) -> const std::string& { return keys[at]; }, *request.name);
            found = named || keyed;
        } else if (request.id) {
            if (!idsSeen.insert(*request.id).second) continue;
            found = mark(byId, [&](size_t at) { return static_cast<int64_t>(zone(at).id); }, *request.id);
        }
        if (found) continue;
        // The zones of the file, the first kListed of them where there are
        // more.
        constexpr size_t kListed = 1000;
        std::string listed;
        for (size_t at = 0; at < total && at < kListed; ++at)
            listed += (listed.empty() ? "" : ", ") + zone(at).name + " (" + std::to_string(zone(at).id) + ")";
        if (total > kListed) listed += ", ... (" + std::to_string(total) + " zones in all)";
        RaiseUnknownName(path + " has no zone " + py::repr(request.given).cast<std::string>() + "; its zones: " +
                        (listed.empty() ? "none" : listed));
    }
    return plan;
}

void LeaveOutInterior(BlockPlan& plan, const MeshView& mesh)
{
    if (plan.selected || plan.interior) return;
    const std::vector<uint8_t> interior = mesh.InteriorFaceZones();
    for (size_t i = 0; i < interior.size(); ++i)
        if (interior[i]) plan.faceWanted[i] = 0;
}

namespace {

std::vector<std::pair<uint64_t, uint64_t>> WantedRanges(const std::vector<Zone>& zones,
                                                        const std::vector<uint8_t>& wanted)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = 0; i < zones.size(); ++i)
        if (wanted[i]) ranges.emplace_back(zones[i].minId, zones[i].maxId);
    return ranges;
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> WantedCellRanges(const BlockPlan& plan, const MeshView& mesh)
{
    return WantedRanges(mesh.CellZones(), plan.cellWanted);
}

std::vector<std::pair<uint64_t, uint64_t>> WantedFaceRanges(const BlockPlan& plan, const MeshView& mesh)
{
    return WantedRanges(mesh.FaceZones(), plan.faceWanted);
}

}  // namespace casgrid

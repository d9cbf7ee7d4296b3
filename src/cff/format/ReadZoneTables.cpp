// The zone tables of the mesh: "/meshes/1/nodes/zoneTopology",
// "/meshes/1/cells/zoneTopology" and "/meshes/1/faces/zoneTopology", each
// with one entry per zone (id, range, type code, name), and the "units"
// attribute of "/meshes/1". Only the tables are read, so this takes a few
// milliseconds whatever the size of the mesh.
#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"

#include <cstring>
#include <stdexcept>
#include <string>

using cff::H5Id;
namespace layout = cff::layout;

namespace {

const cff::sites::ZoneTables& sites = cff::sites::kZoneTables;
const char* const op = sites.operation;

// The longest "name" dataset accepted: far beyond the names of any real
// number of zones, and small enough to read without a second thought.
constexpr uint64_t kMaxNamesBytes = uint64_t{16} << 20;

bool HasMember(hid_t group, const char* name) { return H5Lexists(group, name, H5P_DEFAULT) > 0; }

// The text of a one-value string dataset or attribute, up to its first NUL
// (mesh files store none, case files one at the end).
std::string ReadText(hid_t object, bool attribute, const std::string& what)
{
    H5Id type(attribute ? H5Aget_type(object) : H5Dget_type(object), H5Tclose);
    H5Id space(attribute ? H5Aget_space(object) : H5Dget_space(object), H5Sclose);
    if (!type.valid() || !space.valid()) throw std::runtime_error(what + ": its type cannot be read.");
    if (H5Tget_class(type) != H5T_STRING) throw std::runtime_error(what + " is not a string.");
    const int rank = H5Sget_simple_extent_ndims(space);
    const hssize_t points = H5Sget_simple_extent_npoints(space);
    if (rank < 0 || rank > 1 || points != 1)
        throw std::runtime_error(what + " holds " + std::to_string(points) + " strings of rank " +
                                 std::to_string(rank) + " where one string is expected.");
    auto read = [&](hid_t memoryType, void* out) {
        const herr_t status = attribute ? H5Aread(object, memoryType, out)
                                        : H5Dread(object, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out);
        if (status < 0) throw std::runtime_error(what + " cannot be read.");
    };
    std::string text;
    if (H5Tis_variable_str(type) > 0) {
        H5Id memoryType(H5Tcopy(H5T_C_S1), H5Tclose);
        if (!memoryType.valid() || H5Tset_size(memoryType, H5T_VARIABLE) < 0 ||
            H5Tset_cset(memoryType, H5Tget_cset(type)) < 0)
            throw std::runtime_error(what + " cannot be read.");
        char* value = nullptr;
        read(memoryType, &value);
        if (value != nullptr) {
            const size_t length = strnlen(value, kMaxNamesBytes + 1);
            text.assign(value, length);
            H5free_memory(value);
            if (length > kMaxNamesBytes)
                throw std::runtime_error(what + " is a string longer than the " +
                                         std::to_string(kMaxNamesBytes) + " bytes this reader accepts.");
        }
        return text;
    }
    const size_t size = H5Tget_size(type);
    if (size == 0 || size > kMaxNamesBytes)
        throw std::runtime_error(what + " is a string of " + std::to_string(size) + " bytes, beyond the " +
                                 std::to_string(kMaxNamesBytes) + " this reader accepts.");
    text.assign(size, '\0');
    // Read with the stored type itself: no conversion can drop a last
    // character that has no terminator.
    read(type, text.data());
    const size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The names of the zones of a table: the "name" dataset holds them in zone
// order separated by ';' (a trailing ';' and blanks around a name allowed).
// A zone the file names not at all, or with an empty name, is "zone-<id>".
void ReadNames(hid_t table, const std::string& where, std::vector<Zone>& zones)
{
    for (Zone& zone : zones) zone.name = "zone-" + std::to_string(zone.id);
    if (!HasMember(table, layout::kName)) return;
    const std::string names = layout::Member(where, layout::kName);
    const std::string what = "Dataset " + names;
    const std::string fail = "Unable to open HDF dataset (ReadZoneTables " + names + ").";
    H5Id dataset = cff::OpenDataset(table, layout::kName, fail.c_str());
    const std::string text = ReadText(dataset, false, what);
    for (unsigned char ch : text)
        if (ch >= 0x80 || (ch < 0x20 && ch != '\t' && ch != '\r' && ch != '\n'))
            throw std::runtime_error(what + " holds a byte " + std::to_string(ch) +
                                     " that is no printable ASCII character.");
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t next = text.find(';', at);
        pieces.push_back(Trim(text.substr(at, next == std::string::npos ? std::string::npos : next - at)));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    // "a;b;" and "" end in an empty piece that names no zone.
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    if (pieces.size() > zones.size())
        throw std::runtime_error(what + " holds " + std::to_string(pieces.size()) + " names for " +
                                 std::to_string(zones.size()) +
                                 (zones.size() == 1 ? " zone." : " zones."));
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!pieces[i].empty()) zones[i].name = pieces[i];
    cff::CheckStatus(dataset.close(), op, sites.namesClose);
}

// An optional per-zone integer dataset of the table: nZones values or none.
// A dataset that holds another number of values is an error where `strict`,
// else taken as absent (the side zones, which nothing returns, are not worth
// refusing a file for).
std::optional<Buffer<int32_t>> ReadOptional(hid_t table, const char* name, uint64_t nZones, bool strict,
                                            const char* failText)
{
    if (!HasMember(table, name)) return std::nullopt;
    H5Id dataset = cff::OpenDataset(table, name, failText);
    if (!strict && cff::DatasetSize(dataset) != static_cast<int64_t>(nZones)) return std::nullopt;
    Buffer<int32_t> values = cff::ReadValues<int32_t>(dataset, nZones, op, sites.optional.read);
    cff::CheckStatus(dataset.close(), op, sites.optional.close);
    return values;
}

// The zone table at `where`, of the records of `kind` ("nodes", "cells",
// "faces"), `count` of them.
std::vector<Zone> ReadTable(hid_t file, const char* where, const char* kind, uint64_t count, bool faces)
{
    // The failures name the table: "Unable to open HDF group (ReadZoneTables faces)."
    const std::string qualifier = std::string(" (ReadZoneTables ") + kind + ").";
    H5Id table = cff::OpenGroup(file, where, ("Unable to open HDF group" + qualifier).c_str());
    const uint64_t nZones = cff::ReadAttribute<uint64_t>(
        table, layout::kNZones, ("Unable to open HDF attribute" + qualifier).c_str(), op, sites.count);
    const std::string datasetFail = "Unable to open HDF dataset" + qualifier;
    const char* fail = datasetFail.c_str();
    const auto minIds = cff::ReadDataset<uint64_t>(table, layout::kMinId, nZones, fail, op, sites.range);
    const auto maxIds = cff::ReadDataset<uint64_t>(table, layout::kMaxId, nZones, fail, op, sites.range);
    const auto ids = cff::ReadDataset<int32_t>(table, layout::kId, nZones, fail, op, sites.id);
    const auto types = ReadOptional(table, layout::kZoneType, nZones, true, fail);
    const auto c0 = faces ? ReadOptional(table, layout::kC0, nZones, false, fail) : std::nullopt;
    const auto c1 = faces ? ReadOptional(table, layout::kC1, nZones, false, fail) : std::nullopt;

    std::vector<Zone> zones(static_cast<size_t>(nZones));
    const char* record = faces ? "face" : kind[0] == 'c' ? "cell" : "node";
    for (size_t i = 0; i < zones.size(); ++i) {
        Zone& zone = zones[i];
        zone.id = ids[i];
        zone.minId = minIds[i];
        zone.maxId = maxIds[i];
        // An empty zone (minId above maxId) covers nothing and is kept as stored.
        if (zone.minId <= zone.maxId)
            cff::RequireIdRange("Zone " + std::to_string(zone.id) + " of " + where, record, zone.minId,
                                zone.maxId, count);
        if (types) zone.zoneType = (*types)[i];
        if (c0) zone.c0Zone = (*c0)[i];
        if (c1) zone.c1Zone = (*c1)[i];
    }
    ReadNames(table, where, zones);
    cff::CheckStatus(table.close(), op, sites.groupClose);
    return zones;
}

}  // namespace

void nuxFLUENTCFFReader::ReadZoneTables()
{
    const hid_t file = fileHandles->caseFile;
    H5Id mesh = cff::OpenGroup(file, layout::kMesh, "Unable to open HDF group (ReadZoneTables).");
    const char* attributeFail = "Unable to open HDF attribute (ReadZoneTables).";
    const uint64_t nodeCount = cff::ReadAttribute<uint64_t>(mesh, layout::kNodeCount, attributeFail, op, sites.count);
    const uint64_t cellCount = cff::ReadAttribute<uint64_t>(mesh, layout::kCellCount, attributeFail, op, sites.count);
    const uint64_t faceCount = cff::ReadAttribute<uint64_t>(mesh, layout::kFaceCount, attributeFail, op, sites.count);
    units.reset();
    if (H5Aexists(mesh, layout::kUnits) > 0) {
        H5Id attribute = cff::OpenAttribute(mesh, layout::kUnits, attributeFail);
        units = Trim(ReadText(attribute, true, std::string("Attribute units of ") + layout::kMesh));
    }
    cff::CheckStatus(mesh.close(), op, sites.groupClose);

    nodeZones = ReadTable(file, layout::kNodeZones, "nodes", nodeCount, false);
    cellZones = ReadTable(file, layout::kCellZones, "cells", cellCount, false);
    faceZones = ReadTable(file, layout::kFaceZones, "faces", faceCount, true);
}

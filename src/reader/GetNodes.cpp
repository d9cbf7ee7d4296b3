// Node coordinates: "/meshes/1/nodes/zoneTopology" lists the node zones, and
// "/meshes/1/nodes/coords" holds one coordinate dataset per zone.
#include "H5Id.h"
#include "Interrupt.h"
#include "nuxFLUENTCFFReader.h"

#include <algorithm>
#include <stdexcept>
#include <string>

using cff::H5Id;

void nuxFLUENTCFFReader::GetNodes()
{
    const char* op = "GetNodes";
    const hid_t file = fileHandles->caseFile;

    H5Id table = cff::OpenGroup(file, "/meshes/1/nodes/zoneTopology",
                                "Unable to open HDF group (GetNodes).");
    const uint64_t nZones = cff::ReadAttribute<uint64_t>(
        table, "nZones", "Unable to open HDF attribute (GetNodes).", op, 357, 358);
    const char* tableFail = "Unable to open HDF dataset (GetNodes).";
    // The zone table's ranges and dimensions are read but the coordinate
    // datasets carry the ranges that count.
    cff::ReadDataset<uint64_t>(table, "minId", nZones, tableFail, op, 366, 367);
    cff::ReadDataset<uint64_t>(table, "maxId", nZones, tableFail, op, 375, 376);
    const auto zoneIds = cff::ReadDataset<int32_t>(table, "id", nZones, tableFail, op, 384, 385);
    cff::ReadDataset<uint64_t>(table, "dimension", nZones, tableFail, op, 393, 394);

    const char* coordsFail = "Unable to open HDF group (GetNodes coords).";
    const uint64_t perNode = gridDimension == 3 ? 3 : 2;
    // The nodes the coordinate datasets hold: ids may leave gaps, but the
    // list of points is never sized far beyond them.
    const uint64_t held = cff::GroupValues(file, "/meshes/1/nodes/coords", nullptr) / perNode;
    cff::Coverage coverage("The zones of /meshes/1/nodes/zoneTopology", "node", held);
    for (uint64_t z = 0; z < nZones; ++z) {
        cff::PollInterrupt();
        H5Id coords = cff::OpenGroup(file, "/meshes/1/nodes/coords", coordsFail);
        // Case files name a zone's dataset by its zone id, mesh files by its position.
        std::string name;
        if (fileKind == "cas")
            name = std::to_string(zoneIds[z]);
        else if (fileKind == "msh")
            name = std::to_string(z + 1);
        else
            throw std::runtime_error(coordsFail);
        H5Id dataset = cff::OpenDataset(coords, name, coordsFail);

        const char* rangeFail = "Unable to open HDF attribute (GetNodes coords).";
        const uint64_t lo = cff::ReadAttribute<uint64_t>(dataset, "minId", rangeFail, op, 422, 423);
        const uint64_t hi = cff::ReadAttribute<uint64_t>(dataset, "maxId", rangeFail, op, 429, 430);
        const std::string what = "Coordinate dataset " + cff::ObjectPath(dataset);
        const uint64_t limit = std::min(globalNodeCount, kMaxNodeId);
        if (lo <= hi) cff::RequireIdRange(what, "node", lo, hi, limit);
        else if (hi > limit) cff::RequireIdRange(what, "node", hi, hi, limit);
        if (hi > held + cff::kUnbackedRecords)
            throw std::runtime_error(what + " places nodes up to id " + std::to_string(hi) +
                                     ", but the coordinate datasets of /meshes/1/nodes/coords hold only " +
                                     std::to_string(held) + (held == 1 ? " node." : " nodes."));
        const uint64_t count = cff::RangeLength(lo, hi);
        coverage.Add(count);

        // Nodes no zone covers stay at 0, 0, 0 (new entries are zeroed).
        if (perNode == 3) {
            // Three values per node, as the points hold them: read in place.
            cff::RequireValues(dataset, count * 3);
            if (points.size() < 3 * hi) points.resize(3 * hi);
            cff::ReadChecked(dataset, count > 0 ? points.data() + 3 * (lo - 1) : nullptr, count * 3, op, 445);
        } else {
            if (points.size() < 3 * hi) points.resize(3 * hi);
            const auto values = cff::ReadValues<double>(dataset, count * perNode, op, 445);
            for (uint64_t j = 0; j < count; ++j) {
                cff::PollInterrupt(j);
                double* out = points.data() + 3 * (lo - 1 + j);
                out[0] = values[2 * j];
                out[1] = values[2 * j + 1];
                out[2] = 0.0;
            }
        }
        cff::CheckStatus(dataset.close(), op, 446);
        cff::CheckStatus(coords.close(), op, 447);
    }
    cff::CheckStatus(table.close(), op, 478);
}

// Node coordinates: "/meshes/1/nodes/zoneTopology" lists the node zones, and
// "/meshes/1/nodes/coords" holds one coordinate dataset per zone.
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/hdf5/Prefetch.h"
#include "cff/runtime/Interrupt.h"
#include "cff/format/nuxFLUENTCFFReader.h"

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
    // Case files name a zone's dataset by its zone id, mesh files by its position.
    auto datasetName = [&](uint64_t z) {
        if (fileKind == "cas") return std::to_string(zoneIds[z]);
        if (fileKind == "msh") return std::to_string(z + 1);
        throw std::runtime_error(coordsFail);
    };
    // The nodes the coordinate datasets of the zones hold: ids may leave
    // gaps, but the list of points is never sized far beyond them.
    std::vector<std::string> names;
    if (fileKind == "cas" || fileKind == "msh")
        for (uint64_t z = 0; z < nZones; ++z) names.push_back(datasetName(z));
    const uint64_t held = cff::NamedValues(file, "/meshes/1/nodes/coords", names) / perNode;
    cff::Coverage coverage("The zones of /meshes/1/nodes/zoneTopology", "node", held);
    // Every zone has coordinates of its own: zones that share a dataset
    // would cost a read each for nothing the file holds.
    cff::DistinctObjects distinct("/meshes/1/nodes/coords", "zone");
    for (uint64_t z = 0; z < nZones; ++z) {
        cff::PollInterrupt();
        H5Id coords = cff::OpenGroup(file, "/meshes/1/nodes/coords", coordsFail);
        const std::string name = datasetName(z);
        H5Id dataset = cff::OpenDataset(coords, name, coordsFail);
        distinct.Require(dataset, ".");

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
            cff::RequireRows(dataset, count, 3);
            cff::RequireValues(dataset, count * 3, sizeof(double));
            if (points.size() < 3 * hi) points.resize(3 * hi);
            cff::ReadChecked(dataset, count > 0 ? points.data() + 3 * (lo - 1) : nullptr, count * 3, op, 445,
                             readAhead);
        } else {
            if (points.size() < 3 * hi) points.resize(3 * hi);
            cff::RequireRows(dataset, count, perNode);
            const auto values = cff::ReadValues<double>(dataset, count * perNode, op, 445, readAhead);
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

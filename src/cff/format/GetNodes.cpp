// Node coordinates: "/meshes/1/nodes/zoneTopology" lists the node zones, and
// "/meshes/1/nodes/coords" holds one coordinate dataset per zone, named by
// the zone's id in case files and by its position in mesh files.
#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"

#include <algorithm>
#include <stdexcept>
#include <string>

using cff::H5Id;
namespace layout = cff::layout;

void nuxFLUENTCFFReader::GetNodes()
{
    const cff::sites::Nodes& sites = cff::sites::kNodes;
    const char* op = sites.operation;
    const hid_t file = fileHandles->caseFile;

    H5Id table = cff::OpenGroup(file, layout::kNodeZones, "Unable to open HDF group (GetNodes).");
    const uint64_t nZones = cff::ReadAttribute<uint64_t>(table, layout::kNZones,
                                                         "Unable to open HDF attribute (GetNodes).", op, sites.nZones);
    const char* tableFail = "Unable to open HDF dataset (GetNodes).";
    // The zone table's ranges and dimensions are read but the coordinate
    // datasets carry the ranges that count.
    cff::ReadDataset<uint64_t>(table, layout::kMinId, nZones, tableFail, op, sites.minId);
    cff::ReadDataset<uint64_t>(table, layout::kMaxId, nZones, tableFail, op, sites.maxId);
    const auto zoneIds = cff::ReadDataset<int32_t>(table, layout::kId, nZones, tableFail, op, sites.id);
    cff::ReadDataset<uint64_t>(table, layout::kDimension, nZones, tableFail, op, sites.dimension);

    const char* coordsFail = "Unable to open HDF group (GetNodes coords).";
    const uint64_t perNode = gridDimension == 3 ? 3 : 2;
    // The zone's coordinate dataset, named as the kind of file names it.
    auto datasetName = [&](uint64_t z) {
        const auto name = layout::CoordinatesName(fileKind, z, zoneIds[z]);
        if (!name) throw std::runtime_error(coordsFail);
        return *name;
    };
    // The nodes the coordinate datasets of the zones hold: ids may leave
    // gaps, but the list of points is never sized far beyond them.
    std::vector<std::string> names;
    for (uint64_t z = 0; z < nZones; ++z)
        if (const auto name = layout::CoordinatesName(fileKind, z, zoneIds[z])) names.push_back(*name);
    const uint64_t held = cff::NamedValues(file, layout::kNodeCoords, names) / perNode;
    cff::Coverage coverage(std::string("The zones of ") + layout::kNodeZones, "node", held);
    // Every zone has coordinates of its own: zones that share a dataset
    // would cost a read each for nothing the file holds.
    cff::DistinctObjects distinct(layout::kNodeCoords, "zone");
    for (uint64_t z = 0; z < nZones; ++z) {
        cff::PollInterrupt();
        H5Id coords = cff::OpenGroup(file, layout::kNodeCoords, coordsFail);
        const std::string name = datasetName(z);
        H5Id dataset = cff::OpenDataset(coords, name, coordsFail);
        distinct.Require(dataset, ".");

        const char* rangeFail = "Unable to open HDF attribute (GetNodes coords).";
        const uint64_t lo =
            cff::ReadAttribute<uint64_t>(dataset, layout::kMinId, rangeFail, op, sites.coordinatesMinId);
        const uint64_t hi =
            cff::ReadAttribute<uint64_t>(dataset, layout::kMaxId, rangeFail, op, sites.coordinatesMaxId);
        const std::string what = "Coordinate dataset " + cff::ObjectPath(dataset);
        const uint64_t limit = std::min(globalNodeCount, kMaxNodeId);
        if (lo <= hi) cff::RequireIdRange(what, "node", lo, hi, limit);
        else if (hi > limit) cff::RequireIdRange(what, "node", hi, hi, limit);
        if (hi > held + cff::kUnbackedRecords)
            throw std::runtime_error(what + " places nodes up to id " + std::to_string(hi) +
                                     ", but the coordinate datasets of " + layout::kNodeCoords + " hold only " +
                                     std::to_string(held) + (held == 1 ? " node." : " nodes."));
        const uint64_t count = cff::RangeLength(lo, hi);
        coverage.Add(count);

        // Nodes no zone covers stay at 0, 0, 0 (new entries are zeroed).
        const int readSite = sites.coordinates.read;
        if (perNode == 3) {
            // Three values per node, as the points hold them: read in place.
            cff::RequireRows(dataset, count, 3);
            cff::RequireValues(dataset, count * 3, sizeof(double));
            if (points.size() < 3 * hi) points.resize(3 * hi);
            cff::ReadChecked(dataset, count > 0 ? points.data() + 3 * (lo - 1) : nullptr, count * 3, op, readSite,
                             readAhead);
        } else {
            if (points.size() < 3 * hi) points.resize(3 * hi);
            cff::RequireRows(dataset, count, perNode);
            const auto values = cff::ReadValues<double>(dataset, count * perNode, op, readSite, readAhead);
            for (uint64_t j = 0; j < count; ++j) {
                cff::PollInterrupt(j);
                double* out = points.data() + 3 * (lo - 1 + j);
                out[0] = values[2 * j];
                out[1] = values[2 * j + 1];
                out[2] = 0.0;
            }
        }
        cff::CheckStatus(dataset.close(), op, sites.coordinates.close);
        cff::CheckStatus(coords.close(), op, sites.coordsClose);
    }
    cff::CheckStatus(table.close(), op, sites.tableClose);
}

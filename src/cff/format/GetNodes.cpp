// Node coordinates: "/meshes/1/nodes/zoneTopology" lists the node zones, and
// "/meshes/1/nodes/coords" holds one coordinate dataset per zone, named by
// the zone's id in case files and by its position in mesh files. A read of a
// selection reads the coordinates of the nodes its faces use, once it knows them.
#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"
#include "cff/format/SelectiveRead.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"

#include <algorithm>
#include <stdexcept>
#include <string>

using cff::H5Id;
namespace layout = cff::layout;

namespace {

// The n nodes of a two-dimensional mesh, x and y each, as points of three
// values at `out` (z = 0).
void PlaceFlatNodes(const double* values, uint64_t n, double* out)
{
    for (uint64_t j = 0; j < n; ++j, out += 3) {
        cff::PollInterrupt(j);
        out[0] = values[2 * j];
        out[1] = values[2 * j + 1];
        out[2] = 0.0;
    }
}

}  // namespace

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
        if (points.size() < 3 * hi) points.resize(3 * hi);
        if (selective) {
            // A selection reads the coordinates of the nodes its faces use,
            // once they are known.
            cff::RequireRows(dataset, count, perNode);
            cff::RequireValues(dataset, count * perNode, sizeof(double));
            if (count > 0) selective->coordinates.push_back({name, lo, hi});
        } else if (perNode == 3) {
            // Three values per node, as the points hold them: read in place.
            cff::RequireRows(dataset, count, 3);
            cff::RequireValues(dataset, count * 3, sizeof(double));
            cff::ReadChecked(dataset, count > 0 ? points.data() + 3 * (lo - 1) : nullptr, count * 3, op, readSite,
                             readAhead);
        } else {
            cff::RequireRows(dataset, count, perNode);
            const auto values = cff::ReadValues<double>(dataset, count * perNode, op, readSite, readAhead);
            PlaceFlatNodes(values.data(), count, points.data() + 3 * (lo - 1));
        }
        cff::CheckStatus(dataset.close(), op, sites.coordinates.close);
        cff::CheckStatus(coords.close(), op, sites.coordsClose);
    }
    cff::CheckStatus(table.close(), op, sites.tableClose);
}

void nuxFLUENTCFFReader::GetSelectedCoordinates()
{
    // The nodes are read in blocks: each block that holds a used node is
    // read whole, neighbouring blocks in one read. Where the faces read have
    // numbers of their own, the nodes they use are numbered too, and only
    // their coordinates are kept (a block at most held beside them).
    constexpr uint64_t kBlock = 4096;
    const uint64_t fileNodes = points.size() / 3;
    cff::SelectiveRead& chosen = *selective;
    const bool own = chosen.ownNumbering && fileNodes > 0 && !chosen.nodesUsed.empty();
    // Node 0 keeps its number (a corner no face gives is node 0) and its
    // coordinates are read where its block holds a used node, as before.
    const bool zeroUsed = !chosen.nodesUsed.empty() && (chosen.nodesUsed[0] & 1);
    if (own) {
        chosen.nodesUsed[0] |= 1;
        const uint64_t count = chosen.NumberNodes();
        nodeFileIds = Records<int32_t>();
        nodeFileIds.resize(count);
        int32_t* pool = faceNodePool.data();
        const cff::LibraryReleased released;
        cff::ParallelFor(faceNodePool.size(), size_t{1} << 15, [&](size_t a, size_t b) {
            for (size_t m = a; m < b; ++m) pool[m] = static_cast<int32_t>(chosen.NodeNumber(static_cast<uint64_t>(pool[m])));
        });
        cff::ParallelFor(chosen.nodesUsed.size(), size_t{1} << 9, [&](size_t a, size_t b) {
            for (size_t w = a; w < b; ++w) {
                int32_t* out = nodeFileIds.data() + chosen.nodeRank[w];
                for (uint64_t word = chosen.nodesUsed[w]; word != 0; word &= word - 1)
                    *out++ = static_cast<int32_t>(64 * w + static_cast<uint64_t>(__builtin_ctzll(word)));
            }
        });
        points = Records<double>();
        points.resize(3 * count);
    }
    const cff::sites::Nodes& sites = cff::sites::kNodes;
    const char* op = sites.operation;
    const char* coordsFail = "Unable to open HDF group (GetNodes coords).";
    const uint64_t perNode = gridDimension == 3 ? 3 : 2;
    const std::vector<uint64_t>& used = selective->nodesUsed;
    // (node 0 counts only where a face uses it)
    auto word = [&](uint64_t w) { return w == 0 && !zeroUsed ? used[0] & ~uint64_t{1} : used[w]; };
    auto blockUsed = [&](uint64_t first, uint64_t last) {  // node indices first .. last - 1
        for (uint64_t i = first; i < last;) {
            if ((i & 63) == 0 && last - i >= 64) {
                if (word(i >> 6) != 0) return true;
                i += 64;
                continue;
            }
            if ((word(i >> 6) >> (i & 63)) & 1) return true;
            ++i;
        }
        return false;
    };
    const uint64_t nodeTotal = fileNodes;
    Buffer<double> values, block;
    for (const auto& zone : selective->coordinates) {
        cff::PollInterrupt();
        H5Id coords = cff::OpenGroup(fileHandles->caseFile, layout::kNodeCoords, coordsFail);
        H5Id dataset = cff::OpenDataset(coords, zone.name, coordsFail);
        const uint64_t count = cff::RangeLength(zone.lo, zone.hi);
        cff::RangedValues<double> stored(dataset, count * perNode, op, sites.coordinates.read, readAhead);
        const uint64_t last = std::min(zone.hi, nodeTotal);
        for (uint64_t at = zone.lo - 1; at < last;) {
            uint64_t end = std::min(at + kBlock, last);
            if (used.empty() || !blockUsed(at, end)) {
                at = end;
                continue;
            }
            while (end < last && blockUsed(end, std::min(end + kBlock, last))) end = std::min(end + kBlock, last);
            // (with numbers of their own, a run of blocks is read a block at
            // a time and its used nodes kept)
            if (own) end = std::min(end, at + kBlock);
            const uint64_t first = at - (zone.lo - 1), n = end - at;
            double* xyz = points.data() + 3 * at;
            if (own) {
                block.resize(3 * n);
                xyz = block.data();
            }
            if (perNode == 3) {
                stored.Read(3 * first, 3 * n, xyz);
            } else {
                values.resize(2 * n);
                stored.Read(2 * first, 2 * n, values.data());
                PlaceFlatNodes(values.data(), n, xyz);
            }
            for (uint64_t i = at; own && i < end; ++i)
                if ((used[i >> 6] >> (i & 63)) & 1)
                    std::copy_n(xyz + 3 * (i - at), 3, points.data() + 3 * chosen.NodeNumber(i));
            at = end;
        }
        cff::CheckStatus(dataset.close(), op, sites.coordinates.close);
        cff::CheckStatus(coords.close(), op, sites.coordsClose);
    }
    std::vector<uint64_t>().swap(selective->nodesUsed);
}

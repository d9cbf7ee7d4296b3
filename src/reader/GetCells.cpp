// Cells and their element types: "/meshes/1/cells/zoneTopology" gives each
// cell zone its range, zone id and element type; a zone of mixed types (type
// 0) takes its cells' types from a mixed section of "/meshes/1/cells/ctype".
#include "H5Id.h"
#include "nuxFLUENTCFFReader.h"

using cff::H5Id;

namespace {

const char* const op = "GetCells";

// The per-cell types of the first mixed section that covers the zone lo..hi,
// with the first cell id they start at; empty when no section serves.
Buffer<int16_t> MixedZoneTypes(hid_t file, uint64_t lo, uint64_t hi, uint64_t& first)
{
    // This group is opened for its section count alone. The sections are opened from the file by
    // their full path, so it can be closed before the loop.
    H5Id ctype = cff::OpenGroup(file, "/meshes/1/cells/ctype",
                                "Unable to open HDF group (GetCells ctype).");
    const uint64_t nSections = cff::ReadAttribute<uint64_t>(
        ctype, "nSections", "Unable to open HDF attribute (GetCells ctype).", op, 607, 608);
    cff::CheckStatus(ctype.close(), op, 609);

    const char* attributeFail = "Unable to open HDF attribute (GetCells ctype section).";
    for (uint64_t k = 1; k <= nSections; ++k) {
        H5Id section = cff::OpenGroup(file, "/meshes/1/cells/ctype/" + std::to_string(k),
                                      "Unable to open HDF group (GetCells ctype section).");
        const int16_t type =
            cff::ReadAttribute<int16_t>(section, "elementType", attributeFail, op, 629, 630);
        const uint64_t minId =
            cff::ReadAttribute<uint64_t>(section, "minId", attributeFail, op, 636, 637);
        const uint64_t maxId =
            cff::ReadAttribute<uint64_t>(section, "maxId", attributeFail, op, 643, 644);
        // A section serves only if it is mixed itself and holds the whole zone. Zone 101-200 fits
        // a section 1-500 but not 1-150, and a zone spread over two sections finds none.
        if (type != 0 || minId > lo || maxId < hi) {
            cff::CheckStatus(section.close(), op, 662);
            continue;
        }
        // The whole section is read, not just the zone's part, so entry 0 belongs to `minId` and
        // not to `lo`.
        Buffer<int16_t> types = cff::ReadDataset<int16_t>(
            section, "cell-types", cff::RangeLength(minId, maxId),
            "Unable to open HDF dataset (GetCells ctype section).", op, 657, 658);
        cff::CheckStatus(section.close(), op, 659);
        // Set only together with a result; the caller must not use it when the returned buffer is
        // empty.
        first = minId;
        return types;
    }
    return {};
}

}  // namespace

// Needs `cells` at its final size, since the zones only fill in entries that exist. Each zone
// gives its cells the zone id and either one common type or, for type 0, a type per cell.
void nuxFLUENTCFFReader::GetCells()
{
    const hid_t file = fileHandles->caseFile;
    H5Id table = cff::OpenGroup(file, "/meshes/1/cells/zoneTopology",
                                "Unable to open HDF group (GetCells).");
    const uint64_t nZones = cff::ReadAttribute<uint64_t>(
        table, "nZones", "Unable to open HDF attribute (GetCells).", op, 524, 525);
    const char* fail = "Unable to open HDF dataset (GetCells).";
    const auto minIds = cff::ReadDataset<uint64_t>(table, "minId", nZones, fail, op, 533, 534);
    const auto maxIds = cff::ReadDataset<uint64_t>(table, "maxId", nZones, fail, op, 542, 543);
    const auto zoneIds = cff::ReadDataset<int32_t>(table, "id", nZones, fail, op, 551, 552);
    // The dimensions, like the child zone ids below, are read but their values are not used.
    cff::ReadDataset<uint64_t>(table, "dimension", nZones, fail, op, 560, 561);
    const auto cellTypes = cff::ReadDataset<int32_t>(table, "cellType", nZones, fail, op, 569, 570);
    cff::ReadDataset<int32_t>(table, "childZoneId", nZones, fail, op, 578, 579);

    // Takes a 1-based file id and does not check it; the range check in the loop below must come
    // first. It also clears the parent and child marks, so any step that sets these has to run
    // after GetCells.
    auto setCell = [this](uint64_t id, int32_t type, int32_t zone) {
        Cell& cell = cells[id - 1];
        cell.elementType = type;
        cell.zoneId = zone;
        cell.isParent = 0;
        cell.isChild = 0;
    };

    for (uint64_t i = 0; i < nZones; ++i) {
        const uint64_t lo = minIds[i], hi = maxIds[i];
        // An empty zone (lo > hi) is not checked, because no cell is written for it.
        if (lo <= hi)
            cff::RequireIdRange("Cell zone " + std::to_string(zoneIds[i]) +
                                    " of /meshes/1/cells/zoneTopology",
                                "cell", lo, hi, cells.size());
        // A zone of one type needs no look at the ctype sections.
        if (cellTypes[i] != 0) {
            for (uint64_t c = lo; c <= hi && lo <= hi; ++c) setCell(c, cellTypes[i], zoneIds[i]);
            continue;
        }
        uint64_t first = 0;
        const Buffer<int16_t> types = MixedZoneTypes(file, lo, hi, first);
        // Indexing an empty buffer would read out of bounds, so a zone that no section covers
        // leaves its cells as they were.
        if (types.empty()) continue;
        // Entries count from the section's first id: with a section starting at 1, cell 101 takes
        // types[100].
        for (uint64_t c = lo; c <= hi; ++c) setCell(c, types[c - first], zoneIds[i]);
    }
    cff::CheckStatus(table.close(), op, 688);
}

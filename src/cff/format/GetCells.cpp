// Cells and their element types: "/meshes/1/cells/zoneTopology" gives each
// cell zone its range, zone id and element type; a zone of mixed types (type
// 0) takes its cells' types from a mixed section of "/meshes/1/cells/ctype".
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/hdf5/Prefetch.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"
#include "cff/format/nuxFLUENTCFFReader.h"

using cff::H5Id;

namespace {

const char* const op = "GetCells";

// Cells a thread takes at least at a time.
constexpr size_t kGrain = size_t{1} << 15;

// The sections of "/meshes/1/cells/ctype", read as far as a search needed
// them: every mixed zone searches them in number order for the first mixed
// section that covers it, and a section's attributes and types are read
// from the file once, however many zones look at it.
class TypeSections {
public:
    explicit TypeSections(hid_t file) : file_(file) {}

    // The per-cell types of the first mixed section that covers the zone
    // lo..hi, with the first cell id they start at; null when none serves.
    const Buffer<int16_t>* Find(uint64_t lo, uint64_t hi, uint64_t& first);

private:
    struct Section {
        int16_t type;
        uint64_t minId, maxId;
        bool loaded = false;
        Buffer<int16_t> types;
    };

    hid_t file_;
    bool counted_ = false;
    uint64_t nSections_ = 0;
    std::vector<Section> sections_;  // the first ones, in number order
};

const Buffer<int16_t>* TypeSections::Find(uint64_t lo, uint64_t hi, uint64_t& first)
{
    if (!counted_) {
        H5Id ctype = cff::OpenGroup(file_, "/meshes/1/cells/ctype",
                                    "Unable to open HDF group (GetCells ctype).");
        nSections_ = cff::ReadAttribute<uint64_t>(
            ctype, "nSections", "Unable to open HDF attribute (GetCells ctype).", op, 607, 608);
        cff::CheckStatus(ctype.close(), op, 609);
        counted_ = true;
    }
    const char* attributeFail = "Unable to open HDF attribute (GetCells ctype section).";
    for (uint64_t k = 1; k <= nSections_; ++k) {
        if (k > sections_.size()) {
            H5Id group = cff::OpenGroup(file_, "/meshes/1/cells/ctype/" + std::to_string(k),
                                        "Unable to open HDF group (GetCells ctype section).");
            Section section;
            section.type = cff::ReadAttribute<int16_t>(group, "elementType", attributeFail, op, 629, 630);
            section.minId = cff::ReadAttribute<uint64_t>(group, "minId", attributeFail, op, 636, 637);
            section.maxId = cff::ReadAttribute<uint64_t>(group, "maxId", attributeFail, op, 643, 644);
            const bool serves = section.type == 0 && section.minId <= lo && section.maxId >= hi;
            if (serves) {
                section.types = cff::ReadDataset<int16_t>(
                    group, "cell-types", cff::RangeLength(section.minId, section.maxId),
                    "Unable to open HDF dataset (GetCells ctype section).", op, 657, 658);
                section.loaded = true;
                cff::CheckStatus(group.close(), op, 659);
            } else {
                cff::CheckStatus(group.close(), op, 662);
            }
            sections_.push_back(std::move(section));
        }
        Section& section = sections_[k - 1];
        if (section.type != 0 || section.minId > lo || section.maxId < hi) continue;
        if (!section.loaded) {
            H5Id group = cff::OpenGroup(file_, "/meshes/1/cells/ctype/" + std::to_string(k),
                                        "Unable to open HDF group (GetCells ctype section).");
            section.types = cff::ReadDataset<int16_t>(
                group, "cell-types", cff::RangeLength(section.minId, section.maxId),
                "Unable to open HDF dataset (GetCells ctype section).", op, 657, 658);
            section.loaded = true;
            cff::CheckStatus(group.close(), op, 659);
        }
        first = section.minId;
        return section.types.empty() ? nullptr : &section.types;
    }
    return nullptr;
}

}  // namespace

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
    cff::ReadDataset<uint64_t>(table, "dimension", nZones, fail, op, 560, 561);
    const auto cellTypes = cff::ReadDataset<int32_t>(table, "cellType", nZones, fail, op, 569, 570);
    cff::ReadDataset<int32_t>(table, "childZoneId", nZones, fail, op, 578, 579);

    auto setCell = [this](uint64_t id, int32_t type, int32_t zone) {
        Cell& cell = cells[id - 1];
        cell.elementType = type;
        cell.zoneId = zone;
        cell.isParent = 0;
        cell.isChild = 0;
    };

    cff::Coverage coverage("The zones of /meshes/1/cells/zoneTopology", "cell", cells.size());
    TypeSections sections(file);
    for (uint64_t i = 0; i < nZones; ++i) {
        const uint64_t lo = minIds[i], hi = maxIds[i];
        if (lo > hi) continue;  // an empty zone types no cell
        cff::RequireIdRange("Cell zone " + std::to_string(zoneIds[i]) + " of /meshes/1/cells/zoneTopology",
                            "cell", lo, hi, cells.size());
        coverage.Add(cff::RangeLength(lo, hi));
        const int32_t zone = zoneIds[i];
        if (cellTypes[i] != 0) {
            const int32_t type = cellTypes[i];
            cff::ParallelFor(cff::RangeLength(lo, hi), kGrain, [&](size_t a, size_t b) {
                for (uint64_t c = lo + a; c < lo + b; ++c) setCell(c, type, zone);
            });
            continue;
        }
        uint64_t first = 0;
        const Buffer<int16_t>* types = sections.Find(lo, hi, first);
        if (types == nullptr) continue;
        cff::ParallelFor(cff::RangeLength(lo, hi), kGrain, [&](size_t a, size_t b) {
            for (uint64_t c = lo + a; c < lo + b; ++c) setCell(c, (*types)[c - first], zone);
        });
    }
    cff::CheckStatus(table.close(), op, 688);
}

// Cells and their element types: "/meshes/1/cells/zoneTopology" gives each
// cell zone its range, zone id and element type; a zone of mixed types (type
// 0) takes its cells' types from a mixed section of "/meshes/1/cells/ctype".
// A read of a selection types only the cells it assembles.
#include "cff/format/Codes.h"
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

using cff::H5Id;
namespace layout = cff::layout;

namespace {

const cff::sites::Cells& sites = cff::sites::kCells;
const char* const op = sites.operation;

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

        // A mixed section that covers the zone lo..hi.
        bool Serves(uint64_t lo, uint64_t hi) const
        {
            return type == cff::element::kMixed && minId <= lo && maxId >= hi;
        }
    };

    hid_t file_;
    bool counted_ = false;
    uint64_t nSections_ = 0;
    std::vector<Section> sections_;  // the first ones, in number order
};

const Buffer<int16_t>* TypeSections::Find(uint64_t lo, uint64_t hi, uint64_t& first)
{
    if (!counted_) {
        H5Id ctype = cff::OpenGroup(file_, layout::kCellTypeSections, "Unable to open HDF group (GetCells ctype).");
        nSections_ = cff::ReadAttribute<uint64_t>(ctype, layout::kNSections,
                                                  "Unable to open HDF attribute (GetCells ctype).", op,
                                                  sites.nSections);
        cff::CheckStatus(ctype.close(), op, sites.ctypeClose);
        counted_ = true;
    }
    const char* groupFail = "Unable to open HDF group (GetCells ctype section).";
    const char* attributeFail = "Unable to open HDF attribute (GetCells ctype section).";
    // Reads the types of the open section, which serves a mixed zone.
    auto readTypes = [&](hid_t group, Section& section) {
        section.types = cff::ReadDataset<int16_t>(group, layout::kCellTypes,
                                                  cff::RangeLength(section.minId, section.maxId),
                                                  "Unable to open HDF dataset (GetCells ctype section).", op,
                                                  sites.cellTypes);
        section.loaded = true;
    };
    for (uint64_t k = 1; k <= nSections_; ++k) {
        if (k > sections_.size()) {
            H5Id group = cff::OpenGroup(file_, layout::Section(layout::kCellTypeSections, k), groupFail);
            Section section;
            section.type = cff::ReadAttribute<int16_t>(group, layout::kElementType, attributeFail, op,
                                                       sites.sectionElementType);
            section.minId = cff::ReadAttribute<uint64_t>(group, layout::kMinId, attributeFail, op, sites.sectionMinId);
            section.maxId = cff::ReadAttribute<uint64_t>(group, layout::kMaxId, attributeFail, op, sites.sectionMaxId);
            if (section.Serves(lo, hi)) {
                readTypes(group, section);
                cff::CheckStatus(group.close(), op, sites.servingSectionClose);
            } else {
                cff::CheckStatus(group.close(), op, sites.otherSectionClose);
            }
            sections_.push_back(std::move(section));
        }
        Section& section = sections_[k - 1];
        if (!section.Serves(lo, hi)) continue;
        if (!section.loaded) {
            H5Id group = cff::OpenGroup(file_, layout::Section(layout::kCellTypeSections, k), groupFail);
            readTypes(group, section);
            cff::CheckStatus(group.close(), op, sites.servingSectionClose);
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
    H5Id table = cff::OpenGroup(file, layout::kCellZones, "Unable to open HDF group (GetCells).");
    const uint64_t nZones = cff::ReadAttribute<uint64_t>(table, layout::kNZones,
                                                         "Unable to open HDF attribute (GetCells).", op, sites.nZones);
    const char* fail = "Unable to open HDF dataset (GetCells).";
    const auto minIds = cff::ReadDataset<uint64_t>(table, layout::kMinId, nZones, fail, op, sites.minId);
    const auto maxIds = cff::ReadDataset<uint64_t>(table, layout::kMaxId, nZones, fail, op, sites.maxId);
    const auto zoneIds = cff::ReadDataset<int32_t>(table, layout::kId, nZones, fail, op, sites.id);
    cff::ReadDataset<uint64_t>(table, layout::kDimension, nZones, fail, op, sites.dimension);
    const auto cellTypes = cff::ReadDataset<int32_t>(table, layout::kCellType, nZones, fail, op, sites.cellType);
    cff::ReadDataset<int32_t>(table, layout::kChildZoneId, nZones, fail, op, sites.childZoneId);

    auto setCell = [this](uint64_t id, int32_t type, int32_t zone) {
        Cell& cell = cells[id - 1];
        cell.elementType = type;
        cell.zoneId = zone;
        cell.isParent = 0;
        cell.isChild = 0;
    };

    const std::string ofTable = std::string(" of ") + layout::kCellZones;
    cff::Coverage coverage("The zones" + ofTable, "cell", cells.size());
    TypeSections sections(file);
    for (uint64_t i = 0; i < nZones; ++i) {
        const uint64_t lo = minIds[i], hi = maxIds[i];
        if (lo > hi) continue;  // an empty zone types no cell
        cff::RequireIdRange("Cell zone " + std::to_string(zoneIds[i]) + ofTable, "cell", lo, hi, cells.size());
        coverage.Add(cff::RangeLength(lo, hi));
        const int32_t zone = zoneIds[i];
        // A selection types the cells it assembles, and gives the cells on
        // the sides of its faces their zones once they are known.
        cff::IdRanges typed{{lo, hi}};
        if (selective) {
            selective->cellZones.push_back({lo, hi, zone});
            typed.clear();
            for (const auto& [a, b] : selective->cells)
                if (a <= hi && b >= lo) typed.emplace_back(std::max(a, lo), std::min(b, hi));
            if (typed.empty()) continue;
        }
        const Buffer<int16_t>* types = nullptr;
        uint64_t first = 0;
        if (cellTypes[i] == cff::element::kMixed) {
            types = sections.Find(lo, hi, first);
            if (types == nullptr) continue;
        }
        const int32_t type = cellTypes[i];
        for (const auto& range : typed) {
            const uint64_t from = range.first;
            cff::ParallelFor(cff::RangeLength(from, range.second), kGrain, [&](size_t a, size_t b) {
                for (uint64_t c = from + a; c < from + b; ++c)
                    setCell(c, types ? (*types)[c - first] : type, zone);
            });
        }
    }
    cff::CheckStatus(table.close(), op, sites.tableClose);
}

// The layout a partition plan is made from: the cell zone table
// ("/meshes/1/cells/zoneTopology": minId, maxId, cellType) and, for the
// mixed sections of "/meshes/1/cells/ctype", the chunking of their
// "cell-types" datasets. The sites are the cell reading step's, whose
// objects these are.
#include "cff/format/PartitionPlan.h"

#include "cff/format/Codes.h"

#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Reads.h"

namespace cff {

namespace {

const sites::Cells& cellSites = sites::kCells;
const char* const op = cellSites.operation;

// The chunk length of a one-dimensional chunked dataset; 0 for any other.
uint64_t ChunkLength(hid_t dataset)
{
    H5Id plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!plist.valid() || H5Pget_layout(plist) != H5D_CHUNKED) return 0;
    hsize_t chunk[2] = {0, 0};
    return H5Pget_chunk(plist, 2, chunk) == 1 ? static_cast<uint64_t>(chunk[0]) : 0;
}

}  // namespace

PartitionLayout ReadPartitionLayout(hid_t file)
{
    PartitionLayout out;
    const char* fail = "Unable to open HDF dataset (partition cells).";
    H5Id table = OpenGroup(file, layout::kCellZones, "Unable to open HDF group (partition cells).");
    const uint64_t nZones = ReadAttribute<uint64_t>(table, layout::kNZones,
                                                    "Unable to open HDF attribute (partition cells).", op,
                                                    cellSites.nZones);
    const auto minIds = ReadDataset<uint64_t>(table, layout::kMinId, nZones, fail, op, cellSites.minId);
    const auto maxIds = ReadDataset<uint64_t>(table, layout::kMaxId, nZones, fail, op, cellSites.maxId);
    const bool typed = H5Lexists(table, layout::kCellType, H5P_DEFAULT) > 0;
    Buffer<int32_t> types;
    if (typed) types = ReadDataset<int32_t>(table, layout::kCellType, nZones, fail, op, cellSites.cellType);
    for (size_t z = 0; z < static_cast<size_t>(nZones); ++z) {
        const int32_t type = typed ? types[z] : -1;
        const element::Shape shape = element::ShapeOf(type);
        out.zones.push_back(PartitionZone{minIds[z], maxIds[z], type, shape.corners, shape.faces,
                                          type == element::kPolyhedron});
    }
    CheckStatus(table.close(), op, cellSites.tableClose);

    if (!ObjectExists(file, layout::kCellTypeSections)) return out;
    const char* groupFail = "Unable to open HDF group (partition ctype).";
    const char* attributeFail = "Unable to open HDF attribute (partition ctype).";
    H5Id ctype = OpenGroup(file, layout::kCellTypeSections, groupFail);
    const uint64_t nSections = ReadAttribute<uint64_t>(ctype, layout::kNSections, attributeFail, op, cellSites.nSections);
    CheckStatus(ctype.close(), op, cellSites.ctypeClose);
    for (uint64_t k = 1; k <= nSections; ++k) {
        H5Id group = OpenGroup(file, layout::Section(layout::kCellTypeSections, k), groupFail);
        PartitionChunks section;
        section.minId = ReadAttribute<uint64_t>(group, layout::kMinId, attributeFail, op, cellSites.sectionMinId);
        section.maxId = ReadAttribute<uint64_t>(group, layout::kMaxId, attributeFail, op, cellSites.sectionMaxId);
        if (H5Lexists(group, layout::kCellTypes, H5P_DEFAULT) > 0) {
            H5Id dataset = OpenDataset(group, layout::kCellTypes, fail);
            section.chunk = ChunkLength(dataset);
            CheckStatus(dataset.close(), op, cellSites.cellTypes.close);
        }
        if (section.chunk > 0) out.chunks.push_back(section);
        CheckStatus(group.close(), op, cellSites.otherSectionClose);
    }
    return out;
}

}  // namespace cff

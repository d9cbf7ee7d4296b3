// The reading sequence of a case file and the attributes of its mesh group
// "/meshes/1": the dimension and the global node, cell and face counts. A
// read of a selection (`readFaces`) reads only the records it needs.
#include "cff/format/ErrorSites.h"
#include "cff/format/LargeDatasets.h"
#include "cff/format/Layout.h"
#include "cff/format/SelectiveRead.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Prefetch.h"
#include "cff/hdf5/Reads.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <cstdint>
#include <stdexcept>

using cff::H5Id;
namespace layout = cff::layout;

void nuxFLUENTCFFReader::ReadCase()
{
    gridDimension = GetDimension();
    StepDone("Reading " + filePath + "...");
    GetNodesGlobal();
    StepDone("Reading global nodes...");
    GetCellsGlobal();
    StepDone("Reading global cells...");
    GetFacesGlobal();
    StepDone("Reading global faces...");
    // The large datasets inflate on worker threads while the steps go on, as
    // far as the counts justify them (the coordinates of the nodes the
    // coordinate datasets back, and a few lists per face).
    // A selection reads parts of those stored unfiltered where it needs them
    // (they are never fetched ahead); the deflated ones are inflated whole.
    selective.reset();
    nodeFileIds = Records<int32_t>();
    if (readFaces) {
        selective = std::make_unique<cff::SelectiveRead>();
        selective->cells = cff::MergedRanges(assembledCells ? *assembledCells : cff::IdRanges{}, cells.size());
        selective->faces = cff::MergedRanges(*readFaces, faceCount);
        selective->faceBits = cff::BitsOfRanges(selective->faces, faceCount);
        selective->celllessFaces = readCelllessFaces;
        if (sideWindows) selective->sideWindows = cff::MergedRanges(*sideWindows, faceCount);
        if (sideWindows && nodeStarts) {
            selective->nodeStarts = *nodeStarts;
            std::sort(selective->nodeStarts->begin(), selective->nodeStarts->end());
        }
        // Records numbered by the selection, but where a face tree or
        // interfaces name faces by their file ids, or where the caller is
        // handed the records (onRecordsRead: it indexes them by file id).
        selective->ownNumbering = !onRecordsRead &&
                                  !cff::ObjectExists(fileHandles->caseFile, layout::kFaceTreeGroup) &&
                                  !cff::ObjectExists(fileHandles->caseFile, layout::kInterfaces);
        // The faces asked for, numbered until the sides add those of the
        // assembled cells (a step that fails reports only after the next).
        if (selective->ownNumbering) Records<Face>(selective->Number()).swap(faces);
    }
    // A whole read that goes on to build the stream runs in waves where
    // nothing names faces by their file ids after the faces are read (no trees, no interfaces, no caller of
    // the records) and the faces' rows can be read again cheaply.
    waves.reset();
    if (streamFollows && !readFaces && !assembledCells && !onRecordsRead && !keepFaceRecords &&
        !cff::ObjectExists(fileHandles->caseFile, layout::kFaceTreeGroup) &&
        !cff::ObjectExists(fileHandles->caseFile, layout::kCellTreeGroup) &&
        !cff::ObjectExists(fileHandles->caseFile, layout::kInterfaces) &&
        cff::FaceDatasetsUnfiltered(fileHandles->caseFile))
        waves = std::make_unique<cff::Waves>(cells.size(), faceCount);
    const uint64_t budget = (uint64_t{64} << 20) + 2 * (24 * (points.capacity() / 3) + 64 * faceCount);
    const cff::Prefetch ahead(fileHandles->caseFile, cff::LargeDatasets(fileHandles->caseFile, fileKind), budget);
    struct Handed {
        const cff::Prefetch*& to;
        ~Handed() { to = nullptr; }
    } handed{readAhead = &ahead};
    GetNodes();
    StepDone("Reading nodes...");
    GetCells();
    StepDone("Reading cells...");
    GetFaces();
    if (selective) {
        ZoneSelectedRecords();
        // The faces' ranges are done with: their bits say which were read.
        cff::IdRanges().swap(selective->faces);
        GetSelectedCoordinates();
    }
    StepDone("Reading faces...");
    GetCellTree();
    StepDone("Reading cell tree...");
    GetFaceTree();
    StepDone("Reading face tree...");
    GetInterfaceFaceParents();
    StepDone("Reading interface face parents...");
}

int32_t nuxFLUENTCFFReader::GetDimension()
{
    // Failures are reported as diagnostics only; the dimension is then 0.
    H5Id mesh(H5Gopen2(fileHandles->caseFile, layout::kMesh, cff::GroupAccess()), H5Gclose);
    if (!mesh.valid()) {
        console->Diagnostic("Unable to open HDF group (GetDimension).");
        return 0;
    }
    H5Id attribute(H5Aopen(mesh, layout::kDimension, H5P_DEFAULT), H5Aclose);
    if (!attribute.valid()) {
        console->Diagnostic("Unable to open HDF attribute (GetDimension).");
        return 0;
    }
    int32_t dimension = 0;
    if (cff::AttributeSize(attribute) != 1 ||
        H5Aread(attribute, H5T_NATIVE_INT32, &dimension) < 0) {
        console->Diagnostic("Unable to read HDF attribute (GetDimension).");
        return 0;
    }
    if (attribute.close() != 0) {
        console->Diagnostic("Unable to close HDF attribute (GetDimension).");
        return 0;
    }
    if (mesh.close() != 0) {
        console->Diagnostic("Unable to close HDF group (GetDimension).");
        return 0;
    }
    return dimension;
}

namespace {

// The offset and count attributes of one kind of record, with the texts and
// the sites of the operation that reads them.
struct GlobalCount {
    const char* offsetName;
    const char* countName;
    const char* groupFail;
    const char* attributeFail;
    const cff::sites::GlobalCount& sites;
};

uint64_t ReadGlobalCount(hid_t file, const GlobalCount& g)
{
    const char* op = g.sites.operation;
    H5Id mesh = cff::OpenGroup(file, layout::kMesh, g.groupFail);
    cff::ReadAttribute<uint64_t>(mesh, g.offsetName, g.attributeFail, op, g.sites.offset);
    const uint64_t count = cff::ReadAttribute<uint64_t>(mesh, g.countName, g.attributeFail, op, g.sites.count);
    cff::CheckStatus(mesh.close(), op, g.sites.meshClose);
    return count;
}

// The values held by the datasets directly in the group at `path` (`member`
// null), or by the dataset `member` of each subgroup, as far as stored data
// backs them; 0 when the group is missing. A sectioned group counts its
// sections only: other members back no count.
uint64_t GroupValues(hid_t file, const char* path, const char* member)
{
    if (!cff::ObjectExists(file, path)) return 0;
    H5Id group(H5Gopen2(file, path, cff::GroupAccess()), H5Gclose);
    if (!group.valid()) return 0;
    std::vector<std::string> names;
    if (H5Aexists(group, layout::kNSections) > 0) {
        H5G_info_t info;
        uint64_t sections = 0;
        H5Id attribute(H5Aopen(group, layout::kNSections, H5P_DEFAULT), H5Aclose);
        if (!attribute.valid() || cff::AttributeSize(attribute) != 1 || H5Gget_info(group, &info) < 0 ||
            cff::ReadAttributeValue(attribute, layout::kNSections, group, H5T_NATIVE_UINT64, sizeof sections,
                                    &sections) < 0)
            return 0;
        for (uint64_t k = 1; k <= std::min<uint64_t>(sections, info.nlinks); ++k) names.push_back(std::to_string(k));
    } else {
        names = cff::GroupMembers(group);
    }
    return cff::MemberValues(group, names, member);
}

// The start of a message on a count of the mesh group: "The mesh group
// /meshes/1 claims 12 cells".
std::string Claims(uint64_t count, const char* what)
{
    return std::string("The mesh group ") + layout::kMesh + " claims " + std::to_string(count) + " " + what;
}

// Cells and faces are indexed by signed 32-bit numbers.
size_t RequireIndexable(uint64_t count, const char* what)
{
    if (count > static_cast<uint64_t>(INT32_MAX))
        throw std::runtime_error(Claims(count, what) + ", more than the 2147483647 this reader can index.");
    return static_cast<size_t>(count);
}

// A count must be backed by the datasets that describe the records (a few
// records without them are allowed), so that a file claiming far more cells
// or faces than it holds fails before the record list is sized.
size_t RequireBacked(size_t count, uint64_t held, const char* what, const std::string& where)
{
    if (count <= cff::kUnbackedRecords || count <= held) return count;
    throw std::runtime_error(Claims(count, what) + ", but " + where + " describe at most " + std::to_string(held) +
                             ".");
}

}  // namespace

void nuxFLUENTCFFReader::GetNodesGlobal()
{
    static const GlobalCount nodes{layout::kNodeOffset, layout::kNodeCount,
                                   "Unable to open HDF group (GetNodesGlobal).",
                                   "Unable to open HDF attribute (GetNodesGlobal).", cff::sites::kNodesGlobal};
    globalNodeCount = ReadGlobalCount(fileHandles->caseFile, nodes);
    if (globalNodeCount > kMaxNodeId)
        throw std::runtime_error(Claims(globalNodeCount, "nodes") +
                                 ", more than the 1431655765 node ids this reader supports.");
    // Room for the coordinates of every node, as far as the coordinate
    // datasets hold them: the count alone may claim more (only GetNodes
    // decides the length of the list).
    const uint64_t perNode = gridDimension == 3 ? 3 : 2;
    const uint64_t held = GroupValues(fileHandles->caseFile, layout::kNodeCoords, nullptr) / perNode;
    points.reserve(3 * std::min(globalNodeCount, held));
}

void nuxFLUENTCFFReader::GetCellsGlobal()
{
    static const GlobalCount cellCount{layout::kCellOffset, layout::kCellCount,
                                       "Unable to open HDF group (GetCellsGlobal).",
                                       "Unable to open HDF attribute (GetCellsGlobal).", cff::sites::kCellsGlobal};
    const size_t count = RequireIndexable(ReadGlobalCount(fileHandles->caseFile, cellCount), "cells");
    // Every cell of a mesh is on a side of at least one face.
    const hid_t file = fileHandles->caseFile;
    const uint64_t sides = count <= cff::kUnbackedRecords ? 0
                                                          : GroupValues(file, layout::kFaceC0, nullptr) +
                                                                GroupValues(file, layout::kFaceC1, nullptr);
    cells.resize(RequireBacked(count, sides, "cells",
                               std::string("the face sections of ") + layout::kFaceC0 + " and c1"));
}

void nuxFLUENTCFFReader::GetFacesGlobal()
{
    static const GlobalCount faceCounts{layout::kFaceOffset, layout::kFaceCount,
                                       "Unable to open HDF group (GetFacesGlobal).",
                                       "Unable to open HDF attribute (GetFacesGlobal).", cff::sites::kFacesGlobal};
    const size_t count = RequireIndexable(ReadGlobalCount(fileHandles->caseFile, faceCounts), "faces");
    // Every face has its node list in a node section and its first cell in a c0 section.
    const hid_t file = fileHandles->caseFile;
    const uint64_t held = count <= cff::kUnbackedRecords
                              ? 0
                              : std::max(GroupValues(file, layout::kFaceNodes, layout::kNNodes),
                                         GroupValues(file, layout::kFaceC0, nullptr));
    faces.resize(RequireBacked(count, held, "faces",
                               std::string("the sections of ") + layout::kFaceNodes + " and c0"));
    faceCount = faces.size();
}

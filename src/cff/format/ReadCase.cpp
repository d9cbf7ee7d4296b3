// The reading sequence of a case file and the attributes of its mesh group
// "/meshes/1": the dimension and the global node, cell and face counts.
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/hdf5/Prefetch.h"
#include "cff/format/nuxFLUENTCFFReader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

using cff::H5Id;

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
    const uint64_t budget = (uint64_t{64} << 20) + 2 * (24 * (points.capacity() / 3) + 64 * faces.size());
    const cff::MeshPrefetch ahead(fileHandles->caseFile, fileKind, budget);
    struct Handed {
        const cff::MeshPrefetch*& to;
        ~Handed() { to = nullptr; }
    } handed{readAhead = &ahead};
    GetNodes();
    StepDone("Reading nodes...");
    GetCells();
    StepDone("Reading cells...");
    GetFaces();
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
    H5Id mesh(H5Gopen2(fileHandles->caseFile, "/meshes/1", cff::GroupAccess()), H5Gclose);
    if (!mesh.valid()) {
        console->Diagnostic("Unable to open HDF group (GetDimension).");
        return 0;
    }
    H5Id attribute(H5Aopen(mesh, "dimension", H5P_DEFAULT), H5Aclose);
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
// call sites of the operation that reads them.
struct GlobalCount {
    const char* operation;
    const char* offsetName;
    const char* countName;
    const char* groupFail;
    const char* attributeFail;
    int sites[5];  // read offset, close it, read count, close it, close group
};

uint64_t ReadGlobalCount(hid_t file, const GlobalCount& g)
{
    H5Id mesh = cff::OpenGroup(file, "/meshes/1", g.groupFail);
    cff::ReadAttribute<uint64_t>(mesh, g.offsetName, g.attributeFail, g.operation, g.sites[0],
                                 g.sites[1]);
    const uint64_t count = cff::ReadAttribute<uint64_t>(mesh, g.countName, g.attributeFail,
                                                        g.operation, g.sites[2], g.sites[3]);
    cff::CheckStatus(mesh.close(), g.operation, g.sites[4]);
    return count;
}

// Cells and faces are indexed by signed 32-bit numbers.
size_t RequireIndexable(uint64_t count, const char* what)
{
    if (count > static_cast<uint64_t>(INT32_MAX))
        throw std::runtime_error("The mesh group /meshes/1 claims " + std::to_string(count) + " " +
                                 what + ", more than the 2147483647 this reader can index.");
    return static_cast<size_t>(count);
}

// A count must be backed by the datasets that describe the records (a few
// records without them are allowed), so that a file claiming far more cells
// or faces than it holds fails before the record list is sized.
size_t RequireBacked(size_t count, uint64_t held, const char* what, const char* where)
{
    if (count <= cff::kUnbackedRecords || count <= held) return count;
    throw std::runtime_error("The mesh group /meshes/1 claims " + std::to_string(count) + " " + what +
                             ", but " + where + " describe at most " + std::to_string(held) + ".");
}

}  // namespace

void nuxFLUENTCFFReader::GetNodesGlobal()
{
    static const GlobalCount nodes{"GetNodesGlobal",
                                   "nodeOffset",
                                   "nodeCount",
                                   "Unable to open HDF group (GetNodesGlobal).",
                                   "Unable to open HDF attribute (GetNodesGlobal).",
                                   {329, 330, 336, 337, 338}};
    globalNodeCount = ReadGlobalCount(fileHandles->caseFile, nodes);
    if (globalNodeCount > kMaxNodeId)
        throw std::runtime_error("The mesh group /meshes/1 claims " + std::to_string(globalNodeCount) +
                                 " nodes, more than the 1431655765 node ids this reader supports.");
    // Room for the coordinates of every node, as far as the coordinate
    // datasets hold them: the count alone may claim more (only GetNodes
    // decides the length of the list).
    const uint64_t perNode = gridDimension == 3 ? 3 : 2;
    const uint64_t held = cff::GroupValues(fileHandles->caseFile, "/meshes/1/nodes/coords", nullptr) / perNode;
    points.reserve(3 * std::min(globalNodeCount, held));
}

void nuxFLUENTCFFReader::GetCellsGlobal()
{
    static const GlobalCount cellCount{"GetCellsGlobal",
                                       "cellOffset",
                                       "cellCount",
                                       "Unable to open HDF group (GetCellsGlobal).",
                                       "Unable to open HDF attribute (GetCellsGlobal).",
                                       {496, 497, 503, 504, 505}};
    const size_t count = RequireIndexable(ReadGlobalCount(fileHandles->caseFile, cellCount), "cells");
    // Every cell of a mesh is on a side of at least one face.
    const hid_t file = fileHandles->caseFile;
    const uint64_t sides = count <= cff::kUnbackedRecords
                               ? 0
                               : cff::GroupValues(file, "/meshes/1/faces/c0", nullptr) +
                                     cff::GroupValues(file, "/meshes/1/faces/c1", nullptr);
    cells.resize(RequireBacked(count, sides, "cells", "the face sections of /meshes/1/faces/c0 and c1"));
}

void nuxFLUENTCFFReader::GetFacesGlobal()
{
    static const GlobalCount faceCount{"GetFacesGlobal",
                                       "faceOffset",
                                       "faceCount",
                                       "Unable to open HDF group (GetFacesGlobal).",
                                       "Unable to open HDF attribute (GetFacesGlobal).",
                                       {706, 707, 713, 714, 715}};
    const size_t count = RequireIndexable(ReadGlobalCount(fileHandles->caseFile, faceCount), "faces");
    // Every face has its node list in a node section and its first cell in a c0 section.
    const hid_t file = fileHandles->caseFile;
    const uint64_t held = count <= cff::kUnbackedRecords
                              ? 0
                              : std::max(cff::GroupValues(file, "/meshes/1/faces/nodes", "nnodes"),
                                         cff::GroupValues(file, "/meshes/1/faces/c0", nullptr));
    faces.resize(RequireBacked(count, held, "faces", "the sections of /meshes/1/faces/nodes and c0"));
}

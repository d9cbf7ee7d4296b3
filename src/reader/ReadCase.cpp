// The reading sequence of a case file and the attributes of its mesh group
// "/meshes/1": the dimension and the global node, cell and face counts.
#include "H5Id.h"
#include "nuxFLUENTCFFReader.h"

#include <climits>
#include <cstdint>
#include <iostream>
#include <stdexcept>

using cff::H5Id;

void nuxFLUENTCFFReader::ReadCase()
{
    gridDimension = GetDimension();
    std::cout << "Reading " << filePath << "..." << std::endl;
    GetNodesGlobal();
    std::cout << "Reading global nodes..." << std::endl;
    GetCellsGlobal();
    std::cout << "Reading global cells..." << std::endl;
    GetFacesGlobal();
    std::cout << "Reading global faces..." << std::endl;
    // The large datasets inflate on worker threads while the steps go on.
    const cff::MeshPrefetch ahead(fileHandles->caseFile);
    GetNodes();
    std::cout << "Reading nodes..." << std::endl;
    GetCells();
    std::cout << "Reading cells..." << std::endl;
    GetFaces();
    std::cout << "Reading faces..." << std::endl;
    GetCellTree();
    std::cout << "Reading cell tree..." << std::endl;
    GetFaceTree();
    std::cout << "Reading face tree..." << std::endl;
    GetInterfaceFaceParents();
    std::cout << "Reading interface face parents..." << std::endl;
}

int32_t nuxFLUENTCFFReader::GetDimension()
{
    // Failures are reported on standard error only; the dimension is then 0.
    H5Id mesh(H5Gopen2(fileHandles->caseFile, "/meshes/1", H5P_DEFAULT), H5Gclose);
    if (!mesh.valid()) {
        std::cerr << "Unable to open HDF group (GetDimension).";
        return 0;
    }
    H5Id attribute(H5Aopen(mesh, "dimension", H5P_DEFAULT), H5Aclose);
    if (!attribute.valid()) {
        std::cerr << "Unable to open HDF attribute (GetDimension).";
        return 0;
    }
    int32_t dimension = 0;
    if (cff::AttributeSize(attribute) != 1 ||
        H5Aread(attribute, H5T_NATIVE_INT32, &dimension) < 0) {
        std::cerr << "Unable to read HDF attribute (GetDimension).";
        return 0;
    }
    if (attribute.close() != 0) {
        std::cerr << "Unable to close HDF attribute (GetDimension).";
        return 0;
    }
    if (mesh.close() != 0) {
        std::cerr << "Unable to close HDF group (GetDimension).";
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
    // Room for the coordinates of every node; a count beyond the largest node
    // id the reader accepts is no use as a hint.
    if (globalNodeCount <= kMaxNodeId) points.reserve(3 * globalNodeCount);
}

void nuxFLUENTCFFReader::GetCellsGlobal()
{
    static const GlobalCount cellCount{"GetCellsGlobal",
                                       "cellOffset",
                                       "cellCount",
                                       "Unable to open HDF group (GetCellsGlobal).",
                                       "Unable to open HDF attribute (GetCellsGlobal).",
                                       {496, 497, 503, 504, 505}};
    cells.resize(RequireIndexable(ReadGlobalCount(fileHandles->caseFile, cellCount), "cells"));
}

void nuxFLUENTCFFReader::GetFacesGlobal()
{
    static const GlobalCount faceCount{"GetFacesGlobal",
                                       "faceOffset",
                                       "faceCount",
                                       "Unable to open HDF group (GetFacesGlobal).",
                                       "Unable to open HDF attribute (GetFacesGlobal).",
                                       {706, 707, 713, 714, 715}};
    faces.resize(RequireIndexable(ReadGlobalCount(fileHandles->caseFile, faceCount), "faces"));
}

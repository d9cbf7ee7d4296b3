// The reader of Fluent CFF mesh and case files: one object per read, holding
// the mesh as plain records (points, cells, faces) that the reading steps fill
// and the assembly steps complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pybind11 {
class dict;
}

// One cell of the mesh; entry i of `cells` is the cell with file id i + 1.
struct Cell {
    int32_t elementType = 0;            // file code: 1 tri ... 7 polyhedron, 0 untyped
    int32_t zoneId = 0;
    std::vector<int32_t> faceIds;       // 0-based face indices
    int32_t isParent = 0;
    int32_t isChild = 0;
    std::vector<int32_t> nodeIds;       // 0-based node indices in output order
    std::vector<int32_t> faceNodeOffsets;  // polyhedra: face starts in nodeIds, then the total
    std::vector<int32_t> childCellIds;  // 0-based indices of the children of a parent cell
};

// One face of the mesh; entry i of `faces` is the face with file id i + 1.
struct Face {
    int32_t nodeCount = 0;
    int32_t zoneId = 0;
    std::vector<int32_t> nodeIds;       // 0-based node indices in file order
    int32_t c0 = 0;                     // 0-based cell index, -1 for none
    int32_t c1 = 0;
    int32_t isParent = 0;
    int32_t isChild = 0;
    int32_t isInterfaceParent = 0;
    int32_t isInterfaceChild = 0;
};

struct CellDataArray {
    std::string name;
    uint64_t componentCount = 0;
    std::vector<double> values;
};

// The two HDF5 files a reader may hold open; -1 when not open.
struct FileHandles {
    int64_t caseFile = -1;
    int64_t dataFile = -1;
};

// The largest node id: 3 * id must fit in 32 bits.
constexpr uint64_t kMaxNodeId = 1431655765;

class nuxFLUENTCFFReader {
public:
    nuxFLUENTCFFReader();
    ~nuxFLUENTCFFReader();  // closes the files the reader opened
    nuxFLUENTCFFReader(const nuxFLUENTCFFReader&) = delete;
    nuxFLUENTCFFReader& operator=(const nuxFLUENTCFFReader&) = delete;

    // Runs the whole read and returns the dict of NumPy arrays.
    pybind11::dict LoadMeshDict(const std::string& path);

    virtual bool OpenCase(const std::string& path);
    virtual int OpenDatFile(const std::string& casePath);
    virtual void CollectCellZones();
    virtual void ReadCase();
    virtual int32_t GetDimension();
    virtual void GetNodesGlobal();
    virtual void GetCellsGlobal();
    virtual void GetFacesGlobal();
    virtual void GetNodes();
    virtual void GetCells();
    virtual void GetFaces();
    virtual void GetCellTree();
    virtual void GetFaceTree();
    virtual void GetInterfaceFaceParents();
    virtual void PruneCellFaces();
    virtual void BuildCellNodes();
    virtual void AverageChildData();
    virtual void BuildTriangleNodes(int32_t c);
    virtual void BuildTetraNodes(int32_t c);
    virtual void BuildQuadNodes(int32_t c);
    virtual void BuildHexahedronNodes(int32_t c);
    virtual void BuildPyramidNodes(int32_t c);
    virtual void BuildWedgeNodes(int32_t c);
    virtual void BuildPolyhedronNodes(int32_t c);

    std::string filePath;
    std::string fileKind;
    int32_t gridDimension = 0;
    std::unique_ptr<FileHandles> fileHandles;
    std::vector<double> points;
    std::vector<Cell> cells;
    std::vector<Face> faces;
    std::vector<int32_t> cellZoneIds;
    std::vector<CellDataArray> cellDataArrays;
    std::vector<std::string> cellDataNames;

private:
    // The nodeCount attribute of the mesh: node ids beyond it are refused.
    uint64_t globalNodeCount = 0;
};

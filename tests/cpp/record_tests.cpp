// Record-level rules that no file can reach: the zone list and the averaging
// of child data work on the reader's records alone, and the 32-bit limits of
// the stream need more values than a small file can give.
#include "../../src/reader/nuxFLUENTCFFReader.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

static int failures = 0;

#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

static void ZonesInFirstSeenOrder()
{
    nuxFLUENTCFFReader reader;
    CHECK(reader.fileHandles->caseFile == -1 && reader.fileHandles->dataFile == -1);
    reader.CollectCellZones();
    CHECK(reader.cellZoneIds.empty());
    for (int zone : {7, 3, 7, 5, 3}) {
        reader.cells.emplace_back();
        reader.cells.back().zoneId = zone;
    }
    reader.CollectCellZones();
    CHECK((reader.cellZoneIds == std::vector<int32_t>{7, 3, 5}));
    reader.CollectCellZones();  // nothing is added twice
    CHECK((reader.cellZoneIds == std::vector<int32_t>{7, 3, 5}));
}

static void ParentsAverageTheirLeafChildren()
{
    nuxFLUENTCFFReader reader;
    reader.cells.resize(5);
    reader.cells[0].isParent = 1;
    reader.cells[0].childCellIds = {1, 2, 3};
    reader.cells[3].isParent = 1;  // a child that is a parent itself does not count
    reader.cells[4].isParent = 1;  // a parent without children gets 0
    CellDataArray array;
    array.componentCount = 2;
    array.values = {0, 0, 1, 10, 3, 30, 100, 1000, 0, 0};
    reader.cellDataArrays.push_back(array);
    reader.AverageChildData();
    const std::vector<double>& v = reader.cellDataArrays[0].values;
    CHECK(v.size() == 16);
    CHECK(v[10] == 2.0 && v[11] == 20.0);  // cell 0: children 1 and 2
    CHECK(v[12] == 0.0 && v[13] == 0.0);   // cell 3: no children
    CHECK(v[14] == 0.0 && v[15] == 0.0);   // cell 4: no children
}

// The connectivity stream is 32-bit. No small file reaches 2^31 values, but
// a few records do: one face of 32767 nodes listed many times by polyhedral
// cells. The stream must be refused before any cell is built (building them
// would take gigabytes), not wrap.
static bool ThrowsWith(void (*run)(nuxFLUENTCFFReader&), nuxFLUENTCFFReader& reader, const char* text)
{
    try {
        run(reader);
    } catch (const std::runtime_error& e) {
        return std::string(e.what()) == text;
    }
    return false;
}

static void StreamPastThirtyTwoBitsIsRefused()
{
    const char* stream =
        "The connectivity stream of the mesh would pass 2147483647 values, more than a 32-bit stream can hold.";
    nuxFLUENTCFFReader reader;
    reader.faces.resize(1);
    reader.faces[0].nodeIds.assign(32767, 0);
    reader.faces[0].nodeCount = 32767;
    // Three cells of 30000 faces: 983,070,002 values each, 2,949,210,006 in all.
    reader.cells.resize(3);
    for (Cell& cell : reader.cells) {
        cell.elementType = 7;
        cell.faceIds.assign(30000, 0);
    }
    CHECK(ThrowsWith([](nuxFLUENTCFFReader& r) { r.BuildCellNodes(); }, reader, stream));
    for (const Cell& cell : reader.cells) CHECK(cell.nodeIds.empty() && cell.faceNodeOffsets.empty());

    // With fewer faces the same cells are built.
    for (Cell& cell : reader.cells) cell.faceIds.assign(2, 0);
    reader.BuildCellNodes();
    for (const Cell& cell : reader.cells)
        CHECK(cell.nodeIds.size() == 2 * 32767 && (cell.faceNodeOffsets == std::vector<int32_t>{0, 32767, 65534}));
}

static void PolyhedronPastThirtyTwoBitsIsRefused()
{
    // One cell whose faces hold 65540 * 32767 = 2,147,549,180 nodes.
    nuxFLUENTCFFReader reader;
    reader.faces.resize(1);
    reader.faces[0].nodeIds.assign(32767, 0);
    reader.cells.resize(1);
    reader.cells[0].elementType = 7;
    reader.cells[0].faceIds.assign(65540, 0);
    CHECK(ThrowsWith([](nuxFLUENTCFFReader& r) { r.BuildPolyhedronNodes(0); }, reader,
                     "Cell 1 is a polyhedron whose faces hold 2147549180 nodes, more than the "
                     "2147483647 a 32-bit stream can hold."));
    CHECK(reader.cells[0].nodeIds.empty());
}

static void FaceIndicesOutsideTheFacesReadAsNoFace()
{
    // Records that only a caller of the assembly can make: face indices that
    // name no face are kept by the pruning and read as faces without nodes.
    nuxFLUENTCFFReader reader;
    reader.faces.resize(2);
    reader.faces[0].nodeIds = {0, 1, 2};
    reader.faces[1].isChild = 1;
    reader.cells.resize(3);
    reader.cells[0].elementType = 6;
    reader.cells[0].faceIds = {-1, 0, 7, 1};
    reader.cells[1].elementType = 7;
    reader.cells[1].faceIds = {5, 0, -3};
    reader.cells[2].elementType = 4;
    reader.cells[2].faceIds = {9, 9, 9, 9};
    reader.PruneCellFaces();
    CHECK((reader.cells[0].faceIds == std::vector<int32_t>{-1, 0, 7}));
    reader.BuildCellNodes();
    CHECK(reader.cells[0].nodeIds.size() == 6);
    CHECK((reader.cells[1].nodeIds == std::vector<int32_t>{0, 1, 2}));
    CHECK((reader.cells[1].faceNodeOffsets == std::vector<int32_t>{0, 3}));
    CHECK((reader.cells[2].nodeIds == std::vector<int32_t>(8, 0)));
}

int main()
{
    ZonesInFirstSeenOrder();
    ParentsAverageTheirLeafChildren();
    StreamPastThirtyTwoBitsIsRefused();
    PolyhedronPastThirtyTwoBitsIsRefused();
    FaceIndicesOutsideTheFacesReadAsNoFace();
    if (failures == 0) std::puts("record tests passed");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

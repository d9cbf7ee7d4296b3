// Record-level rules that no file can reach: the zone list and the averaging
// of child data work on the reader's records alone.
#include "../../src/reader/nuxFLUENTCFFReader.h"

#include <cstdio>
#include <cstdlib>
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
    reader.childCellIds.Reset(5);
    int32_t* kids = reader.childCellIds.Append(0, 3);
    kids[0] = 1, kids[1] = 2, kids[2] = 3;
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

int main()
{
    ZonesInFirstSeenOrder();
    ParentsAverageTheirLeafChildren();
    if (failures == 0) std::puts("record tests passed");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

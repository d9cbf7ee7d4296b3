// The cell fields of the data file, cell by cell in file order (entry i is
// the cell with file id i + 1).
#include "cff/solution/DataFields.h"

#include <algorithm>
#include <utility>

namespace {

// Each field covers whole cell zones of the case; the parents of the cell
// tree hold no values of their own and may be left out.
cff::CaseZones CellZonesOf(const nuxFLUENTCFFReader& reader, bool parents)
{
    cff::CaseZones zones{&reader.cellZones, reader.filePath, {}};
    if (parents && !reader.cellZones.empty()) {
        zones.parentsBefore.assign(reader.cells.size() + 1, 0);
        for (size_t i = 0; i < reader.cells.size(); ++i)
            zones.parentsBefore[i + 1] = zones.parentsBefore[i] + (reader.cells[i].isParent != 0 ? 1 : 0);
    }
    return zones;
}

bool HasParents(const nuxFLUENTCFFReader& reader)
{
    return std::any_of(reader.cells.begin(), reader.cells.end(), [](const Cell& c) { return c.isParent != 0; });
}

}  // namespace

void nuxFLUENTCFFReader::GetCellData()
{
    cff::ReadDataFields(fileHandles->dataFile, dataPath, cellDataFields, cellDataSelection, cells.size(), "cell",
                        CellZonesOf(*this, HasParents(*this)), cellDataArrays);
}

namespace cff {

void ReadCellDataIn(nuxFLUENTCFFReader& reader, const RecordRanges& ranges)
{
    if (!HasParents(reader)) {
        ReadDataFields(reader.fileHandles->dataFile, reader.dataPath, reader.cellDataFields,
                       reader.cellDataSelection, reader.cells.size(), "cell", CellZonesOf(reader, false),
                       reader.cellDataArrays, &ranges);
        return;
    }
    // A parent's value is the mean of its leaves, wherever they lie: the
    // whole field is read, and the ranges taken from it.
    reader.GetCellData();
    reader.AverageChildData();
    for (CellDataArray& array : reader.cellDataArrays) TakeRanges(array, ranges);
}

}  // namespace cff

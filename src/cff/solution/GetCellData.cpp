// The cell fields of the data file, cell by cell in file order (entry i is
// the cell with file id i + 1).
#include "cff/solution/DataFields.h"

#include <algorithm>

void nuxFLUENTCFFReader::GetCellData()
{
    // Each field covers whole cell zones of the case; the parents of the
    // cell tree hold no values of their own and may be left out.
    cff::CaseZones zones{&cellZones, filePath, {}};
    const bool parents = std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.isParent != 0; });
    if (parents && !cellZones.empty()) {
        zones.parentsBefore.assign(cells.size() + 1, 0);
        for (size_t i = 0; i < cells.size(); ++i)
            zones.parentsBefore[i + 1] = zones.parentsBefore[i] + (cells[i].isParent != 0 ? 1 : 0);
    }
    cff::ReadDataFields(fileHandles->dataFile, dataPath, cellDataFields, cellDataSelection, cells.size(), "cell",
                        zones, cellDataArrays);
}

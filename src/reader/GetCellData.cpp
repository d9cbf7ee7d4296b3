// The cell fields of the data file, cell by cell in file order (entry i is
// the cell with file id i + 1).
#include "DataFields.h"

void nuxFLUENTCFFReader::GetCellData()
{
    cff::ReadDataFields(fileHandles->dataFile, dataPath, cellDataFields, cellDataSelection, cells.size(), "cell",
                        cellDataArrays);
}

// The cell fields of the data file, cell by cell in file order (entry i is
// the cell with file id i + 1).
#include "DataFields.h"

void nuxFLUENTCFFReader::GetCellData()
{
    static const cff::FieldNames names{"GetCellData", "cell"};
    cff::ReadDataFields(fileHandles->dataFile, dataPath, cellDataFields, cellDataSelection, cells.size(), names,
                        cellDataArrays);
}

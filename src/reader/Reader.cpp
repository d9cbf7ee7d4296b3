// The reader object: construction, destruction and the two operations that
// work on the records alone.
#include "Interrupt.h"
#include "nuxFLUENTCFFReader.h"

#include <hdf5.h>

#include <algorithm>

void IdLists::Reset(size_t n)
{
    // Fresh lists hand out zeros without writing them.
    start = Records<uint64_t>();
    start.resize(n);
    count = Records<int32_t>();
    count.resize(n);
    pool.clear();
}

int32_t* IdLists::Append(size_t i, size_t n)
{
    start[i] = pool.size();
    count[i] = static_cast<int32_t>(n);
    pool.resize(pool.size() + n, 0);
    return pool.data() + start[i];
}

nuxFLUENTCFFReader::nuxFLUENTCFFReader() : fileHandles(std::make_unique<FileHandles>()) {}

nuxFLUENTCFFReader::~nuxFLUENTCFFReader() { CloseFiles(); }

void nuxFLUENTCFFReader::CloseFiles()
{
    // Every group, attribute and dataset was closed by the step that opened
    // it, so closing the files releases them at once.
    if (fileHandles->caseFile >= 0) H5Fclose(fileHandles->caseFile);
    if (fileHandles->dataFile >= 0) H5Fclose(fileHandles->dataFile);
    fileHandles->caseFile = fileHandles->dataFile = -1;
}

void nuxFLUENTCFFReader::StepDone(const std::string& line)
{
    console->Progress(line);
    cff::PollInterrupt();
}

void nuxFLUENTCFFReader::CollectCellZones()
{
    for (const Cell& cell : cells) {
        if (std::find(cellZoneIds.begin(), cellZoneIds.end(), cell.zoneId) == cellZoneIds.end())
            cellZoneIds.push_back(cell.zoneId);
    }
}

void nuxFLUENTCFFReader::AverageChildData()
{
    // The means are appended after the existing values, parent by parent,
    // then array by array and component by component.
    for (size_t p = 0; p < cells.size(); ++p) {
        if (cells[p].isParent != 1) continue;
        const IdSpan children = p < childCellIds.Size() ? childCellIds[p] : IdSpan{};
        for (CellDataArray& array : cellDataArrays) {
            for (uint64_t c = 0; c < array.componentCount; ++c) {
                double sum = 0.0;
                uint64_t count = 0;
                for (int32_t child : children) {
                    if (child < 0 || static_cast<size_t>(child) >= cells.size()) continue;
                    if (cells[child].isParent != 0) continue;
                    uint64_t at = static_cast<uint64_t>(child) * array.componentCount + c;
                    if (at >= array.values.size()) continue;
                    sum += array.values[at];
                    ++count;
                }
                array.values.push_back(count > 0 ? sum / static_cast<double>(count) : 0.0);
            }
        }
    }
}

// The reader object: construction, destruction and the two operations that
// work on the records alone.
#include "cff/runtime/Interrupt.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/format/SelectiveRead.h"

#include <hdf5.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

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
    // The zones seen so far, for a mesh of very many zones (a file may give
    // each cell a zone of its own).
    // Cells come in runs of one zone: the zone of the cell before is not looked up again.
    std::unordered_set<int32_t> seen(cellZoneIds.begin(), cellZoneIds.end());
    bool any = false;
    int32_t last = 0;
    for (const Cell& cell : cells) {
        if (any && cell.zoneId == last) continue;
        any = true;
        last = cell.zoneId;
        if (seen.insert(cell.zoneId).second) cellZoneIds.push_back(cell.zoneId);
    }
}

bool nuxFLUENTCFFReader::FaceRead(size_t f) const
{
    return !selective || (f < 64 * selective->faceBits.size() && (selective->faceBits[f >> 6] >> (f & 63)) & 1);
}

const std::vector<uint64_t>* nuxFLUENTCFFReader::FaceReadBits() const
{
    return selective ? &selective->faceBits : nullptr;
}

size_t nuxFLUENTCFFReader::FaceRecord(size_t f) const
{
    return selective ? static_cast<size_t>(selective->Record(f)) : f;
}

void nuxFLUENTCFFReader::ReleaseFaceRecords()
{
    Records<Face>().swap(faces);
    IdPool().swap(faceNodePool);
}

std::pair<size_t, size_t> nuxFLUENTCFFReader::StreamCells() const
{
    if (!selective || selective->wave) return {0, cells.size()};
    if (selective->cells.empty()) return {0, 0};
    return {static_cast<size_t>(selective->cells.front().first - 1), static_cast<size_t>(selective->cells.back().second)};
}

void nuxFLUENTCFFReader::LeaveCellsUnassembled()
{
    // A selection typed only the cells it assembles, and listed no faces
    // for the others.
    if (!assembledCells || selective) return;
    std::vector<uint8_t> assembled(cells.size(), 0);
    for (const auto& [lo, hi] : *assembledCells)
        for (uint64_t id = lo; id >= 1 && id <= hi && id <= cells.size(); ++id) assembled[id - 1] = 1;
    for (size_t c = 0; c < cells.size(); ++c) {
        if (assembled[c]) continue;
        cells[c].elementType = 0;
        if (c < faceIds.Size()) faceIds.count[c] = 0;
    }
}

void nuxFLUENTCFFReader::AverageChildData()
{
    // Each parent gets, component by component, the mean of its children
    // that are leaves (children split in turn do not count), stored at the
    // parent's own position. A parent without leaf children has no value:
    // NaN, as a cell that no section of the data file reaches.
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (size_t p = 0; p < cells.size(); ++p) {
        if (cells[p].isParent != 1) continue;
        const IdSpan children = p < childCellIds.Size() ? childCellIds[p] : IdSpan{};
        for (CellDataArray& array : cellDataArrays) {
            const uint64_t k = array.componentCount;
            if ((p + 1) * k > array.values.size()) continue;
            for (uint64_t c = 0; c < k; ++c) {
                double sum = 0.0;
                uint64_t count = 0;
                for (int32_t child : children) {
                    if (child < 0 || static_cast<size_t>(child) >= cells.size()) continue;
                    if (cells[child].isParent != 0) continue;
                    const uint64_t at = static_cast<uint64_t>(child) * k + c;
                    if (at >= array.values.size()) continue;
                    sum += array.values[at];
                    ++count;
                }
                array.values[p * k + c] = count > 0 ? sum / static_cast<double>(count) : none;
            }
        }
    }
}

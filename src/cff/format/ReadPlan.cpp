// The one driver of a read: the reader's settings from the plan, then its
// steps in their order (opening, reading, handing the records over,
// assembling), each with its progress line where the mesh is read.
#include "cff/format/ReadPlan.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace cff {

ReadPlan ReadPlan::Whole() { return ReadPlan{}; }

ReadPlan ReadPlan::Records()
{
    ReadPlan plan;
    plan.depth = Depth::records;
    return plan;
}

ReadPlan ReadPlan::Zones(IdRanges cellRanges, IdRanges faceRanges)
{
    ReadPlan plan;
    plan.cells = std::move(cellRanges);
    plan.faces = std::move(faceRanges);
    return plan;
}

ReadPlan ReadPlan::Part(uint64_t first, uint64_t last, const std::vector<Zone>& faceZones)
{
    ReadPlan plan;
    plan.cells = IdRanges{{first, last}};
    if (std::all_of(faceZones.begin(), faceZones.end(), [](const Zone& z) { return z.zoneType.has_value(); })) {
        plan.faces.emplace();
        plan.celllessFaces = first == 1;
    }
    return plan;
}

namespace {

// The zone tables and the count of the records a field read gives values
// to (and the cell tree its parents' means need).
void ReadFieldRecords(nuxFLUENTCFFReader& reader, const std::string& path, bool cells)
{
    reader.OpenCase(path);
    if (reader.fileHandles->caseFile < 0) throw std::runtime_error("The case file " + path + " cannot be opened.");
    reader.filePath = path;
    // The zones that each field must cover whole.
    reader.ReadZoneTables();
    if (cells) {
        reader.GetCellsGlobal();
        reader.GetCellTree();
    } else {
        reader.GetFacesGlobal();
    }
}

}  // namespace

void Run(nuxFLUENTCFFReader& reader, const std::string& path, const ReadPlan& plan, const AroundFiles& files)
{
    using Depth = ReadPlan::Depth;
    reader.assembledCells = plan.cells;
    reader.readFaces = plan.faces;
    reader.readCelllessFaces = plan.celllessFaces;
    reader.keepFaceRecords = plan.keepFaceRecords;
    reader.keepEntryStarts = plan.keepEntryStarts;
    reader.onRecordsRead = plan.onRecordsRead;
    const bool mesh = plan.depth == Depth::records || plan.depth == Depth::mesh;
    files([&] {
        switch (plan.depth) {
        case Depth::open:
            reader.OpenCase(path);
            reader.filePath = path;
            break;
        case Depth::cellCounts:
        case Depth::faceCounts:
            ReadFieldRecords(reader, path, plan.depth == Depth::cellCounts);
            break;
        case Depth::records:
        case Depth::mesh:
            reader.OpenCase(path);
            reader.StepDone("Opening " + path);
            reader.filePath = path;
            reader.ReadCase();
            break;
        }
        if (plan.inFiles) plan.inFiles(reader);
    });
    if (!mesh) return;
    if (reader.onRecordsRead) reader.onRecordsRead(reader);
    if (plan.depth != Depth::mesh) return;
    reader.StepDone("Parsing " + path);
    reader.LeaveCellsUnassembled();
    reader.PruneCellFaces();
    reader.StepDone("Cleaning " + path);
    reader.BuildCellNodes();
    // What only the assembly needed goes as soon as the stream is built:
    // the cells' face lists, and the faces themselves unless the caller
    // goes on to use them.
    reader.faceIds = IdLists();
    if (!reader.keepFaceRecords) reader.ReleaseFaceRecords();
    reader.StepDone("Populating " + path);
    reader.CollectCellZones();
    reader.StepDone("Getting " + path);
}

}  // namespace cff

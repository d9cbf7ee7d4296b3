// The one driver of a read (nuxFLUENTCFFReader::Run): the reader's settings
// from the plan, then its steps in their order (opening, reading, handing
// the records over, assembling), each with its progress line where the mesh
// is read.
#include "cff/format/ReadPlan.h"
#include "cff/format/ZoneKinds.h"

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
    if (!InteriorNeedsFaces(faceZones)) {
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

// The fields a plan asks for, once the case's records are counted.
void ReadFields(nuxFLUENTCFFReader& reader, const std::string& casePath, const ReadPlan::Fields& fields, bool cells)
{
    if (fields.ranges)
        RequireRangesWithin(*fields.ranges, cells ? reader.cells.size() : reader.faces.size(), cells ? "cell" : "face");
    OpenSolution(reader, casePath, fields.dataPath);
    const RecordRanges* ranges = fields.ranges ? &*fields.ranges : nullptr;
    if (cells)
        ReadCellFields(reader, fields.selection, ranges);
    else
        ReadFaceFields(reader, fields.selection, ranges);
}

// The session of a read, ended once: by the driver once the file's steps
// are done, or where a step fails.
class Held {
public:
    explicit Held(FileSession& session) : session_(session)
    {
        session_.Begin();
        held_ = true;
    }
    ~Held()
    {
        if (held_) session_.End(false);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void End()
    {
        if (!held_) return;
        held_ = false;
        session_.End(true);
    }

private:
    FileSession& session_;
    bool held_ = false;
};

}  // namespace

}  // namespace cff

void nuxFLUENTCFFReader::Run(const std::string& path, const cff::ReadPlan& plan, cff::FileSession& files)
{
    using Depth = cff::ReadPlan::Depth;
    assembledCells = plan.cells;
    readFaces = plan.faces;
    readCelllessFaces = plan.celllessFaces;
    sideWindows = plan.sideWindows;
    nodeStarts = plan.nodeStarts;
    keepFaceRecords = plan.keepFaceRecords;
    keepEntryStarts = plan.keepEntryStarts;
    onRecordsRead = plan.onRecordsRead;
    cff::Held session(files);
    switch (plan.depth) {
    case Depth::open:
        OpenCase(path);
        filePath = path;
        break;
    case Depth::cellCounts:
    case Depth::faceCounts:
        cff::ReadFieldRecords(*this, path, plan.depth == Depth::cellCounts);
        if (plan.fields) cff::ReadFields(*this, path, *plan.fields, plan.depth == Depth::cellCounts);
        break;
    case Depth::dataInfo:
        RequireDataFile(OpenDataFile(path));
        GetDataFields();
        GetDataComponents();
        GetDataSettings();
        break;
    case Depth::records:
    case Depth::mesh:
        OpenCase(path);
        StepDone("Opening " + path);
        filePath = path;
        // Only where the stream is built right after the reading steps may
        // a whole read run in waves.
        streamFollows = plan.depth == Depth::mesh;
        ReadCase();
        streamFollows = false;
        break;
    }
    if (plan.inFiles) plan.inFiles(*this);
    // A whole read in waves keeps the case file open until its cells are
    // built: each wave reads its records then.
    if (!waves) session.End();
    if (plan.depth != Depth::records && plan.depth != Depth::mesh) return;
    if (onRecordsRead) onRecordsRead(*this);
    if (plan.depth != Depth::mesh) return;
    StepDone("Parsing " + path);
    LeaveCellsUnassembled();
    PruneCellFaces();
    StepDone("Cleaning " + path);
    BuildCellNodes();
    session.End();
    // What only the assembly needed goes as soon as the stream is built:
    // the cells' face lists, and the faces themselves unless the caller
    // goes on to use them.
    faceIds = IdLists();
    if (!keepFaceRecords) ReleaseFaceRecords();
    StepDone("Populating " + path);
    CollectCellZones();
    StepDone("Getting " + path);
}

// The reader of Fluent CFF mesh and case files: one object per read, holding
// the mesh as plain records (points, cells, faces) that the reading steps fill
// and the assembly steps complete.
//
// The records hold no lists of their own: every list (a face's nodes, a
// cell's faces, a parent's children, a cell's corners) lives in one of a few
// flat pools of the reader, so a mesh of millions of cells costs a handful of
// allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cff/runtime/Console.h"
#include "cff/runtime/Uninitialized.h"

namespace pybind11 {
class dict;
}

namespace cff {
class DistinctObjects;
class FileSession;
class Prefetch;
struct ReadPlan;
struct SelectiveRead;
struct Waves;
}

// A pool of ids: a growable list that does not clear what it is about to
// overwrite.
using IdPool = Buffer<int32_t>;

// A read-only view of a list of ids in a pool.
struct IdSpan {
    const int32_t* data = nullptr;
    size_t count = 0;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const int32_t* begin() const { return data; }
    const int32_t* end() const { return data + count; }
    int32_t operator[](size_t i) const { return data[i]; }
};

// One list of ids per record, all kept in one pool: list i holds count[i]
// values from pool[start[i]] on.
struct IdLists {
    Records<uint64_t> start;
    Records<int32_t> count;
    IdPool pool;

    // n records, every list empty.
    void Reset(size_t n);
    size_t Size() const { return count.size(); }
    IdSpan operator[](size_t i) const { return {pool.data() + start[i], static_cast<size_t>(count[i])}; }
    int32_t* Values(size_t i) { return pool.data() + start[i]; }
    // Gives record i a new list of n values at the end of the pool.
    int32_t* Append(size_t i, size_t n);
};

// The records hold no initialisers of their own: their lists hand them out
// as zeros without writing them (a record made elsewhere is `Cell{}`).
//
// One cell of the mesh; entry i of `cells` is the cell with file id i + 1.
// Its faces are `faceIds` of the reader, its children `childCellIds`.
struct Cell {
    int32_t elementType;  // file code (Codes.h): 1 triangle ... 7 polyhedron, 0 untyped
    int32_t zoneId;
    uint8_t isParent;
    uint8_t isChild;
};

// One face of the mesh; entry i of `faces` is the face with file id i + 1.
// Its nodes are the nodeCount values of `faceNodePool` from nodeStart on. A
// mesh has many more faces than cells: the record is kept to 24 bytes.
struct Face {
    uint64_t nodeStart : 48;
    uint64_t nodeCount : 16;  // a count of the file: 0 to 32767
    int32_t zoneId;
    int32_t c0;           // 0-based cell index, -1 for none
    int32_t c1;
    uint8_t isParent;
    uint8_t isChild;
    uint8_t isInterfaceParent;
    uint8_t isInterfaceChild;
};

static_assert(sizeof(Face) == 24, "a face record of 24 bytes");

// The values of one field of the data file, record by record: component c
// of record i is values[i * componentCount + c]. Records no section of the
// file covers hold NaN.
struct CellDataArray {
    std::string name;
    uint64_t componentCount = 0;
    Buffer<double> values;
};

// Face fields are held like cell fields, face by face in file order.
using FaceDataArray = CellDataArray;

// One field a data file holds: its name as the module returns it (fields of
// phases other than "phase-1" carry the phase's group name in front,
// "phase-2/SV_VOF"), its group in the data file and the number of values it
// gives each cell or face (0 until it is known).
struct DataField {
    std::string name;
    std::string phase;  // the phase's group, "phase-1"
    std::string group;
    uint64_t componentCount = 0;
};

// One zone of a zoneTopology table, as stored: its id, its name (the
// "name" dataset's entry, or "zone-<id>" where the file names none), the
// solver's zone type code and the zone's inclusive 1-based id range. Face
// zones of case files also name the cell zone on either side (0 for none).
struct Zone {
    int32_t id = 0;
    std::string name;
    std::optional<int32_t> zoneType;
    uint64_t minId = 0;
    uint64_t maxId = 0;
    std::optional<int32_t> c0Zone;
    std::optional<int32_t> c1Zone;
};

// Files a caller holds open across reads, which the opening steps take
// (sharing the identifier) instead of opening a path again.
class OpenFiles {
public:
    virtual ~OpenFiles() = default;
    // A new identifier of the open case file, which the caller closes; -1
    // when none is open.
    virtual int64_t ShareCaseFile() = 0;
    // The same for the data file the reader would open at `path`.
    virtual int64_t ShareDataFile(const std::string& path) = 0;
    // Keeps a data file the reader opened at `path` for the reads after.
    virtual void KeepDataFile(const std::string& path, int64_t file) = 0;
};

// The two HDF5 files a reader may hold open; -1 when not open. `open` gives
// the files a caller holds open (none: every file is opened from its path).
struct FileHandles {
    int64_t caseFile = -1;
    int64_t dataFile = -1;
    OpenFiles* open = nullptr;
};

// Why a file cannot be read at all, as the opening step found it: an error
// of the operating system (`osError`, an errno value), or a file that is
// not what the reader needs (`reason`). Empty while nothing stands in the way.
struct OpenFailure {
    int osError = 0;
    std::string reason;

    bool empty() const { return osError == 0 && reason.empty(); }
};

// Why a path that is no HDF5 file to the library cannot be read: the error
// the system gives when the file is opened (a missing file, a directory, no
// permission), or 0 when it opens as a regular file.
int OpenError(const std::string& path);

// The name of the data file beside a case file: the case path with "cas" of
// its last six characters ("cas.h5", in any letter case) replaced by "dat"
// in the same letter case ("CAS.H5": "DAT.H5"); a shorter path throws
// std::out_of_range.
std::string CompanionDataPath(const std::string& casePath);

// Whether a case path names a companion data file at all: its name ends in
// "cas.h5", in any letter case.
bool HasCompanionName(const std::string& casePath);

// The kind of file a path names by its suffix, in any letter case: "cas"
// for ".cas.h5", "msh" for ".msh.h5" (see Codes.h), empty for any other name.
std::string KindOfFile(const std::string& path);
// The same, with "dat" for a solution data file (".dat.h5").
std::string KindOfName(const std::string& path);

// Why the open file `file` (opened from `path`; negative when the library
// could not open it) holds no mesh to read: a text naming the file, or empty
// when it has the mesh group.
std::string MeshlessReason(int64_t file, const std::string& path);

// True when `path` names something other than a regular file or a folder (a
// pipe, a device, a socket): opening one may block for ever or read without
// end, so the reader opens none.
bool SpecialFile(const std::string& path);

// The largest node id: 3 * id must fit in 32 bits.
constexpr uint64_t kMaxNodeId = 1431655765;

class nuxFLUENTCFFReader {
public:
    nuxFLUENTCFFReader();
    ~nuxFLUENTCFFReader();  // closes the files the reader opened
    nuxFLUENTCFFReader(const nuxFLUENTCFFReader&) = delete;
    nuxFLUENTCFFReader& operator=(const nuxFLUENTCFFReader&) = delete;

    // Runs the whole read and returns the dict of NumPy arrays.
    pybind11::dict LoadMeshDict(const std::string& path);
    // The same for the read a plan asks for.
    pybind11::dict LoadMeshDict(const std::string& path, const cff::ReadPlan& plan);
    // The one driver of a read: takes the plan's read settings, then runs
    // the steps in their order on the file at `path` (opening it, what the
    // plan's depth asks for, the plan's inFiles) within `files`, hands the
    // records to onRecordsRead and assembles them, a progress line after
    // each step of a read of the mesh (ReadPlan.cpp).
    void Run(const std::string& path, const cff::ReadPlan& plan, cff::FileSession& files);
    // Closes the files the reader opened; the destructor does it too.
    void CloseFiles();
    // After a step: writes its progress line and lets the read be stopped.
    void StepDone(const std::string& line);

    virtual bool OpenCase(const std::string& path);
    // OpenCase on a case file already open (opened from `path`): the reader
    // takes the identifier `openFile` and closes it.
    bool OpenCase(const std::string& path, int64_t openFile);
    virtual int OpenDatFile(const std::string& casePath);
    virtual void CollectCellZones();
    virtual void ReadCase();
    virtual int32_t GetDimension();
    virtual void GetNodesGlobal();
    virtual void GetCellsGlobal();
    virtual void GetFacesGlobal();
    virtual void GetNodes();
    virtual void GetCells();
    virtual void GetFaces();
    virtual void GetCellTree();
    virtual void GetFaceTree();
    virtual void GetInterfaceFaceParents();
    virtual void PruneCellFaces();
    virtual void BuildCellNodes();
    virtual void AverageChildData();
    // The builders of one cell's entry of the stream (BuildCellNodes calls
    // the one of each cell's shape while it builds a block of cells).
    virtual void BuildTriangleNodes(int32_t c);
    virtual void BuildTetraNodes(int32_t c);
    virtual void BuildQuadNodes(int32_t c);
    virtual void BuildHexahedronNodes(int32_t c);
    virtual void BuildPyramidNodes(int32_t c);
    virtual void BuildWedgeNodes(int32_t c);
    virtual void BuildPolyhedronNodes(int32_t c);

    // The data file: `OpenDataFile` opens the file at a path as `OpenDatFile`
    // opens the companion of a case file (1 opened, 0 missing, 3 not HDF5)
    // and sets `dataPath`; `RequireDataFile` turns a status other than 1, or
    // a file without results, into an exception naming the file.
    virtual int OpenDataFile(const std::string& path);
    virtual void RequireDataFile(int status);
    // The fields of every phase: `cellDataFields` and `faceDataFields`, and
    // their names in `cellDataNames` and `faceDataNames`.
    virtual void GetDataFields();
    // The number of components of every listed field, from the extent of its
    // first section (no values are read).
    virtual void GetDataComponents();
    // The selected fields (`cellDataSelection`, `faceDataSelection`: indices
    // into the lists above) into `cellDataArrays` and `faceDataArrays`, over
    // the cells and faces sized by GetCellsGlobal and GetFacesGlobal.
    virtual void GetCellData();
    virtual void GetFaceData();
    // The case file, flow time and time step the data file names in "/settings".
    virtual void GetDataSettings();

    // Reads the node, cell and face zone tables into nodeZones, cellZones
    // and faceZones, and the mesh's "units"; needs only an open case file.
    void ReadZoneTables();

    // The nodes of the face of record f (0-based node indices in file order).
    IdSpan FaceNodes(size_t f) const
    {
        return {faceNodePool.data() + faces[f].nodeStart, static_cast<size_t>(faces[f].nodeCount)};
    }
    // The corners of cell c as the builders left them (for a polyhedron, its
    // face stream: the number of faces, then each face's count and nodes);
    // only where the entries' starts are kept (keepFaceRecords).
    IdSpan CellNodes(size_t c) const
    {
        const uint64_t at = cellStreamStart[c - StreamCells().first];
        return {cellStream.data() + at + 1, static_cast<size_t>(cellStream[at])};
    }

    std::string filePath;
    // "cas" or "msh": the reading variant of the steps (see OpenCase and
    // Codes.h).
    std::string fileKind;
    // Where the progress lines and diagnostics go.
    cff::Console* console = &cff::StandardConsole();
    // Set by OpenCase when the file cannot be read.
    OpenFailure openFailure;
    int32_t gridDimension = 0;
    std::unique_ptr<FileHandles> fileHandles;
    Records<double> points;
    Records<Cell> cells;
    Records<Face> faces;
    std::vector<int32_t> cellZoneIds;
    std::vector<CellDataArray> cellDataArrays;
    std::vector<std::string> cellDataNames;

    std::string dataPath;                // the data file, once one is opened
    OpenFailure dataOpenFailure;         // why the data file cannot be read at all
    std::vector<DataField> cellDataFields, faceDataFields;
    std::vector<std::string> faceDataNames;
    std::vector<size_t> cellDataSelection, faceDataSelection;
    std::vector<FaceDataArray> faceDataArrays;
    // From "/settings" of the data file: "Case File", and the entries
    // (flow-time <t>) and (time-step <n>) of "Data Variables", where present.
    std::string dataCaseFile;
    bool hasFlowTime = false, hasTimeStep = false;
    double flowTime = 0.0;
    int64_t timeStep = 0;

    IdLists faceIds;            // per cell: 0-based face indices
    // Per face of the face tree: the file id of its parent, 0 for a face
    // that is no kid (empty without a face tree).
    Records<uint32_t> faceParentIds;
    IdLists childCellIds;       // per cell: 0-based indices of its children (parents only)
    IdPool faceNodePool;        // the face node lists, 0-based node indices
    // The cells' entries of the connectivity stream, cell after cell: the
    // number of values that follow, then the corners (or a polyhedron's
    // faces); the cells of StreamCells() only.
    IdPool cellStream;
    // Where each entry starts (entry i: cell StreamCells().first + i; and,
    // last, the stream's length): kept only with the face records
    // (keepFaceRecords), or for a mesh with polyhedra when keepEntryStarts
    // asks for it; empty otherwise.
    std::vector<uint64_t> cellStreamStart;
    // The cells the stream holds entries for, first .. last - 1 (0-based):
    // every cell, but in a read of a selection those from its first
    // assembled cell to its last (the others are empty cells no block shows),
    // which LoadMeshDict's cell arrays hold too.
    std::pair<size_t, size_t> StreamCells() const;

    // While ReadCase runs the reading steps: the large datasets fetched
    // ahead, which the steps hand to their reads (null otherwise).
    const cff::Prefetch* readAhead = nullptr;

    // The cells LoadMeshDict assembles, as ranges of 1-based ids; unset:
    // every cell. The others keep their zone and their place in the faces'
    // sides, but no faces of their own: they come out as empty cells.
    std::optional<std::vector<std::pair<uint64_t, uint64_t>>> assembledCells;
    // Leaves the cells outside `assembledCells` unassembled (between the
    // reading steps and the pruning).
    void LeaveCellsUnassembled();

    // A read of a selection (`readFaces` set): only the faces of these
    // ranges of 1-based ids and those with an assembled cell on a side are
    // read, with the nodes they use, the cells of `assembledCells` and the
    // zones of the cells on the read faces' sides. The other records stay
    // zeros that were never written. Unset: every record is read.
    std::optional<std::vector<std::pair<uint64_t, uint64_t>>> readFaces;
    // With `readFaces` set: the faces with no cell on either side are read
    // too (the part of a partition that holds the first cell shows them).
    bool readCelllessFaces = false;
    // With `readFaces` set: the faces whose sides are looked through for
    // those of the assembled cells (1-based ranges; unset: all). A
    // partition plan gives them: its pass over every side found that no
    // face outside them has an assembled cell on a side.
    std::optional<std::vector<std::pair<uint64_t, uint64_t>>> sideWindows;
    // With `sideWindows`: where the node lists of the windows' first faces
    // start in their sections' "nodes" (face id, values before it), as the
    // plan found them, so that only the windows' node counts are summed.
    std::optional<std::vector<std::pair<uint64_t, uint64_t>>> nodeStarts;
    // Whether the read read face f (0-based): every face of a whole read.
    bool FaceRead(size_t f) const;
    // The same a bit each, bit f for face f (null for a whole read).
    const std::vector<uint64_t>* FaceReadBits() const;
    // The faces of the file (its "faceCount"). A whole read holds a record
    // of each in `faces`, record f for face f; a read of a selection of a
    // mesh without a face tree or interfaces holds records of the faces it
    // reads only, in file order (their own numbering: cells' face lists
    // name those records).
    uint64_t faceCount = 0;
    // The record in `faces` of face f (0-based file index) the read read.
    size_t FaceRecord(size_t f) const;
    // Where a read of a selection numbers faces of its own, it numbers the
    // nodes they use too: `points` holds theirs only, in file order, the
    // face node lists and the stream name them by those numbers, and
    // `nodeFileIds` gives each one's 0-based file index (empty otherwise:
    // node i is node i of the file).
    Records<int32_t> nodeFileIds;
    // The 0-based file index of node `node` of the read.
    int32_t NodeFileIndex(int32_t node) const
    {
        return nodeFileIds.empty() ? node : nodeFileIds[static_cast<size_t>(node)];
    }

    // Whether LoadMeshDict keeps the face records and their node lists once
    // the stream is built (it frees them otherwise; the cells' face lists
    // go in any case), and where each cell's entry starts (cellStreamStart).
    bool keepFaceRecords = false;
    // Frees the face records and their node lists (what a caller that kept
    // them no longer needs).
    void ReleaseFaceRecords();
    // Whether BuildCellNodes keeps where each cell's entry starts in a mesh
    // with polyhedra, without the face records (the grid places the
    // polyhedra's faces by them instead of walking the stream).
    bool keepEntryStarts = false;

    // The zone tables, in file order (filled by ReadZoneTables).
    std::vector<Zone> nodeZones;
    std::vector<Zone> cellZones;
    std::vector<Zone> faceZones;
    std::optional<std::string> units;  // the "units" attribute of "/meshes/1"

    // Called once the records are read, before the assembly changes them
    // (LoadMeshDict): for what the caller computes from them.
    std::function<void(const nuxFLUENTCFFReader&)> onRecordsRead;

private:
    // The rest of OpenCase once the case file is open (or failed to).
    bool TakeCase(const std::string& path);
    // The three parts of GetFaces: the faces' zones, their node lists, and
    // the cells on their sides with every cell's list of faces.
    void GetFaceZones();
    void GetFaceNodes();
    void GetFaceSides();
    // The parts of a read of a selection: the sides of the faces it reads,
    // their node lists, the zones of those faces and of the cells on their
    // sides, and the coordinates of the nodes they use.
    void GetSelectedFaceSides();
    // (`windowStarts`: where each window of the section's faces starts in its
    // "nodes", as the check of a whole read found it; null: summed here.)
    void GetSelectedFaceNodes(int64_t section, uint64_t lo, uint64_t hi, const std::string& where,
                              cff::DistinctObjects& distinct, const std::vector<uint64_t>* windowStarts = nullptr);
    void ZoneSelectedRecords();
    void GetSelectedCoordinates();
    // Set while ReadCase reads a selection, and while a wave is read.
    std::unique_ptr<cff::SelectiveRead> selective;

    // A whole read of a mesh without trees, interfaces or polyhedra whose
    // faces' datasets lie unfiltered runs in waves of cells: the reading
    // steps check every face record as a whole read does but keep only
    // which faces each wave needs (set from ReadCase to BuildCellNodes).
    std::unique_ptr<cff::Waves> waves;
    // Set by LoadMeshDict, which builds the stream right after the reading
    // steps: only then may a whole read run in waves (a caller that runs
    // the reading steps alone uses the records they leave).
    bool streamFollows = false;
    // Whether GetFaces checks the faces for the waves (reading none).
    bool CheckingForWaves() const { return waves && !selective; }
    // Reads wave w's records: its faces in a numbering of their own, with
    // their sides and node lists, and its cells' face lists.
    void ReadWave(size_t w);
    // BuildCellNodes for the waves: each wave's records read, its cells
    // pruned and built into the stream, its records released.
    void BuildWaves();

    // Builds the cells first .. last - 1 into their entries of the stream,
    // the first of which starts at `at`; several threads build disjoint
    // ranges at once.
    void BuildCellRange(size_t first, size_t last, uint64_t at);
    // Prunes the face list of cell c, with `listed` and `sorted` as scratch.
    void PruneCell(size_t c, std::vector<int32_t>& listed, std::vector<int32_t>& sorted);

    // The nodeCount attribute of the mesh: node ids beyond it are refused.
    uint64_t globalNodeCount = 0;
};

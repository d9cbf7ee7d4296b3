// What a read of a case or mesh file wants, and the session the one driver
// (nuxFLUENTCFFReader::Run) holds while it runs the reader's steps for it in
// their order: every read of the module (the mesh, its geometry, its counts,
// a part, a zone selection, a field read, what a data file holds) is a plan
// given to Run.
#pragma once

#include "cff/format/SelectiveRead.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/solution/FieldRead.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cff {

struct ReadPlan {
    // How far the read goes.
    enum class Depth {
        open,        // the case file opened, nothing read from it
        cellCounts,  // the zone tables, the cells sized and the cell tree: what a cell field read needs
        faceCounts,  // the zone tables and the faces sized: what a face field read needs
        records,     // every reading step: the records as the file holds them
        mesh,        // the records assembled into the stream of cells
        dataInfo,    // the path is a data file: its fields, their components and its settings
    };
    Depth depth = Depth::mesh;
    // With cellCounts or faceCounts: the fields of that kind read after the
    // counts.
    struct Fields {
        FieldSelection selection;
        std::optional<std::string> dataPath;  // unset: the case's companion
        std::optional<RecordRanges> ranges;   // unset: every record
    };
    std::optional<Fields> fields;
    // The cells assembled, as ranges of 1-based ids; unset: every cell.
    std::optional<IdRanges> cells;
    // Set: a read of a selection, which reads only the faces of these
    // ranges of 1-based ids and those on the sides of the assembled cells
    // (with their nodes); unset: every record.
    std::optional<IdRanges> faces;
    // With `faces` set: the faces with no cell on either side too.
    bool celllessFaces = false;
    // With `faces` set: the faces whose sides are looked through for those
    // of the assembled cells, and where the node lists of their windows'
    // first faces start (a partition plan's; unset: every face).
    std::optional<IdRanges> sideWindows;
    std::optional<std::vector<std::pair<uint64_t, uint64_t>>> nodeStarts;
    // Whether the face records, their node lists and where each cell's
    // entry starts outlive the assembly (for the caller's blocks).
    bool keepFaceRecords = false;
    // Whether where each cell's entry starts is kept in a mesh with
    // polyhedra, without the face records.
    bool keepEntryStarts = false;
    // Called once the records are read, before the assembly changes them:
    // what the caller computes from the records (their file numbering is
    // kept for it).
    std::function<void(const nuxFLUENTCFFReader&)> onRecordsRead;
    // Called with the files still open once the plan's steps are done:
    // what the caller reads of the open file itself (its counts, the
    // layout of its cells, the fields of its data file).
    std::function<void(nuxFLUENTCFFReader&)> inFiles;

    // Every record, assembled.
    static ReadPlan Whole();
    // The records only: nothing assembled.
    static ReadPlan Records();
    // A read of the cells of `cellRanges` and the faces of `faceRanges`
    // (the zones of a selection).
    static ReadPlan Zones(IdRanges cellRanges, IdRanges faceRanges);
    // The part of cells first .. last (1-based ids): its records only, the
    // faces on its cells' sides and, for the part of the first cell, those
    // of no cell. Face zones without a type are judged interior by all
    // their faces, so a mesh with one is read whole (its cells outside the
    // part left unassembled).
    static ReadPlan Part(uint64_t first, uint64_t last, const std::vector<Zone>& faceZones);
};

// The caller's hold on the HDF5 library for the steps that read the file
// (its session: the library held for the reader, the reader's files closed
// when it ends). The driver begins it before the first step and ends it
// once the steps that read the file are done, before the assembly; `done`
// is false where a step failed.
class FileSession {
public:
    virtual ~FileSession() = default;
    virtual void Begin() = 0;
    virtual void End(bool done) = 0;
};

}  // namespace cff

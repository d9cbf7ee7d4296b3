// What the zone functions read of a reader: its zone tables and units and,
// once the mesh is read, the face records with their nodes, the cells'
// zones, where each cell's entry of the connectivity stream starts, and
// which cells and faces an adapted mesh splits. The reader stays the owner;
// the view only reads it.
#pragma once

#include "cff/assembly/FaceCells.h"
#include "cff/assembly/Leaves.h"
#include "cff/format/Codes.h"
#include "cff/format/MeshInfo.h"
#include "cff/format/nuxFLUENTCFFReader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace casgrid {

class MeshView {
public:
    explicit MeshView(const nuxFLUENTCFFReader& reader) : reader_(reader) {}

    // The zone tables, in file order, and the mesh's "units" attribute.
    const std::vector<Zone>& NodeZones() const { return reader_.nodeZones; }
    const std::vector<Zone>& CellZones() const { return reader_.cellZones; }
    const std::vector<Zone>& FaceZones() const { return reader_.faceZones; }
    const std::optional<std::string>& Units() const { return reader_.units; }

    // The read mesh. A flat (two-dimensional) mesh has edges for faces.
    bool Flat() const { return reader_.gridDimension != 3; }
    // Whether a face's c0 and c1 cells are the file's c1 and c0.
    bool SidesExchanged() const { return cff::SidesExchanged(reader_.fileKind, reader_.gridDimension); }
    // Faces by their 0-based file index (a read of a selection holds those
    // it read only: FaceRead).
    size_t FaceCount() const { return reader_.faceCount; }
    const Face& FaceAt(size_t f) const { return reader_.faces[reader_.FaceRecord(f)]; }
    IdSpan FaceNodes(size_t f) const { return reader_.FaceNodes(reader_.FaceRecord(f)); }
    int32_t CellZone(size_t c) const { return reader_.cells[c].zoneId; }
    // The 0-based file index of node `node` of the read (a read of a
    // selection may number the nodes it uses).
    int32_t NodeFileIndex(int32_t node) const { return reader_.NodeFileIndex(node); }
    // Whether the read read face f: a read of a selection leaves others out.
    bool FaceRead(size_t f) const { return reader_.FaceRead(f); }
    // The same for every face, a bit each (null where every face was read).
    const std::vector<uint64_t>* FaceReadBits() const { return reader_.FaceReadBits(); }
    // Where each cell's entry starts in the stream, as the reader built it,
    // for the cells of StreamCells() (as the mesh dict's cell arrays).
    const std::vector<uint64_t>& CellStreamStart() const { return reader_.cellStreamStart; }
    std::pair<size_t, size_t> StreamCells() const { return reader_.StreamCells(); }
    size_t CellCount() const { return reader_.cells.size(); }

    // Adapted meshes keep their parents beside their kids: only the active
    // cells and faces (no parent that has kids) go into the blocks.
    bool CellHasKids(size_t c) const { return cff::CellHasKids(reader_, c); }
    cff::FacesWithKids FacesWithKids() const { return cff::FacesWithKids(reader_); }
    // Per face zone: whether it is interior (cff::InteriorFaceZones).
    std::vector<uint8_t> InteriorFaceZones() const { return cff::InteriorFaceZones(reader_); }

private:
    const nuxFLUENTCFFReader& reader_;
};

}  // namespace casgrid

// Access to a cell's faces and a face's nodes for the node builders: straight
// from the records (CellFaces: the polyhedra, which take every node), or
// from the copies a block of cells gathered (BlockFaces: the fixed shapes). A position that does not exist reads as a face without nodes
// or cells, and a node that does not exist as -1, which equals no node, so a
// malformed cell never makes a builder read outside the records.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"

#include <algorithm>

namespace cff {

// One face as the builders see it: its nodes and the cells on its sides.
struct FaceView {
    IdSpan nodes;
    int32_t c0 = -1;
    int32_t c1 = -1;
};

// What the fixed shapes' rules see of a face: its first four nodes (-1 past
// its node count), its node count and the cells on its sides.
struct FaceCorners {
    int32_t node[4] = {-1, -1, -1, -1};
    int32_t count = 0;
    int32_t c0 = -1;
    int32_t c1 = -1;
};

// The corners of face `face`, whose nodes start at `nodes`.
inline FaceCorners CornersOf(const ::Face& face, const int32_t* nodes)
{
    FaceCorners out;
    out.count = static_cast<int32_t>(face.nodeCount);
    out.c0 = face.c0;
    out.c1 = face.c1;
    for (int32_t j = 0; j < 4 && j < out.count; ++j) out.node[j] = nodes[j];
    return out;
}

// The corners of the face of record f; one that does not exist is a face
// without nodes.
inline FaceCorners CornersOf(const nuxFLUENTCFFReader& reader, int32_t f)
{
    if (f < 0 || static_cast<size_t>(f) >= reader.faces.size()) return {};
    const ::Face& face = reader.faces[f];
    return CornersOf(face, reader.faceNodePool.data() + face.nodeStart);
}

// The corners of face f of the file (its 0-based index, where records
// have a numbering of their own); a face the read did not read has a record
// of zeros, one that does not exist no nodes.
inline FaceCorners CornersOfFileFace(const nuxFLUENTCFFReader& reader, int32_t f)
{
    if (f < 0 || static_cast<size_t>(f) >= std::max<size_t>(reader.faceCount, reader.faces.size())) return {};
    if (!reader.FaceRead(static_cast<size_t>(f))) return CornersOf(::Face{}, nullptr);
    return CornersOf(reader, static_cast<int32_t>(reader.FaceRecord(static_cast<size_t>(f))));
}

// The faces of one cell, in the order of its face list.
class CellFaces {
public:
    CellFaces(const nuxFLUENTCFFReader& reader, int32_t c) : reader_(reader), ids_(reader.faceIds[c]) {}

    size_t size() const { return ids_.size(); }
    int32_t Index(size_t k) const { return ids_[k]; }
    // Face k of the list; a position beyond the list is a face without nodes.
    FaceView operator[](size_t k) const { return k < ids_.size() ? Face(ids_[k]) : FaceView{}; }
    // Face f of the mesh; one that does not exist is a face without nodes.
    FaceView Face(int32_t f) const
    {
        if (f < 0 || static_cast<size_t>(f) >= reader_.faces.size()) return {};
        const ::Face& face = reader_.faces[f];
        return {reader_.FaceNodes(f), face.c0, face.c1};
    }

private:
    const nuxFLUENTCFFReader& reader_;
    IdSpan ids_;
};

// The faces of one cell of a block, from the corners the block gathered for
// its list (`corners[k]` for position k); any other face of the mesh comes
// from the records.
class BlockFaces {
public:
    BlockFaces(const nuxFLUENTCFFReader& reader, IdSpan ids, const FaceCorners* corners)
        : reader_(reader), ids_(ids), corners_(corners) {}

    size_t size() const { return ids_.size(); }
    int32_t Index(size_t k) const { return ids_[k]; }
    FaceCorners Corners(size_t k) const { return k < ids_.size() ? corners_[k] : FaceCorners{}; }
    FaceCorners CornersOfFace(int32_t f) const { return CornersOfFileFace(reader_, f); }

private:
    const nuxFLUENTCFFReader& reader_;
    IdSpan ids_;
    const FaceCorners* corners_;
};

// The cell the calling thread's BuildCellRange is building, as it hands it
// to the builders: where its entry lies and, for a fixed shape, the block's
// copies of the faces its rule reads (cell -1 between cells).
struct Building {
    int32_t cell = -1;
    int32_t* entry = nullptr;
    const FaceCorners* corners = nullptr;
};
extern thread_local Building building;

// Where the entry of cell c lies: the one being built, or (a builder called
// for another cell) where the kept entry starts place it.
int32_t* EntryOf(nuxFLUENTCFFReader& reader, int32_t c);

// Node j of a face, -1 when the face has fewer nodes.
inline int32_t NodeAt(const FaceView& face, size_t j)
{
    return j < face.nodes.size() ? face.nodes[j] : -1;
}

// A corner that no node was found for stays unassigned (0).
inline int32_t Corner(int32_t node) { return node < 0 ? 0 : node; }

}  // namespace cff

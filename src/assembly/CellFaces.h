// Access to a cell's faces and a face's nodes for the node builders. A
// position that does not exist reads as a face without nodes or cells, and a
// node that does not exist as -1, which equals no node, so a malformed cell
// never makes a builder read outside the records.
#pragma once

#include "../reader/nuxFLUENTCFFReader.h"

namespace cff {

inline const Face& NoFace()
{
    static const Face none{0, 0, {}, -1, -1, 0, 0, 0, 0};
    return none;
}

// Face k of the cell's face list.
inline const Face& CellFace(const std::vector<Face>& faces, const Cell& cell, size_t k)
{
    if (k >= cell.faceIds.size()) return NoFace();
    const int32_t f = cell.faceIds[k];
    return f >= 0 && static_cast<size_t>(f) < faces.size() ? faces[f] : NoFace();
}

// Node j of a face, -1 when the face has fewer nodes.
inline int32_t NodeAt(const Face& face, size_t j)
{
    return j < face.nodeIds.size() ? face.nodeIds[j] : -1;
}

// A corner that no node was found for stays unassigned (0).
inline int32_t Corner(int32_t node) { return node < 0 ? 0 : node; }

}  // namespace cff

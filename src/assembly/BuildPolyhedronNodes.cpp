// Polyhedra keep their faces: the node lists of the cell's faces one after the
// other, with the offset at which each face starts.
#include "CellFaces.h"

#include <cstdint>
#include <stdexcept>
#include <string>

void nuxFLUENTCFFReader::BuildPolyhedronNodes(int32_t c)
{
    Cell& cell = cells[c];
    // The offsets are 32-bit: the nodes are counted before any is appended.
    int64_t nodeTotal = static_cast<int64_t>(cell.nodeIds.size());
    for (size_t k = 0; k < cell.faceIds.size(); ++k)
        nodeTotal += static_cast<int64_t>(cff::CellFace(faces, cell, k).nodeIds.size());
    if (nodeTotal > INT32_MAX)
        throw std::runtime_error("Cell " + std::to_string(static_cast<int64_t>(c) + 1) +
                                 " is a polyhedron whose faces hold " + std::to_string(nodeTotal) +
                                 " nodes, more than the 2147483647 a 32-bit stream can hold.");

    cell.faceNodeOffsets.push_back(0);
    int32_t total = 0;
    for (size_t k = 0; k < cell.faceIds.size(); ++k) {
        const std::vector<int32_t>& nodes = cff::CellFace(faces, cell, k).nodeIds;
        if (nodes.empty()) continue;  // a face without nodes leaves no trace
        total += static_cast<int32_t>(nodes.size());
        cell.faceNodeOffsets.push_back(total);
        cell.nodeIds.insert(cell.nodeIds.end(), nodes.begin(), nodes.end());
    }
}

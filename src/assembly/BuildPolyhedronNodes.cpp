// Polyhedra keep their faces: the node lists of the cell's faces one after the
// other, with the offset at which each face starts.
#include "../reader/nuxFLUENTCFFReader.h"

void nuxFLUENTCFFReader::BuildPolyhedronNodes(int32_t c)
{
    Cell& cell = cells[c];
    cell.faceNodeOffsets.push_back(0);
    int32_t total = 0;
    for (int32_t f : cell.faceIds) {
        const std::vector<int32_t>& nodes = faces[f].nodeIds;
        if (nodes.empty()) continue;  // a face without nodes leaves no trace
        total += static_cast<int32_t>(nodes.size());
        cell.faceNodeOffsets.push_back(total);
        cell.nodeIds.insert(cell.nodeIds.end(), nodes.begin(), nodes.end());
    }
}

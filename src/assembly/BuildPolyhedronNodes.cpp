// Polyhedra keep their faces: after the number of faces, each face's node
// count and its nodes in stored order.
#include "CellFaces.h"

void nuxFLUENTCFFReader::BuildPolyhedronNodes(int32_t c)
{
    int32_t* out = cellStream.data() + cellStreamStart[c] + 1;
    int32_t* faceCount = out++;
    *faceCount = 0;
    const cff::CellFaces F(*this, c);
    for (size_t k = 0; k < F.size(); ++k) {
        const IdSpan nodes = F[k].nodes;
        if (nodes.empty()) continue;  // a face without nodes leaves no trace
        ++*faceCount;
        *out++ = static_cast<int32_t>(nodes.size());
        for (int32_t node : nodes) *out++ = node;
    }
}

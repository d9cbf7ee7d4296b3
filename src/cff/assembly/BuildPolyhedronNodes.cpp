// Polyhedra keep their faces: after the number of faces, each face's node
// count and its nodes. The file stores a face with its normal pointing into
// its c0 cell; in 3D every face goes into the stream pointing out of the
// cell, as VTK's cutting and contouring filters expect: as stored when the
// cell is the face's c1, reversed when it is the face's c0. The entry starts
// with its number of values.
#include "cff/assembly/CellFaces.h"

#include <algorithm>

void nuxFLUENTCFFReader::BuildPolyhedronNodes(int32_t c)
{
    int32_t* const entry = cff::EntryOf(*this, c);
    int32_t* out = entry + 1;
    int32_t* faceCount = out++;
    *faceCount = 0;
    const bool outward = gridDimension == 3;
    const cff::CellFaces F(*this, c);
    for (size_t k = 0; k < F.size(); ++k) {
        const cff::FaceView face = F[k];
        const IdSpan nodes = face.nodes;
        if (nodes.empty()) continue;  // a face without nodes leaves no trace
        ++*faceCount;
        *out++ = static_cast<int32_t>(nodes.size());
        if (outward && face.c0 == c)
            out = std::reverse_copy(nodes.begin(), nodes.end(), out);
        else
            out = std::copy(nodes.begin(), nodes.end(), out);
    }
    entry[0] = static_cast<int32_t>(out - (entry + 1));
}

// Pruning: a fixed-shape cell listing more (or fewer) faces than its shape has
// loses the faces that are refinement children or pieces of a non-conformal
// interface, so that the node builders see the faces of the shape.
#include "../reader/nuxFLUENTCFFReader.h"

namespace {

// Faces of each fixed shape, by element type code; 0 for shapes never pruned.
size_t RequiredFaces(int32_t elementType)
{
    switch (elementType) {
        case 1: return 3;  // triangle
        case 2: return 4;  // tetrahedron
        case 3: return 4;  // quadrilateral
        case 4: return 6;  // hexahedron
        case 5: return 5;  // pyramid
        case 6: return 5;  // wedge
        default: return 0;
    }
}

}  // namespace

void nuxFLUENTCFFReader::PruneCellFaces()
{
    std::vector<int32_t> scratch;
    for (Cell& cell : cells) {
        const size_t required = RequiredFaces(cell.elementType);
        if (required == 0 || cell.faceIds.size() == required) continue;
        scratch.assign(cell.faceIds.begin(), cell.faceIds.end());
        cell.faceIds.clear();
        for (int32_t f : scratch) {
            // An index that names no face carries no mark and is kept.
            const bool known = f >= 0 && static_cast<size_t>(f) < faces.size();
            if (!known || (faces[f].isChild == 0 && faces[f].isInterfaceChild == 0)) cell.faceIds.push_back(f);
        }
    }
}

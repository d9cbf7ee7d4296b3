// The geometry of a read mesh: face area vectors and centroids, cell volumes
// and centroids, from the reader's nodes, faces and cell tree.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"

#include <vector>

namespace cff {

struct MeshGeometry {
    // Per face in file order: its area vector (x, y, z) pointing from its c0
    // cell to its c1 cell (out of the cell where it has one cell only), and
    // its centroid.
    std::vector<double> faceArea, faceCentroid;
    // Per cell in file order: its volume and its centroid.
    std::vector<double> cellVolume, cellCentroid;
    // Which faces and cells are the mesh's active ones: not split by a
    // refinement tree, and no face a non-conformal interface replaced by its
    // pieces (an interface parent). Sums over the active records count every
    // part of the domain once.
    std::vector<bool> faceActive, cellActive;
};

// Each face is split into triangles about the mean of its nodes: its area
// vector is the sum of theirs, its centroid their area-weighted mean. A
// cell's volume and centroid come from the divergence theorem over its faces
// split the same way (the tetrahedra of those triangles with a point of the
// cell), so the volumes of a set of cells add up to what its boundary faces
// enclose. In 2D a face is an edge: its "area" is its length times a unit
// depth, along its normal in the plane, and a cell's volume is its area.
//
// Adapted meshes: a face split by the face tree keeps the area of its own
// polygon; the cells take their kid faces instead (the faces of the finer
// cells beside them) and not the pieces of a non-conformal interface (their
// own faces, the interface parents, close them). A cell split by the cell
// tree has the sum of its kids' volumes and their volume-weighted centroid.
MeshGeometry ComputeGeometry(const nuxFLUENTCFFReader& reader);

}  // namespace cff

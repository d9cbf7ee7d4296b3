// The codes of the file: the two kinds of file the reader reads (case and
// mesh files, its `fileKind`), and the element type codes of the cells with
// the corners and faces of each fixed shape.
#pragma once

#include <cstdint>
#include <string>

namespace cff {

// The kinds of file, as the reader's `fileKind` holds them: a case file
// ("name.cas.h5", written by the solver) or a mesh file ("name.msh.h5",
// written by the meshing mode). The reading steps differ between the two
// in a few places: the names of the coordinate datasets, the "flags" of
// the face zones, the sides of the faces of two-dimensional meshes.
inline constexpr char kCaseKind[] = "cas";
inline constexpr char kMeshKind[] = "msh";

// A case file's solution lies beside it in a data file, "name.dat.h5".
inline constexpr char kDataKind[] = "dat";

inline bool IsCaseKind(const std::string& kind) { return kind == kCaseKind; }
inline bool IsMeshKind(const std::string& kind) { return kind == kMeshKind; }

// Two-dimensional mesh files store the cells on the sides of a face the
// other way round: their "c1" sections hold what the reader keeps as c0.
// False for case files and for every three-dimensional mesh.
inline bool SidesExchanged(const std::string& kind, int32_t dimension)
{
    return dimension != 3 && IsMeshKind(kind);
}

// The element type codes of the cells, as a cell zone's "cellType" or a
// mixed section's "cell-types" gives them.
namespace element {
inline constexpr int32_t kMixed = 0;  // a zone's type: its cells' types are in a mixed section
inline constexpr int32_t kUntyped = 0;  // a cell's type: none (an empty cell)
inline constexpr int32_t kTriangle = 1;
inline constexpr int32_t kTetrahedron = 2;
inline constexpr int32_t kQuadrilateral = 3;
inline constexpr int32_t kHexahedron = 4;
inline constexpr int32_t kPyramid = 5;
inline constexpr int32_t kWedge = 6;
inline constexpr int32_t kPolyhedron = 7;

// True for the shapes of a fixed number of corners (triangle to wedge).
inline bool IsFixedShape(int32_t code) { return code >= kTriangle && code <= kWedge; }

// The corners and faces (edges in 2D) of a cell of a fixed shape; none for
// a polyhedron, an untyped cell or an unknown code.
struct Shape {
    int32_t corners;
    int32_t faces;
};
inline Shape ShapeOf(int32_t code)
{
    switch (code) {
        case kTriangle: return {3, 3};
        case kTetrahedron: return {4, 4};
        case kQuadrilateral: return {4, 4};
        case kHexahedron: return {8, 6};
        case kPyramid: return {5, 5};
        case kWedge: return {6, 5};
        default: return {0, 0};
    }
}
}  // namespace element

}  // namespace cff

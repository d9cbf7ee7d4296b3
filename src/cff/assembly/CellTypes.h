// VTK's cell type numbers, which the assembled cells carry in the mesh's
// "cell_types", and the type of each element type code of the file.
#pragma once

#include <cstdint>

#include "cff/format/Codes.h"

namespace cff::vtk {

inline constexpr int32_t kEmptyCell = 0;
inline constexpr int32_t kTriangle = 5;
inline constexpr int32_t kQuad = 9;
inline constexpr int32_t kTetra = 10;
inline constexpr int32_t kHexahedron = 12;
inline constexpr int32_t kWedge = 13;
inline constexpr int32_t kPyramid = 14;
inline constexpr int32_t kPolyhedron = 42;

// The VTK type of a cell of element type code `elementType`: untyped cells
// and unknown codes are empty cells.
inline int32_t CellType(int32_t elementType)
{
    switch (elementType) {
        case element::kTriangle: return kTriangle;
        case element::kTetrahedron: return kTetra;
        case element::kQuadrilateral: return kQuad;
        case element::kHexahedron: return kHexahedron;
        case element::kPyramid: return kPyramid;
        case element::kWedge: return kWedge;
        case element::kPolyhedron: return kPolyhedron;
        default: return kEmptyCell;
    }
}

}  // namespace cff::vtk

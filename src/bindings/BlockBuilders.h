// The blocks of read_pyvista_multiblock: one pyvista.UnstructuredGrid per
// cell zone and one pyvista.PolyData per face zone, built from the read mesh.
#pragma once

#include <functional>

#include "bindings/BlockPlan.h"
#include "bindings/MeshView.h"
#include "bindings/Units.h"

#include <pybind11/pybind11.h>

namespace casgrid {

// One part of a partitioned read: the cells first..last (0-based,
// inclusive). Its blocks hold those cells and the faces whose cell (the
// file's c0 cell, or its c1 cell where it has no c0) is one of them; a
// face of no cell goes to the part that holds cell 0. Every zone the whole
// multiblock holds has a block in every part, empty where the part has none.
struct CellPart {
    int64_t first = 0, last = -1;
};

// The face zones' records where a read of their own holds them (the whole
// read then keeps no face records): its mesh and the points of its mesh
// dict, which its faces' nodes name; and the zone of each cell of the whole
// read (its dict's "cell_zones"), which the faces' cells take.
struct FaceRecords {
    const MeshView* mesh = nullptr;
    py::object points;
    const int32_t* cellZones = nullptr;
};

// The multiblock of "cell_zones" and "face_zones" of the planned zones, from
// the mesh dict of the read (its "points", "cells" and "cell_types"; the
// points are scaled to `unit` in place) and the mesh the reader kept (its
// zones, faces and cells), or, given `faces`, the face zones' blocks from
// those records. With the GIL. The face zones' blocks are made first, and
// `facesDone` (when given) is called once they are: the reader may release
// its face records before the cell zones' blocks are made. The dict's cells
// are read by nothing after: they go as the cell zones' blocks are made.
py::object BuildMultiBlock(const MeshView& mesh, const py::dict& arrays, const BlockPlan& plan,
                           const LengthUnit& unit, const CellPart* part = nullptr,
                           const std::function<void()>& facesDone = {}, const FaceRecords* faces = nullptr);

}  // namespace casgrid

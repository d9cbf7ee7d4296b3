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

// The multiblock of "cell_zones" and "face_zones" of the planned zones, from
// the mesh dict of the read (its "points", "cells" and "cell_types"; the
// points are scaled to `unit` in place) and the mesh the reader kept (its
// zones, faces and cells). With the GIL. The face zones' blocks are made
// first, and `facesDone` (when given) is called once they are: the reader may
// release its face records before the cell zones' blocks are made.
py::object BuildMultiBlock(const MeshView& mesh, const py::dict& arrays, const BlockPlan& plan,
                           const LengthUnit& unit, const CellPart* part = nullptr,
                           const std::function<void()>& facesDone = {});

}  // namespace casgrid

// The blocks of read_pyvista_multiblock: one pyvista.UnstructuredGrid per
// cell zone and one pyvista.PolyData per face zone, built from the read mesh.
#pragma once

#include "bindings/BlockPlan.h"
#include "bindings/MeshView.h"
#include "bindings/Units.h"

#include <pybind11/pybind11.h>

namespace casgrid {

// The multiblock of "cell_zones" and "face_zones" of the planned zones, from
// the mesh dict of the read (its "points", "cells" and "cell_types"; the
// points are scaled to `unit` in place) and the mesh the reader kept (its
// zones, faces and cells). With the GIL.
py::object BuildMultiBlock(const MeshView& mesh, const py::dict& arrays, const BlockPlan& plan,
                           const LengthUnit& unit);

}  // namespace casgrid

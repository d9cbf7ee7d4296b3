// The PyVista grid of a mesh dict (the dict read_mesh_data returns).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

// The pyvista.UnstructuredGrid of the dict's "cells", "cell_types" and
// "points", built from the arrays directly; the same grid as
// pyvista.UnstructuredGrid(cells, cell_types, points) gives. `start`, where
// given, is where each cell's entry starts in "cells" (and the stream's
// length last), as the reader placed them: it spares the walk through the
// stream that finds a mesh's polyhedra (entries it misplaces are found by
// the walk).
pybind11::object PyVistaGrid(const pybind11::dict& mesh, const std::vector<uint64_t>* start = nullptr);

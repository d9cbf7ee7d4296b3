// The PyVista grid of a mesh dict (the dict read_mesh_data returns).
#pragma once

#include <pybind11/pybind11.h>

// The pyvista.UnstructuredGrid of the dict's "cells", "cell_types" and
// "points", built from the arrays directly; the same grid as
// pyvista.UnstructuredGrid(cells, cell_types, points) gives.
pybind11::object PyVistaGrid(const pybind11::dict& mesh);

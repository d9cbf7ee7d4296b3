// The PyVista grid of a mesh dict (the dict read_mesh_data returns).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The pyvista.UnstructuredGrid of the dict's "cells", "cell_types" and
// "points", built from the arrays directly; the same grid as
// pyvista.UnstructuredGrid(cells, cell_types, points) gives. `start`, where
// given, is where each cell's entry starts in "cells" (and the stream's
// length last), as the reader placed them: it spares the walk through the
// stream that finds a mesh's polyhedra (entries it misplaces are found by
// the walk). With `consume`, "cells" and "cell_types" are the caller's own
// and read by nothing after: a mesh of fixed shapes hands their memory back
// part by part as its cells are converted, so that the two forms of the
// cells are not held whole at once (their values then read as zeros).
pybind11::object PyVistaGrid(const pybind11::dict& mesh, const std::vector<uint64_t>* start = nullptr,
                             bool consume = false);

// Hands back to the system the memory of the whole pages within
// [begin, begin + bytes) of an array read by nothing after (its values there
// then read as zeros). The pages at its ends, shared with what lies beside
// it, stay.
void ReleasePages(const void* begin, size_t bytes);

// The number of corners of a cell of each fixed VTK type, -1 for others.
int32_t FixedCorners(int32_t type);

// The VTK arrays of a grid of fixed-shape cells, made at their sizes for the
// caller to fill (each cell's VTK type in `codes`, where its corners start in
// `offsets`, the cells' count last, and the corners in `connectivity`), and
// the grid they make: the grid PyVistaGrid makes of the same cells.
struct FixedCells {
    FixedCells(size_t cells, uint64_t values);
    pybind11::object Grid(const pybind11::object& points) const;
    pybind11::object types, cells;
    uint8_t* codes = nullptr;
    int64_t* offsets = nullptr;
    int64_t* connectivity = nullptr;
};

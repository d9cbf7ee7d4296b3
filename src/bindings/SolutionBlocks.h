// The fields of a data file on the blocks of read_pyvista_multiblock.
#pragma once

#include <pybind11/pybind11.h>

// Reads the fields of the data file of the case at `casePath` (`data` True:
// its companion; otherwise the path of the data file) and gives them to the
// blocks: cell fields to every cell zone block at its "cell_index", face
// fields to every face zone block at its "face_index", "velocity" where
// SV_U, SV_V and SV_W are there, and field data "time" and "time_step" to
// every block. `fields` (None: all) names cell and face fields alike; a name
// the data file does not hold raises ValueError listing those it holds.
// With the GIL; returns `blocks`.
pybind11::object AttachSolution(const pybind11::object& blocks, const pybind11::object& casePath,
                                const pybind11::object& data, const pybind11::object& fields);

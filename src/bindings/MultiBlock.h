// The mesh of read_pyvista_multiblock: the zone tables, the plan of the
// blocks, one read of the mesh and the blocks built from it.
#pragma once

#include <pybind11/pybind11.h>

// Adds _read_pyvista_multiblock(path, zones, interior, units) to the module:
// the blocks without the fields of a data file, which casgrid's
// read_pyvista_multiblock gives them.
void BindMultiBlock(pybind11::module_& m);

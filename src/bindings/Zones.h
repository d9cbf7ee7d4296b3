// The zone functions of the module: read_zones and read_pyvista_multiblock.
#pragma once

#include <pybind11/pybind11.h>

// Adds the zone functions to the module.
void BindZones(pybind11::module_& m);

// _mesh_info: what a file tells of its mesh without a record being read.
#pragma once

#include <pybind11/pybind11.h>

// Adds _mesh_info(path) to the module: a dict of "kind" ("cas" or "msh"),
// "dimension" and the "nodes", "cells" and "faces" the mesh group's
// attributes count (for casgrid info, and the xarray engine, which sizes its
// arrays without reading the mesh).
void BindMeshInfo(pybind11::module_& m);

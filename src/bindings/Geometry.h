// read_geometry: the face areas and centroids, cell volumes and centroids of
// a mesh as NumPy arrays.
#pragma once

#include <pybind11/pybind11.h>

// Adds read_geometry to the module.
void BindGeometry(pybind11::module_& m);

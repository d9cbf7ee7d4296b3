// read_geometry: the face areas and centroids, cell volumes and centroids of
// a mesh as NumPy arrays.
#pragma once

#include "cff/assembly/Geometry.h"
#include "cff/format/nuxFLUENTCFFReader.h"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace casgrid {

// The geometry of a mesh of `faces` faces and `cells` cells as
// read_geometry's dict, scaled from the reader's stored unit (its zone
// tables read) to `wanted` where one is given. With the GIL.
pybind11::dict GeometryDict(cff::MeshGeometry&& g, size_t faces, size_t cells, const nuxFLUENTCFFReader& reader,
                            const std::optional<std::string>& wanted, const std::string& path);

}  // namespace casgrid

// Adds read_geometry to the module.
void BindGeometry(pybind11::module_& m);

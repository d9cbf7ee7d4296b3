// read_zones: the zone tables of a file as Python dicts, read alone.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"

#include <pybind11/pybind11.h>

#include <string>

namespace casgrid {

// Reads the zone tables of the file at `path` into the reader, in an HDF5
// session of their own with the GIL released; the file is closed again
// when the session ends. Nothing is printed. With the GIL.
void ReadTables(nuxFLUENTCFFReader& reader, const std::string& path);

}  // namespace casgrid

// Adds read_zones to the module.
void BindZoneTables(pybind11::module_& m);

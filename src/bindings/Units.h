// The length units of the blocks' coordinates: the units a mesh's "units"
// attribute names, each in metres (one table, which the Python package reads
// through the module: casgrid.units).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace casgrid {

namespace py = pybind11;

// The unit of the blocks' coordinates and the factor that takes the file's
// coordinates there.
struct LengthUnit {
    std::string name;
    double scale = 1.0;
};

// The unit the coordinates are wanted in (None: the file's own), checked
// before anything is read: TypeError for what is no str, ValueError for a
// unit not known.
std::optional<std::string> ParseUnits(const py::handle& units);

// The mesh's "units" attribute as casgrid shows it everywhere (read_zones'
// "units", the blocks' "length_unit"): its text in ASCII, other bytes as
// \xNN; none where the file has no usable unit (no attribute, or an empty
// or blank one): such a file holds metres.
std::optional<std::string> StoredUnit(const std::optional<std::string>& stored);

// The blocks' unit from the mesh's "units" attribute as stored (`stored`;
// none: metres, the solver's own unit, as every case file holds) and the
// unit wanted (none: the stored one). ValueError naming the file at `path`
// when the stored unit is not known and another is wanted.
LengthUnit BlocksUnit(const std::optional<std::string>& stored, const std::optional<std::string>& wanted,
                      const std::string& path);

}  // namespace casgrid

// Adds the private functions of the table to the module: _length_units()
// (the table) and _length_unit(stored, units, path) (BlocksUnit, after
// ParseUnits).
void BindUnits(pybind11::module_& m);

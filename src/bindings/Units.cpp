// The length units a mesh's "units" attribute names, in metres, and the
// conversion of the blocks' coordinates between them.
#include "bindings/Units.h"

#include "bindings/Boundary.h"
#include "bindings/Errors.h"

#include <cstddef>
#include <utility>

namespace py = pybind11;

namespace casgrid {

namespace {

// Metres per unit, in the order the units are listed.
const std::pair<const char*, double> kMetresPer[] = {{"m", 1.0},    {"cm", 0.01},   {"mm", 0.001},
                                                     {"um", 1e-6}, {"in", 0.0254}, {"ft", 0.3048}};

// Matches the name exactly, case included, so "MM" is not found. The result points into the table
// itself and stays valid for the whole run; null means the unit is unknown, which callers test
// before they use it.
const double* MetresPer(const std::string& unit)
{
    // Bound by reference so that the address returned is that of the table's entry, not of a copy
    // that ends with the loop.
    for (const auto& [name, metres] : kMetresPer)
        if (unit == name) return &metres;
    return nullptr;
}

std::string KnownUnits()
{
    std::string names;
    for (const auto& unit : kMetresPer) names += std::string(names.empty() ? "" : ", ") + unit.first;
    return names;
}

// A unit's text as VTK's string arrays hold it: ASCII, other bytes as \xNN.
std::string AsciiText(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Plain char may be signed; as unsigned, a byte such as 0xb5 gives the digit indexes 11
        // and 5, hence "\xb5", and never a negative index.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> StoredUnit(const std::optional<std::string>& stored)
{
    if (!stored || stored->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    return AsciiText(*stored);
}

std::optional<std::string> ParseUnits(const py::handle& units)
{
    if (units.is_none()) return std::nullopt;
    if (!py::isinstance<py::str>(units))
        throw py::type_error("units must be a length unit (str) or None, not " +
                             std::string(py::str(py::type::handle_of(units).attr("__name__"))));
    const std::string unit = units.cast<std::string>();
    if (MetresPer(unit) == nullptr)
        RaiseUnknownName("units '" + unit + "' is not a length unit casgrid knows (" + KnownUnits() + ").");
    return unit;
}

LengthUnit BlocksUnit(const std::optional<std::string>& stored, const std::optional<std::string>& wanted,
                      const std::string& path)
{
    const std::string unit = StoredUnit(stored).value_or("m");
    // Comes before the lookup, so a stored unit missing from the table still passes with scale 1
    // when no other unit is wanted.
    if (!wanted || *wanted == unit) return {unit, 1.0};
    const double* from = MetresPer(unit);
    if (from == nullptr)
        RaiseUnknownName("The mesh of " + path + " is in '" + unit + "', a unit casgrid cannot convert (it knows " +
                         KnownUnits() + ").");
    // Stored "in" and wanted "cm" give 0.0254 / 0.01 = 2.54. The wanted unit's lookup is
    // dereferenced unchecked: `wanted` must have come through ParseUnits, which rejects names
    // outside the table.
    return {*wanted, *from / *MetresPer(*wanted)};
}

}  // namespace casgrid

void BindUnits(py::module_& m)
{
    // Builds a new dict on each call, so changes made to it in Python do not reach the table.
    m.def("_length_units", [] {
        py::dict table;
        for (const auto& [name, metres] : casgrid::kMetresPer) table[name] = metres;
        return table;
    });
    m.def(
        "_length_unit",
        [](const py::object& stored, const py::object& units, const py::object& path) {
            // Parsed first, so a bad `units` raises before `stored` and `path` are converted.
            const std::optional<std::string> wanted = casgrid::ParseUnits(units);
            const std::optional<std::string> text =
                stored.is_none() ? std::nullopt : std::optional<std::string>(stored.cast<std::string>());
            const casgrid::LengthUnit unit = casgrid::BlocksUnit(text, wanted, casgrid::ToFilePath(path).bytes);
            return py::make_tuple(unit.name, unit.scale);
        },
        py::arg("stored"), py::arg("units") = py::none(), py::arg("path") = "");
}


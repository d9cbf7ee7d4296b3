// The driver of one read: the reader's steps in their order with a progress
// line after each, then the mesh as a dict of four NumPy arrays.
#include "../reader/nuxFLUENTCFFReader.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace py = pybind11;

namespace {

// Output cell type of each element type code; untyped cells and unknown
// codes become empty cells.
int32_t OutputCellType(int32_t elementType)
{
    switch (elementType) {
        case 1: return 5;   // triangle
        case 2: return 10;  // tetrahedron
        case 3: return 9;   // quadrilateral
        case 4: return 12;  // hexahedron
        case 5: return 14;  // pyramid
        case 6: return 13;  // wedge
        case 7: return 42;  // polyhedron
        default: return 0;  // empty cell
    }
}

}  // namespace

py::dict nuxFLUENTCFFReader::LoadMeshDict(const std::string& path)
{
    OpenCase(path);
    std::cout << "Opening " << path << std::endl;
    filePath = path;
    ReadCase();
    std::cout << "Parsing " << path << std::endl;
    PruneCellFaces();
    std::cout << "Cleaning " << path << std::endl;
    BuildCellNodes();
    std::cout << "Populating " << path << std::endl;
    CollectCellZones();
    std::cout << "Getting " << path << std::endl;

    // The cells' stream entries were built in place; the arrays are copies.
    const size_t nodeTotal = points.size() / 3;
    const size_t cellTotal = cells.size();
    py::array_t<double> pointArray({static_cast<py::ssize_t>(nodeTotal), py::ssize_t{3}});
    if (nodeTotal > 0)
        std::memcpy(pointArray.mutable_data(), points.data(), nodeTotal * 3 * sizeof(double));
    py::array_t<int32_t> stream(static_cast<py::ssize_t>(cellStream.size()));
    if (!cellStream.empty())
        std::memcpy(stream.mutable_data(), cellStream.data(), cellStream.size() * sizeof(int32_t));
    py::array_t<int32_t> types(static_cast<py::ssize_t>(cellTotal));
    py::array_t<int32_t> zones(static_cast<py::ssize_t>(cellTotal));
    int32_t* typeOut = types.mutable_data();
    int32_t* zoneOut = zones.mutable_data();
    for (size_t i = 0; i < cellTotal; ++i) {
        typeOut[i] = OutputCellType(cells[i].elementType);
        zoneOut[i] = cells[i].zoneId;
    }

    py::dict result;
    result["points"] = pointArray;
    result["cells"] = stream;
    result["cell_types"] = types;
    result["cell_zones"] = zones;
    return result;
}

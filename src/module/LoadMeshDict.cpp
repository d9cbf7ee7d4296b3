// The driver of one read: the reader's steps in their order with a progress
// line after each, then the mesh as a dict of four NumPy arrays.
#include "../reader/nuxFLUENTCFFReader.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <iostream>
#include <limits>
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

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// Length of a cell's entry in the connectivity stream.
int64_t EntryLength(const Cell& cell)
{
    if (cell.elementType == 7)
        return 1 + static_cast<int64_t>(cell.faceNodeOffsets.size() + cell.nodeIds.size());
    if (OutputCellType(cell.elementType) == 0) return 1;
    return 1 + static_cast<int64_t>(cell.nodeIds.size());
}

[[noreturn]] void BadNode(size_t cell, int32_t node, size_t nodeTotal)
{
    throw std::runtime_error("Cell " + std::to_string(cell + 1) + " refers to node index " +
                             std::to_string(node) + ", outside the " + std::to_string(nodeTotal) +
                             " nodes of the mesh.");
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

    // Sizes first, so that every array is written once, in place.
    const size_t nodeTotal = points.size() / 3;
    const size_t cellTotal = cells.size();
    int64_t streamLength = 0;
    for (const Cell& cell : cells) {
        streamLength += EntryLength(cell);
        if (cell.elementType == 7 && static_cast<int64_t>(cell.nodeIds.size()) > kMaxInt32)
            streamLength = kMaxInt32 + 1;
        if (streamLength > kMaxInt32)
            throw std::runtime_error("The connectivity stream of the mesh would pass 2147483647 "
                                     "values, more than a 32-bit stream can hold.");
    }

    py::array_t<double> pointArray({static_cast<py::ssize_t>(nodeTotal), py::ssize_t{3}});
    if (nodeTotal > 0) std::memcpy(pointArray.mutable_data(), points.data(), nodeTotal * 3 * sizeof(double));

    py::array_t<int32_t> stream(static_cast<py::ssize_t>(streamLength));
    py::array_t<int32_t> types(static_cast<py::ssize_t>(cellTotal));
    py::array_t<int32_t> zones(static_cast<py::ssize_t>(cellTotal));
    int32_t* out = stream.mutable_data();
    int32_t* typeOut = types.mutable_data();
    int32_t* zoneOut = zones.mutable_data();
    for (size_t i = 0; i < cellTotal; ++i) {
        const Cell& cell = cells[i];
        const int32_t type = OutputCellType(cell.elementType);
        typeOut[i] = type;
        zoneOut[i] = cell.zoneId;
        for (int32_t node : cell.nodeIds)
            if (node < 0 || static_cast<size_t>(node) >= nodeTotal) BadNode(i, node, nodeTotal);
        if (type == 42) {
            // Values that follow, the number of faces, then each face's count and nodes.
            const auto& offsets = cell.faceNodeOffsets;
            const size_t faceTotal = offsets.empty() ? 0 : offsets.size() - 1;
            *out++ = static_cast<int32_t>(offsets.size() + cell.nodeIds.size());
            *out++ = static_cast<int32_t>(faceTotal);
            for (size_t f = 0; f < faceTotal; ++f) {
                *out++ = offsets[f + 1] - offsets[f];
                for (int32_t k = offsets[f]; k < offsets[f + 1]; ++k) *out++ = cell.nodeIds[k];
            }
        } else if (type == 0) {
            *out++ = 0;
        } else {
            *out++ = static_cast<int32_t>(cell.nodeIds.size());
            for (int32_t node : cell.nodeIds) *out++ = node;
        }
    }

    py::dict result;
    result["points"] = pointArray;
    result["cells"] = stream;
    result["cell_types"] = types;
    result["cell_zones"] = zones;
    return result;
}

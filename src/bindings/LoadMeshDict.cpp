// A read of the mesh by its plan (nuxFLUENTCFFReader::Run: the reader's
// steps in their order with a progress line after each), then the mesh as a
// dict of four NumPy arrays.
#include "bindings/Boundary.h"
#include "cff/format/ReadPlan.h"
#include "cff/assembly/CellTypes.h"
#include "cff/runtime/Threads.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// An array that takes over a list's storage: the list moves into a capsule
// that the array holds, and is freed with the array.
template <class List>
py::array_t<typename List::value_type> Adopt(List&& list, std::vector<py::ssize_t> shape)
{
    using T = typename List::value_type;
    if (list.empty()) return py::array_t<T>(shape);
    auto* owned = new List(std::move(list));
    py::capsule owner(owned, [](void* p) { delete static_cast<List*>(p); });
    return py::array_t<T>(shape, owned->data(), owner);
}

}  // namespace

py::dict nuxFLUENTCFFReader::LoadMeshDict(const std::string& path)
{
    return LoadMeshDict(path, cff::ReadPlan::Whole());
}

py::dict nuxFLUENTCFFReader::LoadMeshDict(const std::string& path, const cff::ReadPlan& plan)
{
    // The reader works without the GIL and calls the HDF5 library within a
    // session; the arrays are made with the GIL.
    {
        py::gil_scoped_release released;
        casgrid::ReadSession session(*this, true);
        Run(path, plan, session);
    }

    // The points and the stream move into their arrays without a copy: the
    // arrays own them from here on, and the reader keeps nothing of them.
    const size_t nodeTotal = points.size() / 3;
    // (a read of a selection: the cells of its span)
    const std::pair<size_t, size_t> span = StreamCells();
    const size_t cellFirst = span.first, cellTotal = span.second - span.first;
    points.resize(nodeTotal * 3);
    py::array_t<double> pointArray = Adopt(std::move(points), {static_cast<py::ssize_t>(nodeTotal), py::ssize_t{3}});
    const py::ssize_t streamLength = static_cast<py::ssize_t>(cellStream.size());
    py::array_t<int32_t> stream = Adopt(std::move(cellStream), {streamLength});
    py::array_t<int32_t> types(static_cast<py::ssize_t>(cellTotal));
    py::array_t<int32_t> zones(static_cast<py::ssize_t>(cellTotal));
    int32_t* typeOut = types.mutable_data();
    int32_t* zoneOut = zones.mutable_data();
    {
        py::gil_scoped_release released;
        cff::ParallelFor(cellTotal, size_t{1} << 16, [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) {
                typeOut[i] = cff::vtk::CellType(cells[cellFirst + i].elementType);
                zoneOut[i] = cells[cellFirst + i].zoneId;
            }
        });
    }

    py::dict result;
    result["points"] = pointArray;
    result["cells"] = stream;
    result["cell_types"] = types;
    result["cell_zones"] = zones;
    return result;
}

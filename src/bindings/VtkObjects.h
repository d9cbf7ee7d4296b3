// VTK's own objects, made and filled straight from the module: pyvista's
// constructors and array setters cost about a millisecond a block, which a
// file of many small zones pays thousands of times. Arrays are made at their
// size and written through the buffer they expose, those of a large mesh in
// huge pages.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace casgrid {

namespace py = pybind11;

// Asks for the pages of a large array that nothing has written yet to be
// huge ones: the arrays of a large mesh are written once, and in small pages
// each one costs a fault of its own.
void InHugePages(void* values, size_t bytes);

// With the GIL; imports pyvista and VTK's modules when made.
class VtkObjects {
public:
    VtkObjects();

    // An array of `tuples` tuples of `components` values, and where its values are.
    template <class T>
    py::object Array(const char* vtkClass, const char* name, size_t tuples, int components, T*& values) const
    {
        py::object array = core_.attr(vtkClass)();
        if (name != nullptr) array.attr("SetName")(name);
        array.attr("SetNumberOfComponents")(components);
        array.attr("SetNumberOfTuples")(tuples);
        values = nullptr;
        if (tuples > 0) {
            values = static_cast<T*>(py::buffer(array).request(true).ptr);
            InHugePages(values, tuples * static_cast<size_t>(components) * sizeof(T));
        }
        return array;
    }
    py::object Ints(const char* name, size_t n, int32_t*& values) const
    {
        return Array("vtkIntArray", name, n, 1, values);
    }
    py::object Ints(const char* name, const std::vector<int32_t>& from) const;
    py::object Points(size_t n, double*& xyz) const;
    py::object Strings(const char* name, const char* value) const;
    // A pyvista.PolyData of the points, with the polygons (or lines) of the
    // offsets and connectivity.
    py::object Surface(const py::object& points, const py::object& offsets, const py::object& connectivity,
                       bool lines) const;
    // A pyvista.MultiBlock of named blocks, in their order.
    py::object Blocks(const std::vector<std::pair<std::string, py::object>>& blocks) const;

private:
    py::module_ pv_, core_, model_;
    py::object name_;
};

}  // namespace casgrid

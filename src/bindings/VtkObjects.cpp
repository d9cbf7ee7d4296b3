// VTK's arrays, points, surfaces and composites, made from the module.
#include "bindings/VtkObjects.h"

#include "bindings/Boundary.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace casgrid {

void InHugePages(void* values, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    // The whole huge pages within the array (the allocator's own header
    // lies before it, in a page that may be in use).
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(values) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(values) + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)values;
    (void)bytes;
#endif
}

VtkObjects::VtkObjects()
    : pv_(py::module_::import("pyvista")),
      core_(py::module_::import("vtkmodules.vtkCommonCore")),
      model_(py::module_::import("vtkmodules.vtkCommonDataModel"))
{
    name_ = model_.attr("vtkCompositeDataSet").attr("NAME")();
}

py::object VtkObjects::Ints(const char* name, const std::vector<int32_t>& from) const
{
    int32_t* values = nullptr;
    py::object array = Ints(name, from.size(), values);
    std::copy(from.begin(), from.end(), values);
    return array;
}

py::object VtkObjects::Points(size_t n, double*& xyz) const
{
    py::object points = core_.attr("vtkPoints")();
    points.attr("SetData")(Array("vtkDoubleArray", nullptr, n, 3, xyz));
    return points;
}

py::object VtkObjects::Strings(const char* name, const char* value) const
{
    py::object array = core_.attr("vtkStringArray")();
    array.attr("SetName")(name);
    array.attr("InsertNextValue")(value);
    return array;
}

py::object VtkObjects::Surface(const py::object& points, const py::object& offsets, const py::object& connectivity,
                               bool lines) const
{
    py::object surface = pv_.attr("PolyData")();
    surface.attr("SetPoints")(points);
    py::object cellArray = model_.attr("vtkCellArray")();
    cellArray.attr("SetData")(offsets, connectivity);
    surface.attr(lines ? "SetLines" : "SetPolys")(cellArray);
    return surface;
}

py::object VtkObjects::Blocks(const std::vector<std::pair<std::string, py::object>>& blocks) const
{
    // The blocks go into VTK's composite one by one: pyvista's MultiBlock
    // looks every new name up among the blocks it holds, which costs the
    // square of the blocks.
    py::object composite = pv_.attr("MultiBlock")();
    composite.attr("SetNumberOfBlocks")(blocks.size());
    py::object setBlock = composite.attr("SetBlock"), metaData = composite.attr("GetMetaData");
    for (size_t i = 0; i < blocks.size(); ++i) {
        setBlock(i, blocks[i].second);
        metaData(i).attr("Set")(name_, Text(blocks[i].first));
    }
    return composite;
}

}  // namespace casgrid

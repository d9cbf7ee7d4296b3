// _mesh_info: the kind, dimension and counts of a mesh from the attributes of
// its mesh group alone, the read's progress lines dropped.
#include "bindings/MeshInfo.h"

#include "bindings/Boundary.h"
#include "cff/format/MeshInfo.h"
#include "cff/format/ReadPlan.h"

namespace py = pybind11;

namespace {

py::dict ReadMeshInfo(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        cff::MeshInfo info;
        cff::ReadPlan plan;
        plan.depth = cff::ReadPlan::Depth::open;
        plan.inFiles = [&](nuxFLUENTCFFReader& opened) { info = cff::ReadMeshInfo(opened); };
        {
            py::gil_scoped_release released;
            casgrid::ReadSession session(reader);
            reader.Run(path.bytes, plan, session);
        }
        py::dict out;
        out["kind"] = info.kind;
        out["dimension"] = info.dimension;
        out["nodes"] = info.nodeCount;
        out["cells"] = info.cellCount;
        out["faces"] = info.faceCount;
        return out;
    });
}

}  // namespace

void BindMeshInfo(py::module_& m) { m.def("_mesh_info", &ReadMeshInfo, py::arg("path"), py::pos_only()); }

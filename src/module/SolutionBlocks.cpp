// The solution on the blocks of a multiblock: the cell fields of a data file
// on every cell zone block, its face fields on every face zone block, each
// taken at the block's "cell_index" or "face_index", with the flow time and
// time step as field data.
#include "SolutionBlocks.h"

#include "Boundary.h"
#include "SolutionData.h"

#include <pybind11/stl.h>

#include <set>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The names of the fields of one kind ("cell_fields", "face_fields") over
// every phase of a data file's description.
std::vector<std::string> FieldNames(const py::dict& info, const char* kind)
{
    std::vector<std::string> names;
    for (const auto item : py::dict(info["phases"]))
        for (const auto field : py::dict(py::dict(py::reinterpret_borrow<py::object>(item.second))[kind]))
            names.push_back(py::str(field.first).cast<std::string>());
    return names;
}

std::string Listed(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

// The data file of a case when none is named, as read_cell_data finds it.
py::object Companion(const py::object& casePath)
{
    const std::string path = casgrid::ToFilePath(casePath).bytes;
    solution::RequireCompanion(path);
    return py::bytes(CompanionDataPath(path));
}

// Gives every block of `blocks` the fields at its `index` cell data, and a
// "velocity" vector where the three components are there.
void Attach(const py::object& blocks, const py::dict& fields, const char* index)
{
    if (fields.empty()) return;
    py::module_ np = py::module_::import("numpy");
    const bool velocity = fields.contains("SV_U") && fields.contains("SV_V") && fields.contains("SV_W");
    for (const py::handle block : blocks) {
        py::object cellData = block.attr("cell_data");
        py::object at = cellData[index];
        for (const auto item : fields) cellData[item.first] = item.second[at];
        if (velocity)
            cellData["velocity"] =
                np.attr("column_stack")(py::make_tuple(fields["SV_U"][at], fields["SV_V"][at], fields["SV_W"][at]));
    }
}

void SetTime(const py::object& dataset, const py::dict& info)
{
    py::module_ np = py::module_::import("numpy");
    py::object fieldData = dataset.attr("field_data");
    if (!info["flow_time"].is_none()) fieldData["time"] = np.attr("array")(py::make_tuple(info["flow_time"]));
    if (!info["time_step"].is_none()) fieldData["time_step"] = np.attr("array")(py::make_tuple(info["time_step"]));
}

}  // namespace

py::object AttachSolution(const py::object& blocks, const py::object& casePath, const py::object& data,
                          const py::object& fields)
{
    py::module_ casgrid = py::module_::import("casgrid._casgrid");
    const py::object dataPath = py::isinstance<py::bool_>(data) ? py::object(py::none()) : data;
    const py::object described = dataPath.is_none() ? Companion(casePath) : dataPath;
    const py::dict info = casgrid.attr("read_data_info")(described);

    // The fields asked for, cell fields and face fields apart.
    py::object cellSelection = py::none(), faceSelection = py::none();
    if (!fields.is_none()) {
        const std::vector<std::string> cellNames = FieldNames(info, "cell_fields");
        const std::vector<std::string> faceNames = FieldNames(info, "face_fields");
        const std::set<std::string> onCells(cellNames.begin(), cellNames.end());
        const std::set<std::string> onFaces(faceNames.begin(), faceNames.end());
        py::list cells, faces;
        std::vector<py::object> asked;
        if (py::isinstance<py::str>(fields)) asked.push_back(fields);
        else
            for (const py::handle f : fields) asked.push_back(py::reinterpret_borrow<py::object>(f));
        for (const py::object& name : asked) {
            if (!py::isinstance<py::str>(name))
                throw py::type_error("fields must be names of fields (str), not " +
                                     py::str(py::type::of(name).attr("__name__")).cast<std::string>() + ".");
            const std::string n = name.cast<std::string>();
            if (onCells.count(n)) cells.append(name);
            if (onFaces.count(n)) faces.append(name);
            if (!onCells.count(n) && !onFaces.count(n))
                throw py::value_error(casgrid::ToFilePath(described).bytes + " holds no field '" + n +
                                      "'; its cell fields: " + Listed(cellNames) + "; its face fields: " +
                                      Listed(faceNames));
        }
        cellSelection = cells;
        faceSelection = faces;
    }
    py::dict cellFields, faceFields;
    if (cellSelection.is_none() || py::len(cellSelection) > 0)
        cellFields = casgrid.attr("read_cell_data")(casePath, dataPath, cellSelection);
    if (faceSelection.is_none() || py::len(faceSelection) > 0)
        faceFields = casgrid.attr("read_face_data")(casePath, dataPath, faceSelection);

    Attach(blocks["cell_zones"], cellFields, "cell_index");
    Attach(blocks["face_zones"], faceFields, "face_index");
    SetTime(blocks, info);
    for (const char* group : {"cell_zones", "face_zones"})
        for (const py::handle block : blocks[group]) SetTime(py::reinterpret_borrow<py::object>(block), info);
    return blocks;
}

// The solution on the blocks of a multiblock: the cell fields of a data file
// on every cell zone block, its face fields on every face zone block, each
// taken at the block's "cell_index" or "face_index", with the flow time and
// time step as field data.
#include "bindings/SolutionBlocks.h"

#include "bindings/Boundary.h"
#include "bindings/SolutionData.h"

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The names of the fields of one kind ("cell_fields", "face_fields") over
// every phase of a data file's description, as read_cell_data gives them.
py::list FieldNames(const py::dict& info, const char* kind)
{
    py::list names;
    for (const auto item : py::dict(info["phases"]))
        for (const auto field : py::dict(py::dict(py::reinterpret_borrow<py::object>(item.second))[kind]))
            names.append(field.first);
    return names;
}

// A path as Python text: os.fsdecode's form, whatever bytes it holds.
py::str FileName(const std::string& path)
{
    auto text = py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    if (!text) throw py::error_already_set();
    return text;
}

// The names, as Python text (a name not UTF-8 in its surrogate form), or "none".
py::str Listed(const py::list& names)
{
    return names.empty() ? py::str("none") : py::str(", ").attr("join")(names);
}

// The data file of a case when none is named, as read_cell_data finds it.
py::object Companion(const py::object& casePath)
{
    const std::string path = casgrid::ToFilePath(casePath).bytes;
    solution::RequireCompanion(path);
    return py::bytes(CompanionDataPath(path));
}

// The arrays the blocks hold of their own, which no field of a data file
// replaces.
const char* const kBlockArrays[] = {"cell_index", "face_index", "cell_zone", "velocity"};

// The name a field takes on the blocks: its own, or, where a block array
// has that name, the phase's group in front ("phase-1/cell_index"), as the
// fields of the later phases are named. VTK's names are UTF-8: a name that
// is not (held in its surrogate form, "T\udcff") has each such byte written
// out as Python writes the surrogate ("T\\udcff").
py::str BlockName(const py::handle& name, const std::string& firstPhase)
{
    for (const char* own : kBlockArrays)
        if (py::str(own).equal(name)) return py::str(firstPhase + "/" + own);
    auto utf8 = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(name.ptr()));
    if (utf8) return py::reinterpret_borrow<py::str>(name);
    PyErr_Clear();
    auto escaped =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(name.ptr(), "utf-8", "backslashreplace"));
    if (!escaped) throw py::error_already_set();
    return py::str(py::cast<std::string>(escaped));
}

// Gives every block of `blocks` the fields at its `index` cell data, and a
// "velocity" vector where the three components are there.
void Attach(const py::object& blocks, const py::dict& fields, const char* index, const std::string& firstPhase)
{
    if (fields.empty()) return;
    py::module_ np = py::module_::import("numpy");
    const bool velocity = fields.contains("SV_U") && fields.contains("SV_V") && fields.contains("SV_W");
    for (const py::handle block : blocks) {
        py::object cellData = block.attr("cell_data");
        py::object at = cellData[index];
        for (const auto item : fields) cellData[BlockName(item.first, firstPhase)] = item.second[at];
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
        const py::list cellNames = FieldNames(info, "cell_fields");
        const py::list faceNames = FieldNames(info, "face_fields");
        const py::set onCells(cellNames), onFaces(faceNames);
        py::list cells, faces;
        std::vector<py::object> asked;
        if (py::isinstance<py::str>(fields)) asked.push_back(fields);
        else
            for (const py::handle f : fields) asked.push_back(py::reinterpret_borrow<py::object>(f));
        for (const py::object& name : asked) {
            if (!py::isinstance<py::str>(name))
                throw py::type_error("fields must be names of fields (str), not " +
                                     py::str(py::type::of(name).attr("__name__")).cast<std::string>() + ".");
            const bool onCell = onCells.contains(name), onFace = onFaces.contains(name);
            if (onCell) cells.append(name);
            if (onFace) faces.append(name);
            if (!onCell && !onFace) {
                // Raised as Python text, which neither a NUL nor a surrogate
                // in a name cuts or refuses.
                const py::str message = py::str("{} holds no field '{}'; its cell fields: {}; its face fields: {}")
                                            .format(FileName(casgrid::ToFilePath(described).bytes), name,
                                                    Listed(cellNames), Listed(faceNames));
                PyErr_SetObject(PyExc_ValueError, message.ptr());
                throw py::error_already_set();
            }
        }
        cellSelection = cells;
        faceSelection = faces;
    }
    py::dict cellFields, faceFields;
    if (cellSelection.is_none() || py::len(cellSelection) > 0)
        cellFields = casgrid.attr("read_cell_data")(casePath, dataPath, cellSelection);
    if (faceSelection.is_none() || py::len(faceSelection) > 0)
        faceFields = casgrid.attr("read_face_data")(casePath, dataPath, faceSelection);

    const py::dict phases = info["phases"];
    const std::string firstPhase =
        phases.empty() ? std::string("phase-1") : py::str((*phases.begin()).first).cast<std::string>();
    Attach(blocks["cell_zones"], cellFields, "cell_index", firstPhase);
    Attach(blocks["face_zones"], faceFields, "face_index", firstPhase);
    SetTime(blocks, info);
    for (const char* group : {"cell_zones", "face_zones"})
        for (const py::handle block : blocks[group]) SetTime(py::reinterpret_borrow<py::object>(block), info);
    return blocks;
}

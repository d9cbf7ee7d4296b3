// read_cell_data, read_face_data and read_data_info: the fields of a data
// file, read without the rest of the mesh.
#include "SolutionData.h"

#include "../reader/nuxFLUENTCFFReader.h"

#include <hdf5.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Moves the results of a simulation from an HDF5 data file into NumPy arrays, through a reader
// that lives for one call. For values, control runs in a fixed order: open the case file, size its
// cells or faces, open the data file and list its fields, pick the wanted ones, read them, then
// hand their memory to Python. The steps share state only through the reader, where one leaves its
// result in a member for a later one. A summary of the data file takes a shorter path that needs
// no case file. Failures leave as C++ exceptions, which pybind11 turns into Python ones.
bool EndsWith(const std::string& s, const std::string& end)
{
    // The size test must come first: with a shorter s the unsigned subtraction would wrap to a
    // huge position and compare would throw std::out_of_range.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Opens the case file for a read of its counts and cell tree only.
void OpenCaseFile(nuxFLUENTCFFReader& reader, const std::string& path)
{
    // H5Fis_hdf5 gives 0 for a file of another format and a negative value when it cannot look, as
    // for a missing file, so one test covers both.
    if (H5Fis_hdf5(path.c_str()) <= 0)
        throw std::runtime_error("The case file " + path + " does not exist or is not a HDF5 file.");
    reader.OpenCase(path);
    // The outcome of OpenCase is read from the handle, since a negative HDF5 identifier stands for
    // no open file.
    if (reader.fileHandles->caseFile < 0)
        throw std::runtime_error("The case file " + path +
                                 " cannot be opened: its name must end in .cas.h5 (or .msh.h5).");
    reader.filePath = path;
}

// The positions in `held` of the fields `fields` names, in the order given
// (each once); all of them for None.
std::vector<size_t> Select(const std::vector<DataField>& held, const py::object& fields, const char* kind,
                           const std::string& dataPath)
{
    std::vector<size_t> chosen;
    if (fields.is_none()) {
        for (size_t i = 0; i < held.size(); ++i) chosen.push_back(i);
        return chosen;
    }
    std::vector<std::string> names;
    // A str is itself iterable in Python, so it is tested before the loop; otherwise "abc" would
    // be looked up as the fields "a", "b" and "c".
    if (py::isinstance<py::str>(fields)) {
        names.push_back(fields.cast<std::string>());
    } else {
        for (py::handle item : py::iter(fields)) {
            if (!py::isinstance<py::str>(item))
                throw py::type_error(std::string("fields must be names of ") + kind + " fields (str), not " +
                                     py::str(py::type::of(item).attr("__name__")).cast<std::string>() + ".");
            names.push_back(item.cast<std::string>());
        }
    }
    for (const std::string& name : names) {
        auto found = std::find_if(held.begin(), held.end(), [&](const DataField& f) { return f.name == name; });
        if (found == held.end()) {
            std::string list;
            for (const DataField& f : held) list += (list.empty() ? "" : ", ") + f.name;
            throw py::value_error("The data file " + dataPath + " holds no " + kind + " field '" + name + "'; " +
                                  (held.empty() ? std::string("it holds no ") + kind + " fields."
                                                : std::string("its ") + kind + " fields are: " + list + "."));
        }
        const size_t at = static_cast<size_t>(found - held.begin());
        // A repeated name keeps its first place: with held fields a, b, c, the request c, a, c
        // gives the positions 2, 0.
        if (std::find(chosen.begin(), chosen.end(), at) == chosen.end()) chosen.push_back(at);
    }
    return chosen;
}

// The arrays take over the values without a copy.
py::dict Arrays(std::vector<CellDataArray>& arrays)
{
    py::dict result;
    for (CellDataArray& a : arrays) {
        const py::ssize_t k = static_cast<py::ssize_t>(a.componentCount);
        // Twelve values with 3 components give the shape (4, 3), and with 1 component (12,). The
        // test on k avoids a division by zero, and n is worked out before the move below takes the
        // values away.
        const py::ssize_t n = k > 0 ? static_cast<py::ssize_t>(a.values.size()) / k : 0;
        std::vector<py::ssize_t> shape{n};
        if (k > 1) shape.push_back(k);
        // The values move to a heap object that outlives the reader. They are gone from the
        // reader's array afterwards, so a second call needs a fresh read.
        auto* owned = new Buffer<double>(std::move(a.values));
        // The capsule is the array's base object: its deleter frees the buffer once no array
        // refers to it. Without a base, array_t would copy the data and the buffer would leak.
        py::capsule owner(owned, [](void* p) { delete static_cast<Buffer<double>*>(p); });
        result[py::str(a.name)] = py::array_t<double>(shape, owned->data(), owner);
    }
    return result;
}

py::object TextOrNone(const std::string& text)
{
    if (text.empty()) return py::none();
    return py::str(text);
}

}  // namespace

namespace solution {

void OpenSolution(nuxFLUENTCFFReader& reader, const std::string& casePath, const py::object& dataPath)
{
    int status = 0;
    if (dataPath.is_none()) {
        // The suffix is compared without a leading dot. The test is needed only here, because a
        // data path given by the caller is opened as it stands.
        if (!EndsWith(casePath, "cas.h5"))
            throw std::runtime_error("The case file " + casePath +
                                     " has no companion data file: its name does not end in cas.h5; "
                                     "give the data file's path as data_path.");
        status = reader.OpenDatFile(casePath);
    } else {
        status = reader.OpenDataFile(dataPath.cast<std::string>());
    }
    reader.RequireDataFile(status);
    // Fills the field lists that the selections below search, so it must run before
    // CellFieldArrays or FaceFieldArrays.
    reader.GetDataFields();
}

py::dict CellFieldArrays(nuxFLUENTCFFReader& reader, const py::object& fields)
{
    // The selection holds positions in cellDataFields, not names, so that list must stay unchanged
    // until the values are read.
    reader.cellDataSelection = Select(reader.cellDataFields, fields, "cell", reader.dataPath);
    reader.GetCellData();
    // Works on the values GetCellData has just read, and must come before Arrays moves them out of
    // the reader.
    reader.AverageChildData();
    return Arrays(reader.cellDataArrays);
}

py::dict FaceFieldArrays(nuxFLUENTCFFReader& reader, const py::object& fields)
{
    reader.faceDataSelection = Select(reader.faceDataFields, fields, "face", reader.dataPath);
    reader.GetFaceData();
    return Arrays(reader.faceDataArrays);
}

}  // namespace solution

namespace {

py::dict ReadCellData(const std::string& casePath, const py::object& dataPath, const py::object& fields)
{
    nuxFLUENTCFFReader reader;
    // Turns off HDF5's automatic printing of its error stack, so that a failed probe of a file
    // shows up only as the exception thrown here. The setting stays in force after the call.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    OpenCaseFile(reader, casePath);
    reader.GetCellsGlobal();
    reader.GetCellTree();
    solution::OpenSolution(reader, casePath, dataPath);
    return solution::CellFieldArrays(reader, fields);
}

py::dict ReadFaceData(const std::string& casePath, const py::object& dataPath, const py::object& fields)
{
    nuxFLUENTCFFReader reader;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    OpenCaseFile(reader, casePath);
    // Only the faces are sized: face values get no averaging over children, so no tree is read.
    reader.GetFacesGlobal();
    solution::OpenSolution(reader, casePath, dataPath);
    return solution::FaceFieldArrays(reader, fields);
}

py::dict ReadDataInfo(const std::string& dataPath)
{
    nuxFLUENTCFFReader reader;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    reader.RequireDataFile(reader.OpenDataFile(dataPath));
    reader.GetDataFields();
    reader.GetDataComponents();
    reader.GetDataSettings();

    py::dict phases;
    // A phase gets both inner dicts when it is first met, so one with only face fields still shows
    // an empty "cell_fields".
    auto add = [&](const std::vector<DataField>& list, const char* key) {
        for (const DataField& f : list) {
            py::str phase(f.phase);
            if (!phases.contains(phase)) {
                py::dict entry;
                entry["cell_fields"] = py::dict();
                entry["face_fields"] = py::dict();
                phases[phase] = entry;
            }
            // py::dict around an existing dict takes another reference, not a copy, so the
            // assignment reaches the dict stored in phases.
            py::dict(phases[phase])[key].cast<py::dict>()[py::str(f.name)] = py::int_(f.componentCount);
        }
    };
    add(reader.cellDataFields, "cell_fields");
    add(reader.faceDataFields, "face_fields");

    py::dict info;
    info["case_file"] = TextOrNone(reader.dataCaseFile);
    // None keeps a file without a flow time apart from one whose flow time is 0.0. Both branches
    // are wrapped in py::object because the conditional operator needs one common type.
    info["flow_time"] = reader.hasFlowTime ? py::object(py::float_(reader.flowTime)) : py::object(py::none());
    info["time_step"] = reader.hasTimeStep ? py::object(py::int_(reader.timeStep)) : py::object(py::none());
    info["phases"] = phases;
    return info;
}

}  // namespace

void BindSolutionData(py::module_& m)
{
    m.def("read_cell_data", &ReadCellData, py::arg("case_path"), py::arg("data_path") = py::none(),
          py::arg("fields") = py::none(),
          "The cell fields of a case's data file: a dict of field name -> float64 array in the cell order "
          "of read_mesh_data, shape (cells,) or (cells, components), NaN where the file gives a cell no "
          "value. data_path None reads the companion (cas.h5 -> dat.h5); fields selects names.");
    m.def("read_face_data", &ReadFaceData, py::arg("case_path"), py::arg("data_path") = py::none(),
          py::arg("fields") = py::none(),
          "The face fields of a case's data file: a dict of field name -> float64 array over the faces in "
          "file order, NaN where a field does not cover a face.");
    // data_path has no default here, as there is no case path from which a companion could be
    // derived.
    m.def("read_data_info", &ReadDataInfo, py::arg("data_path"),
          "What a data file holds, without reading any field: the case file it names, the flow time and "
          "time step, and per phase its cell and face fields with their number of components.");
}

// read_cell_data, read_face_data and read_data_info: the fields of a data
// file, read without the rest of the mesh; and for the package, the data
// file a case has beside it and the first phase.
#include "bindings/SolutionData.h"

#include "bindings/Boundary.h"
#include "bindings/Errors.h"
#include "bindings/Docstrings.h"
#include "cff/format/ReadPlan.h"
#include "cff/solution/DataFields.h"
#include "cff/solution/Phase.h"

#include <hdf5.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

namespace py = pybind11;

namespace {

// The message of a name asked for that the data file does not hold is made
// with the GIL, so that names of any bytes, NUL included, reach it whole.
void RaiseMissingField(const cff::MissingField& missing)
{
    py::str message = py::str("The data file {} holds no {} field '{}'; {}")
                          .format(casgrid::Text(missing.dataPath), missing.kind, solution::FieldName(missing.name),
                                  missing.held.empty() ? py::str(std::string("it holds no ") + missing.kind + " fields.")
                                                       : py::str("its {} fields are: {}.")
                                                             .format(missing.kind, py::str(", ").attr("join")(
                                                                 [&] {
                                                                     py::list names;
                                                                     for (const std::string& n : missing.held)
                                                                         names.append(solution::FieldName(n));
                                                                     return names;
                                                                 }())));
    PyErr_SetObject(casgrid::UnknownNameErrorType(), message.ptr());
}

// None becomes an empty optional, which OpenSolution takes as the request for the companion data
// file.
std::optional<casgrid::FilePath> OptionalPath(const py::object& argument)
{
    if (argument.is_none()) return std::nullopt;
    return casgrid::ToFilePath(argument);
}

std::optional<std::string> Bytes(const std::optional<casgrid::FilePath>& path)
{
    if (!path) return std::nullopt;
    return path->bytes;
}

// In a handler of `failure`: a data file that cannot be read at all raises
// the failure with the reason as its cause (as a case file that cannot be
// read does); any other failure goes on unchanged.
void RaiseForDataFile(const std::runtime_error& failure, const nuxFLUENTCFFReader& reader,
                      const std::optional<casgrid::FilePath>& dataPath)
{
    if (reader.dataOpenFailure.empty()) throw;
    const casgrid::FilePath file =
        dataPath ? *dataPath : casgrid::FilePath{reader.dataPath, casgrid::Text(reader.dataPath), nullptr, py::object()};
    casgrid::RaiseWithCause(failure, reader.dataOpenFailure, file);
}

// The ranges argument: None, or rows [start, stop) of record positions, in
// increasing order and not overlapping. With the GIL.
std::optional<cff::RecordRanges> ToRanges(const py::object& argument)
{
    if (argument.is_none()) return std::nullopt;
    const py::module_ numpy = py::module_::import("numpy");
    py::array rows = numpy.attr("asarray")(argument);
    if (rows.size() == 0) return cff::RecordRanges{};
    const char kind = rows.dtype().kind();
    if ((kind != 'i' && kind != 'u') || rows.ndim() != 2 || rows.shape(1) != 2)
        throw py::value_error("ranges must be rows of two integers [start, stop), of shape (n, 2), not an array of "
                              "dtype " + py::str(rows.dtype()).cast<std::string>() + " and shape " +
                              py::str(py::tuple(rows.attr("shape"))).cast<std::string>() + ".");
    const auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(rows);
    if (!values) throw py::value_error("ranges must hold integers that fit in 64 bits.");
    const auto at = values.unchecked<2>();
    cff::RecordRanges ranges;
    int64_t before = 0;
    for (py::ssize_t i = 0; i < at.shape(0); ++i) {
        const int64_t start = at(i, 0), stop = at(i, 1);
        if (start < before || stop < start)
            throw py::value_error("ranges must be rows [start, stop) with 0 <= start <= stop, each starting at or "
                                  "after the stop of the row before; row " + std::to_string(i) + " is [" +
                                  std::to_string(start) + ", " + std::to_string(stop) + ").");
        if (start < stop) ranges.push_back({static_cast<uint64_t>(start), static_cast<uint64_t>(stop)});
        before = stop;
    }
    return ranges;
}

// The fields of one kind of record (cells or faces) of the data file of a
// case: every record, or those of `ranges`.
py::dict ReadFields(const py::object& caseArgument, const py::object& dataArgument, const py::object& fields,
                    bool cells, const py::object& rangesArgument)
{
    const casgrid::FilePath casePath = casgrid::ToFilePath(caseArgument);
    const std::optional<casgrid::FilePath> dataPath = OptionalPath(dataArgument);
    cff::ReadPlan plan;
    plan.depth = cells ? cff::ReadPlan::Depth::cellCounts : cff::ReadPlan::Depth::faceCounts;
    plan.fields = cff::ReadPlan::Fields{solution::ToFieldSelection(fields), Bytes(dataPath), ToRanges(rangesArgument)};
    return casgrid::RunRead(casePath, [&](nuxFLUENTCFFReader& reader) {
        try {
            py::gil_scoped_release released;
            casgrid::ReadSession session(reader);
            reader.Run(casePath.bytes, plan, session);
        } catch (const std::runtime_error& failure) {
            RaiseForDataFile(failure, reader, dataPath);
        }
        return solution::FieldArrays(cells ? reader.cellDataArrays : reader.faceDataArrays);
    });
}

py::dict ReadCellData(const py::object& caseArgument, const py::object& dataArgument, const py::object& fields,
                      const py::object& ranges)
{
    return ReadFields(caseArgument, dataArgument, fields, true, ranges);
}

py::dict ReadFaceData(const py::object& caseArgument, const py::object& dataArgument, const py::object& fields,
                      const py::object& ranges)
{
    return ReadFields(caseArgument, dataArgument, fields, false, ranges);
}

py::dict ReadDataInfo(const py::object& argument, const py::object& openCase)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    // A case's open files, which hold the data file open once it is read.
    const casgrid::FilePath files = openCase.is_none() ? casgrid::FilePath{} : casgrid::ToFilePath(openCase);
    return casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        reader.fileHandles->open = files.open;
        try {
            cff::ReadPlan plan;
            plan.depth = cff::ReadPlan::Depth::dataInfo;
            py::gil_scoped_release released;
            casgrid::ReadSession session(reader);
            reader.Run(path.bytes, plan, session);
        } catch (const std::runtime_error& failure) {
            RaiseForDataFile(failure, reader, path);
        }
        py::dict phases;
        auto add = [&](const std::vector<DataField>& list, const char* key) {
            for (const DataField& f : list) {
                const py::str phase = casgrid::Text(f.phase);
                if (!phases.contains(phase)) {
                    py::dict entry;
                    entry["cell_fields"] = py::dict();
                    entry["face_fields"] = py::dict();
                    phases[phase] = entry;
                }
                py::dict fields = py::dict(phases[phase])[key];
                fields[solution::FieldName(f.name)] = py::int_(f.componentCount);
            }
        };
        add(reader.cellDataFields, "cell_fields");
        add(reader.faceDataFields, "face_fields");

        py::dict info;
        info["case_file"] = reader.dataCaseFile.empty() ? py::object(py::none()) : casgrid::Text(reader.dataCaseFile);
        info["flow_time"] = reader.hasFlowTime ? py::object(py::float_(reader.flowTime)) : py::object(py::none());
        info["time_step"] = reader.hasTimeStep ? py::object(py::int_(reader.timeStep)) : py::object(py::none());
        info["phases"] = phases;
        return info;
    });
}

}  // namespace

namespace solution {

// Bytes that are not valid UTF-8 become lone surrogates, so byte 0xFF reads as U+DCFF and
// NameBytes can turn it back into the same byte. Needs the GIL.
py::str FieldName(const std::string& name)
{
    auto decoded = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape"));
    if (!decoded) throw py::error_already_set();
    return decoded;
}

namespace {

// The bytes of a field name asked for, as FieldName gives them back.
std::string NameBytes(const py::handle& name)
{
    // The reverse of FieldName. Only surrogates U+DC80 to U+DCFF stand for a byte; another one,
    // such as U+D800, makes the encoding fail.
    auto encoded = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogateescape"));
    if (!encoded) {
        // The encoding error must be cleared before more Python calls are made. The name is then
        // shown in its ASCII form, as its text has no UTF-8 form to put in the message.
        PyErr_Clear();
        const auto shown = py::reinterpret_steal<py::object>(PyObject_ASCII(name.ptr()));
        throw py::value_error("The field name " + (shown ? py::str(shown).cast<std::string>() : std::string("?")) +
                              " is no name a data file holds: it has a surrogate that stands for no byte.");
    }
    return py::cast<std::string>(encoded);
}

}  // namespace

cff::FieldSelection ToFieldSelection(const py::handle& fields)
{
    cff::FieldSelection selection;
    if (fields.is_none()) return selection;
    selection.all = false;
    if (py::isinstance<py::str>(fields)) {
        selection.names.push_back(NameBytes(fields));
        return selection;
    }
    if (!py::isinstance<py::iterable>(fields))
        throw py::type_error("fields must be a field name or an iterable of field names, not " +
                             py::str(py::type::of(fields).attr("__name__")).cast<std::string>() + ".");
    for (py::handle item : py::iter(fields)) {
        if (!py::isinstance<py::str>(item))
            throw py::type_error("fields must be names of fields (str), not " +
                                 py::str(py::type::of(item).attr("__name__")).cast<std::string>() + ".");
        selection.names.push_back(NameBytes(item));
    }
    return selection;
}

// Hands each buffer over to NumPy without copying the values. The arrays passed in are left moved
// from, so call this once per read.
py::dict FieldArrays(std::vector<CellDataArray>& arrays)
{
    py::dict result;
    for (CellDataArray& a : arrays) {
        const py::ssize_t k = static_cast<py::ssize_t>(a.componentCount);
        // With 3000 values and 3 components n is 1000 and the shape (1000, 3); with 1 component
        // the shape is (3000,). The test keeps a component count of 0 from dividing by zero and
        // gives an empty array.
        const py::ssize_t n = k > 0 ? static_cast<py::ssize_t>(a.values.size()) / k : 0;
        std::vector<py::ssize_t> shape{n};
        if (k > 1) shape.push_back(k);
        // The buffer moves to the heap because the array outlives the reader. The capsule is the
        // array's base object and deletes the buffer once nothing refers to it any more.
        auto* owned = new Buffer<double>(std::move(a.values));
        py::capsule owner(owned, [](void* p) { delete static_cast<Buffer<double>*>(p); });
        // Passing the owner makes NumPy use this memory in place; without a base pybind11 would
        // copy it. A name that occurs twice keeps its last array.
        result[FieldName(a.name)] = py::array_t<double>(shape, owned->data(), owner);
    }
    return result;
}

}  // namespace solution

void BindSolutionData(py::module_& m)
{
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const cff::MissingField& missing) {
            RaiseMissingField(missing);
        }
    });
    m.def("read_cell_data", &ReadCellData, kReadCellDataDoc, py::arg("case_path"),
          py::arg("data_path") = py::none(), py::arg("fields") = py::none(), py::kw_only(),
          py::arg("ranges") = py::none());
    m.def("read_face_data", &ReadFaceData, kReadFaceDataDoc, py::arg("case_path"),
          py::arg("data_path") = py::none(), py::arg("fields") = py::none(), py::kw_only(),
          py::arg("ranges") = py::none());
    m.def("read_data_info", &ReadDataInfo, kReadDataInfoDoc, py::arg("data_path"), py::kw_only(),
          py::arg("_case") = py::none());
    // For the package: the data file of a case when none is named, as
    // read_cell_data finds it, and the phase whose fields go by their own names.
    m.def("_companion_data_path", [](const py::object& casePath) {
        const std::string path = casgrid::ToFilePath(casePath).bytes;
        cff::RequireCompanion(path);
        return py::bytes(CompanionDataPath(path));
    });
    m.attr("_first_phase") = cff::kFirstPhase;
    // A file's kind by its name, as the reader takes it: "cas", "msh", "dat" or "".
    m.def("_kind_of_name", [](const py::object& path) { return KindOfName(casgrid::ToFilePath(path).bytes); });
}

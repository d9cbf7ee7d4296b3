// The solution of a case: the fields of its data file as NumPy arrays, cell
// fields in the cell order of read_mesh_data and face fields in the face
// order of the file. A field read is a plan (cff::ReadPlan: the case's
// counts, then the fields of ReadPlan::Fields) that the reader's Run reads:
//
//     cff::ReadPlan plan;
//     plan.depth = cff::ReadPlan::Depth::cellCounts;
//     plan.fields = cff::ReadPlan::Fields{solution::ToFieldSelection(fields), dataPath, std::nullopt};
//     {
//         py::gil_scoped_release released;
//         casgrid::ReadSession session(reader);
//         reader.Run(casePath, plan, session);
//     }
//     py::dict arrays = solution::FieldArrays(reader.cellDataArrays);
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/solution/FieldRead.h"

namespace solution {

// `fields` as a selection: None (all), a str (that one) or an iterable of
// str; anything else raises TypeError. With the GIL.
cff::FieldSelection ToFieldSelection(const pybind11::handle& fields);

// A field name of the data file as a Python str: UTF-8, and bytes that are
// not UTF-8 as the surrogates of Python's "surrogateescape" (b"T\xff" is
// "T\udcff", as os.fsdecode gives it); the fields argument takes the names
// in the same form. With the GIL.
pybind11::str FieldName(const std::string& name);

// The arrays as a dict of name -> float64 array of shape (records,) or
// (records, components); the arrays take over the values without a copy.
// With the GIL.
pybind11::dict FieldArrays(std::vector<CellDataArray>& arrays);

}  // namespace solution

// Adds read_cell_data, read_face_data and read_data_info to the module, and
// _companion_data_path(case_path) and _first_phase for the package.
void BindSolutionData(pybind11::module_& m);

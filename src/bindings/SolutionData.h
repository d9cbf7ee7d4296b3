// The solution of a case: the fields of its data file as NumPy arrays, cell
// fields in the cell order of read_mesh_data and face fields in the face
// order of the file. The steps here work on a reader whose case file is
// open, so that any entry point that has read a case (its cells sized and
// its cell tree read) can add its fields:
//
//     // with the GIL
//     const solution::FieldSelection cellFields = solution::ToFieldSelection(fields);
//     {
//         py::gil_scoped_release released;
//         const casgrid::Hdf5Session hdf5(reader);
//         ...  // OpenCase, GetCellsGlobal and GetCellTree, or the whole ReadCase
//         solution::OpenSolution(reader, casePath, dataPath);
//         solution::ReadCellFields(reader, cellFields);
//     }
//     py::dict arrays = solution::FieldArrays(reader.cellDataArrays);
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/solution/DataFields.h"

namespace solution {

// The fields a call asks for: all of them, or those named.
struct FieldSelection {
    bool all = true;
    std::vector<std::string> names;
};

// `fields` as a selection: None (all), a str (that one) or an iterable of
// str; anything else raises TypeError. With the GIL.
FieldSelection ToFieldSelection(const pybind11::handle& fields);

// A field name of the data file as a Python str: UTF-8, and bytes that are
// not UTF-8 as the surrogates of Python's "surrogateescape" (b"T\xff" is
// "T\udcff", as os.fsdecode gives it); the fields argument takes the names
// in the same form. With the GIL.
pybind11::str FieldName(const std::string& name);

// Throws std::runtime_error naming the case file when its name does not end
// in "cas.h5" (in any letter case), so that it has no companion data file.
void RequireCompanion(const std::string& casePath);

// Opens the data file for the reader's case and lists its fields: the file
// at `dataPath`, or, without one, the companion of `casePath` (its "cas.h5"
// replaced by "dat.h5"). Throws std::runtime_error naming the file when it
// is missing, not HDF5 or holds no results. Within an Hdf5Session.
void OpenSolution(nuxFLUENTCFFReader& reader, const std::string& casePath,
                  const std::optional<std::string>& dataPath);

// Reads the selected cell fields into reader.cellDataArrays, one array per
// field in the order named (NaN where the file gives a cell no value), and
// gives every parent cell the means of its leaf children; needs the cells
// sized (GetCellsGlobal) and the cell tree read (GetCellTree). A name the
// file does not hold throws pybind11::value_error listing those it holds.
// Within an Hdf5Session.
// With `ranges`, only the cells of the ranges are read and given.
void ReadCellFields(nuxFLUENTCFFReader& reader, const FieldSelection& selection,
                    const cff::RecordRanges* ranges = nullptr);

// The same for face fields into reader.faceDataArrays, over the faces sized
// by GetFacesGlobal; values as stored.
void ReadFaceFields(nuxFLUENTCFFReader& reader, const FieldSelection& selection,
                    const cff::RecordRanges* ranges = nullptr);

// The arrays as a dict of name -> float64 array of shape (records,) or
// (records, components); the arrays take over the values without a copy.
// With the GIL.
pybind11::dict FieldArrays(std::vector<CellDataArray>& arrays);

}  // namespace solution

// Adds read_cell_data, read_face_data and read_data_info to the module, and
// _companion_data_path(case_path) and _first_phase for the package.
void BindSolutionData(pybind11::module_& m);

// The solution of a case: the fields of its data file as NumPy arrays, cell
// fields in the cell order of read_mesh_data and face fields in the face
// order of the file. The functions here work on a reader whose case file is
// open, so that any entry point that has read a case can add its fields.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

class nuxFLUENTCFFReader;

namespace solution {

// Opens the data file for the reader's case: the file at `dataPath`, or,
// when it is None, the companion of `casePath` (its "cas.h5" replaced by
// "dat.h5"). Throws RuntimeError naming the file when it is missing, not
// HDF5 or holds no results; lists the fields it holds.
void OpenSolution(nuxFLUENTCFFReader& reader, const std::string& casePath, const pybind11::object& dataPath);

// The cell fields named by `fields` (None: all, a str: that one, else an
// iterable of names) as a dict of name -> float64 array of shape (cells,) or
// (cells, components), NaN where the file gives a cell no value. Needs the
// cells sized (GetCellsGlobal) and the cell tree read (GetCellTree): parents
// get the means of their leaf children. Unknown names raise ValueError.
pybind11::dict CellFieldArrays(nuxFLUENTCFFReader& reader, const pybind11::object& fields);

// The same for face fields, over the faces sized by GetFacesGlobal; values as
// stored, NaN where not covered.
pybind11::dict FaceFieldArrays(nuxFLUENTCFFReader& reader, const pybind11::object& fields);

}  // namespace solution

// Adds read_cell_data, read_face_data and read_data_info to the module.
void BindSolutionData(pybind11::module_& m);

// The extension's exception types: casgrid.CasgridError, the base of every
// error casgrid documents, and casgrid.ReadError, a CasgridError that is
// also the RuntimeError a read has always raised for a file it cannot read.
#pragma once

#include <pybind11/pybind11.h>

// Creates both types on the module and makes every std::runtime_error a
// read lets through (but pybind11's own errors, which carry their type)
// leave as a ReadError with the same text.
void BindErrors(pybind11::module_& m);

namespace casgrid {

// casgrid.ReadError (a borrowed reference, valid while the module lives).
PyObject* ReadErrorType();

}  // namespace casgrid

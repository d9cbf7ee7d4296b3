// The extension's exception types: casgrid.CasgridError, the base of every
// error casgrid documents; casgrid.ReadError, a CasgridError that is also
// the RuntimeError a read has always raised for a file it cannot read; and
// casgrid.UnknownNameError, a CasgridError that is also the ValueError a
// read has always raised for a zone, field or unit it does not find.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

// Creates both types on the module and makes every std::runtime_error a
// read lets through (but pybind11's own errors, which carry their type)
// leave as a ReadError with the same text.
void BindErrors(pybind11::module_& m);

namespace casgrid {

// casgrid.ReadError (a borrowed reference, valid while the module lives).
PyObject* ReadErrorType();

// casgrid.UnknownNameError (borrowed, as ReadErrorType).
PyObject* UnknownNameErrorType();

// Raises casgrid.UnknownNameError with `text` (any bytes; those that are
// not UTF-8 as backslash escapes).
[[noreturn]] void RaiseUnknownName(const std::string& text);

}  // namespace casgrid

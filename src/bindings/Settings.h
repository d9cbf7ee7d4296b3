// _settings_texts and _residual_histories: the solver's settings and the
// residual histories of a file, as stored, for casgrid.settings and
// casgrid.residuals to interpret.
#pragma once

#include <pybind11/pybind11.h>

// Adds _settings_texts(path) (a dict of each "/settings" dataset's name ->
// its text as bytes) and _residual_histories(path) (a list of (phase,
// equation, iterations, data) with NumPy arrays of float64, data of shape
// (iterations, columns)) to the module.
void BindSettings(pybind11::module_& m);

// The settings texts and residual histories of a file, read by the core
// under its limits, handed to Python as bytes and arrays.
#include "bindings/Settings.h"

#include "bindings/Boundary.h"
#include "cff/solution/Settings.h"

#include <pybind11/numpy.h>

#include <algorithm>

namespace py = pybind11;

namespace {

py::dict SettingsTexts(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        std::vector<cff::SettingsText> texts;
        {
            // The GIL is released for this block alone. Locals go in reverse order, so the session
            // ends before the GIL is taken back, and Python objects may be made only after the
            // block.
            py::gil_scoped_release released;
            const casgrid::Hdf5Session hdf5(reader);
            texts = cff::ReadSettingsTexts(path.bytes);
        }
        py::dict out;
        // Bytes keep the text undecoded, whatever its encoding; of two texts with the same name,
        // the later one replaces the earlier.
        for (const cff::SettingsText& t : texts) out[casgrid::Text(t.name)] = py::bytes(t.text);
        return out;
    });
}

py::list ResidualHistories(const py::object& argument)
{
    const casgrid::FilePath path = casgrid::ToFilePath(argument);
    return casgrid::RunQuietRead(path, [&](nuxFLUENTCFFReader& reader) {
        std::vector<cff::ResidualHistory> histories;
        {
            py::gil_scoped_release released;
            const casgrid::Hdf5Session hdf5(reader);
            histories = cff::ReadResidualHistories(path.bytes);
        }
        // A list, so histories that share a phase and equation all stay, in the order they were
        // read.
        py::list out;
        for (const cff::ResidualHistory& h : histories) {
            py::array_t<double> iterations(static_cast<py::ssize_t>(h.iterations.size()));
            std::copy(h.iterations.begin(), h.iterations.end(), iterations.mutable_data());
            // The array is row-major and the copy below has no bounds check, so h.data must hold
            // no more than rows * columns values: with 2 rows of 3, h.data[3] becomes data[1, 0].
            py::array_t<double> data({static_cast<py::ssize_t>(h.rows), static_cast<py::ssize_t>(h.columns)});
            std::copy(h.data.begin(), h.data.end(), data.mutable_data());
            out.append(py::make_tuple(casgrid::Text(h.phase), casgrid::Text(h.equation), iterations, data));
        }
        return out;
    });
}

}  // namespace

void BindSettings(py::module_& m)
{
    m.def("_settings_texts", &SettingsTexts, py::arg("path"), py::pos_only());
    m.def("_residual_histories", &ResidualHistories, py::arg("path"), py::pos_only());
}

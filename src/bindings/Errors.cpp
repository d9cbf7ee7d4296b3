// casgrid.CasgridError and casgrid.ReadError, made here so that the
// extension raises them itself; the package re-exports them.
#include "bindings/Errors.h"

#include "bindings/Boundary.h"

#include <exception>
#include <stdexcept>

namespace py = pybind11;

namespace {

PyObject* readError = nullptr;
PyObject* unknownName = nullptr;

}  // namespace

namespace casgrid {

PyObject* ReadErrorType() { return readError; }

PyObject* UnknownNameErrorType() { return unknownName; }

void RaiseUnknownName(const std::string& text)
{
    PyErr_SetObject(unknownName, Text(text).ptr());
    throw py::error_already_set();
}

}  // namespace casgrid

void BindErrors(py::module_& m)
{
    PyObject* base = PyErr_NewExceptionWithDoc(
        "casgrid.CasgridError",
        "The base of every error casgrid raises of its own: ``except casgrid.CasgridError`` catches\n"
        "them all. Each is also the built-in error it has always been (RuntimeError for a file\n"
        "that cannot be read, FileNotFoundError for a case that is not there).\n"
        "\n"
        "Examples\n"
        "--------\n"
        ">>> import casgrid\n"
        ">>> errors = (casgrid.ReadError, casgrid.CaseNotFoundError, casgrid.FileChangedError)\n"
        ">>> [issubclass(error, casgrid.CasgridError) for error in errors]\n"
        "[True, True, True]",
        PyExc_Exception, nullptr);
    if (!base) throw py::error_already_set();
    m.add_object("CasgridError", py::reinterpret_steal<py::object>(base));
    const py::tuple bases = py::make_tuple(py::handle(base), py::handle(PyExc_RuntimeError));
    readError = PyErr_NewExceptionWithDoc(
        "casgrid.ReadError",
        "A file cannot be read: missing, not HDF5, not a case, mesh or data file of the\n"
        "solver's layout, or holding records that contradict each other. The message names\n"
        "the file and what is wrong; ``__cause__`` the reason where one is known (an OSError\n"
        "for what the system refused, the HDF5 library's reason for an object it failed on).\n"
        "A CasgridError and a RuntimeError.\n"
        "\n"
        "Examples\n"
        "--------\n"
        ">>> import casgrid\n"
        ">>> try:\n"
        "...     casgrid.read_zones(\"no-such.cas.h5\")\n"
        "... except casgrid.ReadError as error:\n"
        "...     print(error)\n"
        "...     print(repr(error.__cause__))\n"
        "The file no-such.cas.h5 does not exist or is not a HDF5 file.\n"
        "FileNotFoundError(2, 'No such file or directory')",
        bases.ptr(), nullptr);
    if (!readError) throw py::error_already_set();
    m.add_object("ReadError", py::reinterpret_borrow<py::object>(readError));
    const py::tuple valueBases = py::make_tuple(py::handle(base), py::handle(PyExc_ValueError));
    unknownName = PyErr_NewExceptionWithDoc(
        "casgrid.UnknownNameError",
        "A zone or field that the file does not have, or a length unit casgrid does not know,\n"
        "named in a read's arguments (or, for a unit, the file's own); the message lists those\n"
        "there are. A CasgridError and a ValueError.\n"
        "\n"
        "Examples\n"
        "--------\n"
        ">>> import casgrid, casgrid.examples\n"
        ">>> case, data = casgrid.examples.mixing_elbow()\n"
        ">>> try:\n"
        "...     casgrid.read_pyvista_multiblock(case, zones=\"inlet\")\n"
        "... except casgrid.UnknownNameError as error:\n"
        "...     print(isinstance(error, ValueError), str(error).split(\";\")[0].endswith(\"has no zone 'inlet'\"))\n"
        "True True",
        valueBases.ptr(), nullptr);
    if (!unknownName) throw py::error_already_set();
    m.add_object("UnknownNameError", py::reinterpret_borrow<py::object>(unknownName));

    // Registered before the module's other translators, so tried after them.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const py::builtin_exception&) {
            throw;  // ValueError, TypeError, ... of pybind11
        } catch (const std::range_error&) {
            throw;  // ValueError
        } catch (const std::overflow_error&) {
            throw;  // OverflowError
        } catch (const std::runtime_error& failure) {
            PyErr_SetObject(readError, casgrid::Text(failure.what()).ptr());
        }
    });
}

// casgrid.CasgridError and casgrid.ReadError, made here so that the
// extension raises them itself; the package re-exports them.
#include "bindings/Errors.h"

#include "bindings/Boundary.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

// Null until BindErrors fills it. The pointer holds no reference of its own: the module's
// attribute keeps the type alive, so nothing here may release it.
PyObject* readError = nullptr;
PyObject* unknownName = nullptr;

}  // namespace

namespace casgrid {

// Gives null if called before BindErrors has run; callers must not drop a reference to the result.
PyObject* ReadErrorType() { return readError; }

PyObject* UnknownNameErrorType() { return unknownName; }

// Sets the Python error first and then throws, because py::error_already_set takes over whatever
// error is pending when it is constructed.
void RaiseUnknownName(const std::string& text)
{
    // PyErr_SetObject takes its own reference to the message, so the temporary that Text returns
    // may die at the end of the statement.
    PyErr_SetObject(unknownName, Text(text).ptr());
    throw py::error_already_set();
}

}  // namespace casgrid

namespace {

const char* const kCasgridErrorDoc =
    "The base of every error casgrid raises of its own: ``except casgrid.CasgridError`` catches\n"
    "them all. Each is also the built-in error it has always been (RuntimeError for a file\n"
    "that cannot be read, ValueError for a name not found, FileNotFoundError for a case that\n"
    "is not there).\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import casgrid\n"
    ">>> errors = (casgrid.ReadError, casgrid.UnknownNameError, casgrid.CaseNotFoundError)\n"
    ">>> [issubclass(error, casgrid.CasgridError) for error in errors]\n"
    "[True, True, True]";

const char* const kReadErrorDoc =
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
    "FileNotFoundError(2, 'No such file or directory')";

const char* const kUnknownNameErrorDoc =
    "A zone or field that the file does not have, or a length unit, derived quantity or\n"
    "weighting that casgrid does not know, named in a read's arguments (or, for a unit, the\n"
    "file's own); the message lists those there are. A CasgridError and a ValueError.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import casgrid, casgrid.examples\n"
    ">>> case, data = casgrid.examples.mixing_elbow()\n"
    ">>> try:\n"
    "...     casgrid.read_pyvista_multiblock(case, zones=\"inlet\")\n"
    "... except casgrid.UnknownNameError as error:\n"
    "...     print(isinstance(error, ValueError), str(error).split(\";\")[0].endswith(\"has no zone 'inlet'\"))\n"
    "True True";

// A new exception type casgrid.<name> of `bases` (a type or a tuple of
// types), added to the module, which keeps it while it lives.
PyObject* AddError(py::module_& m, const char* name, const char* doc, const py::handle& bases)
{
    // PyErr_NewExceptionWithDoc needs a dotted name and splits it at the last dot:
    // "casgrid.ReadError" gives __module__ "casgrid" and __name__ "ReadError", so tracebacks show
    // the package's name.
    const std::string qualified = std::string("casgrid.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    // On null the Python error is already set, and this throw carries it out of the module's
    // initialisation.
    if (!type) throw py::error_already_set();
    // The temporary object owns the new reference and add_object takes another for the module.
    // When the temporary goes, the module's remains, so the pointer returned below is borrowed.
    m.add_object(name, py::reinterpret_steal<py::object>(type));
    return type;
}

}  // namespace

void BindErrors(py::module_& m)
{
    // Must come first, since both types below take it as a base.
    PyObject* base = AddError(m, "CasgridError", kCasgridErrorDoc, PyExc_Exception);
    // With two bases, a ReadError is caught by "except casgrid.CasgridError" and by "except
    // RuntimeError" alike.
    readError = AddError(m, "ReadError", kReadErrorDoc, py::make_tuple(py::handle(base), py::handle(PyExc_RuntimeError)));
    unknownName = AddError(m, "UnknownNameError", kUnknownNameErrorDoc,
                           py::make_tuple(py::handle(base), py::handle(PyExc_ValueError)));

    // Registered before the module's other translators, so tried after them.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            // Rethrowing a null exception_ptr is undefined, hence the test.
            if (raised) std::rethrow_exception(raised);
        } catch (const py::builtin_exception&) {
            throw;  // ValueError, TypeError, ... of pybind11
        } catch (const std::range_error&) {
            throw;  // ValueError
        } catch (const std::overflow_error&) {
            throw;  // OverflowError
        } catch (const std::runtime_error& failure) {
            // Returning normally with the Python error set tells pybind11 that the exception is
            // handled. Types that no handler here matches, such as std::bad_alloc, leave the
            // lambda and go on to the next translator.
            PyErr_SetObject(readError, casgrid::Text(failure.what()).ptr());
        }
    });
}

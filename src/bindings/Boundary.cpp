// The boundary pieces every read shares: path argument, console, Ctrl-C,
// the HDF5 lock and the cause of a failed read.
#include "bindings/Boundary.h"

#include "bindings/Case.h"
#include "bindings/Errors.h"

#include "cff/hdf5/DirectRead.h"
#include "cff/hdf5/Handles.h"

#include <hdf5.h>

#include <cstring>
#include <typeinfo>

namespace casgrid {

// A case is matched first and returns early. Everything else goes through `given`, which keeps the
// caller's form for error messages, while `bytes` gets the encoded form.
FilePath ToFilePath(const py::handle& argument)
{
    if (py::isinstance<CaseFiles>(argument)) {
        auto& files = argument.cast<CaseFiles&>();
        // casgrid.Case's check that its file is the one it opened
        if (py::hasattr(argument, "_check")) argument.attr("_check")();
        if (files.Closed()) throw py::value_error("The case " + files.bytes + " is closed.");
        // `open` is a plain pointer into the Python object, so the reference in the last member
        // has to travel with it.
        return FilePath{files.bytes, files.given, &files, py::reinterpret_borrow<py::object>(argument)};
    }
    FilePath path;
    // os.fspath refuses a bytearray, so its content is copied into a bytes object first. Later
    // changes to the bytearray do not reach the path.
    if (PyByteArray_Check(argument.ptr()))
        path.given = py::bytes(PyByteArray_AsString(argument.ptr()), PyByteArray_Size(argument.ptr()));
    else
        path.given = py::reinterpret_steal<py::object>(PyOS_FSPath(argument.ptr()));
    if (!path.given) throw py::error_already_set();
    if (PyUnicode_Check(path.given.ptr())) {
        const auto encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.given.ptr()));
        if (!encoded) throw py::error_already_set();
        path.bytes = py::cast<std::string>(encoded);
    } else {
        path.bytes = py::cast<std::string>(path.given);
    }
    // C calls end a string at the first NUL, so "a\0b" would open "a" instead. This test covers
    // str and bytes arguments alike.
    if (path.bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return path;
}

py::str Text(const std::string& text)
{
    // Strict decoding would raise on a stray byte. Here the byte 0xff becomes the four characters
    // \xff.
    auto decoded = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
    if (!decoded) throw py::error_already_set();
    return decoded;
}

void PythonConsole::Write(const char* stream, const std::string& text)
{
    py::gil_scoped_acquire gil;
    const py::handle found = PySys_GetObject(stream);  // borrowed
    if (!found || found.is_none()) return;
    // Holds a reference of its own, because write() can run Python code that replaces sys.stdout
    // and drops the last other one.
    const auto out = py::reinterpret_borrow<py::object>(found);
    out.attr("write")(Text(text + "\n"));
    if (py::hasattr(out, "flush")) out.attr("flush")();
}

void CallbackConsole::Progress(const std::string& line)
{
    py::gil_scoped_acquire gil;
    onLine_(Text(line));
}

ProgressChoice ToProgress(const py::object& progress)
{
    ProgressChoice choice;
    // Only real bools pass here: the ints 0 and 1 are not callable either, so they end in the
    // TypeError.
    if (progress.is_none() || py::isinstance<py::bool_>(progress)) {
        choice.lines = !progress.is_none() && progress.cast<bool>();
    } else if (PyCallable_Check(progress.ptr())) {
        choice.lines = true;
        choice.onLine = progress;
    } else {
        throw py::type_error("progress must be True, False or a callable that takes each line, not " +
                             py::str(py::type::of(progress).attr("__name__")).cast<std::string>() + ".");
    }
    return choice;
}

PythonInterrupts::PythonInterrupts()
{
    const py::module_ threading = py::module_::import("threading");
    const py::object mainIdent = threading.attr("main_thread")().attr("ident");
    mainThread_ = mainIdent.equal(threading.attr("get_ident")());
}

bool PythonInterrupts::StopRequested()
{
    // Taking the GIL from a busy Python thread can take milliseconds.
    constexpr std::chrono::milliseconds kInterval{20};
    const auto now = std::chrono::steady_clock::now();
    // A call 5 ms after the last check returns without touching the GIL; one 25 ms after it asks
    // Python.
    if (now - asked_ < kInterval) return false;
    asked_ = now;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    // Takes the pending error out of Python's error indicator, so that it survives until Rethrow.
    raised_ = std::make_unique<py::error_already_set>();
    return true;
}

void PythonInterrupts::Rethrow()
{
    if (raised_) throw *raised_;
    throw std::runtime_error("The read was interrupted.");
}

bool Hdf5Session::LibraryThreadSafe()
{
    // Asked once per process. A failed query counts as not thread-safe, which keeps the lock in
    // use.
    static const bool threadSafe = [] {
        hbool_t safe = 0;
        return H5is_library_threadsafe(&safe) >= 0 && safe;
    }();
    return threadSafe;
}

std::unique_lock<std::timed_mutex> Hdf5Session::Lock(bool interruptible)
{
    static std::timed_mutex library;
    if (LibraryThreadSafe()) return {};
    if (!interruptible) return std::unique_lock<std::timed_mutex>(library);
    // Waits in slices of 20 ms. PollInterrupt can throw between them, and the mutex is not held
    // then.
    std::unique_lock<std::timed_mutex> lock(library, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(20))) cff::PollInterrupt();
    return lock;
}

// The lock is taken in the initialiser, before the body's first HDF5 call. If the wait throws, no
// session exists and the destructor does not run.
Hdf5Session::Hdf5Session(nuxFLUENTCFFReader& reader) : lock_(Lock(true)), reader_(reader)
{
    // The reader reports HDF5 failures with its own messages.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // Reads straight from the file let other threads' library calls in.
    cff::HandLibraryLock(&lock_);
}

Hdf5Session::~Hdf5Session()
{
    // Withdraws the pointer while `lock_` still exists. The files are then closed under the lock,
    // which members release only after this body.
    cff::HandLibraryLock(nullptr);
    reader_.CloseFiles();
}

void ReadSession::End(bool done)
{
    // Ends the session, if one was begun, so the files are closed before the read is counted.
    hdf5_.reset();
    if (done && meshRead_) CountMeshRead();
}

FilesClosed::~FilesClosed()
{
    if (reader_.fileHandles->caseFile < 0 && reader_.fileHandles->dataFile < 0) return;
    py::gil_scoped_release released;
    // Taken after the GIL is released, and dropped before the GIL is retaken, since locals are
    // destroyed in reverse order.
    const auto lock = Hdf5Session::Lock(false);
    reader_.CloseFiles();
}

// Call it only from a catch handler: the bare `throw` below rethrows the exception being handled.
void RaiseWithCause(const std::runtime_error& failure, const OpenFailure& reason, const FilePath& path)
{
    // A failure of the HDF5 layer names the object at fault in its cause.
    const auto* layer = dynamic_cast<const cff::Error*>(&failure);
    // An exact type match, so a derived type such as std::system_error is not plain and passes
    // through unchanged.
    const bool plain = typeid(failure) == typeid(std::runtime_error) || layer != nullptr;
    // A reason from the opening step takes precedence over the HDF5 layer's cause.
    const bool layerCause = reason.empty() && layer != nullptr && !layer->cause().empty();
    if (!plain || (reason.empty() && !layerCause)) throw;
    PyObject* cause = nullptr;
    if (layerCause) {
        cause = PyObject_CallOneArg(PyExc_RuntimeError, Text(layer->cause()).ptr());
    } else if (reason.osError != 0) {
        // OSError picks the subclass of the error number, as Python's own calls do.
        cause = PyObject_CallFunction(PyExc_OSError, "isO", reason.osError, std::strerror(reason.osError),
                                      path.given.ptr());
    } else {
        cause = PyObject_CallOneArg(PyExc_RuntimeError, Text(reason.reason).ptr());
    }
    if (!cause) throw py::error_already_set();
    PyObject* raised = PyObject_CallOneArg(ReadErrorType(), Text(failure.what()).ptr());
    if (!raised) {
        // The cause has not been handed to an exception yet, so its reference is dropped here.
        Py_DECREF(cause);
        throw py::error_already_set();
    }
    PyException_SetCause(raised, cause);  // takes over the reference to the cause
    // Takes its own reference, so ours is dropped next; error_already_set then picks up the error
    // set here.
    PyErr_SetObject(ReadErrorType(), raised);
    Py_DECREF(raised);
    throw py::error_already_set();
}

}  // namespace casgrid

// What every read needs at the boundary to Python: the path argument, the
// progress lines and diagnostics on sys.stdout and sys.stderr, Ctrl-C, HDF5
// for one thread at a time when the library is not thread-safe, and a
// RuntimeError that carries the reason why a file cannot be read.
//
// A module function converts its argument and runs its read in RunRead; the
// read gives its plan to the reader's Run with the GIL released, which
// holds a ReadSession (an Hdf5Session) while its steps call the HDF5
// library:
//
//     py::dict ReadSomething(const py::object& argument)
//     {
//         const casgrid::FilePath path = casgrid::ToFilePath(argument);
//         return casgrid::RunRead(path, [&](nuxFLUENTCFFReader& reader) {
//             cff::ReadPlan plan = cff::ReadPlan::Records();  // what the read wants
//             {
//                 py::gil_scoped_release released;
//                 casgrid::ReadSession session(reader);
//                 reader.Run(path.bytes, plan, session);
//                 ...  // what works on the records alone
//             }
//             py::dict result;  // the Python objects, with the GIL
//             ...
//             return result;
//         });
//     }
//
// Locks are taken in one order only: the HDF5 lock first, then the GIL (a
// progress line written during a step takes the GIL). So an Hdf5Session is
// never begun while the GIL is held.
#pragma once

#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"
#include "cff/format/ReadPlan.h"
#include "cff/format/nuxFLUENTCFFReader.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace casgrid {

namespace py = pybind11;

// The path argument of a read.
struct FilePath {
    std::string bytes;  // the path as the reader and the HDF5 library take it
    py::object given;   // os.fspath of the argument (str or bytes), for OSError.filename
    // The files held open when the argument was a case's (_CaseFiles), which
    // the read shares instead of opening the path; `owner` keeps them alive.
    OpenFiles* open = nullptr;
    py::object owner;
};

// A str, bytes, bytearray or os.PathLike as a path (a str in the file system
// encoding, as os.fsencode gives it), or the open files of a case (their
// path; ValueError once they are closed). Anything else raises TypeError, a
// path with a NUL byte ValueError.
FilePath ToFilePath(const py::handle& argument);

// Text of the reader (UTF-8) as a Python str; bytes that are not UTF-8
// appear as backslash escapes.
py::str Text(const std::string& text);

// Progress lines to sys.stdout, diagnostics to sys.stderr, each a line of its
// own, flushed, with the GIL taken for the line. Nothing is written when the
// stream is None; a stream that fails raises its error in the read.
class PythonConsole : public cff::Console {
public:
    void Progress(const std::string& line) override { Write("stdout", line); }
    void Diagnostic(const std::string& text) override { Write("stderr", text); }

private:
    static void Write(const char* stream, const std::string& text);
};

// A read's diagnostics on the console it was given, its progress lines
// dropped (RunQuietRead).
class QuietConsole : public cff::Console {
public:
    explicit QuietConsole(cff::Console& to) : to_(to) {}
    void Progress(const std::string&) override {}
    void Diagnostic(const std::string& text) override { to_.Diagnostic(text); }

private:
    cff::Console& to_;
};

// A read's progress lines handed to a Python callable, one call with each
// line (the GIL taken for it); its diagnostics on the console it was given.
class CallbackConsole : public cff::Console {
public:
    CallbackConsole(py::object onLine, cff::Console& to) : onLine_(std::move(onLine)), to_(to) {}
    void Progress(const std::string& line) override;
    void Diagnostic(const std::string& text) override { to_.Diagnostic(text); }

private:
    py::object onLine_;
    cff::Console& to_;
};

// What a read's `progress` argument asks for: nothing (False or None), the
// lines on sys.stdout (True), or each line to a callable. Anything else
// raises TypeError naming it.
struct ProgressChoice {
    bool lines = false;
    py::object onLine;  // set when a callable takes the lines
};
ProgressChoice ToProgress(const py::object& progress);

// Ctrl-C during a read. Python handles signals on its main thread only, so a
// read there asks Python for them (at most every 20 ms, for the GIL it takes)
// and one on another thread is never interrupted. The error that the signal
// handler raised (KeyboardInterrupt) is kept for Rethrow.
class PythonInterrupts : public cff::InterruptSource {
public:
    PythonInterrupts();  // with the GIL
    bool StopRequested() override;
    // The source to install for the calling thread: this one, or none.
    cff::InterruptSource* ForThisThread() { return mainThread_ ? this : nullptr; }
    // Raises the error of the signal handler.
    [[noreturn]] void Rethrow();

private:
    bool mainThread_ = false;
    std::chrono::steady_clock::time_point asked_{};
    std::unique_ptr<py::error_already_set> raised_;
};

// The HDF5 library for one reader: while a session lives the library is the
// reader's alone (unless it is built thread-safe, when it serialises its
// calls itself), its automatic error printing is off, and when it ends the
// reader's files are closed. Begin one only with the GIL released.
class Hdf5Session {
public:
    explicit Hdf5Session(nuxFLUENTCFFReader& reader);
    ~Hdf5Session();
    Hdf5Session(const Hdf5Session&) = delete;
    Hdf5Session& operator=(const Hdf5Session&) = delete;

    // Whether the HDF5 library in use is built thread-safe.
    static bool LibraryThreadSafe();

    // The lock on the library (an empty one when the library is thread-safe).
    // While another thread holds it, the wait asks for Ctrl-C when
    // `interruptible` (and throws cff::Interrupted).
    static std::unique_lock<std::timed_mutex> Lock(bool interruptible);

private:
    std::unique_lock<std::timed_mutex> lock_;
    nuxFLUENTCFFReader& reader_;
};

// The session a read driven by its plan (nuxFLUENTCFFReader::Run) holds
// while its steps read the file: an Hdf5Session of the reader (begun with
// the GIL released); with `meshRead`, a read of the mesh's records, counted
// once its files are closed (CountMeshRead).
class ReadSession : public cff::FileSession {
public:
    explicit ReadSession(nuxFLUENTCFFReader& reader, bool meshRead = false) : reader_(reader), meshRead_(meshRead) {}
    void Begin() override { hdf5_.emplace(reader_); }
    void End(bool done) override;

private:
    nuxFLUENTCFFReader& reader_;
    bool meshRead_;
    std::optional<Hdf5Session> hdf5_;
};

// Closes what a reader still holds open when it goes out of scope, with the
// GIL released.
class FilesClosed {
public:
    explicit FilesClosed(nuxFLUENTCFFReader& reader) : reader_(reader) {}
    ~FilesClosed();
    FilesClosed(const FilesClosed&) = delete;
    FilesClosed& operator=(const FilesClosed&) = delete;

private:
    nuxFLUENTCFFReader& reader_;
};

// Raises the RuntimeError of the reader's failure with the same text, its
// __cause__ the reason the opening step found (an OSError for what the
// system refused, a RuntimeError for a file that is not a mesh file);
// a failure of the HDF5 layer (cff::Error) has the object at fault and the
// library's reason as its cause; rethrows the failure unchanged when there
// is no reason, or when it is of another type derived from
// std::runtime_error (which pybind11 translates itself).
[[noreturn]] void RaiseWithCause(const std::runtime_error& failure, const OpenFailure& reason,
                                 const FilePath& path);

// Runs read(reader) on a fresh reader wired to Python (its console, Ctrl-C)
// and returns what it returns. A failure of the reader leaves as
// RuntimeError with the reason as its cause, Ctrl-C as KeyboardInterrupt;
// the reader's files are closed on every path.
template <class Read>
auto RunRead(const FilePath& path, Read&& read) -> decltype(read(std::declval<nuxFLUENTCFFReader&>()))
{
    nuxFLUENTCFFReader reader;
    reader.fileHandles->open = path.open;
    const FilesClosed closed(reader);
    PythonConsole console;
    reader.console = &console;
    PythonInterrupts interrupts;
    const cff::InterruptScope scope(interrupts.ForThisThread());
    const cff::ReadingThread busy;  // shares the pool's cap with other threads reading
    try {
        return read(reader);
    } catch (const cff::Interrupted&) {
        interrupts.Rethrow();
    } catch (const std::runtime_error& failure) {
        RaiseWithCause(failure, reader.openFailure, path);
    }
}

// RunRead for the reads that print no progress lines (read_geometry, the
// mesh's counts): their diagnostics still reach sys.stderr.
template <class Read>
auto RunQuietRead(const FilePath& path, Read&& read) -> decltype(read(std::declval<nuxFLUENTCFFReader&>()))
{
    return RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        QuietConsole quiet(*reader.console);
        reader.console = &quiet;
        return read(reader);
    });
}

// RunRead for the reads whose progress lines are asked for: dropped unless
// `progress` asks for them (ToProgress); diagnostics reach sys.stderr.
template <class Read>
auto RunReadWithProgress(const FilePath& path, const ProgressChoice& progress, Read&& read)
    -> decltype(read(std::declval<nuxFLUENTCFFReader&>()))
{
    if (!progress.lines) return RunQuietRead(path, std::forward<Read>(read));
    if (!progress.onLine) return RunRead(path, std::forward<Read>(read));
    return RunRead(path, [&](nuxFLUENTCFFReader& reader) {
        CallbackConsole calls(progress.onLine, *reader.console);
        reader.console = &calls;
        return read(reader);
    });
}

}  // namespace casgrid

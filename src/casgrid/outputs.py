"""Writing VTK's files safely: the output is never an input, never half written.

What ``casgrid convert`` writes goes first to a temporary folder beside the
output (hidden, named after it), is flushed to disk, and is renamed into
place only when every file of it is complete: an error, SIGTERM or SIGKILL
leaves an earlier good output as it was. A ``.vtm`` or ``.pvd`` has its
pieces in a folder of the same stem; that folder is replaced only when it is
the earlier file's own. VTK's log is captured around each write and its errors end
the write as one line, as does a writer that returns failure.

:func:`check_target` refuses a target that is an input (the same device and
inode as any file read, whatever its name or suffix), a folder, or a ``.vtm``
or ``.pvd`` whose pieces folder is a file, holds an input, or belongs to no
such file.
:func:`write_dataset` writes a PyVista grid or multiblock to ``.vtu``, ``.vtm``
or ``.vtkhdf`` (gzip level :data:`VTKHDF_COMPRESSION`; with h5py, the
casgrid[vtkhdf] extra, VTK's file is copied with its small datasets stored
whole, so that many small zones stay within a few times their ``.vtm``).
:func:`write_collection` writes a ``.pvd`` of one ``.vtu`` for each time value.
"""

from __future__ import annotations

import contextlib
import errno
import os
import re
import shutil
import signal
import sys
import tempfile
from pathlib import Path
from typing import Any, Iterable, Iterator


class OutputError(Exception):
    """An output that cannot or must not be written, as one line."""


class Terminated(BaseException):
    """SIGTERM during a write, raised so that its temporary is removed."""


def _terminate(signum: int, frame: object) -> None:
    raise Terminated


@contextlib.contextmanager
def _terminable() -> Iterator[None]:
    try:
        previous = signal.signal(signal.SIGTERM, _terminate)
    except ValueError:  # not the main thread: SIGTERM keeps its handler
        yield
        return
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


# gzip's level for the .vtkhdf datasets: 4 is most of 9's gain at a third of its time.
VTKHDF_COMPRESSION = 4


def pieces_folder(target: Path) -> Path | None:
    """The folder beside a ``.vtm`` or ``.pvd`` that holds its pieces (None for other files)."""
    return target.with_suffix("") if target.suffix.lower() in (".vtm", ".pvd") else None


def _identity(path: Path) -> tuple[int, int] | None:
    """The device and inode of a file's stamp (None where it is not there)."""
    from .series import stamp

    try:
        now = stamp(path)
    except OSError:
        return None
    return now.device, now.inode


def check_target(target: Path, inputs: Iterable[Path]) -> None:
    """Refuse a target this write must not replace (see the module's text)."""
    read = {}
    for path in inputs:
        identity = _identity(path)
        if identity is not None:
            read[identity] = path
    identity = _identity(target)
    if identity in read:
        raise OutputError(f"cannot write {target}: it is {read[identity]}, an input of this convert")
    if target.is_dir():
        raise OutputError(f"cannot write {target}: it is a folder")
    if target.exists() and not target.is_file():
        raise OutputError(f"cannot write {target}: it is not a regular file")
    pieces = pieces_folder(target)
    if pieces is None or not os.path.lexists(pieces):
        return
    if not pieces.is_dir() or pieces.is_symlink():
        raise OutputError(f"cannot write {target}: its pieces go to the folder {pieces}, which is a file")
    inside = [p for p in read.values() if pieces.resolve() in Path(os.path.realpath(p)).parents]
    if inside:
        raise OutputError(f"cannot write {target}: its pieces folder {pieces} holds {inside[0]}, an input")
    if not _pieces_of(target, pieces):
        raise OutputError(f"cannot write {target}: {pieces} exists and is not the pieces folder of {target}")


def _pieces_of(target: Path, pieces: Path) -> bool:
    """Whether every entry of the folder is a piece the existing .vtm or .pvd names."""
    if not target.is_file():
        return False
    try:
        with open(target, "rb") as f:
            text = f.read(64 << 20)
    except OSError:
        return False
    return all(entry.is_file() and not entry.is_symlink()
               and f'"{pieces.name}/{entry.name}"'.encode() in text for entry in pieces.iterdir())


@contextlib.contextmanager
def vtk_log() -> Iterator[Any]:
    """VTK's messages go to a string while the block runs, not to stderr."""
    from vtkmodules.vtkCommonCore import vtkLogger, vtkOutputWindow, vtkStringOutputWindow

    previous = vtkOutputWindow.GetInstance()
    window = vtkStringOutputWindow()
    vtkOutputWindow.SetInstance(window)
    # VTK's logger writes its own copy of each error to stderr.
    verbosity = vtkLogger.GetCurrentVerbosityCutoff()
    vtkLogger.SetStderrVerbosity(vtkLogger.VERBOSITY_OFF)
    try:
        yield window
    finally:
        vtkLogger.SetStderrVerbosity(verbosity)
        vtkOutputWindow.SetInstance(previous)


def _first_error(log: str) -> str | None:
    lines = [line.strip() for line in log.splitlines() if line.strip()]
    for i, line in enumerate(lines):
        if "ERROR" in line.upper():
            # VTK's error is a header line (file, line, object) then its text.
            text = lines[i + 1] if i + 1 < len(lines) and line.startswith(("ERROR", "Generic")) else line
            return re.sub(r" \(0x[0-9a-f]+\)", "", text)
    return None


_INFORMATION_KEY = re.compile(rb"\s*<InformationKey\b.*?</InformationKey>", re.DOTALL)


def _drop_information_keys(folder: Path) -> None:
    """Drop the arrays' information keys (L2_NORM_RANGE ...) from the XML
    files: VTK's XML writer sets and writes them, its reader refuses them.
    The data are inline base64, so no "<" is ever theirs."""
    for path in [*folder.rglob("*.vtu"), *folder.rglob("*.vtp")]:
        text = path.read_bytes()
        kept = _INFORMATION_KEY.sub(b"", text)
        if len(kept) != len(text):
            path.write_bytes(kept)


def _fsync_tree(folder: Path) -> None:
    for root, _, files in os.walk(folder):
        for name in files:
            fd = os.open(os.path.join(root, name), os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)


def _fsync_folder(folder: Path) -> None:
    fd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


@contextlib.contextmanager
def replacing(target: Path) -> Iterator[Path]:
    """A path to write in place of ``target``: renamed onto it when the block
    ends without error, removed (with all it holds) otherwise."""
    with _terminable():
        yield from _replacing(target)


def _replacing(target: Path) -> Iterator[Path]:
    folder = target.parent if str(target.parent) else Path(".")
    try:
        scratch = Path(tempfile.mkdtemp(prefix=f".{target.name}.", suffix=".part", dir=folder))
    except OSError as error:
        raise OutputError(f"cannot write {target}: {_reason(error)}") from None
    try:
        written = scratch / target.name
        yield written
        _fsync_tree(scratch)
        pieces = pieces_folder(target)
        old = scratch / ".old"
        if pieces is not None and (scratch / pieces.name).is_dir():
            if pieces.is_dir():
                os.rename(pieces, old)
            os.rename(scratch / pieces.name, pieces)
        os.replace(written, target)
        _fsync_folder(folder)
    except OSError as error:
        global _native_failure
        _native_failure = _native_failure or error.errno is None
        raise OutputError(f"cannot write {target}: {_reason(error)}") from None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _writer(suffix: str) -> Any:
    if suffix == ".vtu":
        from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridWriter

        return vtkXMLUnstructuredGridWriter()
    if suffix == ".vtm":
        from vtkmodules.vtkIOXML import vtkXMLMultiBlockDataWriter

        return vtkXMLMultiBlockDataWriter()
    from vtkmodules.vtkIOHDF import vtkHDFWriter

    writer = vtkHDFWriter()
    writer.SetCompressionLevel(VTKHDF_COMPRESSION)
    return writer


def _chunk_rows(data: Any) -> int:
    """Rows of a chunk of the .vtkhdf's arrays: the largest block's cells
    (VTK's 25,000 rows for every array of every block would make many small
    zones hundreds of times their size), at most 25,000, at least 1."""
    import pyvista as pv

    if isinstance(data, pv.MultiBlock):
        return max([_chunk_rows(b) for b in data if b is not None] + [1])
    return max(1, min(25_000, data.n_cells, max(data.n_points, 1)))


# Datasets of at most this many bytes are stored whole (contiguous, no
# filter) in the .vtkhdf: a chunked, compressed dataset costs some KB of
# HDF5's own records, which for many small zones is most of the file.
SMALL_DATASET = 4096


def store_dataset(group: Any, name: str, values: Any, *, chunks: Any = True) -> Any:
    """A dataset of the .vtkhdf: stored whole where it is small, else in
    ``chunks`` (True: as h5py sizes them) compressed with gzip."""
    import numpy as np

    if np.asarray(values).nbytes <= SMALL_DATASET:
        return group.create_dataset(name, data=values)
    return group.create_dataset(name, data=values, chunks=chunks, compression="gzip",
                                compression_opts=VTKHDF_COMPRESSION)


def _link_name(name: str) -> str:
    """A block's name as the name of an HDF5 link: a "/" would make a path
    and "." or ".." name a group itself or its parent, so these are escaped
    as in a URL ("a/b": "a%2Fb", ".": "%2E"), and "%" with them."""
    if "/" not in name and name.strip("."):
        return name
    escaped = name.replace("%", "%25").replace("/", "%2F")
    return escaped if escaped.strip(".") else escaped.replace(".", "%2E")


def _linkable(data: Any, target: Path, where: str = "") -> tuple[Any, dict[str, str]]:
    """``data`` with every block named as an HDF5 link may be named (the
    multiblock as it was where none needs it), and the real name of each
    renamed block by its path in the file's assembly. Two blocks of one
    name beside each other are refused."""
    import pyvista as pv

    if not isinstance(data, pv.MultiBlock):
        return data, {}
    renamed: dict[str, str] = {}
    blocks, names = [], []
    for name, block in zip(data.keys(), data):
        link = _link_name(name or "")
        inner, below = _linkable(block, target, f"{where}{link}/")
        renamed.update(below)
        if link != name:
            renamed[where + link] = name
        blocks.append(inner)
        names.append(link)
    for name in {n for n in names if names.count(n) > 1}:
        raise OutputError(f"cannot write {target}: two blocks of {where.rstrip('/') or 'the file'} are named "
                          f"{name!r} in a .vtkhdf")
    if not renamed:
        return data, {}
    out = pv.MultiBlock()
    for name, block in zip(names, blocks):
        out.append(block, name)
    out.GetFieldData().ShallowCopy(data.GetFieldData())
    return out, renamed


def _repack(source: Path, packed: Path, names: dict[str, str] | None = None) -> bool:
    """Copy VTK's .vtkhdf into ``packed``, small datasets whole and the rest
    chunked and gzip-compressed, each renamed block's real name (``names``,
    by its path in the assembly) kept in its group's attribute "Name";
    False without h5py (the casgrid[vtkhdf] extra), when VTK's file stays as
    written."""
    try:
        import h5py
    except ImportError:
        return False

    def copy(src: Any, dst: Any) -> None:
        for key, value in src.attrs.items():
            dst.attrs[key] = value
        for name in src:
            link = src.get(name, getlink=True)
            if isinstance(link, h5py.SoftLink):
                dst[name] = h5py.SoftLink(link.path)
                continue
            item = src[name]
            if isinstance(item, h5py.Group):
                # VTK reads blocks in their order of creation.
                copy(item, dst.create_group(name, track_order=True))
                continue
            made = store_dataset(dst, name, item[()])
            for key, value in item.attrs.items():
                made.attrs[key] = value

    with h5py.File(source, "r") as src, hdf5_file(packed) as dst:
        copy(src, dst)
        for path, name in (names or {}).items():
            _string_attribute(dst[f"VTKHDF/Assembly/{path}"], "Name", name)
    return True


def _string_attribute(group: Any, name: str, text: str) -> None:
    """A fixed-length string attribute, as VTK writes and reads them (UTF-8)."""
    import h5py
    import numpy as np

    data = text.encode()
    group.attrs.create(name, np.bytes_(data), dtype=h5py.string_dtype("utf-8", max(len(data), 1)))


@contextlib.contextmanager
def hdf5_file(path: Path) -> Iterator[Any]:
    """A new HDF5 file (h5py, groups in their order of creation) built in
    memory and written to ``path`` when the block ends without error. HDF5
    writing to a full disk itself crashes in its close, or leaves the file
    open to the process's end; this file's bytes are written by Python,
    whose errors are plain OSErrors."""
    import h5py

    f = h5py.File(path.name, "w", driver="core", backing_store=False, block_size=1 << 24,
                  track_order=True, libver=("v110", "latest"))
    try:
        yield f
        f.flush()
        image = f.id.get_file_image()
    finally:
        f.close()
    with open(path, "wb") as out:
        out.write(image)


class _NativeStderr:
    """What the libraries under VTK print on the process's own stderr (its
    HDF5's error stack, dozens of lines) while the block runs: kept, its
    first 64 KB, in ``text``, in place of printed. It goes to a file in
    memory, never a pipe: VTK's calls hold the GIL, so no thread could drain
    one."""

    LIMIT = 1 << 16

    def __init__(self) -> None:
        self.text = ""

    def __enter__(self) -> "_NativeStderr":
        with contextlib.suppress(Exception):
            sys.stderr.flush()
        if hasattr(os, "memfd_create"):
            self._file = os.memfd_create("casgrid-stderr")
        else:
            with tempfile.TemporaryFile() as kept:
                self._file = os.dup(kept.fileno())
        self._saved = os.dup(2)
        os.dup2(self._file, 2)
        return self

    def __exit__(self, *exc: object) -> None:
        os.dup2(self._saved, 2)
        os.close(self._saved)
        try:
            self.text = os.pread(self._file, self.LIMIT, 0).decode(errors="replace")
        finally:
            os.close(self._file)


_ERRNO = re.compile(r"errno = (\d+)")


def _system_reason(text: str) -> str | None:
    """The system's error in HDF5's text ("errno = 28"), as the system words it."""
    found = _ERRNO.search(text)
    return os.strerror(int(found.group(1))) if found else None


def _reason(error: OSError) -> str:
    """An OSError in a few words: h5py's carry the system's error in HDF5's text."""
    return error.strerror or _system_reason(str(error)) or str(error)


# Whether a write failed inside an HDF5 library: it may hold that file open
# to the end, and print about it when the process exits.
_native_failure = False


def mute_exit_diagnostics() -> None:
    """After a write failed inside an HDF5 library, the process's stderr goes
    nowhere: the library's lines at exit, about the file it could not close,
    would follow the command's one line."""
    if not _native_failure:
        return
    with contextlib.suppress(Exception):
        sys.stderr.flush()
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    os.close(null)


def _code_reason(code: int) -> str | None:
    """A VTK writer's error code in words: below VTK's own codes it is the
    system's error number."""
    from vtkmodules.vtkCommonMisc import vtkErrorCode

    if code == vtkErrorCode.OutOfDiskSpaceError:
        return os.strerror(errno.ENOSPC)
    return os.strerror(code) if 0 < code < vtkErrorCode.FirstVTKErrorCode else None


def _write_vtk(data: Any, path: Path, shown: Path) -> None:
    """Write ``data`` with VTK's writer of ``shown``'s suffix to ``path``, VTK's
    log captured and its failures raised as one line naming ``shown``."""
    suffix = shown.suffix.lower()
    writer = _writer(suffix)
    if suffix == ".vtkhdf":
        writer.SetChunkSize(_chunk_rows(data))
    else:
        # Appended, not inline: VTK's XML writers free pointers they never
        # set when a write fails in the inline mode (a full disk aborts the
        # process); appended data are base64 as the inline ones were.
        writer.SetDataModeToAppended()
        writer.EncodeAppendedDataOn()
        writer.SetCompressorTypeToZLib()
    writer.SetInputData(data)
    with vtk_log() as log, _NativeStderr() as native:
        writer.SetFileName(str(path))
        done = writer.Write()
        error = _first_error(log.GetOutput().replace(str(path), str(shown)))
        code = writer.GetErrorCode()
        # The writer goes inside the capture: its HDF5 closes the file then,
        # and says so where the close fails.
        del writer
    # VTK's HDF writer returns success when its file failed to close (a
    # full disk): its HDF5's diagnostics say so.
    failed = done != 1 or error is not None or "HDF5-DIAG" in native.text
    if failed:
        global _native_failure
        _native_failure = _native_failure or bool(native.text)
        reason = _system_reason(native.text) or _code_reason(code)
        raise OutputError(f"cannot write {shown}: {reason or error or 'VTK could not write it'}")


def write_dataset(data: Any, target: Path) -> None:
    """Write a PyVista grid (.vtu) or multiblock (.vtm, .vtkhdf) to ``target``
    atomically, with VTK's log captured and its failures raised."""
    names: dict[str, str] = {}
    if target.suffix.lower() == ".vtkhdf":
        data, names = _linkable(data, target)
    with replacing(target) as scratch:
        _write_vtk(data, scratch, target)
        if target.suffix.lower() != ".vtkhdf":
            _drop_information_keys(scratch.parent)
        elif _repack(scratch, scratch.with_name(".packed"), names):
            os.replace(scratch.with_name(".packed"), scratch)


def write_collection(steps: Iterable[tuple[float, Any]], target: Path) -> None:
    """Write a .pvd ``target`` atomically: each (time value, grid) of ``steps``
    a .vtu in the pieces folder, the collection naming each with its time."""
    pieces = pieces_folder(target)
    assert pieces is not None
    with replacing(target) as scratch:
        folder = scratch.parent / pieces.name
        folder.mkdir()
        entries = []
        for i, (time_value, grid) in enumerate(steps):
            name = f"{pieces.name}_{i}.vtu"
            _write_vtk(grid, folder / name, pieces / name)
            entries.append(f'    <DataSet timestep="{time_value!r}" part="0" file="{pieces.name}/{name}"/>')
        _drop_information_keys(folder)
        scratch.write_text('<?xml version="1.0"?>\n<VTKFile type="Collection" version="0.1">\n  <Collection>\n'
                           + "".join(e + "\n" for e in entries) + "  </Collection>\n</VTKFile>\n")

"""The data files of a case: which of the files beside it belong to it, in
which order, and the case a data file names.

A transient run writes one case file and many data files beside it, each
naming its case in its "/settings/Case File". The series of a case is the
set of those files ordered by flow time (then time step, then name; files
without a usable flow time last): the
names are no guide, since a restarted run numbers its files anew and a file
named like the series may belong to another case. Only the settings of each
data file are read, never its fields.

The case a data file names (:func:`case_of`, raising
:class:`CaseNotFoundError`), the kind of a file by its name
(:func:`file_kind`), whether a file is a regular one (:func:`regular_file`)
and whether a file opened earlier is still the one opened
(:func:`stamp` and :func:`check_unchanged`, raising
:class:`FileChangedError`) are casgrid's one rule for each, which the
reader, the xarray engine and the command line ask here.

This module needs casgrid's extension alone (no PyVista, no xarray).
"""

from __future__ import annotations

import math
import ntpath
import os
import stat
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Iterable, Mapping, NamedTuple, Union

from . import _casgrid
from ._casgrid import read_data_info

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["CaseNotFoundError", "FileChangedError", "Step", "case_of", "check_unchanged", "file_kind",
           "find_series", "order_steps", "regular_file", "stamp"]

# A file's kind by the end of its name, in any letter case, as the reader
# takes a case or a mesh file.
_KINDS = {"cas": "case", "msh": "mesh", "dat": "data"}


class CaseNotFoundError(_casgrid.ReadError, FileNotFoundError):
    """A data file names no case file, or one that is not beside it.

    A :class:`casgrid.ReadError` (so a RuntimeError, as casgrid's other
    failures to read a file are, and as ``pv.read`` needs them: never a
    ValueError), and a FileNotFoundError: the case is not there.

    Examples
    --------
    >>> import os, shutil, tempfile
    >>> import casgrid, casgrid.examples, casgrid.series
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> alone = os.path.join(tempfile.mkdtemp(), "alone.dat.h5")
    >>> _ = shutil.copyfile(data, alone)   # without its case beside it
    >>> try:
    ...     casgrid.series.case_of(alone)
    ... except casgrid.CaseNotFoundError as error:
    ...     print(isinstance(error, FileNotFoundError), isinstance(error, casgrid.CasgridError))
    True True
    """


class FileChangedError(_casgrid.ReadError):
    """A file changed since it was opened: replaced by another file, or
    written to (its size, modification time or inode's change time differ). What was read of it
    before no longer goes with what would be read now: open it again.

    Examples
    --------
    >>> import os, shutil, tempfile
    >>> import casgrid, casgrid.examples, casgrid.series
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> copy = os.path.join(tempfile.mkdtemp(), "copy.cas.h5")
    >>> _ = shutil.copyfile(case, copy)
    >>> opened = casgrid.series.stamp(copy)
    >>> with open(copy, "ab") as f:
    ...     _ = f.write(b"more")
    >>> try:
    ...     casgrid.series.check_unchanged(copy, opened)
    ... except casgrid.FileChangedError as error:
    ...     print(type(error).__name__, isinstance(error, casgrid.ReadError))
    FileChangedError True
    """


class Stamp(NamedTuple):
    """What a file is known by: its real path, its identity (device and
    inode: a file replaced under the same name is another file), its size
    and modification time, and the time its inode last changed (an edit in
    place changes it, even one that restores the modification time: no
    call of a user can set it back).

    Parameters
    ----------
    path : str
        The file's real path.
    device, inode : int
        The file system's device and the file's inode.
    size : int
        Its size in bytes.
    mtime_ns, ctime_ns : int
        Its modification time and its inode's change time (ns).

    Examples
    --------
    >>> import casgrid.examples, casgrid.series
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> stamp = casgrid.series.stamp(case)
    >>> stamp.size, stamp == casgrid.series.stamp(case)
    (3062081, True)
    """

    path: str
    device: int
    inode: int
    size: int
    mtime_ns: int
    ctime_ns: int


def stamp(path: PathLike) -> Stamp:
    """The stamp of a file now: casgrid's one test of whether a file is
    still the one it was (the reader's, the xarray engine's caches, the
    partition plans, convert's outputs that must be no input).

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.

    Returns
    -------
    Stamp
        Its real path, device, inode, size, modification and change times.

    Raises
    ------
    OSError
        The file is not there or cannot be looked at.

    Examples
    --------
    >>> import casgrid.examples, casgrid.series
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> casgrid.series.stamp(case).path == os.path.realpath(case)
    True
    """
    status = os.stat(path)
    return Stamp(os.path.realpath(path), status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns,
                 status.st_ctime_ns)


def check_unchanged(path: PathLike, opened: Stamp) -> None:
    """Raises :class:`FileChangedError` naming the file where it is not the
    file it was when ``opened`` was taken (gone, replaced or written to)."""
    try:
        now: Stamp | None = stamp(path)
    except OSError:
        now = None
    if now != opened:
        raise FileChangedError(f"The file {os.fspath(path)} changed since it was opened: open it again")


def regular_file(path: PathLike) -> None:
    """Raises RuntimeError, as the extension's reads do, where ``path`` is
    there but no regular file (a FIFO, a device, a folder, a socket)."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # not there: the read says so
    if not stat.S_ISREG(mode):
        raise _casgrid.ReadError(f"The file {os.fspath(path)} is not a regular file; the reader opens only regular "
                           "files.")


def file_kind(path: PathLike | bytes) -> str | None:
    """What a file is by its name, in any letter case, as the reader takes
    a file's name.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file's path (only its name is looked at).

    Returns
    -------
    str or None
        "case" (``.cas.h5``), "mesh" (``.msh.h5``) or "data" (``.dat.h5``);
        None for another name.

    Raises
    ------
    TypeError
        For what is no path.

    Examples
    --------
    >>> from casgrid.series import file_kind
    >>> file_kind("run/Elbow.CAS.h5"), file_kind("elbow-0010.dat.h5"), file_kind("mesh.h5")
    ('case', 'data', None)
    """
    return _KINDS.get(_casgrid._kind_of_name(os.fspath(path)))


@dataclass(frozen=True)
class Step:
    """One data file of a series, as :func:`casgrid.series.read_step` reads it.

    Parameters
    ----------
    path : pathlib.Path
        The data file.
    flow_time : float or None
        Its flow time, None where the file gives none.
    time_step : int or None
        Its time step, None where the file gives none.
    case_file : str or None
        The name of the case file it names.
    info : dict
        What :func:`casgrid.read_data_info` returned for the file.
    stamp : tuple or None
        The file's stamp when it was read (``casgrid.series.stamp``).

    Examples
    --------
    >>> import casgrid.examples, casgrid.series
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> step = casgrid.series.read_step(data)
    >>> step.flow_time, step.time_step, step.case_file
    (0.0, 0, 'mixing_elbow.cas.h5')
    """

    path: Path
    flow_time: float | None
    time_step: int | None
    case_file: str | None
    info: dict = field(repr=False, compare=False)
    """What :func:`casgrid.read_data_info` returned for the file."""
    stamp: Stamp | None = field(default=None, repr=False, compare=False)
    """The file's stamp (:func:`stamp`) taken before it was read."""

    @property
    def time_value(self) -> float:
        """The flow time, or the time step where the file gives no flow time
        (a steady run's iteration), or 0."""
        if self.flow_time is not None:
            return float(self.flow_time)
        if self.time_step is not None:
            return float(self.time_step)
        return 0.0


def _base_name(name: str) -> str:
    # The solver writes the case's name as it was given, which may be a path
    # of another machine: a POSIX or a Windows one.
    return ntpath.basename(name.replace("\\", "/").rstrip("/")) if name else ""


def read_step(path: PathLike) -> Step:
    """The settings of one data file (its case, flow time and time step).

    Parameters
    ----------
    path : str or os.PathLike
        The data file.

    Returns
    -------
    Step
        The file, its flow time, time step and the case it names; no field
        is read.

    Raises
    ------
    RuntimeError
        The file cannot be read as a data file (casgrid.ReadError).

    Examples
    --------
    >>> import casgrid.examples, casgrid.series
    >>> case, files = casgrid.examples.mixing_elbow_series(2)
    >>> step = casgrid.series.read_step(files[1])
    >>> step.path.name, step.flow_time, step.time_step
    ('mixing_elbow-0002.dat.h5', 1.0, 100)
    """
    try:
        before = stamp(path)
    except OSError:
        before = None  # not there: the read says so
    info = read_data_info(path)
    return Step(Path(os.fsdecode(path)), info["flow_time"], info["time_step"], info["case_file"], info, before)


def case_of(data_path: PathLike, info: Mapping[str, Any] | None = None, *, remedy: str | None = None) -> Path:
    """The case file that a data file names, in the data file's folder.

    Parameters
    ----------
    data_path : str or os.PathLike
        The data file.
    info : mapping or None
        What :func:`casgrid.read_data_info` gives for the data file (read
        here when None).
    remedy : str or None
        Ends the message of the error ("give case=").

    Returns
    -------
    pathlib.Path
        The case file beside the data file.

    Raises
    ------
    CaseNotFoundError
        The data file names no case, or one that is not beside it.

    Examples
    --------
    >>> import casgrid.examples, casgrid.series
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> casgrid.series.case_of(data).name
    'mixing_elbow.cas.h5'
    """
    if info is None:
        info = read_data_info(data_path)
    shown = os.fspath(data_path)
    end = f": {remedy}" if remedy else "."
    named = info["case_file"]
    if not named:
        raise CaseNotFoundError(f"The data file {shown} names no case file in /settings/Case File{end}")
    case = Path(shown).parent / _base_name(named)
    if case.exists() and not case.is_file():
        raise CaseNotFoundError(f"The data file {shown} names the case {named!r}, which is beside it but not "
                                f"a regular file ({case}){end}")
    if not case.is_file():
        raise CaseNotFoundError(f"The data file {shown} names the case {named!r}, which is not beside it "
                                f"({case}){end}")
    return case


def _order_key(step: Step) -> tuple:
    # A total key: a flow time that is missing or not finite (NaN, inf)
    # gives no order, so such files come after the rest, among themselves by
    # time step and then name; NaN never reaches a comparison.
    t = step.time_value
    usable = isinstance(t, (int, float)) and math.isfinite(t)
    n = step.time_step if step.time_step is not None else -1
    return (0, float(t), n, step.path.name) if usable else (1, 0.0, n, step.path.name)


def order_steps(steps: Iterable[Step]) -> list[Step]:
    """Steps in flow-time order (then time step, then file name).

    Files without a usable flow time (none, NaN or infinite) come after all
    the others, ordered among themselves by time step and then file name.

    Parameters
    ----------
    steps : iterable of Step
        The steps, in any order.

    Returns
    -------
    list of Step
        The steps in order.

    Examples
    --------
    >>> import casgrid.examples, casgrid.series as series
    >>> case, files = casgrid.examples.mixing_elbow_series(3)
    >>> steps = [series.read_step(path) for path in reversed(files)]
    >>> [step.flow_time for step in series.order_steps(steps)]
    [0.5, 1.0, 1.5]
    """
    return sorted(steps, key=_order_key)


def find_series(case_path: PathLike, data: Iterable[PathLike] | None = None) -> list[Step]:
    """The data files of a case in flow-time order.

    A file beside the case that cannot be read as a data file is left out
    with a warning.

    Parameters
    ----------
    case_path : str or os.PathLike
        The case file.
    data : iterable of paths, or None
        The data files, whatever case they name; None: every ``*.dat.h5``
        file (in any letter case) in the case's folder whose
        "/settings/Case File" names the case (by its file name).

    Returns
    -------
    list of Step
        The steps, in flow-time order (:func:`casgrid.series.order_steps`).

    Examples
    --------
    >>> import casgrid.examples, casgrid.series
    >>> case, files = casgrid.examples.mixing_elbow_series(3)
    >>> [(step.path.name, step.flow_time) for step in casgrid.series.find_series(case)]
    [('mixing_elbow-0001.dat.h5', 0.5), ('mixing_elbow-0002.dat.h5', 1.0), ('mixing_elbow-0003.dat.h5', 1.5)]
    """
    if data is not None:
        if isinstance(data, (str, bytes, os.PathLike)):
            data = [data]
        return order_steps(read_step(p) for p in data)
    case = Path(os.fsdecode(case_path))
    folder = case.parent
    steps = []
    for candidate in sorted(p for p in folder.glob("*") if file_kind(p) == "data"):
        try:
            step = read_step(candidate)
        except RuntimeError as error:
            warnings.warn(f"{candidate} is left out of the series of {case.name}: {error}", stacklevel=2)
            continue
        if step.case_file is not None and _base_name(step.case_file) == case.name:
            steps.append(step)
    return order_steps(steps)

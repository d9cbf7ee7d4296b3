"""casgrid's reader for PyVista: ``pv.read`` and ``pv.get_reader`` on case,
mesh and data files.

:class:`CaseReader` is a ``pyvista.BaseReader`` with time steps (the data
files of the case's series) and a selection of cell and face fields. casgrid
registers it for ``.h5`` in the ``pyvista.readers.override`` entry-point
group, so that PyVista hands every ``.h5`` file to it::

    reader = pv.get_reader("elbow.cas.h5")
    reader.time_values                      # the flow times of its data files
    reader.set_active_time_point(3)
    reader.disable_all_cell_arrays(); reader.enable_cell_array("SV_T")
    blocks = reader.read()                  # "cell_zones", "face_zones"

An ``.h5`` file that is neither a case, a mesh nor a data file raises
RuntimeError, and so do a file that is no regular file (a FIFO), a data
file whose case is not beside it (:class:`casgrid.CaseNotFoundError`) and a
``read()`` of a case or data file that changed since the reader was made
(:class:`casgrid.FileChangedError`: make the reader again).
"""

from __future__ import annotations

import inspect
import math
import numbers
import os
import sys
import threading
from collections.abc import Iterable
from contextlib import contextmanager
from pathlib import Path
from typing import Any, Callable, Iterator

import pyvista as pv
from vtkmodules.vtkCommonCore import vtkCommand

from . import read_pyvista_multiblock
from ._casgrid import ReadError
from .case import Case
from . import series as _series
from . import units as _units

__all__ = ["CaseReader"]

# The progress lines that a read of the mesh writes (opening, the reading
# steps, parsing, cleaning, populating, getting): they move the bar.
_MESH_STEPS = 14


class _ThreadLines:
    """sys.stdout while reads run: the lines that a reading thread writes
    are counted, not shown; other threads' writes pass through. One router
    serves every read at a time, so that the stream it replaced comes back
    exactly when the last read ends, whichever thread that is."""

    def __init__(self, original: Any) -> None:
        self._original = original
        self.counters: dict[int, Callable[[int], None]] = {}

    def write(self, text: str) -> int:
        on_lines = self.counters.get(threading.get_ident())
        if on_lines is not None:
            on_lines(text.count("\n"))
            return len(text)
        return self._original.write(text)

    def flush(self) -> None:
        self._original.flush()

    def __getattr__(self, name: str) -> Any:
        return getattr(self._original, name)


_router_lock = threading.Lock()
_router: _ThreadLines | None = None


@contextmanager
def _lines_counted(on_lines: Callable[[int], None]) -> Iterator[None]:
    global _router
    thread = threading.get_ident()
    with _router_lock:
        if _router is None:
            _router = _ThreadLines(sys.stdout)
            sys.stdout = _router
        router = _router
        outer = router.counters.get(thread)  # a read inside a read on this thread
        router.counters[thread] = on_lines
    try:
        yield
    finally:
        with _router_lock:
            if outer is not None:
                router.counters[thread] = outer
            else:
                router.counters.pop(thread, None)
            if not router.counters:
                # what someone set in the meantime stays theirs
                if sys.stdout is router:
                    sys.stdout = router._original
                _router = None


class _Selection:
    """Which arrays of a group are read: every one unless disabled."""

    def __init__(self) -> None:
        self.default = True
        self.choice: dict[str, bool] = {}

    def status(self, name: str) -> bool:
        return self.choice.get(name, self.default)

    def set_all(self, on: bool) -> None:
        self.default = on
        self.choice.clear()


def zone_arguments(texts: Iterable[str], tables: dict | None = None) -> list[str | int]:
    """Zones given as text (the command line's): a run of ASCII digits is a
    zone id unless a zone of `tables` (casgrid.read_zones) is so named,
    anything else a zone name or "name:id" ("٣" and "²" are names, not 3
    and 2)."""
    from . import _zones

    return _zones.from_text(texts, tables)


class _CaseVTKReader(pv.BaseVTKReader):
    """The reading half of CaseReader: opens a file, finds its case and
    series, and reads the active step."""

    def __init__(self) -> None:
        super().__init__()
        self.data_files: Any = None
        self.units: str | None = None
        self.zones: Any = None
        self.interior = False
        self.derived: list[str] = []
        self.point_data = False
        self.weighting = "inverse-distance"
        self.cells = _Selection()
        self.faces = _Selection()
        self.case: Path | None = None
        self.case_stamp: _series.Stamp | None = None
        self.tables: dict = {}
        self.steps: list[_series.Step] = []
        self.active = 0
        self._path: str | None = None
        self._progress = 0.0
        # The case held open across the reads of its steps.
        self.opened: Case | None = None

    def close(self) -> None:
        """Closes the case held open, if any."""
        if self.opened is not None:
            self.opened.close()
            self.opened = None

    def SetFileName(self, filename: Any) -> None:  # noqa: N802 (VTK's name)
        super().SetFileName(filename)
        # resolved now: a later os.chdir must not make it another file
        self._path = os.path.abspath(os.fsdecode(filename))

    def UpdateInformation(self) -> None:  # noqa: N802
        path = Path(self._path or "")
        opened_data: _series.Step | None = None
        try:
            case_stamp = _series.stamp(path)
        except OSError:
            case_stamp = None  # not there: the read says so
        self.close()
        try:
            self.opened = Case(path)
            self.case = path
        except RuntimeError as not_a_mesh:
            try:
                opened_data = _series.read_step(path)
            except RuntimeError:
                raise not_a_mesh from not_a_mesh.__cause__
            self.case = _series.case_of(path, opened_data.info)
            case_stamp = _series.stamp(self.case)
            try:
                self.opened = Case(self.case)
            except RuntimeError as error:
                raise ReadError(f"The case file {self.case} that the data file {path} names cannot be read: "
                                   f"{error}") from error
        self.tables = self.opened.read_zones()
        self.case_stamp = case_stamp
        self.steps = _series.find_series(self.case, self.data_files)
        self.active = 0
        if opened_data is not None:
            index = _find_step(self.steps, opened_data.path)
            if index is None and self.data_files is None:
                # The data file beside its case under another path (a link):
                # it stays a step of its own.
                self.steps = _series.order_steps([opened_data, *self.steps])
                index = _find_step(self.steps, opened_data.path)
            if index is None:
                raise ReadError(f"The data file {path} is not among the data files given.")
            self.active = index

    def GetProgress(self) -> float:  # noqa: N802
        return self._progress

    def _advance(self, progress: float) -> None:
        self._progress = progress
        self.UpdateObservers(vtkCommand.ProgressEvent)

    def fields(self) -> tuple[list[str], list[str]]:
        """The cell and face fields of the active step, named as
        read_cell_data names them (the phases after the first in front)."""
        if not self.steps:
            return [], []
        cells, faces = [], []
        for groups in self.steps[self.active].info["phases"].values():
            cells += list(groups["cell_fields"])
            faces += list(groups["face_fields"])
        return cells, faces

    def Update(self) -> None:  # noqa: N802
        assert self.case is not None
        self._advance(0.0)
        cells, faces = self.fields()
        wanted_cells = [n for n in cells if self.cells.status(n)]
        wanted_faces = [n for n in faces if self.faces.status(n)]
        data = self.steps[self.active].path if self.steps else None
        fields = None
        if data is not None and (len(wanted_cells) < len(cells) or len(wanted_faces) < len(faces)):
            fields = sorted(set(wanted_cells) | set(wanted_faces))
        seen = 0

        def on_lines(count: int) -> None:
            nonlocal seen
            seen += count
            self._advance(min(seen / (_MESH_STEPS + 1), 0.95))

        # The zone tables, the times and the field lists were read when the
        # reader was made: files changed since would not go with them.
        opened = [(self.case, self.case_stamp)]
        if data is not None:
            opened.append((data, self.steps[self.active].stamp))
        self._unchanged(opened)
        case = self.opened if self.opened is not None else self.case
        # A name can be a cell field and a face field at once: the one not
        # selected leaves its blocks before the node values are made.
        dropped = (set(cells) - set(wanted_cells), set(faces) - set(wanted_faces)) if fields is not None else None
        at_once = self.point_data and data is not None and not (dropped and any(dropped))
        with _lines_counted(on_lines):
            blocks = read_pyvista_multiblock(case, zones=self.zones, interior=self.interior, data=data,
                                             fields=fields, units=self.units,
                                             derived=self.derived if data is not None else None,
                                             point_data=at_once, weighting=self.weighting,
                                             progress=lambda line: on_lines(1))
        self._unchanged(opened)
        if dropped:
            _drop(blocks["cell_zones"], dropped[0])
            _drop(blocks["face_zones"], dropped[1])
        if self.point_data and data is not None and not at_once:
            from . import nodes

            nodes.attach_point_data(blocks, case, self.weighting)
        self._data_object = blocks
        self._advance(1.0)


    @staticmethod
    def _unchanged(opened: list[tuple[Path, Any]]) -> None:
        for path, stamp in opened:
            if stamp is not None:
                _series.check_unchanged(path, stamp)


def _drop(group: pv.MultiBlock, names: set[str]) -> None:
    # The velocity goes with any of its components.
    if names & {"SV_U", "SV_V", "SV_W"}:
        names = names | {"velocity"}
    for block in group:
        for name in names:
            if name in block.cell_data:
                del block.cell_data[name]


def _find_step(steps: list[_series.Step], path: Path) -> int | None:
    for i, step in enumerate(steps):
        try:
            if step.path.samefile(path):
                return i
        except OSError:
            continue
    return None


class CaseReader(pv.BaseReader, pv.PointCellDataSelection, pv.TimeReader):
    """PyVista's reader of a Fluent CFF case, mesh or data file.

    ``read()`` returns the ``pyvista.MultiBlock`` of
    :func:`casgrid.read_pyvista_multiblock` ("cell_zones", "face_zones"),
    with the cell and face fields of the active time step where the case has
    data files. A data file opens the case it names (beside it) at that
    file's step.

    Parameters
    ----------
    path : str or os.PathLike
        A ``.cas.h5``, ``.msh.h5`` or ``.dat.h5`` file.
    data : path or list of paths, optional
        The data files of the series. By default the ``*.dat.h5`` files
        beside the case that name it in "/settings/Case File". Either way
        the steps go in flow-time order.

    Attributes set before ``read()`` (or as keywords of ``pv.read``):
    ``units`` (None: the file's own; "m", "cm", "mm", "um", "in", "ft"),
    ``zones`` (None: all; names, ids or "name:id"), ``interior`` (interior face
    zones too), ``derived`` (derived face quantities), ``point_data`` (node
    values of the fields) and ``weighting`` (of the node values).

    The cell side of the selection covers the cell fields of the active
    data file; the face fields have a selection of their own
    (``face_array_names``, ``enable_face_array`` ...); PyVista's point side
    is empty, since the file holds no point fields.

    Examples
    --------
    >>> import pyvista as pv
    >>> import casgrid, casgrid.examples
    >>> [r.handler for r in pv.registered_readers() if r.extension == ".h5"]
    [<class 'casgrid.pvreader.CaseReader'>]
    >>> case, files = casgrid.examples.mixing_elbow_series(3)
    >>> reader = pv.get_reader(case)
    >>> reader.time_values
    [0.5, 1.0, 1.5]
    >>> reader.set_active_time_value(1.0)
    >>> reader.disable_all_cell_arrays()
    >>> reader.enable_cell_array("SV_T")
    >>> blocks = reader.read()
    >>> blocks["cell_zones"]["elbow-fluid"].cell_data.keys()
    ['cell_index', 'SV_T']
    """

    _class_reader = _CaseVTKReader

    def __init__(self, path: str | os.PathLike[str], data: Any = None) -> None:
        self._data_files = data
        # PyVista's own check takes a FIFO for a missing file
        _series.regular_file(os.fsdecode(path))
        super().__init__(path)

    def _set_defaults(self) -> None:
        self.reader.data_files = self._data_files

    # -- the case -------------------------------------------------------

    @property
    def case_path(self) -> Path:
        """The case (or mesh) file whose mesh is read."""
        assert self.reader.case is not None
        return self.reader.case

    @property
    def case(self) -> Case:
        """The :class:`casgrid.Case` of the case file, which the reader holds
        open for the reads of every step."""
        assert self.reader.opened is not None
        return self.reader.opened

    @property
    def data_files(self) -> list[Path]:
        """The data files of the series, in flow-time order."""
        return [step.path for step in self.reader.steps]

    @property
    def zone_names(self) -> list[str]:
        """The names of the file's cell and face zones, as ``zones`` takes them."""
        return [z["name"] for z in self.reader.tables["cell_zones"] + self.reader.tables["face_zones"]]

    @property
    def zones(self) -> list[str | int] | None:
        """The zones read (names or ids), None for all."""
        return self.reader.zones

    @zones.setter
    def zones(self, zones: str | int | Iterable[str | int] | None) -> None:
        # bytes would iterate as numbers: b"\x05\x0a" is no zones 5 and 10
        if isinstance(zones, (bytes, bytearray, memoryview)):
            raise TypeError(f"zones must be a zone name (str), a zone id (int) or an iterable of them, "
                            f"not {type(zones).__name__} ({zones!r:.80})")
        if zones is not None and not isinstance(zones, (str, int)):
            zones = list(zones)
        self.reader.zones = zones

    @property
    def interior(self) -> bool:
        """Whether interior face zones are read (when ``zones`` names none)."""
        return self.reader.interior

    @interior.setter
    def interior(self, interior: bool) -> None:
        self.reader.interior = bool(interior)

    @property
    def units(self) -> str | None:
        """The length unit the coordinates are scaled to; None keeps the file's own."""
        return self.reader.units

    @units.setter
    def units(self, units: str | None) -> None:
        _units.length_unit(None, units)  # refused as read_pyvista_multiblock refuses it
        self.reader.units = units

    @property
    def derived(self) -> list[str]:
        """The derived face quantities ``read()`` adds to the face zone
        blocks (casgrid.derived: "wall_shear_stress", "heat_flux_density",
        "normal_velocity"); none by default."""
        return list(self.reader.derived)

    @derived.setter
    def derived(self, names: str | Iterable[str] | None) -> None:
        from . import derived as _derived

        self.reader.derived = _derived.check(names)

    @property
    def point_data(self) -> bool:
        """Whether ``read()`` gives the blocks node values of their cell
        data (casgrid.nodes, weighted by ``weighting``); off by default."""
        return self.reader.point_data

    @point_data.setter
    def point_data(self, on: bool) -> None:
        self.reader.point_data = bool(on)

    @property
    def weighting(self) -> str:
        """The weights of the node values: "inverse-distance" (the default)
        or "inverse-volume"."""
        return self.reader.weighting

    @weighting.setter
    def weighting(self, weighting: str) -> None:
        from . import nodes

        self.reader.weighting = nodes.check_weighting(weighting)

    @property
    def length_unit(self) -> str:
        """The unit of the coordinates that ``read()`` gives (the blocks'
        field data "length_unit")."""
        return self.reader.units or _units.length_unit(self.reader.tables.get("units"))[0]

    # -- time -----------------------------------------------------------

    @property
    def number_time_points(self) -> int:
        """The number of data files of the series."""
        return len(self.reader.steps)

    def time_point_value(self, time_point: int) -> float:
        """The flow time of a data file of the series, by index."""
        return self.reader.steps[self._time_point(time_point)].time_value

    @property
    def time_values(self) -> list[float]:
        """The flow times of the data files, in order (the time step where a
        file gives no flow time)."""
        return [step.time_value for step in self.reader.steps]

    @property
    def active_time_value(self) -> float | None:
        """The flow time of the active data file; None without data files."""
        if not self.reader.steps:
            return None
        return self.reader.steps[self.reader.active].time_value

    @property
    def active_time_point(self) -> int | None:
        """The index of the active data file; None without data files."""
        return self.reader.active if self.reader.steps else None

    @property
    def active_data_file(self) -> Path | None:
        """The data file whose fields ``read()`` gives."""
        return self.reader.steps[self.reader.active].path if self.reader.steps else None

    def set_active_time_value(self, time_value: float) -> None:
        """Make the data file of this flow time the active one."""
        for i, value in enumerate(self.time_values):
            if math.isclose(value, time_value, rel_tol=1e-12, abs_tol=1e-300):
                self.reader.active = i
                return
        raise ValueError(f"{self.case_path.name} has no data file of time {time_value!r}; its times: "
                         f"{self.time_values}")

    def set_active_time_point(self, time_point: int) -> None:
        """Make the data file of this index (0-based) the active one."""
        self.reader.active = self._time_point(time_point)

    def _time_point(self, time_point: int) -> int:
        # An index is an integer: True, 1.5 or "1" is no time point.
        if isinstance(time_point, bool) or not isinstance(time_point, numbers.Integral):
            raise TypeError(f"a time point is an integer index, not {time_point!r}")
        count = len(self.reader.steps)
        if not 0 <= time_point < count:
            raise IndexError(f"time point {time_point} is out of the {count} data files of {self.case_path.name}")
        return int(time_point)

    # -- cell fields ----------------------------------------------------

    @property
    def cell_array_names(self) -> list[str]:
        """The cell fields of the active data file."""
        return self.reader.fields()[0]

    @property
    def number_cell_arrays(self) -> int:
        return len(self.cell_array_names)

    def _known(self, name: str, names: list[str], kind: str) -> None:
        if name not in names:
            raise KeyError(f"The active data file has no {kind} field {name!r}; its {kind} fields: {names}")

    def enable_cell_array(self, name: str) -> None:
        self._known(name, self.cell_array_names, "cell")
        self.reader.cells.choice[name] = True

    def disable_cell_array(self, name: str) -> None:
        self._known(name, self.cell_array_names, "cell")
        self.reader.cells.choice[name] = False

    def cell_array_status(self, name: str) -> bool:
        self._known(name, self.cell_array_names, "cell")
        return self.reader.cells.status(name)

    def enable_all_cell_arrays(self) -> None:
        self.reader.cells.set_all(True)

    def disable_all_cell_arrays(self) -> None:
        self.reader.cells.set_all(False)

    @property
    def all_cell_arrays_status(self) -> dict[str, bool]:
        return {n: self.reader.cells.status(n) for n in self.cell_array_names}

    # -- face fields ----------------------------------------------------

    @property
    def face_array_names(self) -> list[str]:
        """The face fields of the active data file (cell data of the face zone blocks)."""
        return self.reader.fields()[1]

    @property
    def number_face_arrays(self) -> int:
        return len(self.face_array_names)

    def enable_face_array(self, name: str) -> None:
        self._known(name, self.face_array_names, "face")
        self.reader.faces.choice[name] = True

    def disable_face_array(self, name: str) -> None:
        self._known(name, self.face_array_names, "face")
        self.reader.faces.choice[name] = False

    def face_array_status(self, name: str) -> bool:
        self._known(name, self.face_array_names, "face")
        return self.reader.faces.status(name)

    def enable_all_face_arrays(self) -> None:
        self.reader.faces.set_all(True)

    def disable_all_face_arrays(self) -> None:
        self.reader.faces.set_all(False)

    @property
    def all_face_arrays_status(self) -> dict[str, bool]:
        return {n: self.reader.faces.status(n) for n in self.face_array_names}

    # -- point fields: the files hold none --------------------------------

    @property
    def point_array_names(self) -> list[str]:
        return []

    @property
    def number_point_arrays(self) -> int:
        return 0

    def enable_point_array(self, name: str) -> None:
        self._known(name, [], "point")

    def disable_point_array(self, name: str) -> None:
        self._known(name, [], "point")

    def point_array_status(self, name: str) -> bool:
        self._known(name, [], "point")
        return False

    def enable_all_point_arrays(self) -> None:
        pass

    def disable_all_point_arrays(self) -> None:
        pass

    @property
    def all_point_arrays_status(self) -> dict[str, bool]:
        return {}


# PyVista's readers are made through a metaclass whose call takes any
# arguments: the class's signature is that of its __init__ (for help() and
# the API page).
_init = inspect.signature(CaseReader.__init__)
CaseReader.__signature__ = _init.replace(parameters=list(_init.parameters.values())[1:],  # type: ignore[attr-defined]
                                         return_annotation=inspect.Signature.empty)

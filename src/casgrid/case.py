"""casgrid.Case: a case file held open across reads, with what every read
asks again kept: the zone tables, the mesh's counts, the geometry, the cell
beside each face and what each data file lists.

Every module function takes a Case where it takes the case's path, and
shares its open files: the case file is opened once, and each data file
read with it once (the latest few stay open). A Case is stale once its file
changed (replaced, or written to): every read then raises
:class:`casgrid.FileChangedError`. It pickles as its path and stamp, and
reopens where it is unpickled (a changed file refuses). Reads through one
Case from several threads take its lock one after another.

This module needs casgrid's extension alone; its PyVista reads import
PyVista when they are called.
"""

from __future__ import annotations

import collections
import os
import threading
from typing import Any

from . import _casgrid, _renamed
from . import series as _series

__all__ = ["Case", "opened"]


def _named(path: Any) -> str | bytes:
    # os.fspath's form, as the extension's reads take a path
    return bytes(path) if isinstance(path, bytearray) else os.fspath(path)


class Case(_casgrid._CaseFiles):
    """Case(path: str | bytes | os.PathLike)

    A case (or mesh) file held open across reads. Use it where a function
    takes the case's path (``casgrid.read_pyvista_multiblock(case, data=True)``,
    ``casgrid.read_cell_data(case)``) or through its methods; close it with
    :meth:`close` or a ``with`` block. Raises what :func:`casgrid.read_zones`
    raises for a file it cannot read.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The case or mesh file.
    _tables : bool
        Private: whether the zone tables are read as the file opens.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> with casgrid.Case(case) as held:
    ...     zones = held.read_zones()
    ...     temperature = casgrid.read_cell_data(held, data)["SV_T"]
    ...     blocks = casgrid.read_pyvista_multiblock(held, zones="outlet", data=data)
    >>> zones["cell_zones"][0]["name"], temperature.shape
    ('elbow-fluid', (17822,))
    >>> blocks["face_zones"].keys()
    ['outlet']
    """

    def __init__(self, path: Any, *, _tables: bool = True) -> None:
        named = _named(path)
        # the stamp first: a file changed while it is opened is refused
        try:
            stamp: _series.Stamp | None = _series.stamp(named)
        except (OSError, TypeError, ValueError):
            stamp = None  # the open says what is wrong
        super().__init__(named, _tables)
        self._stamp = _series.stamp(named) if stamp is None else stamp
        self._lock = threading.RLock()
        self._kept: dict[Any, Any] = {}

    @property
    def stamp(self) -> _series.Stamp:
        """The file's stamp when it was opened (casgrid.series.stamp)."""
        return self._stamp

    def _check(self) -> None:
        """Raises FileChangedError where the file is no longer the one opened."""
        _series.check_unchanged(self.path, self._stamp)

    def __enter__(self) -> Case:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        """Closes the case file and the data files it holds; reads after raise
        ValueError. Closing a closed Case does nothing."""
        with self._lock:
            self._kept.clear()
            super().close()

    def __fspath__(self) -> Any:
        """The path the case was opened at (str or bytes, as given): a Case
        is an os.PathLike, which every function taking a path takes."""
        return self.path

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<casgrid.Case {os.fsdecode(self.path)!r} ({state})>"

    def __reduce__(self) -> tuple:
        return _reopen, (self._stamp[0], self._stamp)

    # What every read asks again, read once.

    def _once(self, key: Any, read: Any) -> Any:
        with self._lock:
            self._check()
            if self.closed:
                raise ValueError(f"The case {os.fsdecode(self.path)} is closed.")
            if key not in self._kept:
                self._kept[key] = read()
            return self._kept[key]

    def read_zones(self) -> dict:
        """The zone tables (:func:`casgrid.read_zones`), read once; the same
        dict every time: do not change it."""
        return self._once("zones", lambda: _renamed.ZoneTables(_casgrid.read_zones(self)))

    def mesh_info(self) -> dict:
        """The counts, kind and dimension of the mesh (``casgrid info``'s)."""
        return self._once("info", lambda: _casgrid._mesh_info(self))

    def read_geometry(self, units: str | None = None) -> dict:
        """The geometry (:func:`casgrid.read_geometry`), computed once for
        each `units`; its arrays are read-only."""
        return self._once(("geometry", units), lambda: _frozen(_casgrid.read_geometry(self, units=units)))

    def _keep_geometry(self, units: str | None, geometry: dict) -> None:
        # the geometry a whole multiblock read computed from its records
        with self._lock:
            self._kept.setdefault(("geometry", units), _frozen(geometry))

    def _geometry_kept(self, units: str | None) -> dict | None:
        with self._lock:
            return self._kept.get(("geometry", units))

    def adjacent_cells(self) -> Any:
        """The cell each face is turned out of on the face blocks of
        :func:`casgrid.read_pyvista_multiblock` (its c0 cell, or its c1 cell
        where it has none), -1 for a face on no block (an int64 array over
        the faces in file order, read-only)."""
        return self._once("adjacent", lambda: _read_only(_casgrid._face_cells(self)))

    def interior_face_zones(self) -> Any:
        """Whether each face zone of the table (in the order of
        :meth:`read_zones`) is interior, as :func:`casgrid.read_pyvista_multiblock`
        leaves it out without ``interior=True``: its type says so or, without
        a type, every face of it has a cell on either side (a bool array,
        read-only)."""
        return self._once("interior", lambda: _read_only(_casgrid._interior_face_zones(self)))

    def data_path(self, data: Any = True) -> Any:
        """The data file a read with `data` takes: the companion .dat.h5 of
        the case for True or None, else `data` itself."""
        if data is None or data is True:
            return _casgrid._companion_data_path(self)
        return data

    def read_data_info(self, data: Any = True) -> dict:
        """What a data file holds (:func:`casgrid.read_data_info`), read once
        while the data file is the same file."""
        path = self.data_path(data)
        try:
            key: Any = ("data", _series.stamp(path))
        except (OSError, TypeError, ValueError):
            return _casgrid.read_data_info(path, _case=self)  # raises why
        return self._once(key, lambda: _casgrid.read_data_info(path, _case=self))

    # The reads, through the open files.

    def read_cell_data(self, data: Any = None, fields: Any = None) -> dict:
        """:func:`casgrid.read_cell_data` of this case."""
        with self._lock:
            return _casgrid.read_cell_data(self, None if data is True else data, fields)

    def read_face_data(self, data: Any = None, fields: Any = None) -> dict:
        """:func:`casgrid.read_face_data` of this case."""
        with self._lock:
            return _casgrid.read_face_data(self, None if data is True else data, fields)

    def read_mesh_data(self) -> dict:
        """:func:`casgrid.read_mesh_data` of this case."""
        with self._lock:
            return _casgrid.read_mesh_data(self)

    def read_pyvista_mesh(self) -> Any:
        """:func:`casgrid.read_pyvista_mesh` of this case."""
        with self._lock:
            return _casgrid.read_pyvista_mesh(self)

    def read_pyvista_multiblock(self, **options: Any) -> Any:
        """:func:`casgrid.read_pyvista_multiblock` of this case."""
        from ._blocks import read_pyvista_multiblock

        return read_pyvista_multiblock(self, **options)


# casgrid.Case is its name (the class is documented and pickled as that).
Case.__module__ = "casgrid"


def _read_only(array: Any) -> Any:
    array.flags.writeable = False
    return array


def _frozen(arrays: dict) -> dict:
    for array in arrays.values():
        array.flags.writeable = False
    return arrays


def _reopen(path: str, opened: _series.Stamp) -> Case:
    _series.check_unchanged(path, opened)
    case = Case(path)
    if case.stamp != opened:
        case.close()
        raise _series.FileChangedError(f"The file {path} changed since it was opened: open it again")
    return case


# The cases this process opened for reads given a path (by stamp): the
# engine's lazy arrays and the parts of a plan read on a worker share them.
_OPENED: collections.OrderedDict[_series.Stamp, Case] = collections.OrderedDict()
_OPENED_MOST = 4
_OPENED_LOCK = threading.Lock()


def opened(path: Any) -> Case:
    """The Case of the file at `path` that this process keeps open (a new
    one where the file changed since: the old one is closed), for reads
    that are handed a path."""
    key = _series.stamp(path)
    with _OPENED_LOCK:
        case = _OPENED.get(key)
        if case is not None and not case.closed:
            _OPENED.move_to_end(key)
            return case
        for stale in [k for k in _OPENED if k[0] == key[0]]:
            _OPENED.pop(stale).close()
        case = Case(path)
        _OPENED[case.stamp] = case
        while len(_OPENED) > _OPENED_MOST:
            _OPENED.popitem(last=False)[1].close()
        return case


def zone_tables(case: Any) -> dict:
    """The zone tables of the file a read works through: a Case's, read
    once and kept, or read from the path."""
    return case.read_zones() if isinstance(case, Case) else _casgrid.read_zones(case)


def mesh_counts(case: Any) -> dict:
    """The counts, kind and dimension of the mesh a read works through: a
    Case's, kept, or read from the path."""
    return case.mesh_info() if isinstance(case, Case) else _casgrid._mesh_info(case)


def of(path: Any) -> tuple[Any, bool]:
    """The Case a read of `path` works through, and whether the read opened
    it (and so closes it): `path` itself when it is a Case; a new one, opened
    without its tables, where the file opens; else the path (the read of the
    path says what is wrong with it)."""
    if isinstance(path, Case):
        return path, False
    try:
        return Case(path, _tables=False), True
    except (RuntimeError, OSError, TypeError, ValueError):
        return path, False

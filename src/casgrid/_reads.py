"""The extension's reads as the package gives them: the fields of a data file
on the case's cells and faces (the case the positional `path`, the data file
`data`, as in every read of the package), what a data file holds, and the
mesh reads in a length unit asked for. The spellings an earlier release took
(`case_path=`, `data_path=`) still work, with a DeprecationWarning.

(The types are in the package's stub: the signatures show the names and
defaults alone, as the extension's functions do.)"""

from __future__ import annotations

from typing import Any

from . import _casgrid, _renamed

__all__ = ["read_cell_data", "read_data_info", "read_face_data", "read_mesh_data", "read_pyvista_mesh", "read_zones"]

_UNSET = object()


def _unexpected(function: str, renamed: dict) -> None:
    if renamed:
        raise TypeError(f"{function}() got an unexpected keyword argument {next(iter(renamed))!r}")


def _field_arguments(function: str, path: Any, data: Any, renamed: dict) -> tuple[Any, Any]:
    """The case and the data file of a field read, from the new spelling or
    the old (`case_path=`, `data_path=`, which warn)."""
    if "case_path" in renamed:
        if path is not _UNSET:
            raise TypeError(f"{function}() got the case twice: as path and as case_path")
        _renamed.warn(f"{function}(case_path=...)", f"{function}(path, ...), the case first and positional", 4)
        path = renamed.pop("case_path")
    if "data_path" in renamed:
        if data is not None:
            raise TypeError(f"{function}() got the data file twice: as data and as data_path")
        _renamed.warn(f"{function}(..., data_path=...)", f"{function}(path, data=...)", 4)
        data = renamed.pop("data_path")
    _unexpected(function, renamed)
    if path is _UNSET:
        raise TypeError(f"{function}() missing its argument path: the case file")
    # True reads the companion, as the multiblock's data=True does
    return path, None if data is True else data


def read_cell_data(path=_UNSET, /, data=None, fields=None, *, ranges=None, **renamed):
    path, data = _field_arguments("read_cell_data", path, data, renamed)
    return _casgrid.read_cell_data(path, data, fields, ranges=ranges)


def read_face_data(path=_UNSET, /, data=None, fields=None, *, ranges=None, **renamed):
    path, data = _field_arguments("read_face_data", path, data, renamed)
    return _casgrid.read_face_data(path, data, fields, ranges=ranges)


def read_data_info(path=_UNSET, /, **renamed):
    if "data_path" in renamed:
        if path is not _UNSET:
            raise TypeError("read_data_info() got the data file twice: as path and as data_path")
        _renamed.warn("read_data_info(data_path=...)", "read_data_info(path), the data file positional")
        path = renamed.pop("data_path")
    _unexpected("read_data_info", renamed)
    if path is _UNSET:
        raise TypeError("read_data_info() missing its argument path: the data file")
    return _casgrid.read_data_info(path)


def read_zones(path, /):
    return _renamed.ZoneTables(_casgrid.read_zones(path))


def _scale(path: Any, units: Any) -> tuple[str, float]:
    from . import units as _units

    from .case import zone_tables

    tables = zone_tables(path)
    return _units.length_unit(tables["units"], units, getattr(path, "path", path))


_UNITS_DOC = """units : str or None
    "m", "cm", "mm", "um", "in" or "ft" scales the points from the file's
    unit to that one{grid}; None (the default) keeps the file's own: the
    read is then the same as without the argument.
"""


def _with_units(doc: str, grid: str = "") -> str:
    """The extension's docstring of a mesh read, with `units` in its
    signature and among its parameters."""
    first, rest = doc.split("\n", 1)
    first = first.replace("os.PathLike)", "os.PathLike, *, units: str | None = None)")
    described = "    The case or mesh file.\n"
    at = rest.index(described) + len(described)
    return first + "\n" + rest[:at] + _UNITS_DOC.format(grid=grid) + rest[at:]


def read_mesh_data(path, /, *, units=None):
    if units is None:
        return _casgrid.read_mesh_data(path)
    _, factor = _scale(path, units)
    mesh = _casgrid.read_mesh_data(path)
    if factor != 1.0:
        mesh["points"] = mesh["points"] * factor
    return mesh


def read_pyvista_mesh(path, /, *, units=None):
    if units is None:
        return _casgrid.read_pyvista_mesh(path)
    import numpy as np

    unit, factor = _scale(path, units)
    grid = _casgrid.read_pyvista_mesh(path)
    if factor != 1.0:
        grid.points = np.asarray(grid.points) * factor
    grid.field_data["length_unit"] = np.array([unit])
    return grid


read_mesh_data.__doc__ = _with_units(_casgrid.read_mesh_data.__doc__)
read_pyvista_mesh.__doc__ = _with_units(_casgrid.read_pyvista_mesh.__doc__,
                                        ' (the grid gets field data\n    "length_unit")')


_OLD_SPELLINGS = """Notes
-----
{old} the spelling of an earlier release: it warns
(DeprecationWarning) and goes in the next.

"""


def _renamed_doc(doc: str, renames: dict[str, str], old: str) -> str:
    """The extension's docstring of a read, with the names of its arguments
    as the package gives them and a note of the old spellings."""
    for before, after in renames.items():
        doc = doc.replace(before, after)
    at = doc.index("Examples\n--------")
    return doc[:at] + _OLD_SPELLINGS.format(old=old) + doc[at:]


_FIELD_RENAMES = {
    "case_path: str | bytes | os.PathLike,": "path: str | bytes | os.PathLike | casgrid.Case, /,",
    "data_path: str | bytes | os.PathLike | None": "data: str | bytes | os.PathLike | bool | None",
    "case_path : str, bytes or os.PathLike\n    The case file.":
        "path : str, bytes, os.PathLike or casgrid.Case\n    The case file (or the casgrid.Case holding it open).",
    "data_path : str, bytes, os.PathLike or None": "data : str, bytes, os.PathLike, True or None",
    "None reads the companion of case_path": "None or True reads the companion of the case",
}
_FIELD_OLD = "``case_path=`` and ``data_path=`` are spellings of an earlier release\n(``read_X(case_path=c, data_path=d)`` is ``read_X(c, data=d)``):\neach"
read_cell_data.__doc__ = _renamed_doc(_casgrid.read_cell_data.__doc__, _FIELD_RENAMES,
                                      _FIELD_OLD.replace("read_X", "read_cell_data"))
read_face_data.__doc__ = _renamed_doc(_casgrid.read_face_data.__doc__, _FIELD_RENAMES,
                                      _FIELD_OLD.replace("read_X", "read_face_data"))
read_data_info.__doc__ = _renamed_doc(
    _casgrid.read_data_info.__doc__,
    {"data_path: str | bytes | os.PathLike)": "path: str | bytes | os.PathLike, /)", "data_path :": "path :"},
    "``data_path=`` is")

read_zones.__doc__ = _renamed_doc(
    _casgrid.read_zones.__doc__,
    {"os.PathLike) -> dict": "os.PathLike | casgrid.Case) -> dict",
     "path : str, bytes or os.PathLike\n    The case or mesh file.":
        "path : str, bytes, os.PathLike or casgrid.Case\n    The case or mesh file (or the casgrid.Case holding it open)."},
    'The keys "cells", "faces" and "nodes" (now "cell_zones", "face_zones"\nand "node_zones") are each')


def _shown(function: Any) -> None:
    """The signature a field read shows: its path required, without the
    keywords of an earlier release it still takes."""
    import inspect

    signature = inspect.signature(function)
    kept = [p.replace(default=inspect.Parameter.empty) if p.name == "path" else p
            for p in signature.parameters.values() if p.kind is not inspect.Parameter.VAR_KEYWORD]
    function.__signature__ = signature.replace(parameters=kept)


for _read in (read_cell_data, read_face_data, read_data_info):
    _shown(_read)
del _read

"""The data files of a case as lazy xarray datasets: the engine "casgrid".

    import xarray as xr
    cells = xr.open_dataset("elbow-0010.dat.h5", engine="casgrid")
    faces = xr.open_dataset("elbow-0010.dat.h5", engine="casgrid", group="faces", geometry=True)
    faces.casgrid.zone("outlet").SV_FLUX.sum("face")

Opening reads the data file's settings and field list and the case's counts
and zone tables, nothing of the fields: each variable is read (that field
alone, through :func:`casgrid.read_cell_data` or :func:`casgrid.read_face_data`)
when it is computed. Importing this module registers the accessor
``Dataset.casgrid``; xarray finds the engine through the entry point
``casgrid`` of the group ``xarray.backends``.
"""

from __future__ import annotations

import functools
import os
from typing import Any, Iterable

import numpy as np
import pandas as pd
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import read_cell_data, read_data_info, read_face_data, read_geometry, read_zones
from . import series as _series
from ._casgrid import _mesh_info

__all__ = ["CasgridBackendEntrypoint", "CasgridAccessor", "FieldArray"]

# The groups of a data file: the cell fields and the face fields.
_GROUPS = {"cells": ("cell", "cell_fields"), "faces": ("face", "face_fields")}
_XYZ = ("x", "y", "z")


def _group(group: str | None) -> str:
    name = "cells" if group is None else str(group).strip("/")
    if name not in _GROUPS:
        raise ValueError(f"group {group!r} is not a group of a data file: give 'cells' or 'faces'")
    return name


def _file_key(path: str) -> tuple[str, int, int]:
    status = os.stat(path)
    return os.path.realpath(path), status.st_mtime_ns, status.st_size


@functools.lru_cache(maxsize=8)
def _case_tables(key: tuple[str, int, int]) -> tuple[dict, dict]:
    """The counts and zone tables of a case (one read per case and process)."""
    return _mesh_info(key[0]), read_zones(key[0])


@functools.lru_cache(maxsize=2)
def _case_geometry(key: tuple[str, int, int]) -> dict:
    """The geometry of a case, computed once per case and process."""
    geometry = read_geometry(key[0])
    for array in geometry.values():
        array.flags.writeable = False
    return geometry


def _zone_ids(zones: list[dict], count: int) -> np.ndarray:
    """The zone id of every record from the zone ranges (-1 where none)."""
    ids = np.full(count, -1, dtype=np.int32)
    for z in zones:
        first, last = max(z["first"], 1), min(z["last"], count)
        if first <= last:
            ids[first - 1:last] = z["id"]
    return ids


def _component_dim(count: int) -> str:
    return "component" if count == 3 else f"component_{count}"


class _Lazy(indexing.LazilyIndexedArray):
    """xarray's lazy indexing with every index checked against the bounds
    before it is composed: xarray's own turns -17 on 16 records into -1,
    the last record, where NumPy raises IndexError."""

    def _updated_key(self, new_key: indexing.ExplicitIndexer):
        for size, k in zip(self.shape, new_key.tuple):
            if isinstance(k, slice):
                continue
            at = np.asarray(k)
            if at.size and at.dtype.kind in "iu" and (at.min() < -size or at.max() >= size):
                bad = int(at.min()) if at.min() < -size else int(at.max())
                raise IndexError(f"index {bad} is out of bounds for a dimension of size {size}")
        return super()._updated_key(new_key)


class FieldArray(BackendArray):
    """One field of a data file, read when it is indexed (the whole field,
    then the part asked for). Holds only paths and names: it pickles to
    Dask's workers, which do the reading."""

    def __init__(self, case: str, data: str, group: str, name: str, shape: tuple[int, ...]):
        self.case, self.data, self.group, self.name = case, data, group, name
        self.shape = shape
        self.dtype = np.dtype(np.float64)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> Any:
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key: tuple) -> np.ndarray:
        read = read_cell_data if self.group == "cells" else read_face_data
        values = read(self.case, self.data, fields=[self.name])[self.name]
        return values[key]


class CaseArray(BackendArray):
    """An array of the case a dataset comes from: the zone id of every
    record ("cell_zone", "face_zone", from the zone tables) or one of
    read_geometry's arrays. Made when it is indexed, from the tables or the
    geometry of the case computed once per process, so that a dataset that
    travels between Dask's processes carries only the case's path."""

    def __init__(self, case: str, name: str, shape: tuple[int, ...], dtype: Any):
        self.case, self.name = case, name
        self.shape = shape
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> Any:
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key: tuple) -> np.ndarray:
        if self.name.endswith("_zone"):
            group = "cells" if self.name == "cell_zone" else "faces"
            values = _zone_ids(_case_tables(_file_key(self.case))[1][group], self.shape[0])
        else:
            values = _case_geometry(_file_key(self.case))[self.name]
        if values.shape != self.shape:
            raise RuntimeError(f"The case {self.case} changed since it was opened: its {self.name} has the "
                               f"shape {values.shape}, not {self.shape}")
        return values[key]


def _case_variable(case: str, name: str, dims: tuple[str, ...], shape: tuple[int, ...], dtype: Any) -> xr.Variable:
    return xr.Variable(dims, _Lazy(CaseArray(case, name, shape, dtype)))


def open_casgrid_dataset(data_path: str | os.PathLike, *, group: str | None = None,
                         case: str | os.PathLike | None = None, geometry: bool = False,
                         drop_variables: str | Iterable[str] | None = None) -> xr.Dataset:
    """The cell fields (or, with group="faces", the face fields) of a data
    file as a lazy Dataset; what ``xr.open_dataset(path, engine="casgrid")``
    returns."""
    # Absolute paths: the arrays may be read in another process, elsewhere.
    data = os.path.abspath(os.fsdecode(os.fspath(data_path)))
    group = _group(group)
    dim, listing = _GROUPS[group]
    info = read_data_info(data)
    if case is None:
        case = _series.case_of(data, info, remedy="give case=")
    case_path = os.path.abspath(os.fsdecode(os.fspath(case)))
    counts, zones = _case_tables(_file_key(case_path))
    count = int(counts[group])
    dropped = {drop_variables} if isinstance(drop_variables, str) else set(drop_variables or ())

    variables: dict[str, xr.Variable] = {}
    for phase in info["phases"].values():
        for name, components in phase[listing].items():
            if name in dropped:
                continue
            shape = (count,) if components == 1 else (count, components)
            dims = (dim,) if components == 1 else (dim, _component_dim(components))
            lazy = _Lazy(FieldArray(case_path, data, group, name, shape))
            variables[name] = xr.Variable(dims, lazy)

    coords: dict[str, Any] = {
        f"{dim}_zone": _case_variable(case_path, f"{dim}_zone", (dim,), (count,), np.int32),
        "time": np.float64(np.nan if info["flow_time"] is None else info["flow_time"]),
        "time_step": np.int64(-1 if info["time_step"] is None else info["time_step"]),
    }
    if geometry:
        # computed once per case and process, when first asked for
        for name in (("cell_volume", "cell_centroid") if group == "cells" else ("face_area", "face_centroid")):
            dims = (dim,) if name == "cell_volume" else (dim, "xyz")
            shape = (count,) if name == "cell_volume" else (count, 3)
            coords[name] = _case_variable(case_path, name, dims, shape, np.float64)
        coords["xyz"] = list(_XYZ)
    attrs = {"case_file": case_path, "data_file": data, "group": group}
    return xr.Dataset(variables, coords=coords, attrs=attrs)


class CasgridBackendEntrypoint(BackendEntrypoint):
    """Fluent CFF data files (.dat.h5) through casgrid: the cell fields on
    "cell", or with group="faces" the face fields on "face"."""

    description = "Fluent CFF solution data files (.dat.h5) through casgrid"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "group", "case", "geometry")
    supports_groups = True

    def open_dataset(self, filename_or_obj: Any, *, drop_variables: str | Iterable[str] | None = None,
                     group: str | None = None, case: str | os.PathLike | None = None,
                     geometry: bool = False) -> xr.Dataset:
        return open_casgrid_dataset(filename_or_obj, group=group, case=case, geometry=geometry,
                                    drop_variables=drop_variables)

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        try:
            return _series.file_kind(filename_or_obj) == "data"
        except TypeError:
            return False

    def open_groups_as_dict(self, filename_or_obj: Any, *, drop_variables: str | Iterable[str] | None = None,
                            case: str | os.PathLike | None = None, geometry: bool = False,
                            **kwargs: Any) -> dict[str, xr.Dataset]:
        # A tree's variables have no "/" in their names: the fields of the
        # phases after the first ("phase-2/SV_VOF") go into a group of their
        # phase below the group of cells or faces ("/cells/phase-2").
        groups: dict[str, xr.Dataset] = {}
        for g in _GROUPS:
            ds = open_casgrid_dataset(filename_or_obj, group=g, case=case, geometry=geometry,
                                      drop_variables=drop_variables)
            phased = [name for name in ds.data_vars if "/" in str(name)]
            groups[f"/{g}"] = ds.drop_vars(phased)
            for name in phased:
                phase, field = str(name).split("/", 1)
                part = groups.setdefault(f"/{g}/{phase}", xr.Dataset(attrs={"phase": phase}))
                groups[f"/{g}/{phase}"] = part.assign({field: ds[name].variable})
        return groups

    def open_datatree(self, filename_or_obj: Any, *, drop_variables: str | Iterable[str] | None = None,
                      case: str | os.PathLike | None = None, geometry: bool = False,
                      **kwargs: Any) -> xr.DataTree:
        return xr.DataTree.from_dict(self.open_groups_as_dict(
            filename_or_obj, drop_variables=drop_variables, case=case, geometry=geometry))


@xr.register_dataset_accessor("casgrid")
class CasgridAccessor:
    """``ds.casgrid``: the zones of the case a dataset of the engine comes from."""

    def __init__(self, dataset: xr.Dataset):
        self._ds = dataset

    def _tables(self) -> dict:
        case = self._ds.attrs.get("case_file")
        if not case:
            raise ValueError("This dataset names no case file (attribute 'case_file'): "
                             "open it with engine='casgrid'")
        return _case_tables(_file_key(case))[1]

    @property
    def zones(self) -> pd.DataFrame:
        """The zone table of the case: one row per cell zone and face zone,
        with "name", "kind", "id", "group" ("cells" or "faces"), "first" and
        "last" (the zone's 1-based id range)."""
        rows = [{"name": z["name"], "kind": z["kind"], "id": z["id"], "group": g,
                 "first": z["first"], "last": z["last"]}
                for g in _GROUPS for z in self._tables()[g]]
        return pd.DataFrame(rows, columns=["name", "kind", "id", "group", "first", "last"])

    def zone(self, name: str) -> xr.Dataset:
        """The dataset restricted to one zone's faces (a face zone, on a
        dataset of faces) or cells (a cell zone, on a dataset of cells),
        the zone given by its name, or by "name:id" (the blocks' key) where
        two zones share a name: a name that two zones of the dataset share
        raises ValueError listing their keys."""
        if not isinstance(name, str):
            raise TypeError(f"a zone is named by a str, not {type(name).__name__}")
        tables = self._tables()
        found = {group: [z for z in tables[group] if name in (z["name"], f"{z['name']}:{z['id']}")]
                 for group in _GROUPS}
        for group, (dim, _) in _GROUPS.items():
            if dim not in self._ds.dims or not found[group]:
                continue
            if len(found[group]) > 1:
                keys = ", ".join(f"{z['name']}:{z['id']}" for z in found[group])
                raise ValueError(f"{len(found[group])} {group[:-1]} zones are named {name!r}: give one of {keys}")
            z = found[group][0]
            return self._ds.isel({dim: slice(z["first"] - 1, z["last"])})
        for group in _GROUPS:
            if found[group]:
                other = "cells" if group == "faces" else "faces"
                raise ValueError(f"{name!r} is a zone of {group}, and this dataset holds {other}: "
                                 f"open the data file with group={group!r}")
        listed = ", ".join(f"{z['name']} ({g[:-1]} zone {z['id']})" for g in _GROUPS for z in tables[g])
        raise ValueError(f"The case has no zone {name!r}; its zones: {listed}")

"""The data files of a case as lazy xarray datasets: the engine "casgrid".

    import xarray as xr
    cells = xr.open_dataset("elbow-0010.dat.h5", engine="casgrid")
    faces = xr.open_dataset("elbow-0010.dat.h5", engine="casgrid", group="faces", geometry=True)
    faces.casgrid.zone("outlet").SV_FLUX.sum("face")

Every field carries CF attributes from :func:`casgrid.field_info` ("units",
"long_name"); the geometry (``geometry=True``) is in metres, as the
solver's fields are SI, whatever unit the mesh is stored in.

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
import warnings
from typing import Any, Iterable

import numpy as np
import pandas as pd
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _renamed, _zones
from . import case as _cases
from . import read_cell_data, read_data_info, read_face_data
from . import fields as _fields
from . import series as _series
from . import settings as _settings

__all__ = ["CasgridBackendEntrypoint", "CasgridAccessor", "FieldArray", "open_series"]

# The groups of a data file: the cell fields and the face fields.
_GROUPS = {"cells": ("cell", "cell_fields"), "faces": ("face", "face_fields")}
_XYZ = ("x", "y", "z")


def _group(group: str | None) -> str:
    name = "cells" if group is None else str(group).strip("/")
    if name not in _GROUPS:
        raise ValueError(f"group {group!r} is not a group of a data file: give 'cells' or 'faces'")
    return name


def _unchanged(*opened: tuple[str, _series.Stamp]) -> None:
    """Raises FileChangedError where a file read since a dataset was opened
    is no longer the file it was then."""
    for path, stamp in opened:
        _series.check_unchanged(path, stamp)


def _case(key: _series.Stamp) -> _cases.Case:
    """The case of a stamp, held open by this process (casgrid.case.opened);
    FileChangedError where the file is no longer the one stamped."""
    case = _cases.opened(key[0])
    if case.stamp != key:
        raise _series.FileChangedError(f"The file {key[0]} changed since it was opened: open it again")
    return case


@functools.lru_cache(maxsize=8)
def _case_tables(key: _series.Stamp) -> tuple[dict, dict]:
    """The counts and zone tables of a case (one read per case and process).
    The caches of a case key on its stamp (casgrid.series.stamp): an edit in
    place is another key, whatever modification time it leaves."""
    case = _case(key)
    return case.mesh_info(), case.read_zones()


@functools.lru_cache(maxsize=2)
def _case_geometry(key: _series.Stamp) -> dict:
    """The geometry of a case in metres (the unit of the solver's fields,
    whatever unit the mesh is stored in), computed once per case and
    process."""
    return _case(key).read_geometry("m")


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
    """One field of a data file, read when it is indexed: only the records
    asked for (a Dask chunk reads its own). Holds only paths, names and the
    stamps the case and the data file had when the dataset was opened: it
    pickles to Dask's workers, which do the reading, and raises
    FileChangedError where either file changed since."""

    def __init__(self, case: tuple[str, _series.Stamp], data: tuple[str, _series.Stamp], group: str, name: str,
                 shape: tuple[int, ...]):
        (self.case, self.case_stamp), (self.data, self.data_stamp) = case, data
        self.group, self.name = group, name
        self.shape = shape
        self.dtype = np.dtype(np.float64)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> Any:
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key: tuple) -> np.ndarray:
        read = read_cell_data if self.group == "cells" else read_face_data
        # the records asked for, as ranges, and where they lie among the values read
        first, rest = key[0], tuple(key[1:])
        count = self.shape[0]
        if isinstance(first, slice):
            start, stop, step = first.indices(count)
            if step == 1:
                ranges, local = [[start, max(start, stop)]], slice(None)
            else:
                ranges, local = _fields.ranges_of(np.arange(start, stop, step))
        else:
            at = int(first) + (count if int(first) < 0 else 0)
            ranges, local = [[at, at + 1]], 0
        _unchanged((self.case, self.case_stamp), (self.data, self.data_stamp))
        values = read(_case(self.case_stamp), self.data, fields=[self.name], ranges=ranges)[self.name]
        # changed while it was read: the values may be the new file's
        _unchanged((self.case, self.case_stamp), (self.data, self.data_stamp))
        return values[(local,) + rest]


class CaseArray(BackendArray):
    """An array of the case a dataset comes from: the zone id of every
    record ("cell_zone", "face_zone", from the zone tables) or one of
    read_geometry's arrays. Made when it is indexed, from the tables or the
    geometry of the case computed once per process, so that a dataset that
    travels between Dask's processes carries only the case's path and
    stamp. Raises FileChangedError where the case changed since the dataset
    was opened."""

    def __init__(self, case: tuple[str, _series.Stamp], name: str, shape: tuple[int, ...], dtype: Any):
        (self.case, self.case_stamp), self.name = case, name
        self.shape = shape
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> Any:
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key: tuple) -> np.ndarray:
        _unchanged((self.case, self.case_stamp))
        if self.name.endswith("_zone"):
            table = "cell_zones" if self.name == "cell_zone" else "face_zones"
            values = _zone_ids(_case_tables(self.case_stamp)[1][table], self.shape[0])
        else:
            values = _case_geometry(self.case_stamp)[self.name]
        _unchanged((self.case, self.case_stamp))
        if values.shape != self.shape:
            raise _series.FileChangedError(f"The case {self.case} changed since it was opened: its {self.name} has the "
                               f"shape {values.shape}, not {self.shape}")
        return values[key]


# The geometry's meanings and SI units, as CF attributes.
_GEOMETRY_ATTRS = {
    "cell_volume": {"units": "m^3", "long_name": "cell volume"},
    "cell_centroid": {"units": "m", "long_name": "cell centroid"},
    "face_area": {"units": "m^2", "long_name": "face area vector, out of the face's c0 cell (out of the domain "
                  "at a boundary)"},
    "face_centroid": {"units": "m", "long_name": "face centroid"},
    "cell_zone": {"long_name": "id of the cell's zone"},
    "face_zone": {"long_name": "id of the face's zone"},
}


def field_attrs(name: str) -> dict[str, str]:
    """The CF attributes of a field: "long_name" its meaning and "units" its
    SI unit where field_info knows them (no "units" where the unit is not
    checked, none at all for a field casgrid does not know)."""
    try:
        info = _fields.field_info(name)
    except KeyError:
        return {}
    attrs = {"long_name": info.meaning}
    if info.unit is not None:
        attrs["units"] = info.unit
    return attrs


def _case_variable(case: tuple[str, _series.Stamp], name: str, dims: tuple[str, ...], shape: tuple[int, ...], dtype: Any) -> xr.Variable:
    return xr.Variable(dims, _Lazy(CaseArray(case, name, shape, dtype)), attrs=_GEOMETRY_ATTRS.get(name))


def open_casgrid_dataset(data_path: str | os.PathLike, *, group: str | None = None,
                         case: str | os.PathLike | None = None, geometry: bool = False,
                         drop_variables: str | Iterable[str] | None = None,
                         partition: Any = None,
                         derived: str | Iterable[str] | None = None) -> xr.Dataset:
    """The cell fields (or, with group="faces", the face fields) of a data
    file as a lazy Dataset; what ``xr.open_dataset(path, engine="casgrid")``
    returns.

    Parameters
    ----------
    data_path : str or os.PathLike
        The data file.
    group : str or None
        "cells" (None) for the cell fields on "cell", "faces" for the face
        fields on "face".
    case : str, os.PathLike or None
        The case file; None: the one the data file names, beside it.
    geometry : bool
        True adds the cells' volumes and centroids (the faces' areas and
        centroids).
    drop_variables : str, iterable of str, or None
        Fields left out.
    partition : PartitionPlan, int or None
        A casgrid.partition plan of the case, or a number of parts to plan:
        the plan's ranges of cells become the cell fields' preferred chunks,
        which ``chunks={}`` takes.
    derived : str, iterable of str, or None
        Derived face quantities (casgrid.derived: "wall_shear_stress",
        "heat_flux_density", "normal_velocity") added to a dataset of faces,
        computed when they are.

    Returns
    -------
    xarray.Dataset
        The fields, read when computed, with the flow time and time step.

    Examples
    --------
    >>> import casgrid.examples
    >>> from casgrid.xarray_backend import open_casgrid_dataset
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> cells = open_casgrid_dataset(data)
    >>> dict(cells.sizes)
    {'cell': 17822, 'component': 3}
    >>> open_casgrid_dataset(data, partition=4).SV_T.encoding["preferred_chunks"]
    {'cell': (4456, 4455, 4455, 4456)}
    """
    from . import derived as _derived
    # Absolute paths: the arrays may be read in another process, elsewhere.
    data = os.path.abspath(os.fsdecode(os.fspath(data_path)))
    group = _group(group)
    dim, listing = _GROUPS[group]
    # the stamps first: a file changed while it is opened raises when read
    data_stamp = (data, _series.stamp(data))
    info = read_data_info(data)
    if case is None:
        case = _series.case_of(data, info, remedy="give case=")
    case_path = os.path.abspath(os.fsdecode(os.fspath(case)))
    case_stamp = (case_path, _series.stamp(case_path))
    counts, zones = _case_tables(case_stamp[1])
    _unchanged(data_stamp)
    count = int(counts[group])
    dropped = {drop_variables} if isinstance(drop_variables, str) else set(drop_variables or ())
    preferred = {} if partition is None else {dim: _part_sizes(partition, case_path, group, count)}

    variables: dict[str, xr.Variable] = {}
    for phase in info["phases"].values():
        for name, components in phase[listing].items():
            if name in dropped:
                continue
            shape = (count,) if components == 1 else (count, components)
            dims = (dim,) if components == 1 else (dim, _component_dim(components))
            lazy = _Lazy(FieldArray(case_stamp, data_stamp, group, name, shape))
            variables[name] = xr.Variable(dims, lazy, attrs=field_attrs(name))
            if preferred:
                variables[name].encoding["preferred_chunks"] = preferred

    wanted = _derived.check(derived)
    if wanted and group != "faces":
        raise ValueError("derived= gives face quantities: open the data file with group='faces'")
    for name in wanted:
        spec = _derived.DERIVED[name]
        shape = (count, spec.components) if spec.components > 1 else (count,)
        dims = (dim, _component_dim(spec.components)) if spec.components > 1 else (dim,)
        lazy = _Lazy(DerivedArray(case_stamp, data_stamp, name, shape))
        variables[name] = xr.Variable(dims, lazy, attrs={"long_name": spec.meaning, "units": spec.unit})

    coords: dict[str, Any] = {
        f"{dim}_zone": _case_variable(case_stamp, f"{dim}_zone", (dim,), (count,), np.int32),
        "time": xr.Variable((), np.float64(np.nan if info["flow_time"] is None else info["flow_time"]),
                            attrs={"units": "s", "long_name": "flow time", "standard_name": "time",
                                   "axis": "T"}),
        "time_step": xr.Variable((), np.int64(-1 if info["time_step"] is None else info["time_step"]),
                                 attrs={"long_name": "time step"}),
    }
    if geometry:
        # computed once per case and process, when first asked for
        for name in (("cell_volume", "cell_centroid") if group == "cells" else ("face_area", "face_centroid")):
            dims = (dim,) if name == "cell_volume" else (dim, "xyz")
            shape = (count,) if name == "cell_volume" else (count, 3)
            coords[name] = _case_variable(case_stamp, name, dims, shape, np.float64)
        coords["xyz"] = list(_XYZ)
    if preferred:
        for value in coords.values():
            if isinstance(value, xr.Variable):
                value.encoding["preferred_chunks"] = preferred
    attrs = {"case_file": case_path, "data_file": data, "group": group, **_settings.data_attributes(data)}
    return xr.Dataset(variables, coords=coords, attrs=attrs)


def _part_sizes(plan: Any, case: str, group: str, count: int) -> tuple[int, ...]:
    """The cells of each part of a partition plan of `case` (or of a plan of
    that many parts), as the chunks of the cell fields."""
    from . import partitions as _partition

    if group != "cells":
        raise ValueError("partition= chunks the cell fields by ranges of cells: the face fields "
                         "(group='faces') have no such ranges.")
    if not isinstance(plan, _partition.PartitionPlan):
        plan = _partition.partition(case, plan)
    if plan.cells != count:
        raise ValueError(f"The plan of {plan.path} covers {plan.cells} cells; the case {case} has {count}.")
    return tuple(last - first + 1 for first, last in plan.ranges)


@_renamed.keyword_path("open_series", old="case", what="the case")
def open_series(case: str | os.PathLike, /, *, group: str | None = None, data: Iterable[Any] | None = None,
                geometry: bool = False, drop_variables: str | Iterable[str] | None = None,
                chunks: Any = None, derived: str | Iterable[str] | None = None) -> xr.Dataset:
    """The data files of a case as one lazy Dataset along "time", in
    flow-time order.

    The series is that of :func:`casgrid.series.find_series`: the
    ``*.dat.h5`` files beside the case that name it, or the files of
    ``data``. The fields are Dask arrays, one chunk per step and field,
    read when computed.

    Parameters
    ----------
    case : str or os.PathLike
        The case file (positional: ``case=`` is the spelling of an earlier
        release, which warns).
    group : str or None
        "cells" (None) for the cell fields on "cell", "faces" for the face
        fields on "face", as the engine takes it.
    data : iterable of paths, or None
        The data files of the series, whatever case they name; None: those
        beside the case that name it.
    geometry, drop_variables, derived
        As the engine ``xr.open_dataset(..., engine="casgrid")`` takes them.
    chunks : object
        As ``xr.open_dataset`` takes them (None: a chunk per step and field).

    Returns
    -------
    xarray.Dataset
        The steps along "time" with the coordinate "time_weight": each step's
        weight in a time average (:func:`casgrid.reports.time_weights`: the
        trapezoid rule over the flow times, equal weights where they do not
        increase), which ``ds.casgrid.time_mean()`` takes; the attribute
        "data_files" lists the files in order.

    Raises
    ------
    ValueError
        The case has no data files beside it that name it, and no `data`.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, files = casgrid.examples.mixing_elbow_series(3)
    >>> ds = casgrid.open_series(case, group="cells")
    >>> ds.time.values.tolist(), ds.time_weight.values.tolist()
    ([0.5, 1.0, 1.5], [0.25, 0.5, 0.25])
    >>> round(float(ds.casgrid.time_mean("SV_T").mean()), 2)  # K
    310.73
    """
    from .reports import _time_weights

    case_path = os.path.abspath(os.fsdecode(os.fspath(case)))
    steps = _series.find_series(case_path, data)
    if not steps:
        raise ValueError(f"The case {case_path} has no data files beside it that name it: give data=")
    opened = [xr.open_dataset(step.path, engine="casgrid", group=group, case=case_path, geometry=geometry,
                              drop_variables=drop_variables, derived=derived,
                              chunks={} if chunks is None else chunks)
              for step in steps]
    ds = xr.concat(opened, dim="time", data_vars="all", coords=["time_step"], compat="override",
                   join="override", combine_attrs="drop_conflicts")
    # equal weights are numbers; the trapezoid's are spans of time, or
    # fractions of the span where it is too large or small for seconds
    weights, unit = _time_weights([step.flow_time for step in steps])
    ds = ds.assign_coords(time_weight=("time", weights, {"long_name": "weight of the step in a time average",
                                                          "units": unit}))
    ds.attrs["data_files"] = [os.path.abspath(os.fspath(step.path)) for step in steps]
    ds.attrs.pop("data_file", None)
    return ds


class CasgridBackendEntrypoint(BackendEntrypoint):
    """Fluent CFF data files (.dat.h5) through casgrid: the cell fields on
    "cell", or with group="faces" the face fields on "face".

    xarray finds it by its entry point: ``engine="casgrid"``; its options
    are :func:`open_casgrid_dataset`'s.

    Examples
    --------
    >>> import xarray as xr
    >>> import casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> ds = xr.open_dataset(data, engine="casgrid", drop_variables=["SV_BF_V"])
    >>> "SV_T" in ds, "SV_BF_V" in ds
    (True, False)
    """

    description = "Fluent CFF solution data files (.dat.h5) through casgrid"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "group", "case", "geometry", "partition",
                               "derived")
    supports_groups = True

    def open_dataset(self, filename_or_obj: Any, *, drop_variables: str | Iterable[str] | None = None,
                     group: str | None = None, case: str | os.PathLike | None = None,
                     geometry: bool = False, partition: Any = None,
                     derived: str | Iterable[str] | None = None) -> xr.Dataset:
        return open_casgrid_dataset(filename_or_obj, group=group, case=case, geometry=geometry,
                                    drop_variables=drop_variables, partition=partition, derived=derived)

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
    """``ds.casgrid``: the zones of the case a dataset of the engine comes from.

    Parameters
    ----------
    dataset : xarray.Dataset
        A dataset of the engine (``xr.open_dataset(..., engine="casgrid")``,
        :func:`casgrid.open_series`).

    Examples
    --------
    >>> import xarray as xr
    >>> import casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> faces = xr.open_dataset(data, engine="casgrid", group="faces")
    >>> dict(faces.casgrid.zone("outlet").sizes)
    {'face': 155, 'component': 3}
    >>> round(float(faces.casgrid.report("mass-flow-rate", zones="outlet")), 7)  # kg/s
    0.0051142
    """

    def __init__(self, dataset: xr.Dataset):
        self._ds = dataset

    def _tables(self) -> dict:
        """The case's zone tables by the group of records they are of
        ("cells", "faces")."""
        case = self._ds.attrs.get("case_file")
        if not case:
            raise ValueError("This dataset names no case file (attribute 'case_file'): "
                             "open it with engine='casgrid'")
        tables = _case_tables(_series.stamp(case))[1]
        return {group: tables[_zones.TABLE[group]] for group in _GROUPS}

    @property
    def zones(self) -> pd.DataFrame:
        """The zone table of the case: one row per cell zone and face zone,
        with "name", "kind", "id", "group" ("cells" or "faces"), "first" and
        "last" (the zone's 1-based id range)."""
        rows = [{"name": z["name"], "kind": z["kind"], "id": z["id"], "group": g,
                 "first": z["first"], "last": z["last"]}
                for g in _GROUPS for z in self._tables()[g]]
        return pd.DataFrame(rows, columns=["name", "kind", "id", "group", "first", "last"])

    def zone(self, name: str | int) -> xr.Dataset:
        """The dataset restricted to one zone's faces (a face zone, on a
        dataset of faces) or cells (a cell zone, on a dataset of cells),
        the zone given by its name, its id or "name:id" (the blocks' key
        where two zones share a name): a name that two zones of the dataset
        share raises ValueError listing their keys."""
        tables = self._tables()
        found = {group: _zones.find(tables[group], name) for group in _GROUPS}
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

    # -- reports and time averages ----------------------------------------

    def _find_zone(self, zone: Any, group: str) -> dict:
        """The zone of ``group`` named by ``zone``: its name, its id (an
        int) or "name:id"; a name two zones share raises ValueError listing
        their keys, as zone() does."""
        tables = self._tables()[group]
        found = _zones.find(tables, zone)
        if len(found) > 1:
            keys = ", ".join(f"{z['name']}:{z['id']}" for z in found)
            raise ValueError(f"{len(found)} {group[:-1]} zones are named {zone!r}: give one of {keys}")
        if not found:
            if isinstance(zone, str):
                self.zone(zone)  # raises what is wrong: another group's zone, or none
            listed = ", ".join(f"{z['name']}:{z['id']}" for z in tables)
            raise ValueError(f"The case has no {group[:-1]} zone {zone!r}; its {group[:-1]} zones: {listed}")
        return found[0]

    def _zone_records(self, zones: Any, group: str) -> tuple[list[str], np.ndarray]:
        """The keys of the zones (each once, in the order given) and the
        0-based positions of their active records (an adapted mesh's parent
        cells and faces left out, but for a zone of parents alone: a
        non-conformal interface's parent zone)."""
        listed = _listed_zones(zones)
        if not listed:
            raise ValueError("zones names no zone")
        active = _case_geometry(_series.stamp(self._ds.attrs["case_file"]))[
            "cell_active" if group == "cells" else "face_active"]
        shared = [z["name"] for z in self._tables()[group]]
        names, seen, parts = [], set(), []
        for zone in listed:
            z = self._find_zone(zone, group)
            if z["id"] in seen:
                continue
            seen.add(z["id"])
            names.append(z["name"] if shared.count(z["name"]) == 1 else f"{z['name']}:{z['id']}")
            records = np.arange(max(z["first"], 1) - 1, min(z["last"], len(active)), dtype=np.int64)
            kept = records[active[records]]
            parts.append(kept if len(kept) else records)
        return names, np.concatenate(parts)

    def default_zones(self, group: str | None = None) -> list[str]:
        """The zones a report takes where it is given none: every zone of
        the dataset's group but the interior ones and those of parents
        alone (an adapted mesh's split faces, a non-conformal interface's
        parent zones, whose kids stand for them); each by its name, or by
        "name:id" where two zones share the name."""
        group = self._ds.attrs.get("group", "cells") if group is None else group
        tables = self._tables()[group]
        active = _case_geometry(_series.stamp(self._ds.attrs["case_file"]))[
            "cell_active" if group == "cells" else "face_active"]
        names = [z["name"] for z in tables]
        # the core's answer: a zone's type, and the faces of a zone without one
        interior = None
        if group == "faces":
            interior = _case(_series.stamp(self._ds.attrs["case_file"])).interior_face_zones()
        keys = []
        for i, z in enumerate(tables):
            if interior is not None and interior[i]:
                continue
            records = np.arange(max(z["first"], 1) - 1, min(z["last"], len(active)))
            if len(records) and not active[records].any():
                continue
            keys.append(z["name"] if names.count(z["name"]) == 1 else f"{z['name']}:{z['id']}")
        return keys

    def _steps(self) -> list[str]:
        files = self._ds.attrs.get("data_files")
        return list(files) if files is not None else [self._ds.attrs["data_file"]]

    def _cell_values(self, field: str, cells: np.ndarray) -> xr.DataArray | None:
        """A cell field at the given cells, for each step of the dataset
        (NaN where a cell is -1: a face beside no cell)."""
        case = self._ds.attrs["case_file"]
        beside = cells >= 0
        # -1 never reaches an index: it would be the last cell's value
        taken = np.where(beside, cells, 0)
        arrays = []
        for data in self._steps():
            cell_ds = open_casgrid_dataset(data, group="cells", case=case)
            if field not in cell_ds:
                return None
            values = cell_ds[field].isel(cell=taken)
            if not beside.all():
                values = values.where(xr.DataArray(beside, dims="cell"))
            arrays.append(values)
        if "time" in self._ds.dims:
            return xr.concat([a.chunk() if _has_dask() else a for a in arrays], dim="time", coords="minimal",
                             compat="override", join="override").rename(cell="face")
        return arrays[0].rename(cell="face")

    def _face_values(self, field: str, part: xr.Dataset, records: np.ndarray) -> xr.DataArray | None:
        """A field on the faces at ``records``: the face field, and where a
        face holds no value of it, the value of the cell beside it;
        "velocity" the vector of SV_U, SV_V and SV_W."""
        if field == "velocity":
            parts = [self._face_values(n, part, records) for n in ("SV_U", "SV_V", "SV_W")]
            if any(p is None for p in parts):
                return None
            return xr.concat(parts, dim="component", coords="minimal", compat="override").transpose(..., "component")
        phi = part[field] if field in part else None
        cells = _adjacent_cells(self._ds.attrs["case_file"], records)
        beside = self._cell_values(field, cells)
        if phi is None:
            return beside
        if beside is not None:
            phi = phi.where(phi.notnull(), beside)
        return phi

    def check_time_order(self) -> None:
        """Warns where the dataset's steps along "time" are not in flow-time
        order, as a series that ``xr.open_mfdataset`` combined in the order
        of the files given (a sorted glob of a restarted run) is."""
        if "time" not in self._ds.dims:
            return
        times = np.asarray(self._ds["time"].values, dtype=float)
        known = times[np.isfinite(times)]
        if np.any(np.diff(known) < 0):
            warnings.warn(f"The steps of this dataset are not in flow-time order (flow times {known.tolist()}): "
                          "open the series with casgrid.open_series(case), or sort it with "
                          "ds.sortby('time')", stacklevel=3)

    def report(self, name: str, field: str | None = None, zones: Any = None, *, by_zone: bool = False,
               net: bool = False) -> xr.DataArray:
        """The solver's report ``name`` (``casgrid.reports``) of ``field``
        over ``zones`` (a zone by its name, its id or "name:id", or a list
        of them, taken as one surface or volume, each zone once; None: the
        zones of :meth:`CasgridAccessor.default_zones`, every zone of the dataset's group
        but the interior ones and an interface's parent zones): surface
        reports on a dataset of faces, volume reports on one of cells; a
        value per step of a series (lazily where the dataset is Dask's).

        ``by_zone`` gives a value per zone along the dimension "zone"
        (labelled by the zones' names), ``net`` with them the report over
        all of them as one, labelled "net". A vector field (SV_WALL_SHEAR,
        or "velocity": SV_U, SV_V, SV_W) gives its components and the
        report of its magnitude along "component", labelled "x", "y", "z",
        "magnitude". Areas and volumes in SI units, whatever unit the mesh
        is stored in; an adapted mesh's parents are left out (their kids
        are in). On face zones, the faces that hold no value of the field
        take the value of the cell beside them, as the solver does. The
        value is NaN, with a casgrid.reports.ZeroWeightWarning, where the
        report's total weight is zero or the field has no value on some of
        the zones' faces or cells. "units" is the report's unit, composed
        from the field's (none where the field's is not known)."""
        group = self._ds.attrs.get("group", "cells")
        if zones is None:
            zones = self.default_zones(group)
        listed = _listed_zones(zones)
        if not (by_zone or net):
            return self._report(name, field, listed)
        keys, ids = [], set()
        for zone in listed:
            z = self._find_zone(zone, group)
            if z["id"] not in ids:
                ids.add(z["id"])
                keys.append(zone)
        values = [self._report(name, field, [k]) for k in keys]
        labels = [v.attrs["zones"] for v in values]
        if net:
            values.append(self._report(name, field, keys))
            labels.append("net")
        out = xr.concat(values, dim=pd.Index(labels, name="zone"), coords="minimal", compat="override",
                        combine_attrs="override")
        out.attrs = dict(values[-1].attrs, zones=", ".join(labels[:len(keys)]))
        return out

    def _report(self, name: str, field: str | None, zones: list) -> xr.DataArray:
        from . import reports

        ds = self._ds
        self.check_time_order()
        group = ds.attrs.get("group", "cells")
        names, records = self._zone_records(zones, group)
        geometry = _case_geometry(_series.stamp(ds.attrs["case_file"]))
        takes = field is not None and reports.needs_field(name)
        if takes and field not in ds and field != "velocity":
            if group == "cells" or field not in open_casgrid_dataset(self._steps()[0], group="cells",
                                                                     case=ds.attrs["case_file"]):
                raise ValueError(f"The data file holds no {group[:-1]} field {field!r}; its fields: "
                                 f"{', '.join(map(str, ds.data_vars))}")
        where = ", ".join(names)
        if group == "cells":
            part = ds.isel(cell=records)
            volume = xr.DataArray(geometry["cell_volume"][records], dims="cell")
            phi = None
            if takes:
                phi = (xr.concat([part[n] for n in ("SV_U", "SV_V", "SV_W")], dim="component", coords="minimal",
                                 compat="override").transpose(..., "component")
                       if field == "velocity" else part[field])
            density = part["SV_DENSITY"] if "SV_DENSITY" in part else None
            dim = "cell"
        else:
            part = ds.isel(face=records)
            vector = geometry["face_area"][records]
            area = xr.DataArray(np.linalg.norm(vector, axis=1), dims="face")
            phi = self._face_values(field, part, records) if takes else None
            if takes and phi is None:
                raise ValueError(f"The data file holds no face field {field!r} (nor a cell field of that name)")
            dim = "face"
        if phi is not None:
            phi = reports.checked_field(phi, f"the field {field!r} on {where}")
            if "component" in phi.dims:
                phi = reports.with_magnitude(phi)
        if group == "cells":
            value = reports.volume_report(name, phi, volume=volume, density=density, dim=dim)
        else:
            value = reports.surface_report(name, phi, area=area, mass_flow=_mass_flow(part, vector), dim=dim)
        value = (value if isinstance(value, xr.DataArray) else xr.DataArray(value)).rename(name)
        # the report's own attributes, none of its inputs'
        value.attrs = {"long_name": f"{name} of {field} over {where}" if takes else f"{name} over {where}",
                       "zones": where}
        unit = None
        if takes:
            unit = "m/s" if field == "velocity" else (ds[field].attrs if field in ds else field_attrs(field)).get("units")
        unit = reports.report_unit(name, unit)
        if unit:
            value.attrs["units"] = unit
        return value

    def force(self, zones: Any = None, *, about: Any = None, reference_pressure: float = 0.0,
              by_zone: bool = False, net: bool = False) -> xr.DataArray:
        """The force the fluid exerts on wall zones (on a dataset of faces):
        along "force", "pressure" ((SV_P - ``reference_pressure``) A),
        "viscous" (the opposite of SV_WALL_SHEAR, the wall's force on the
        fluid) and "total", and with ``about`` (a point x, y, z) their
        moments about it, "pressure-moment", "viscous-moment" and "moment";
        along "component" x, y, z and the magnitude of each vector. In N
        and N m. ``zones`` as :meth:`CasgridAccessor.report` takes them (None: every wall
        zone), ``by_zone`` and ``net`` likewise; a value per step of a
        series (computed now)."""
        from . import reports

        ds = self._ds
        if ds.attrs.get("group") != "faces":
            raise ValueError("force takes the wall faces: open the data file with group='faces'")
        if zones is None:
            zones = [k for k in self.default_zones("faces")
                     if self._find_zone(k, "faces")["kind"] == "wall"]
            if not zones:
                raise ValueError("The case has no wall zone")
        listed = _listed_zones(zones)
        if by_zone or net:
            keys, ids = [], set()
            for zone in listed:
                z = self._find_zone(zone, "faces")
                if z["id"] not in ids:
                    ids.add(z["id"])
                    keys.append(zone)
            values = [self.force([k], about=about, reference_pressure=reference_pressure) for k in keys]
            labels = [v.attrs["zones"] for v in values]
            if net:
                values.append(self.force(keys, about=about, reference_pressure=reference_pressure))
                labels.append("net")
            out = xr.concat(values, dim=pd.Index(labels, name="zone"), coords="minimal", compat="override",
                            combine_attrs="override")
            out.attrs = dict(values[-1].attrs, zones=", ".join(labels[:len(keys)]))
            return out
        names, records = self._zone_records(listed, "faces")
        for n in names:
            if self._find_zone(n, "faces")["kind"] != "wall":
                raise ValueError(f"{n!r} is no wall zone: a force is taken on walls")
        if "SV_WALL_SHEAR" not in ds:
            raise ValueError("a force on walls needs SV_WALL_SHEAR, which the data file does not hold")
        geometry = _case_geometry(_series.stamp(ds.attrs["case_file"]))
        part = ds.isel(face=records)
        pressure = self._face_values("SV_P", part, records)
        if pressure is None:
            raise ValueError("a force on walls needs SV_P, which the data file does not hold")
        where = ", ".join(names)
        pressure = reports.checked_field(pressure, f"the field 'SV_P' on {where}")
        shear = reports.checked_field(part["SV_WALL_SHEAR"], f"the field 'SV_WALL_SHEAR' on {where}")
        p_all, s_all = np.asarray(pressure.values), np.asarray(shear.values)
        steps = p_all.reshape(-1, len(records)), s_all.reshape(-1, len(records), 3)
        rows = []
        for p, tau in zip(*steps):
            found = reports.wall_forces(p, tau, geometry["face_area"][records],
                                        centroid=geometry["face_centroid"][records], about=about,
                                        reference_pressure=reference_pressure)
            rows.append([np.append(v, np.linalg.norm(v)) for v in found.values()])
        kinds = list(found)
        values = np.array(rows)
        dims = ["force", "component"]
        if "time" in ds.dims:
            dims.insert(0, "time")
        else:
            values = values[0]
        out = xr.DataArray(values, dims=dims, coords={"force": kinds, "component": list(reports.COMPONENTS)},
                           name="force")
        if "time" in ds.dims:
            out = out.assign_coords(time=ds["time"])
        out.attrs = {"long_name": f"force of the fluid on {where}", "units": "N", "zones": where,
                     "reference_pressure": float(reference_pressure)}
        if about is not None:
            # the forces in N, their moments in N m
            del out.attrs["units"]
            out.attrs["about"] = [float(x) for x in reports._vector(about, "the point of the moments")]
        return out

    def time_mean(self, variable: str | None = None) -> xr.Dataset | xr.DataArray:
        """The time average of the series (``variable``, or every data
        variable), each step weighted by its coordinate "time_weight" (as
        :func:`casgrid.open_series` gives it: the trapezoid rule over the
        flow times, or equal weights)."""
        ds = self._ds
        if "time_weight" not in ds.coords:
            raise ValueError("This dataset has no coordinate 'time_weight': open the series with "
                             "casgrid.open_series")
        self.check_time_order()
        w = ds.coords["time_weight"]
        target = ds[variable] if variable is not None else ds.drop_vars(
            [n for n in ds.coords if "time" in ds[n].dims])
        return (target * w).sum("time", skipna=False) / w.sum()


def _listed_zones(zones: Any) -> list:
    """The zones given: one (a name, an id, "name:id") or an iterable of them."""
    return _zones.listed(zones)


def _has_dask() -> bool:
    try:
        import dask  # noqa: F401
    except ImportError:
        return False
    return True


def _adjacent_cells(case: str, records: np.ndarray) -> np.ndarray:
    """The cell beside each of the faces at ``records``."""
    return _face_cells(_series.stamp(case))[records]


@functools.lru_cache(maxsize=2)
def _face_cells(key: _series.Stamp) -> np.ndarray:
    """The cell each face is turned out of on the face blocks (the c0 cell),
    -1 for a face on no block, once per case and process."""
    return _case(key).adjacent_cells()


class DerivedArray(BackendArray):
    """A derived face quantity (casgrid.derived) of a data file, computed
    from its inputs when it is indexed; FileChangedError where the case or
    the data file changed since the dataset was opened."""

    def __init__(self, case: tuple[str, _series.Stamp], data: tuple[str, _series.Stamp], name: str,
                 shape: tuple[int, ...]):
        (self.case, self.case_stamp), (self.data, self.data_stamp) = case, data
        self.name = name
        self.shape = shape
        self.dtype = np.dtype(np.float64)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> Any:
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key: tuple) -> np.ndarray:
        opened = (self.case, self.case_stamp), (self.data, self.data_stamp)
        _unchanged(*opened)
        values = derived_faces(self.case, self.data, self.name, self.case_stamp)
        _unchanged(*opened)
        return values[key]


def derived_faces(case: str, data: str, name: str, key: _series.Stamp | None = None) -> np.ndarray:
    """The derived face quantity ``name`` on every face of a data file
    (``key``: the case's stamp, taken now when None)."""
    from . import derived

    spec = derived.DERIVED[name]
    key = _series.stamp(case) if key is None else key
    opened = _case(key)
    info = opened.read_data_info(data)
    held = {n for phase in info["phases"].values() for n in phase["face_fields"]}
    faces = read_face_data(opened, data, fields=[n for n in spec.inputs if n in held])
    area = np.linalg.norm(_case_geometry(key)["face_area"], axis=1)

    def density_beside() -> np.ndarray:
        cells = read_cell_data(opened, data, fields=["SV_DENSITY"])["SV_DENSITY"]
        beside = _face_cells(key)
        return np.where(beside >= 0, cells[np.maximum(beside, 0)], np.nan)

    return derived.face_quantity(name, faces.get, area, density_beside,
                                 lambda: _settings.operating_pressure(data))


def _mass_flow(faces: xr.Dataset, area: np.ndarray) -> xr.DataArray | None:
    """ρ v·A through each face: SV_FLUX where the file holds it."""
    if "SV_FLUX" in faces:
        return faces["SV_FLUX"]
    if all(n in faces for n in ("SV_DENSITY", "SV_U", "SV_V", "SV_W")):
        a = xr.DataArray(area, dims=("face", "xyz"))
        return faces["SV_DENSITY"] * (faces["SV_U"] * a[:, 0] + faces["SV_V"] * a[:, 1] + faces["SV_W"] * a[:, 2])
    return None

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

from . import read_cell_data, read_data_info, read_face_data, read_geometry, read_zones
from . import fields as _fields
from . import series as _series
from ._casgrid import _mesh_info

__all__ = ["CasgridBackendEntrypoint", "CasgridAccessor", "FieldArray", "open_series"]

# The groups of a data file: the cell fields and the face fields.
_GROUPS = {"cells": ("cell", "cell_fields"), "faces": ("face", "face_fields")}
_XYZ = ("x", "y", "z")


def _group(group: str | None) -> str:
    name = "cells" if group is None else str(group).strip("/")
    if name not in _GROUPS:
        raise ValueError(f"group {group!r} is not a group of a data file: give 'cells' or 'faces'")
    return name


def _file_key(path: str) -> _series.Stamp:
    # The caches of a case key on its stamp: its identity, not only its
    # modification time and size, which an edit can keep.
    return _series.stamp(path)


def _unchanged(*opened: tuple[str, _series.Stamp]) -> None:
    """Raises FileChangedError where a file read since a dataset was opened
    is no longer the file it was then."""
    for path, stamp in opened:
        _series.check_unchanged(path, stamp)


@functools.lru_cache(maxsize=8)
def _case_tables(key: _series.Stamp) -> tuple[dict, dict]:
    """The counts and zone tables of a case (one read per case and process)."""
    return _mesh_info(key[0]), read_zones(key[0])


@functools.lru_cache(maxsize=2)
def _case_geometry(key: _series.Stamp) -> dict:
    """The geometry of a case in metres (the unit of the solver's fields,
    whatever unit the mesh is stored in), computed once per case and
    process."""
    geometry = read_geometry(key[0], units="m")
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
        values = read(self.case, self.data, fields=[self.name], ranges=ranges)[self.name]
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
            group = "cells" if self.name == "cell_zone" else "faces"
            values = _zone_ids(_case_tables(self.case_stamp)[1][group], self.shape[0])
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
    returns. `partition` (a casgrid.partition plan of the case, or a number
    of parts to plan) makes the plan's ranges of cells the cell fields'
    preferred chunks, which ``chunks={}`` takes. ``derived`` adds derived
    face quantities (casgrid.derived: "wall_shear_stress",
    "heat_flux_density", "normal_velocity") to a dataset of faces, computed
    when they are."""
    from . import derived as _derived
    # Absolute paths: the arrays may be read in another process, elsewhere.
    data = os.path.abspath(os.fsdecode(os.fspath(data_path)))
    group = _group(group)
    dim, listing = _GROUPS[group]
    # the stamps first: a file changed while it is opened raises when read
    data_stamp = (data, _file_key(data))
    info = read_data_info(data)
    if case is None:
        case = _series.case_of(data, info, remedy="give case=")
    case_path = os.path.abspath(os.fsdecode(os.fspath(case)))
    case_stamp = (case_path, _file_key(case_path))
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
        shape = (count, 3) if name == "wall_shear_stress" else (count,)
        dims = (dim, "component") if name == "wall_shear_stress" else (dim,)
        lazy = _Lazy(DerivedArray(case_stamp, data_stamp, name, shape))
        variables[name] = xr.Variable(dims, lazy, attrs={"long_name": spec.meaning, "units": spec.unit})

    coords: dict[str, Any] = {
        f"{dim}_zone": _case_variable(case_stamp, f"{dim}_zone", (dim,), (count,), np.int32),
        "time": xr.Variable((), np.float64(np.nan if info["flow_time"] is None else info["flow_time"]),
                            attrs={"units": "s", "long_name": "flow time"}),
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
    attrs = {"case_file": case_path, "data_file": data, "group": group}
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


def open_series(case: str | os.PathLike, *, group: str | None = None, data: Iterable[Any] | None = None,
                geometry: bool = False, drop_variables: str | Iterable[str] | None = None,
                chunks: Any = None, derived: str | Iterable[str] | None = None) -> xr.Dataset:
    """The data files of a case as one lazy Dataset along "time", in
    flow-time order (the series of :func:`casgrid.series.find_series`: the
    ``*.dat.h5`` files beside the case that name it, or the files of
    ``data``), with the coordinate "time_weight": each step's weight in a
    time average (:func:`casgrid.reports.time_weights`: the trapezoid rule
    over the flow times, equal weights where they do not increase), which
    ``ds.casgrid.time_mean()`` takes. The fields are Dask arrays, one chunk
    per step and field (``chunks``: as ``xr.open_dataset`` takes them), read
    when computed. ``group``, ``geometry``, ``drop_variables`` and
    ``derived`` as the engine takes them."""
    from .reports import time_weights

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
    weights = time_weights([step.flow_time for step in steps])
    # equal weights are numbers; the trapezoid's are spans of time
    unit = "1" if np.all(weights == 1) else "s"
    ds = ds.assign_coords(time_weight=("time", weights, {"long_name": "weight of the step in a time average",
                                                          "units": unit}))
    ds.attrs["data_files"] = [os.path.abspath(os.fspath(step.path)) for step in steps]
    ds.attrs.pop("data_file", None)
    return ds


class CasgridBackendEntrypoint(BackendEntrypoint):
    """Fluent CFF data files (.dat.h5) through casgrid: the cell fields on
    "cell", or with group="faces" the face fields on "face"."""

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

    # -- reports and time averages ----------------------------------------

    def _zone_records(self, zones: str | Iterable[str], group: str) -> tuple[list[str], np.ndarray]:
        """The names of the zones and the 0-based positions of their records."""
        names = [zones] if isinstance(zones, str) else list(zones)
        if not names:
            raise ValueError("zones names no zone")
        tables = self._tables()
        parts = []
        for name in names:
            found = [z for z in tables[group] if z["name"] == name]
            if not found:
                self.zone(name)  # raises what is wrong: another group's zone, or none
            z = found[0]
            parts.append(np.arange(max(z["first"], 1) - 1, z["last"], dtype=np.int64))
        return names, np.concatenate(parts)

    def _steps(self) -> list[str]:
        files = self._ds.attrs.get("data_files")
        return list(files) if files is not None else [self._ds.attrs["data_file"]]

    def _cell_values(self, field: str, cells: np.ndarray) -> xr.DataArray | None:
        """A cell field at the given cells, for each step of the dataset."""
        case = self._ds.attrs["case_file"]
        arrays = []
        for data in self._steps():
            cell_ds = open_casgrid_dataset(data, group="cells", case=case)
            if field not in cell_ds:
                return None
            arrays.append(cell_ds[field].isel(cell=cells))
        if "time" in self._ds.dims:
            return xr.concat([a.chunk() if _has_dask() else a for a in arrays], dim="time", coords="minimal",
                             compat="override", join="override").rename(cell="face")
        return arrays[0].rename(cell="face")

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

    def report(self, name: str, field: str | None = None, zones: str | Iterable[str] | None = None) -> xr.DataArray:
        """The solver's report ``name`` (``casgrid.reports``) of ``field``
        over ``zones`` (a zone name or a list, taken as one surface or
        volume; None: every zone of the dataset's group but the interior
        ones): surface reports on a dataset of faces, volume reports on one
        of cells; a value per step of a series (lazily where the dataset is
        Dask's). Areas and volumes in SI units, whatever unit the mesh is
        stored in. On face zones, the faces that hold no value of the field
        take the value of the cell beside them, as the solver does."""
        from . import reports

        ds = self._ds
        self.check_time_order()
        group = ds.attrs.get("group", "cells")
        if zones is None:
            zones = [z["name"] for z in self._tables()[group] if z["kind"] != "interior"]
        names, records = self._zone_records(zones, group)
        geometry = _case_geometry(_file_key(ds.attrs["case_file"]))
        if field is not None and reports.needs_field(name) and field not in ds:
            if group == "cells" or field not in open_casgrid_dataset(self._steps()[0], group="cells",
                                                                     case=ds.attrs["case_file"]):
                raise ValueError(f"The data file holds no {group[:-1]} field {field!r}; its fields: "
                                 f"{', '.join(map(str, ds.data_vars))}")
        if group == "cells":
            part = ds.isel(cell=records)
            volume = xr.DataArray(geometry["cell_volume"][records], dims="cell")
            phi = part[field] if field is not None and reports.needs_field(name) else None
            density = part["SV_DENSITY"] if "SV_DENSITY" in part else None
            value = reports.volume_report(name, phi, volume=volume, density=density, dim="cell")
        else:
            part = ds.isel(face=records)
            vector = geometry["face_area"][records]
            area = xr.DataArray(np.linalg.norm(vector, axis=1), dims="face")
            phi = None
            if field is not None and reports.needs_field(name):
                phi = part[field] if field in part else None
                cells = _adjacent_cells(ds.attrs["case_file"], records)
                beside = self._cell_values(field, cells)
                if phi is None:
                    phi = beside
                elif beside is not None:
                    phi = phi.where(phi.notnull(), beside)
            value = reports.surface_report(name, phi, area=area, mass_flow=_mass_flow(part, vector), dim="face")
        value = value if isinstance(value, xr.DataArray) else xr.DataArray(value)
        attrs = {"long_name": f"{name} of {field} over {', '.join(names)}" if field else f"{name} over "
                 f"{', '.join(names)}"}
        unit = _report_unit(name, field)
        if unit:
            attrs["units"] = unit
        return value.assign_attrs(attrs).rename(name)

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


def _has_dask() -> bool:
    try:
        import dask  # noqa: F401
    except ImportError:
        return False
    return True


def _adjacent_cells(case: str, records: np.ndarray) -> np.ndarray:
    """The cell beside each of the faces at ``records``."""
    return _face_cells(_file_key(case))[records]


@functools.lru_cache(maxsize=2)
def _face_cells(key: _series.Stamp) -> np.ndarray:
    """The cell each face is turned out of on the face blocks (the c0 cell),
    -1 for a face on no block, once per case and process."""
    import contextlib
    import io

    from ._blocks import read_pyvista_multiblock

    with contextlib.redirect_stdout(io.StringIO()):
        blocks = read_pyvista_multiblock(key[0], interior=True)["face_zones"]
    beside = np.full(int(_case_tables(key)[0]["faces"]), -1, dtype=np.int64)
    for block in blocks:
        beside[np.asarray(block.cell_data["face_index"])] = block.cell_data["cell_index"]
    beside.flags.writeable = False
    return beside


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
    info = read_data_info(data)
    held = {n for phase in info["phases"].values() for n in phase["face_fields"]}
    faces = read_face_data(case, data, fields=[n for n in spec.inputs if n in held])
    key = _file_key(case) if key is None else key
    area = np.linalg.norm(_case_geometry(key)["face_area"], axis=1)

    def density_beside() -> np.ndarray:
        cells = read_cell_data(case, data, fields=["SV_DENSITY"])["SV_DENSITY"]
        beside = _face_cells(key)
        return np.where(beside >= 0, cells[np.maximum(beside, 0)], np.nan)

    return derived.face_quantity(name, faces.get, area, density_beside)


def _mass_flow(faces: xr.Dataset, area: np.ndarray) -> xr.DataArray | None:
    """ρ v·A through each face: SV_FLUX where the file holds it."""
    if "SV_FLUX" in faces:
        return faces["SV_FLUX"]
    if all(n in faces for n in ("SV_DENSITY", "SV_U", "SV_V", "SV_W")):
        a = xr.DataArray(area, dims=("face", "xyz"))
        return faces["SV_DENSITY"] * (faces["SV_U"] * a[:, 0] + faces["SV_V"] * a[:, 1] + faces["SV_W"] * a[:, 2])
    return None


# The unit of a report from the field's: what each report multiplies it by.
_REPORT_UNITS = {"area": "m^2", "volume": "m^3", "mass-flow-rate": "kg/s", "integral": "{} m^2",
                 "flow-rate": "{} kg/s", "volume-integral": "{} m^3", "mass-integral": "{} kg",
                 "uniformity-index-area-weighted": "1", "uniformity-index-mass-weighted": "1"}


def _report_unit(name: str, field: str | None) -> str | None:
    if name in ("area", "volume", "mass-flow-rate") or name.startswith("uniformity"):
        return _REPORT_UNITS[name]
    unit = field_attrs(field).get("units") if field else None
    if unit is None:
        return None
    return _REPORT_UNITS.get(name, "{}").format(unit)

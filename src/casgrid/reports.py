"""The solver's surface and volume reports, computed from a data file.

The reports and their definitions are the solver's, named as it names them
(lower case with hyphens). Over the faces i of a surface, with φ the field,
A_i the face's area, and ṁ_i = ρ v·A the mass flow through the face
(SV_FLUX where the file holds it):

- "area": Σ A_i; "integral": Σ φ A_i; "area-weighted-average": Σ φ A_i / Σ A_i;
- "flow-rate": Σ φ ṁ_i; "mass-flow-rate": Σ ṁ_i;
- "mass-weighted-average": Σ φ |ṁ_i| / Σ |ṁ_i|;
- "sum": Σ φ; "facet-average", "facet-minimum", "facet-maximum": the mean,
  least and greatest of the faces' values;
- "standard-deviation": sqrt(Σ (φ - φ̄)² A_i / Σ A_i), φ̄ the area-weighted
  average;
- "uniformity-index-area-weighted": 1 - Σ |φ - φ̄| A_i / (2 |φ̄| Σ A_i), φ̄ the
  area-weighted average; "uniformity-index-mass-weighted" the same with |ṁ_i|
  for A_i and the mass-weighted average.

Over the cells j of a volume, with V_j the cell's volume and ρ its density:
"volume" Σ V_j; "volume-integral" Σ φ V_j; "volume-weighted-average"
Σ φ V_j / Σ V_j; "mass-integral" Σ φ ρ V_j; "mass-weighted-average"
Σ φ ρ V_j / Σ ρ V_j; "sum", "minimum", "maximum".

:func:`casgrid.reports.surface_report` and :func:`volume_report` take NumPy arrays (one
value per face or cell) or xarray DataArrays along ``dim`` (then the reports
of every other dimension, a series' time, come back lazily where the arrays
are Dask's). :func:`block_report` computes them on a block of
:func:`casgrid.read_pyvista_multiblock`; ``Dataset.casgrid.report`` on a
dataset of the xarray engine.

This module needs NumPy alone; PyVista and xarray are used only by the
functions that take their objects.
"""

from __future__ import annotations

import math
import warnings
from typing import Any

import numpy as np

__all__ = ["COMPONENTS", "REFERENCE_VALUES", "SURFACE_REPORTS", "VOLUME_REPORTS", "WALL_REPORTS",
           "ZeroWeightWarning", "block_report", "coefficient", "cut_report", "cut_surface", "exact_sizes",
           "line_points", "probe", "report_unit", "surface_report", "time_weights", "volume_report", "wall_forces"]

SURFACE_REPORTS = ("area", "integral", "area-weighted-average", "flow-rate", "mass-flow-rate",
                   "mass-weighted-average", "sum", "facet-average", "facet-minimum", "facet-maximum",
                   "standard-deviation", "uniformity-index-area-weighted", "uniformity-index-mass-weighted")
"""The reports on face zones."""

VOLUME_REPORTS = ("volume", "volume-integral", "volume-weighted-average", "mass-integral",
                  "mass-weighted-average", "sum", "minimum", "maximum")
"""The reports on cell zones."""

WALL_REPORTS = ("force", "moment", "drag-coefficient", "lift-coefficient", "moment-coefficient")
"""The reports of the force the fluid exerts on walls (:func:`casgrid.reports.wall_forces`)."""

COMPONENTS = ("x", "y", "z", "magnitude")
"""The labels of a vector report's values: its components, then the report
of the vector's magnitude on each face or cell."""


class ZeroWeightWarning(RuntimeWarning):
    """A report divides by a total weight of zero (no area, no mass flow, no
    volume, an average of zero for a uniformity index) or takes a field that
    has no value on some of its faces or cells: its value is NaN.

    Examples
    --------
    >>> import warnings
    >>> from casgrid import reports
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     value = reports.surface_report("area-weighted-average", np.ones(2), area=np.zeros(2))
    >>> float(value), caught[0].category.__name__
    (nan, 'ZeroWeightWarning')
    """


# The reports that need no field, and those that need the mass flow (or the
# density) besides the field.
_NO_FIELD = {"area", "mass-flow-rate", "volume"}
_SURFACE_MASS = {"flow-rate", "mass-flow-rate", "mass-weighted-average", "uniformity-index-mass-weighted"}
_VOLUME_MASS = {"mass-integral", "mass-weighted-average"}

# What each report multiplies its field's unit by (the others keep it); the
# reports of no field have a unit of their own.
_UNIT_FACTORS = {"integral": "m^2", "flow-rate": "kg/s", "volume-integral": "m^3", "mass-integral": "kg",
                 "uniformity-index-area-weighted": None, "uniformity-index-mass-weighted": None}
_OWN_UNITS = {"area": "m^2", "volume": "m^3", "mass-flow-rate": "kg/s", "uniformity-index-area-weighted": "1",
              "uniformity-index-mass-weighted": "1", "drag-coefficient": "1", "lift-coefficient": "1",
              "moment-coefficient": "1", "force": "N", "moment": "N m"}


def report_unit(name: str, unit: str | None) -> str | None:
    """The unit of the report ``name`` of a field of unit ``unit``.

    An average, an extremum, a sum of the faces' values or a standard
    deviation keeps the field's unit, an integral multiplies it by m^2 or
    m^3, a flow rate by kg/s, a mass integral by kg (SV_H's flow rate, J/kg
    times kg/s, is W); a field of no known unit gives a report of no known
    unit, whatever its weight.

    Parameters
    ----------
    name : str
        The report, as the solver names it ("integral", "flow-rate", ...).
    unit : str or None
        The field's unit; None where it is not known.

    Returns
    -------
    str or None
        The report's unit; None where it is not known. The reports of no
        field ("area", "volume", "mass-flow-rate"), the uniformity indices,
        the coefficients, "force" and "moment" have a unit of their own.

    Examples
    --------
    >>> from casgrid import reports
    >>> reports.report_unit("flow-rate", "J/kg"), reports.report_unit("integral", "K")
    ('W', 'K m^2')
    >>> reports.report_unit("area", None), reports.report_unit("integral", None)
    ('m^2', None)
    """
    from .units import compose

    if name in _OWN_UNITS:
        return _OWN_UNITS[name]
    return compose(unit, _UNIT_FACTORS.get(name))


def _time_weights(times: Any) -> tuple[np.ndarray, str]:
    """The weights of :func:`casgrid.reports.time_weights` and their unit: "s", "1" for
    equal weights, or "1" for fractions of the span where the span's own
    weights in seconds are not finite or underflow to zero."""
    t = np.array([np.nan if x is None else x for x in times], dtype=float)
    if len(t) < 2 or not np.all(np.isfinite(t)):
        return np.ones(len(t)), "1"
    if not np.all(t[1:] > t[:-1]):
        return np.ones(len(t)), "1"
    # in seconds, straight from the flow times, where their differences stay
    # finite and their halves positive
    with np.errstate(over="ignore", invalid="ignore"):
        steps = np.diff(t)
    seconds = np.zeros(len(t))
    seconds[:-1] += steps / 2
    seconds[1:] += steps / 2
    if np.all(np.isfinite(seconds)) and np.all(seconds > 0) and math.isfinite(float(seconds.sum())):
        return seconds, "s"
    # else scaled by the largest time first: the differences of times of any
    # size stay finite
    scale = float(np.max(np.abs(t)))
    u = t / scale
    steps = np.diff(u)
    fractions = np.zeros(len(t))
    fractions[:-1] += steps / 2
    fractions[1:] += steps / 2
    fractions /= fractions.sum()
    span = float(u[-1] - u[0]) * scale   # Python's float: inf, not a warning, where it overflows
    seconds = fractions * span
    if math.isfinite(span) and np.all(seconds > 0) and math.isfinite(float(seconds.sum())):
        return seconds, "s"
    return fractions, "1"


def time_weights(times: Any) -> np.ndarray:
    """The weight of each step of a series in a time average.

    The trapezoid rule over the flow times (each step stands for half the
    span to each neighbour), or 1 for every step where the times are
    missing (None or NaN) or do not increase (a steady run's iterations, a
    sweep).

    Parameters
    ----------
    times : sequence of float or None
        The flow time of each step (s), None or NaN where a step has none.

    Returns
    -------
    numpy.ndarray
        One weight per step, in seconds; where the span is too large or too
        small for weights in seconds (they would overflow or underflow to
        zero), the same fractions of the span, summing to 1. They are always
        finite and positive.

    Examples
    --------
    >>> from casgrid import reports
    >>> reports.time_weights([0.0, 1.0, 3.0])
    array([0.5, 1.5, 1. ])
    >>> reports.time_weights([None, None, None])
    array([1., 1., 1.])
    """
    return _time_weights(times)[0]


def needs_field(name: str) -> bool:
    """Whether the report takes a field (all but "area", "mass-flow-rate", "volume")."""
    return name not in _NO_FIELD


def _check(name: str, known: tuple[str, ...], where: str) -> None:
    if name not in known:
        raise ValueError(f"{name!r} is not a report on {where}; they are: {', '.join(known)}")


def _ops(dim: str | None) -> tuple[Any, Any, Any, Any]:
    if dim is None:
        return (lambda x: np.sum(x, axis=0), lambda x: np.mean(x, axis=0), lambda x: np.min(x, axis=0),
                lambda x: np.max(x, axis=0))
    return (lambda x: x.sum(dim, skipna=False), lambda x: x.mean(dim, skipna=False),
            lambda x: x.min(dim, skipna=False), lambda x: x.max(dim, skipna=False))


def _checked_ratio(num: Any, den: Any, what: str = "") -> Any:
    num, den = np.asarray(num, dtype=float), np.asarray(den, dtype=float)
    zero = den == 0
    if np.any(zero):
        warnings.warn(f"{what} is zero: the report is NaN", ZeroWeightWarning, stacklevel=4)
    with np.errstate(divide="ignore", invalid="ignore"):
        out = np.where(zero, np.nan, num / np.where(zero, 1.0, den))
    return out[()] if out.ndim == 0 else out


def _ratio(num: Any, den: Any, what: str) -> Any:
    """num / den, NaN with a ZeroWeightWarning saying what ``what`` is where
    den is zero; lazily where either is a Dask-backed DataArray (the
    warning then comes when it is computed)."""
    if hasattr(num, "dims") or hasattr(den, "dims"):
        import xarray as xr

        return xr.apply_ufunc(_checked_ratio, num, den, kwargs={"what": what}, dask="parallelized",
                              output_dtypes=[float])
    return _checked_ratio(num, den, what)


def _present(values: np.ndarray, what: str) -> np.ndarray:
    missing = int(np.count_nonzero(np.isnan(values)))
    if missing:
        warnings.warn(f"{what} has no value on {missing} of its {values.size} values: the report is NaN",
                      ZeroWeightWarning, stacklevel=4)
    return values


def checked_field(values: Any, what: str) -> Any:
    """``values`` as they are, with a ZeroWeightWarning (when computed,
    where they are Dask's) where some are NaN: ``what`` names the field and
    where it is taken ("SV_T on outlet")."""
    if hasattr(values, "dims"):
        import xarray as xr

        return xr.apply_ufunc(_present, values, kwargs={"what": what}, dask="parallelized",
                              output_dtypes=[float])
    return _present(np.asarray(values, dtype=float), what)


def _per_component(report: Any, field: np.ndarray, **sizes: Any) -> np.ndarray:
    """The report of each component of a NumPy vector field (one row per
    face or cell) and of its magnitude, in the order of COMPONENTS."""
    columns = [field[:, k] for k in range(field.shape[1])] + [np.linalg.norm(field, axis=1)]
    return np.array([report(column, **sizes) for column in columns])


def with_magnitude(values: Any, dim: str = "component") -> Any:
    """A DataArray of vectors along ``dim`` (x, y, z) with their magnitude
    after them, ``dim`` labelled by COMPONENTS."""
    import xarray as xr

    parts = [values.isel({dim: k}, drop=True) for k in range(values.sizes[dim])]
    parts.append(np.sqrt((values ** 2).sum(dim, skipna=False)))
    labels = list(COMPONENTS[:len(parts) - 1]) + ["magnitude"] if len(parts) == 4 else \
        [str(k) for k in range(len(parts) - 1)] + ["magnitude"]
    return xr.concat(parts, dim=dim, coords="minimal", compat="override").assign_coords({dim: labels})


def surface_report(name: str, field: Any = None, *, area: Any, mass_flow: Any = None,
                   dim: str | None = None) -> Any:
    """The surface report ``name`` over faces.

    A total weight of zero (no area, no mass flow, an average of zero for a
    uniformity index) gives NaN with a ZeroWeightWarning.

    Parameters
    ----------
    name : str
        One of SURFACE_REPORTS.
    field : numpy.ndarray or xarray.DataArray, optional
        The faces' values (one per face), or one row of components per face
        (a vector); not needed by "area" and "mass-flow-rate".
    area : numpy.ndarray or xarray.DataArray
        The faces' areas (magnitudes).
    mass_flow : numpy.ndarray or xarray.DataArray, optional
        The mass flow through each face (ρ v·A, kg/s), needed by the
        reports of mass ("flow-rate", "mass-flow-rate",
        "mass-weighted-average", "uniformity-index-mass-weighted").
    dim : str, optional
        The faces' dimension where the arrays are DataArrays; None for NumPy
        arrays of one value per face.

    Returns
    -------
    float, numpy.ndarray or xarray.DataArray
        The report: for a NumPy vector field, the report of each component
        and of the magnitude, in the order of COMPONENTS; for DataArrays,
        the report along ``dim``, keeping their other dimensions (lazily
        where they are Dask's).

    Raises
    ------
    ValueError
        A name that is not a report on face zones, a report of mass without
        ``mass_flow``, or a report that needs a field without one.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> outlet = casgrid.read_pyvista_multiblock(case, data=data, zones=["outlet"])["face_zones"]["outlet"]
    >>> area = reports.exact_sizes(outlet)
    >>> t = reports.surface_report("mass-weighted-average", outlet["SV_T"], area=area, mass_flow=outlet["SV_FLUX"])
    >>> round(float(t), 3)
    294.507
    >>> reports.surface_report("area-weighted-average", outlet["velocity"], area=area).round(3)
    array([-0.011,  1.073, -0.006,  1.075])
    """
    _check(name, SURFACE_REPORTS, "face zones")
    if name in _SURFACE_MASS and mass_flow is None:
        raise ValueError(f"the report {name!r} needs the mass flow through the faces (SV_FLUX, or SV_DENSITY "
                         "and the velocity), which the data file does not hold")
    if dim is None and field is not None and np.ndim(field) == 2:
        return _per_component(lambda f, **k: surface_report(name, f, **k), np.asarray(field), area=area,
                              mass_flow=mass_flow)
    total, mean, least, most = _ops(dim)
    if name == "area":
        return total(area)
    if name == "mass-flow-rate":
        return total(mass_flow)
    if field is None:
        raise ValueError(f"the report {name!r} needs a field")
    phi = field
    if name == "integral":
        return total(phi * area)
    if name == "area-weighted-average":
        return _ratio(total(phi * area), total(area), f"the area of the faces of {name!r}")
    if name == "flow-rate":
        return total(phi * mass_flow)
    if name == "mass-weighted-average":
        return _ratio(total(phi * abs(mass_flow)), total(abs(mass_flow)),
                      f"the mass flow through the faces (the weight of {name!r})")
    if name == "sum":
        return total(phi)
    if name == "facet-average":
        return _ratio(total(phi), total(phi * 0 + 1), f"the number of faces of {name!r}")
    if name == "facet-minimum":
        return least(phi)
    if name == "facet-maximum":
        return most(phi)
    if name == "standard-deviation":
        average = _ratio(total(phi * area), total(area), f"the area of the faces of {name!r}")
        return np.sqrt(_ratio(total((phi - average) ** 2 * area), total(area), f"the area of the faces of {name!r}"))
    if name == "uniformity-index-area-weighted":
        weight, what = area, "the area of the faces"
    else:
        weight, what = abs(mass_flow), "the mass flow through the faces"
    average = _ratio(total(phi * weight), total(weight), f"{what} (the weight of {name!r})")
    spread = _ratio(total(abs(phi - average) * weight), 2 * abs(average) * total(weight),
                    f"the weighted average of the field or {what} (the weight of {name!r})")
    return 1 - spread


def volume_report(name: str, field: Any = None, *, volume: Any, density: Any = None,
                  dim: str | None = None) -> Any:
    """The volume report ``name`` over cells.

    Vectors and zero weights as :func:`casgrid.reports.surface_report`
    takes them.

    Parameters
    ----------
    name : str
        One of VOLUME_REPORTS.
    field : numpy.ndarray or xarray.DataArray, optional
        The cells' values (one per cell), or one row of components per cell
        (a vector); not needed by "volume".
    volume : numpy.ndarray or xarray.DataArray
        The cells' volumes.
    density : numpy.ndarray or xarray.DataArray, optional
        The cells' densities, needed by the reports of mass
        ("mass-integral", "mass-weighted-average").
    dim : str, optional
        The cells' dimension where the arrays are DataArrays; None for NumPy
        arrays of one value per cell.

    Returns
    -------
    float, numpy.ndarray or xarray.DataArray
        The report, as :func:`casgrid.reports.surface_report` gives it.

    Raises
    ------
    ValueError
        A name that is not a report on cell zones, a report of mass without
        ``density``, or a report that needs a field without one.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> fluid = casgrid.read_pyvista_multiblock(case, data=data, zones=["elbow-fluid"])["cell_zones"]["elbow-fluid"]
    >>> volume = casgrid.read_geometry(case)["cell_volume"][fluid["cell_index"]]
    >>> round(float(reports.volume_report("volume-weighted-average", fluid["SV_T"], volume=volume)), 3)
    293.995
    >>> round(float(reports.volume_report("mass-integral", fluid["SV_T"], volume=volume, density=fluid["SV_DENSITY"])), 4)
    0.9006
    """
    _check(name, VOLUME_REPORTS, "cell zones")
    if name in _VOLUME_MASS and density is None:
        raise ValueError(f"the report {name!r} needs the density (SV_DENSITY), which the data file does not hold")
    if dim is None and field is not None and np.ndim(field) == 2:
        return _per_component(lambda f, **k: volume_report(name, f, **k), np.asarray(field), volume=volume,
                              density=density)
    total, _, least, most = _ops(dim)
    if name == "volume":
        return total(volume)
    if field is None:
        raise ValueError(f"the report {name!r} needs a field")
    phi = field
    if name == "volume-integral":
        return total(phi * volume)
    if name == "volume-weighted-average":
        return _ratio(total(phi * volume), total(volume), f"the volume of the cells of {name!r}")
    if name == "mass-integral":
        return total(phi * density * volume)
    if name == "mass-weighted-average":
        return _ratio(total(phi * density * volume), total(density * volume),
                      f"the mass of the cells (the weight of {name!r})")
    if name == "sum":
        return total(phi)
    return least(phi) if name == "minimum" else most(phi)


def _named(data: Any, name: str | None) -> Any:
    if name is None:
        return None
    if name not in data:
        raise ValueError(f"the block holds no field {name!r}; it holds: {', '.join(data.keys())}")
    values = np.asarray(data[name], dtype=float)
    if values.ndim == 2 and values.shape[1] != 3:
        raise ValueError(f"{name!r} has {values.shape[1]} components: a report takes a value or a vector (x, y, z) "
                         "per face or cell")
    return values


# -- exact sizes -------------------------------------------------------------
#
# The faces of VTK's fixed cells, their nodes in the cell's order.
_CELL_FACES = {
    10: ((0, 1, 3), (1, 2, 3), (2, 0, 3), (0, 2, 1)),
    12: ((0, 4, 7, 3), (1, 2, 6, 5), (0, 1, 5, 4), (3, 7, 6, 2), (0, 3, 2, 1), (4, 5, 6, 7)),
    13: ((0, 1, 2), (3, 5, 4), (0, 3, 4, 1), (1, 4, 5, 2), (2, 5, 3, 0)),
    14: ((0, 3, 2, 1), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)),
}
_POLYGONS = {5, 7, 9}


def _fans(points: np.ndarray, nodes: np.ndarray, offsets: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The area vector and the sum of A·x/3 of each polygon (its nodes
    ``nodes[offsets[i]:offsets[i + 1]]``) split into triangles with its
    mean node, as the reader's geometry splits a face."""
    counts = np.diff(offsets)
    owner = np.repeat(np.arange(len(counts)), counts)
    xyz = points[nodes]
    mean = np.zeros((len(counts), 3))
    np.add.at(mean, owner, xyz)
    mean /= np.maximum(counts, 1)[:, None]
    position = np.arange(len(nodes)) - np.repeat(offsets[:-1], counts)
    following = nodes[np.where(position + 1 == np.repeat(counts, counts), np.repeat(offsets[:-1], counts),
                               np.arange(len(nodes)) + 1)]
    a, b, m = xyz, points[following], mean[owner]
    pieces = np.cross(a - m, b - m) / 2
    centres = (a + b + m) / 3
    area = np.zeros((len(counts), 3))
    np.add.at(area, owner, pieces)
    moment = np.zeros(len(counts))
    np.add.at(moment, owner, np.einsum("ij,ij->i", pieces, centres) / 3)
    return area, moment


def _segments(flat: np.ndarray, offsets: np.ndarray, which: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The runs ``flat[offsets[i]:offsets[i + 1]]`` of the ``which`` i, one
    after the other, and their lengths."""
    which = np.asarray(which, dtype=np.int64)
    starts = offsets[which].astype(np.int64)
    counts = offsets[which + 1].astype(np.int64) - starts
    before = np.cumsum(counts) - counts
    return flat[np.repeat(starts - before, counts) + np.arange(int(counts.sum()))], counts


def exact_sizes(block: Any) -> np.ndarray:
    """The exact size of each cell of a block of
    :func:`casgrid.read_pyvista_multiblock`, in the block's length unit.

    VTK's own sizes of polyhedra are not exact (2 % high on the real elbow).

    Parameters
    ----------
    block : pyvista.PolyData or pyvista.UnstructuredGrid
        A face zone's or a cell zone's block.

    Returns
    -------
    numpy.ndarray
        One size per cell of the block: a face's area (a polygon split into
        triangles with its mean node, as :func:`casgrid.read_geometry`
        splits it; a line's length in 2D), a cell's volume (the divergence
        theorem over its faces so split; a polygon's area in 2D).

    Raises
    ------
    ValueError
        A cell of a VTK type that has no exact size.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> outlet = casgrid.read_pyvista_multiblock(case, zones=["outlet"])["face_zones"]["outlet"]
    >>> sizes = reports.exact_sizes(outlet)
    >>> len(sizes), round(float(sizes.sum()), 6)
    (155, 0.003891)
    """
    import pyvista as pv

    points = np.asarray(block.points, dtype=float)
    if isinstance(block, pv.PolyData):
        from vtkmodules.util.numpy_support import vtk_to_numpy

        if block.n_lines and not block.GetNumberOfPolys():
            lines = block.GetLines()
            nodes, offsets = vtk_to_numpy(lines.GetConnectivityArray()), vtk_to_numpy(lines.GetOffsetsArray())
            return np.linalg.norm(points[nodes[offsets[1:] - 1]] - points[nodes[offsets[:-1]]], axis=1)
        polys = block.GetPolys()
        nodes, offsets = vtk_to_numpy(polys.GetConnectivityArray()), vtk_to_numpy(polys.GetOffsetsArray())
        return np.linalg.norm(_fans(points, nodes, np.asarray(offsets))[0], axis=1)
    sizes = np.zeros(block.n_cells)
    types = np.asarray(block.celltypes)
    connectivity, cell_offsets = np.asarray(block.cell_connectivity), np.asarray(block.cell_offsets)
    for kind in np.unique(types):
        cells = np.flatnonzero(types == kind)
        if kind in _POLYGONS:
            nodes, counts = _segments(connectivity, cell_offsets, cells)
            offsets = np.concatenate([[0], np.cumsum(counts)])
            sizes[cells] = np.linalg.norm(_fans(points, nodes, offsets)[0], axis=1)
            continue
        if kind == 42:
            locations = np.asarray(block.polyhedron_face_location_connectivity)
            location_offsets = np.asarray(block.polyhedron_face_location_offsets)
            face_nodes = np.asarray(block.polyhedron_face_connectivity)
            face_offsets = np.asarray(block.polyhedron_face_offsets)
            # VTK's arrays of face locations hold an entry for every cell
            # (empty for the fixed shapes), or one for each polyhedron
            rank = cells if len(location_offsets) == len(types) + 1 else (np.cumsum(types == 42) - 1)[cells]
            first, last = location_offsets[rank], location_offsets[rank + 1]
            owner = np.repeat(np.arange(len(cells)), last - first)
            listed, _ = _segments(locations, location_offsets, rank)
            nodes, counts = _segments(face_nodes, face_offsets, listed)
            offsets = np.concatenate([[0], np.cumsum(counts)])
        elif kind in _CELL_FACES:
            corner = connectivity[cell_offsets[cells][:, None] + np.arange(cell_offsets[cells[0] + 1]
                                                                           - cell_offsets[cells[0]])]
            faces = _CELL_FACES[int(kind)]
            # the faces of every cell, face by face of the shape
            owner = np.tile(np.arange(len(cells)), len(faces))
            nodes = np.concatenate([corner[:, list(f)].reshape(-1) for f in faces])
            counts = np.repeat([len(f) for f in faces], len(cells))
            offsets = np.concatenate([[0], np.cumsum(counts)])
        else:
            raise ValueError(f"a cell of VTK type {int(kind)} has no exact size in casgrid")
        _, moment = _fans(points, nodes, offsets)
        volume = np.zeros(len(cells))
        np.add.at(volume, owner, moment)
        sizes[cells] = np.abs(volume)
    return sizes


def block_report(block: Any, name: str, field: str | None = None, *, geometry: Any = None) -> Any:
    """A report on one block of :func:`casgrid.read_pyvista_multiblock`
    read with its data.

    A surface report on a face zone's block (its faces' values; where a face
    holds none, NaN in the face fields, the value of the cell beside it is
    not on the block: the dataset's ``casgrid.report`` takes it), a volume
    report on a cell zone's block.

    Parameters
    ----------
    block : pyvista.PolyData or pyvista.UnstructuredGrid
        A face zone's or a cell zone's block, read with its data.
    name : str
        One of SURFACE_REPORTS (a face zone's block) or VOLUME_REPORTS (a
        cell zone's block).
    field : str, optional
        The name of the block's field to report; not needed by "area",
        "mass-flow-rate" and "volume".
    geometry : dict or casgrid.Case, optional
        What :func:`casgrid.read_geometry` gives for the block's file in the
        block's length unit, or the file's casgrid.Case (which gives it
        once): the sizes at the block's "face_index" or "cell_index". None:
        the exact sizes of :func:`casgrid.reports.exact_sizes`, in the
        block's length unit.

    Returns
    -------
    float or dict
        The report; for a vector field (SV_WALL_SHEAR, "velocity"), a dict
        of its reports by COMPONENTS: "x", "y", "z" and "magnitude".

    Raises
    ------
    ValueError
        A field the block does not hold, or one that is neither a value nor
        a vector (x, y, z) per face or cell; and as
        :func:`casgrid.reports.surface_report` and
        :func:`casgrid.reports.volume_report` raise.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> blocks = casgrid.read_pyvista_multiblock(case, data=data, zones=["outlet", "wall-elbow"])
    >>> round(reports.block_report(blocks["face_zones"]["outlet"], "mass-weighted-average", "SV_T"), 3)
    294.507
    >>> shear = reports.block_report(blocks["face_zones"]["wall-elbow"], "area-weighted-average", "SV_WALL_SHEAR")
    >>> sorted(shear), round(shear["magnitude"], 7)
    (['magnitude', 'x', 'y', 'z'], 5e-07)
    """
    import pyvista as pv

    if geometry is not None and hasattr(geometry, "read_geometry"):
        geometry = geometry.read_geometry(str(block.field_data["length_unit"][0]))
    data = block.cell_data
    if isinstance(block, pv.PolyData):
        if geometry is not None:
            sizes = np.linalg.norm(geometry["face_area"][data["face_index"]], axis=1)
        else:
            sizes = exact_sizes(block)
        mass = np.asarray(data["SV_FLUX"]) if "SV_FLUX" in data else None
        value = surface_report(name, _named(data, field), area=np.asarray(sizes), mass_flow=mass)
    else:
        if geometry is not None:
            sizes = geometry["cell_volume"][data["cell_index"]]
        else:
            sizes = exact_sizes(block)
        density = np.asarray(data["SV_DENSITY"]) if "SV_DENSITY" in data else None
        value = volume_report(name, _named(data, field), volume=np.asarray(sizes), density=density)
    if np.ndim(value):
        return dict(zip(COMPONENTS, map(float, value)))
    return float(value)


# -- forces on walls -----------------------------------------------------------

def wall_forces(pressure: Any, shear: Any, area: Any, *, centroid: Any = None, about: Any = None,
                reference_pressure: float = 0.0) -> dict[str, np.ndarray]:
    """The force the fluid exerts on a set of wall faces, and its moment.

    Parameters
    ----------
    pressure : array-like
        Each face's static pressure (SV_P, Pa).
    shear : array-like
        Each face's SV_WALL_SHEAR (N: the viscous force the wall exerts on
        the fluid, so the fluid's on the wall is its opposite), a row x, y, z
        per face.
    area : array-like
        Each face's area vector out of the domain (m^2, into the wall).
    centroid : array-like, optional
        Each face's centroid (m), needed with ``about``.
    about : array-like, optional
        The point of the moments (x, y, z); None: no moments.
    reference_pressure : float
        The pressure the face's pressure is taken relative to (Pa).

    Returns
    -------
    dict of str to numpy.ndarray
        "pressure", "viscous" and "total" (N, each a vector x, y, z) and,
        with ``about``, "pressure-moment", "viscous-moment" and "moment"
        (N m, about that point).

    Raises
    ------
    ValueError
        The pressure, shear and area of the faces differ in length, a moment
        without the centroids, or a point of the moments that is not three
        finite numbers.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> wall = casgrid.read_pyvista_multiblock(case, data=data, zones=["wall-elbow"])["face_zones"]["wall-elbow"]
    >>> geometry = casgrid.read_geometry(case)
    >>> faces = wall["face_index"]
    >>> forces = reports.wall_forces(wall["SV_P"], wall["SV_WALL_SHEAR"], geometry["face_area"][faces],
    ...                              centroid=geometry["face_centroid"][faces], about=(0, 0, 0))
    >>> forces["total"].round(5), forces["moment"].round(5)
    (array([ 0.00671, -0.00525,  0.01546]), array([-0.00198,  0.00026,  0.00015]))
    """
    p = np.asarray(pressure, dtype=float).reshape(-1)
    tau = np.asarray(shear, dtype=float).reshape(-1, 3)
    a = np.asarray(area, dtype=float).reshape(-1, 3)
    if not (len(p) == len(tau) == len(a)):
        raise ValueError(f"the pressure, shear and area of the faces differ in length: {len(p)}, {len(tau)}, {len(a)}")
    on_faces = {"pressure": (p - float(reference_pressure))[:, None] * a, "viscous": -tau}
    out = {name: f.sum(axis=0) for name, f in on_faces.items()}
    out["total"] = out["pressure"] + out["viscous"]
    if about is not None:
        if centroid is None:
            raise ValueError("a moment needs the faces' centroids")
        arm = np.asarray(centroid, dtype=float).reshape(-1, 3) - _vector(about, "the point of the moments")
        out["pressure-moment"] = np.cross(arm, on_faces["pressure"]).sum(axis=0)
        out["viscous-moment"] = np.cross(arm, on_faces["viscous"]).sum(axis=0)
        out["moment"] = out["pressure-moment"] + out["viscous-moment"]
    return out


def _vector(value: Any, what: str, *, unit: bool = False) -> np.ndarray:
    v = np.asarray(value, dtype=float).reshape(-1)
    if v.shape != (3,) or not np.all(np.isfinite(v)):
        raise ValueError(f"{what} is three finite numbers x, y, z, not {value!r}")
    if unit:
        norm = float(np.linalg.norm(v))
        if norm == 0:
            raise ValueError(f"{what} has no length: give a direction x, y, z")
        v = v / norm
    return v


REFERENCE_VALUES = ("area", "density", "velocity", "length")
"""The reference values a coefficient takes: area (m^2), density (kg/m^3),
velocity (m/s) and, for a moment coefficient, length (m)."""


def case_reference_values(case: Any) -> dict[str, float]:
    """The reference values a case holds, by REFERENCE_VALUES' names (and
    "pressure").

    The one place they are looked up in the case, from its settings
    (:func:`casgrid.read_settings`).

    Parameters
    ----------
    case : str, os.PathLike, casgrid.Case or None
        The case file; None: no case.

    Returns
    -------
    dict of str to float
        The values the case holds; none where it holds none (or for None).

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> reports.case_reference_values(case)
    {'area': 1.0, 'density': 1.225, 'velocity': 1.0, 'length': 1.0, 'pressure': 0.0}
    """
    if case is None:
        return {}
    from .settings import read_settings

    held = read_settings(case).get("reference") or {}
    return {name: float(held[name]) for name in REFERENCE_VALUES + ("pressure",) if held.get(name) is not None}


def reference_values(case: Any, given: dict[str, Any]) -> dict[str, float]:
    """The reference values of the coefficients: those ``given`` (None: not
    given), and the case's (:func:`casgrid.reports.case_reference_values`) for the others."""
    found = {k: v for k, v in case_reference_values(case).items() if v is not None}
    found.update({k: v for k, v in given.items() if v is not None})
    return found


def coefficient(value: Any, direction: Any, *, reference: dict[str, float], moment: bool = False) -> float:
    """A force coefficient, value·d / (½ ρ v² A) (d the unit vector of
    ``direction``), or with ``moment`` a moment coefficient, value·d /
    (½ ρ v² A L).

    Parameters
    ----------
    value : array-like
        The force (N) or moment (N m) vector, x, y, z.
    direction : array-like
        The direction of the coefficient, x, y, z (of any length but zero).
    reference : dict of str to float
        The reference values by REFERENCE_VALUES' names: area (m^2),
        density (kg/m^3), velocity (m/s) and, for a moment coefficient,
        length (m).
    moment : bool
        True for a moment coefficient.

    Returns
    -------
    float
        The coefficient.

    Raises
    ------
    ValueError
        A reference value missing, not finite or not positive (naming it),
        or a value or direction that is not three finite numbers (a
        direction of no length).

    Examples
    --------
    >>> from casgrid import reports
    >>> reference = {"area": 2.0, "density": 1.225, "velocity": 0.5, "length": 0.1}
    >>> round(reports.coefficient([0.3, 0.0, 0.0], (2, 0, 0), reference=reference), 4)
    0.9796
    >>> round(reports.coefficient([0.0, 0.0, 0.03], (0, 0, 1), reference=reference, moment=True), 4)
    0.9796
    """
    needed = ("area", "density", "velocity") + (("length",) if moment else ())
    missing = [n for n in needed if reference.get(n) is None]
    if missing:
        raise ValueError(f"a {'moment' if moment else 'force'} coefficient needs the reference "
                         f"{', '.join(missing)}, which are neither given nor held by the case")
    for n in needed:
        x = reference[n]
        if not (isinstance(x, (int, float, np.floating, np.integer)) and math.isfinite(x) and x > 0):
            raise ValueError(f"the reference {n} is a finite positive number, not {x!r}")
    q = 0.5 * reference["density"] * reference["velocity"] ** 2 * reference["area"]
    if moment:
        q *= reference["length"]
    return float(np.dot(_vector(value, "the value"), _vector(direction, "the direction", unit=True)) / q)


# -- reports on cut surfaces, lines and points -----------------------------------

def cut_surface(grid: Any, *, plane: Any = None, iso: Any = None) -> Any:
    """A surface through the cells of ``grid``: a plane's cut or an
    iso-surface.

    Parameters
    ----------
    grid : pyvista.UnstructuredGrid
        A cell zone's block of :func:`casgrid.read_pyvista_multiblock` read
        with its data; for an iso-surface, read with ``point_data=True``.
    plane : tuple of (array-like, array-like), optional
        (origin, normal): the cut of every cell the plane crosses, each
        polygon with the cut cell's values as cell data.
    iso : tuple of (str, float), optional
        (field, value): the surface where the node values of that field
        take the value, its polygons with the mean of their corners' values.

    Returns
    -------
    pyvista.PolyData
        The surface, its polygons carrying "Normal" (unit, along the plane's
        normal; for an iso-surface toward the field's increase); no
        polygons where it crosses no cell.

    Raises
    ------
    ValueError
        Neither or both of ``plane`` and ``iso``, an origin or normal that
        is not three finite numbers (a normal of no length), or an
        iso-surface of a field the block holds no node values of, or of a
        vector.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> fluid = casgrid.read_pyvista_multiblock(case, data=data, zones=["elbow-fluid"])["cell_zones"]["elbow-fluid"]
    >>> cut = reports.cut_surface(fluid, plane=((0, 0, 0), (0, 1, 0)))
    >>> cut.n_cells, cut["Normal"][0].tolist()
    (165, [0.0, 1.0, 0.0])
    """
    if (plane is None) == (iso is None):
        raise ValueError("a cut surface is a plane (origin, normal) or an iso-surface (field, value): give one")
    if plane is not None:
        origin, normal = _vector(plane[0], "the plane's origin"), _vector(plane[1], "the plane's normal", unit=True)
        surface = grid.slice(normal=normal, origin=origin, generate_triangles=False)
        if surface.n_cells:
            surface.cell_data["Normal"] = np.tile(normal, (surface.n_cells, 1))
        return surface
    field, value = iso
    if field not in grid.point_data:
        raise ValueError(f"an iso-surface of {field!r} takes its node values: read the block with "
                         "point_data=True (or give a field it holds)")
    if np.asarray(grid.point_data[field]).ndim != 1:
        raise ValueError(f"an iso-surface takes a field of one value per node, and {field!r} is a vector")
    surface = grid.contour([float(value)], scalars=field, compute_normals=False, compute_gradients=True)
    if surface.n_cells == 0:
        return surface
    gradient = None
    if "Gradients" in surface.point_data:
        gradient = np.asarray(surface.point_data["Gradients"])
    surface = surface.point_data_to_cell_data(pass_point_data=True)
    normals = surface.compute_normals(cell_normals=True, point_normals=False, auto_orient_normals=False,
                                      consistent_normals=False, split_vertices=False)
    n = np.asarray(normals.cell_data["Normals"], dtype=float)
    if gradient is not None and "Gradients" in surface.cell_data:
        g = np.asarray(surface.cell_data["Gradients"])
        n = np.where((np.einsum("ij,ij->i", n, g) < 0)[:, None], -n, n)
    surface.cell_data["Normal"] = n
    return surface


def cut_report(surface: Any, name: str, field: str | None = None) -> Any:
    """The surface report ``name`` over a cut surface of
    :func:`casgrid.reports.cut_surface`.

    Its polygons' areas are exact for the planar polygons of a plane; the
    mass flow through each polygon is ρ (u·n) A, from its SV_DENSITY and
    velocity (SV_U, SV_V, SV_W) along its "Normal".

    Parameters
    ----------
    surface : pyvista.PolyData
        What :func:`casgrid.reports.cut_surface` gives.
    name : str
        One of SURFACE_REPORTS.
    field : str, optional
        The name of the surface's field to report, or "velocity" (SV_U,
        SV_V, SV_W); not needed by "area" and "mass-flow-rate".

    Returns
    -------
    float or dict
        The report; for a vector field, a dict by COMPONENTS.

    Raises
    ------
    ValueError
        A surface that crosses no cell, a field it does not hold, and as
        :func:`casgrid.reports.surface_report` raises.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> fluid = casgrid.read_pyvista_multiblock(case, data=data, zones=["elbow-fluid"])["cell_zones"]["elbow-fluid"]
    >>> cut = reports.cut_surface(fluid, plane=((0, 0, 0), (0, 1, 0)))
    >>> round(reports.cut_report(cut, "area-weighted-average", "SV_T"), 3)
    294.442
    >>> round(reports.cut_report(cut, "mass-flow-rate"), 4)
    0.0051
    """
    data = surface.cell_data
    if surface.n_cells == 0:
        raise ValueError("the cut surface crosses no cell")
    area = exact_sizes(surface)
    mass = None
    if all(n in data for n in ("SV_DENSITY", "SV_U", "SV_V", "SV_W")):
        u = np.c_[data["SV_U"], data["SV_V"], data["SV_W"]]
        mass = np.asarray(data["SV_DENSITY"]) * np.einsum("ij,ij->i", u, np.asarray(data["Normal"])) * area
    phi = None
    if needs_field(name) and field is not None:
        phi = np.c_[data["SV_U"], data["SV_V"], data["SV_W"]] if field == "velocity" else _named(data, field)
    value = surface_report(name, phi, area=area, mass_flow=mass)
    if np.ndim(value):
        return dict(zip(COMPONENTS, map(float, value)))
    return float(value)


def probe(grid: Any, points: Any, fields: Any = None) -> dict[str, np.ndarray]:
    """The values of a cell zone's block at points.

    Parameters
    ----------
    grid : pyvista.UnstructuredGrid
        A cell zone's block of :func:`casgrid.read_pyvista_multiblock`.
    points : array-like
        The points, a row x, y, z each (a line's points: see
        :func:`casgrid.reports.line_points`).
    fields : list of str, optional
        The fields to take; None: every field of the block.

    Returns
    -------
    dict of str to numpy.ndarray
        For each field, the value of the cell each point lies in, NaN for a
        point in no cell; "cell_index" the cell's position (-1 for none).

    Raises
    ------
    ValueError
        A block of no cells, or a field it does not hold.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid import reports
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> fluid = casgrid.read_pyvista_multiblock(case, data=data, zones=["elbow-fluid"])["cell_zones"]["elbow-fluid"]
    >>> probed = reports.probe(fluid, reports.line_points((0.1, -0.2, 0.025), (0.1, 0.0, 0.025), 5), ["SV_T"])
    >>> probed["cell_index"].tolist(), probed["SV_T"].round(2)
    ([-1, 13775, 12553, 1484, -1], array([   nan, 293.15, 293.15, 293.15,    nan]))
    """
    if grid.n_cells == 0:
        raise ValueError("the block has no cells to probe")
    at = np.asarray(points, dtype=float).reshape(-1, 3)
    found = np.asarray(grid.find_containing_cell(at), dtype=np.int64).reshape(-1)
    inside = found >= 0
    # a point in no cell takes no cell's value: -1 never indexes
    taken = np.where(inside, found, 0)
    index = np.asarray(grid.cell_data["cell_index"]) if "cell_index" in grid.cell_data else np.arange(grid.n_cells)
    out: dict[str, np.ndarray] = {"cell_index": np.where(inside, index[taken], -1)}
    for name in (list(grid.cell_data.keys()) if fields is None else list(fields)):
        if name == "cell_index":
            continue
        values = _named(grid.cell_data, name)
        out[name] = np.where(inside.reshape((-1,) + (1,) * (values.ndim - 1)), values[taken], np.nan)
    return out


def line_points(start: Any, end: Any, count: int = 100) -> np.ndarray:
    """``count`` points evenly along the segment from ``start`` to ``end``.

    Parameters
    ----------
    start, end : array-like
        The segment's ends, x, y, z.
    count : int
        The number of points, at least 2 (the ends among them).

    Returns
    -------
    numpy.ndarray
        The points, a row x, y, z each, from ``start`` to ``end``.

    Raises
    ------
    ValueError
        An end that is not three finite numbers, or fewer than 2 points.

    Examples
    --------
    >>> from casgrid import reports
    >>> reports.line_points((0, 0, 0), (0, 0.2, 0), 3)
    array([[0. , 0. , 0. ],
           [0. , 0.1, 0. ],
           [0. , 0.2, 0. ]])
    """
    a, b = _vector(start, "the line's start"), _vector(end, "the line's end")
    if not isinstance(count, (int, np.integer)) or isinstance(count, bool) or count < 2:
        raise ValueError(f"a line takes at least 2 points, not {count!r}")
    return a + np.linspace(0.0, 1.0, int(count))[:, None] * (b - a)

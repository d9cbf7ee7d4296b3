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

:func:`surface_report` and :func:`volume_report` take NumPy arrays (one
value per face or cell) or xarray DataArrays along ``dim`` (then the reports
of every other dimension, a series' time, come back lazily where the arrays
are Dask's). :func:`block_report` computes them on a block of
:func:`casgrid.read_pyvista_multiblock`; ``Dataset.casgrid.report`` on a
dataset of the xarray engine.

This module needs NumPy alone; PyVista and xarray are used only by the
functions that take their objects.
"""

from __future__ import annotations

from typing import Any

import numpy as np

__all__ = ["SURFACE_REPORTS", "VOLUME_REPORTS", "block_report", "surface_report", "time_weights",
           "volume_report"]

SURFACE_REPORTS = ("area", "integral", "area-weighted-average", "flow-rate", "mass-flow-rate",
                   "mass-weighted-average", "sum", "facet-average", "facet-minimum", "facet-maximum",
                   "standard-deviation", "uniformity-index-area-weighted", "uniformity-index-mass-weighted")
"""The reports on face zones."""

VOLUME_REPORTS = ("volume", "volume-integral", "volume-weighted-average", "mass-integral",
                  "mass-weighted-average", "sum", "minimum", "maximum")
"""The reports on cell zones."""

# The reports that need no field, and those that need the mass flow (or the
# density) besides the field.
_NO_FIELD = {"area", "mass-flow-rate", "volume"}
_SURFACE_MASS = {"flow-rate", "mass-flow-rate", "mass-weighted-average", "uniformity-index-mass-weighted"}
_VOLUME_MASS = {"mass-integral", "mass-weighted-average"}


def time_weights(times: Any) -> np.ndarray:
    """The weight of each step of a series in a time average: the trapezoid
    rule over the flow times (each step stands for half the span to each
    neighbour), or 1 for every step where the times are missing (None or
    NaN) or do not increase (a steady run's iterations, a sweep)."""
    t = np.array([np.nan if x is None else x for x in times], dtype=float)
    if len(t) < 2 or not np.all(np.isfinite(t)) or not np.all(np.diff(t) > 0):
        return np.ones(len(t))
    w = np.zeros(len(t))
    w[:-1] += np.diff(t) / 2
    w[1:] += np.diff(t) / 2
    return w


def needs_field(name: str) -> bool:
    """Whether the report takes a field (all but "area", "mass-flow-rate", "volume")."""
    return name not in _NO_FIELD


def _check(name: str, known: tuple[str, ...], where: str) -> None:
    if name not in known:
        raise ValueError(f"{name!r} is not a report on {where}; they are: {', '.join(known)}")


def _ops(dim: str | None) -> tuple[Any, Any, Any, Any]:
    if dim is None:
        return np.sum, np.mean, np.min, np.max
    return (lambda x: x.sum(dim, skipna=False), lambda x: x.mean(dim, skipna=False),
            lambda x: x.min(dim, skipna=False), lambda x: x.max(dim, skipna=False))


def surface_report(name: str, field: Any = None, *, area: Any, mass_flow: Any = None,
                   dim: str | None = None) -> Any:
    """The surface report ``name`` over faces: ``field`` their values,
    ``area`` their areas (magnitudes), ``mass_flow`` the mass flow through
    each (ρ v·A, kg/s), needed by the reports of mass. NumPy arrays (one
    value per face) or DataArrays along ``dim``."""
    _check(name, SURFACE_REPORTS, "face zones")
    total, mean, least, most = _ops(dim)
    if name in _SURFACE_MASS and mass_flow is None:
        raise ValueError(f"the report {name!r} needs the mass flow through the faces (SV_FLUX, or SV_DENSITY "
                         "and the velocity), which the data file does not hold")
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
        return total(phi * area) / total(area)
    if name == "flow-rate":
        return total(phi * mass_flow)
    if name == "mass-weighted-average":
        return total(phi * abs(mass_flow)) / total(abs(mass_flow))
    if name == "sum":
        return total(phi)
    if name == "facet-average":
        return mean(phi)
    if name == "facet-minimum":
        return least(phi)
    if name == "facet-maximum":
        return most(phi)
    if name == "standard-deviation":
        average = total(phi * area) / total(area)
        return np.sqrt(total((phi - average) ** 2 * area) / total(area))
    weight = area if name == "uniformity-index-area-weighted" else abs(mass_flow)
    average = total(phi * weight) / total(weight)
    return 1 - total(abs(phi - average) * weight) / (2 * abs(average) * total(weight))


def volume_report(name: str, field: Any = None, *, volume: Any, density: Any = None,
                  dim: str | None = None) -> Any:
    """The volume report ``name`` over cells: ``field`` their values,
    ``volume`` their volumes, ``density`` their densities (for the reports
    of mass). NumPy arrays or DataArrays along ``dim``."""
    _check(name, VOLUME_REPORTS, "cell zones")
    total, _, least, most = _ops(dim)
    if name in _VOLUME_MASS and density is None:
        raise ValueError(f"the report {name!r} needs the density (SV_DENSITY), which the data file does not hold")
    if name == "volume":
        return total(volume)
    if field is None:
        raise ValueError(f"the report {name!r} needs a field")
    phi = field
    if name == "volume-integral":
        return total(phi * volume)
    if name == "volume-weighted-average":
        return total(phi * volume) / total(volume)
    if name == "mass-integral":
        return total(phi * density * volume)
    if name == "mass-weighted-average":
        return total(phi * density * volume) / total(density * volume)
    if name == "sum":
        return total(phi)
    return least(phi) if name == "minimum" else most(phi)


def _named(data: Any, name: str | None) -> Any:
    if name is None:
        return None
    if name not in data:
        raise ValueError(f"the block holds no field {name!r}; it holds: {', '.join(data.keys())}")
    values = np.asarray(data[name])
    if values.ndim != 1:
        raise ValueError(f"{name!r} has {values.shape[1]} components: a report takes one value per face or cell")
    return values


def block_report(block: Any, name: str, field: str | None = None, *, geometry: Any = None) -> float:
    """A report on one block of :func:`casgrid.read_pyvista_multiblock`
    read with its data: a surface report on a face zone's block (its faces'
    values; where a face holds none, NaN in the face fields, the value of
    the cell beside it is not on the block: the dataset's
    ``casgrid.report`` takes it), a volume report on a cell zone's block.

    ``geometry`` is what :func:`casgrid.read_geometry` gives for the
    block's file (in the block's length unit), or the file's casgrid.Case,
    which gives it once: the areas and volumes are taken from it at the
    block's "face_index" or "cell_index". Without it they are VTK's own
    sizes of the block's cells, which for polyhedra are not exact (2 % off
    on the real elbow's volume)."""
    import pyvista as pv

    if geometry is not None and hasattr(geometry, "read_geometry"):
        geometry = geometry.read_geometry(str(block.field_data["length_unit"][0]))
    data = block.cell_data
    if isinstance(block, pv.PolyData):
        if geometry is not None:
            sizes = np.linalg.norm(geometry["face_area"][data["face_index"]], axis=1)
        else:
            sizes = block.compute_cell_sizes(length=False, area=True, volume=False).cell_data["Area"]
        mass = np.asarray(data["SV_FLUX"]) if "SV_FLUX" in data else None
        return float(surface_report(name, _named(data, field), area=np.asarray(sizes), mass_flow=mass))
    if geometry is not None:
        sizes = geometry["cell_volume"][data["cell_index"]]
    else:
        sizes = block.compute_cell_sizes(length=False, area=False, volume=True).cell_data["Volume"]
    density = np.asarray(data["SV_DENSITY"]) if "SV_DENSITY" in data else None
    return float(volume_report(name, _named(data, field), volume=np.asarray(sizes), density=density))

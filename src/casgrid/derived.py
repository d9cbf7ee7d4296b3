"""Quantities derived from a data file's face fields, computed on demand.

The solver stores some wall and boundary quantities per face (a force, a
power, a mass flow through the face); divided by the face's area they are
the densities its users plot:

- "wall_shear_stress" (Pa, a vector): SV_WALL_SHEAR / A, the viscous force
  the wall exerts on the fluid per face over the face's area (on the real
  elbow it equals μ |u_t| / d of the cell beside the wall, pointing against
  u_t: see casgrid.field_info);
- "shear_stress_on_wall" (Pa, a vector): -SV_WALL_SHEAR / A, the viscous
  stress the fluid exerts on the wall, along the flow beside it: the
  quantity engineers plot as the wall shear stress;
- "heat_flux_density" (W/m²): SV_HEAT_FLUX / A, into the domain;
- "normal_velocity" (m/s): SV_FLUX / (ρ A), along the face's normal (out of
  the domain on the boundary), ρ the face's SV_DENSITY or, where the face
  holds none, the density of the cell beside it;
- "absolute_pressure" (Pa): SV_P + the operating pressure of the data
  file's settings (SV_P is the pressure relative to it).

A is the face's area in m² (read_geometry's, in metres). Where a face holds
no value of the input (NaN), the quantity is NaN there; on a face of no
area it is NaN too, with a RuntimeWarning counting such faces.

This module needs NumPy alone.
"""

from __future__ import annotations

import warnings
from typing import Any, Callable, NamedTuple

import numpy as np

from ._casgrid import UnknownNameError

__all__ = ["DERIVED", "Derived", "face_quantity"]


class Derived(NamedTuple):
    name: str
    meaning: str
    unit: str
    inputs: tuple[str, ...]
    """The face fields it is made of."""
    components: int = 1
    """Its values per face: 1, or 3 for a vector."""


DERIVED: dict[str, Derived] = {d.name: d for d in (
    Derived("wall_shear_stress", "wall shear stress: the viscous force the wall exerts on the fluid over the "
            "face area", "Pa", ("SV_WALL_SHEAR",), 3),
    Derived("shear_stress_on_wall", "shear stress the fluid exerts on the wall: the opposite of the wall's "
            "viscous force on the fluid, over the face area", "Pa", ("SV_WALL_SHEAR",), 3),
    Derived("heat_flux_density", "heat flux density into the domain", "W/m^2", ("SV_HEAT_FLUX",)),
    Derived("normal_velocity", "velocity along the face's normal (out of the domain on the boundary)", "m/s",
            ("SV_FLUX", "SV_DENSITY")),
    Derived("absolute_pressure", "absolute pressure: the static pressure plus the operating pressure", "Pa",
            ("SV_P",)),
)}
"""The derived face quantities, by name."""


def check(names: Any) -> list[str]:
    """The names asked for, as a list; ValueError for one not known."""
    if names is None:
        return []
    listed = [names] if isinstance(names, str) else list(names)
    for name in listed:
        if name not in DERIVED:
            raise UnknownNameError(f"{name!r} is not a derived quantity casgrid knows; it knows: {', '.join(DERIVED)}")
    return listed


def face_quantity(name: str, field: Callable[[str], Any], area: np.ndarray,
                  density_beside: Callable[[], Any] | None = None,
                  operating_pressure: Callable[[], float] | None = None) -> np.ndarray:
    """The derived quantity ``name`` on a set of faces.

    Parameters
    ----------
    name : str
        A name of DERIVED: "wall_shear_stress", "shear_stress_on_wall"
        (Pa), "heat_flux_density" (W/m²), "normal_velocity" (m/s) or
        "absolute_pressure" (Pa).
    field : callable
        ``field(name)`` gives a face field's values on the faces (None where
        the file holds none).
    area : numpy.ndarray
        The faces' areas in m².
    density_beside : callable or None
        ``density_beside()`` gives the density of the cell beside each face,
        for the faces that hold no density.
    operating_pressure : callable or None
        ``operating_pressure()`` gives the data file's operating pressure in
        Pa (for "absolute_pressure").

    Returns
    -------
    numpy.ndarray
        The quantity on each face (a vector where its field is one).

    Raises
    ------
    ValueError
        The data file does not hold the face field the quantity needs.

    Examples
    --------
    >>> import numpy as np
    >>> from casgrid.derived import face_quantity
    >>> held = {"SV_FLUX": np.array([2.0, -1.0]), "SV_DENSITY": np.array([1000.0, 1000.0])}
    >>> face_quantity("normal_velocity", held.get, np.array([0.01, 0.02]))  # kg/s / (kg/m^3 m^2)
    array([ 0.2 , -0.05])
    """
    spec = DERIVED[name]
    values = field(spec.inputs[0])
    if values is None:
        raise UnknownNameError(f"the derived quantity {name!r} needs the face field {spec.inputs[0]}, which the data "
                         "file does not hold")
    values = np.asarray(values, dtype=float)
    if name == "absolute_pressure":
        if operating_pressure is None:
            raise ValueError("the derived quantity 'absolute_pressure' needs the operating pressure")
        return values + float(operating_pressure())
    area = np.asarray(area, dtype=float)
    flat = area == 0
    if flat.any():
        warnings.warn(f"{int(flat.sum())} of the {len(area)} faces have no area: {name} is NaN there",
                      RuntimeWarning, stacklevel=2)
    area = np.where(flat, np.nan, area)
    with np.errstate(divide="ignore", invalid="ignore"):
        if name == "normal_velocity":
            density = field("SV_DENSITY")
            density = np.full(len(values), np.nan) if density is None else np.asarray(density, dtype=float)
            missing = ~np.isfinite(density)
            if missing.any() and density_beside is not None:
                density = np.where(missing, np.asarray(density_beside(), dtype=float), density)
            return values / (density * area)
        if name == "shear_stress_on_wall":
            values = -values
        if values.ndim == 2:
            return values / area[:, None]
        return values / area

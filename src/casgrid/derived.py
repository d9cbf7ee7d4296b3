"""Quantities derived from a data file's face fields, computed on demand.

The solver stores some wall and boundary quantities per face (a force, a
power, a mass flow through the face); divided by the face's area they are
the densities its users plot:

- "wall_shear_stress" (Pa, a vector): SV_WALL_SHEAR / A, the viscous force
  per face over the face's area (on the real elbow it equals μ |u_t| / d of
  the cell beside the wall, pointing against u_t: see casgrid.field_info);
- "heat_flux_density" (W/m²): SV_HEAT_FLUX / A, into the domain;
- "normal_velocity" (m/s): SV_FLUX / (ρ A), along the face's normal (out of
  the domain on the boundary), ρ the face's SV_DENSITY or, where the face
  holds none, the density of the cell beside it.

A is the face's area in m² (read_geometry's, in metres). Where a face holds
no value of the input (NaN), the quantity is NaN there.

This module needs NumPy alone.
"""

from __future__ import annotations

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


DERIVED: dict[str, Derived] = {d.name: d for d in (
    Derived("wall_shear_stress", "wall shear stress: the wall's viscous force on the fluid over the face area",
            "Pa", ("SV_WALL_SHEAR",)),
    Derived("heat_flux_density", "heat flux density into the domain", "W/m^2", ("SV_HEAT_FLUX",)),
    Derived("normal_velocity", "velocity along the face's normal (out of the domain on the boundary)", "m/s",
            ("SV_FLUX", "SV_DENSITY")),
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
                  density_beside: Callable[[], Any] | None = None) -> np.ndarray:
    """The derived quantity ``name`` on a set of faces.

    Parameters
    ----------
    name : str
        "wall_shear_stress" (Pa), "heat_flux_density" (W/m²) or
        "normal_velocity" (m/s).
    field : callable
        ``field(name)`` gives a face field's values on the faces (None where
        the file holds none).
    area : numpy.ndarray
        The faces' areas in m².
    density_beside : callable or None
        ``density_beside()`` gives the density of the cell beside each face,
        for the faces that hold no density.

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
    with np.errstate(divide="ignore", invalid="ignore"):
        if name == "normal_velocity":
            density = field("SV_DENSITY")
            density = np.full(len(values), np.nan) if density is None else np.asarray(density, dtype=float)
            missing = ~np.isfinite(density)
            if missing.any() and density_beside is not None:
                density = np.where(missing, np.asarray(density_beside(), dtype=float), density)
            return values / (density * area)
        if values.ndim == 2:
            return values / area[:, None]
        return values / area

"""What the common fields of a data file are: their meaning and units.

The table lists every field of a real solution (an air flow through a mixing
elbow, steady, k-omega). Where the meaning and the unit were checked against
its values, ``checked`` tells how; where they could not be (a field that is
zero everywhere there, or whose definition the data do not show),
``checked`` begins with "not checked" and ``unit`` is None unless the check
fixed it. A field not in the table is not known to casgrid
(``field_info`` raises ``KeyError``). The names are
those of :func:`casgrid.read_cell_data` and :func:`casgrid.read_face_data`;
a phase prefix ("phase-2/SV_T") is looked up without it.
"""

from __future__ import annotations

import re
from typing import NamedTuple

__all__ = ["FieldInfo", "FIELDS", "field_info", "ranges_of"]


class FieldInfo(NamedTuple):
    """The meaning of one field of a data file, as :func:`casgrid.field_info`
    gives it.

    Parameters
    ----------
    name : str
        The field's name.
    meaning : str
        What its values are.
    unit : str or None
        The SI unit of the values, None where it could not be checked.
    per : str
        "cell", "face" or "cell, face".
    checked : str
        How the meaning and the unit were checked against a real solution.

    Examples
    --------
    >>> import casgrid
    >>> casgrid.field_info("SV_FLUX").unit
    'kg/s'
    """

    name: str
    meaning: str
    unit: str | None
    """SI unit of the values, None where it could not be checked."""
    per: str
    """"cell" (a value per cell), "face" (a value per face: a flow or a force
    through or on that face, not per unit area) or "cell, face"."""
    checked: str
    """How the meaning and the unit were checked against a real solution."""


_TABLE = [
    FieldInfo("SV_DENSITY", "density", "kg/m^3", "cell, face",
              "1.225 in every cell of an air flow; with SV_U, SV_V, SV_W and the face areas it gives SV_FLUX"),
    FieldInfo("SV_U", "x component of the velocity", "m/s", "cell, face",
              "rho (u . n) A equals SV_FLUX on the inlet and outlet faces to 1e-18 kg/s"),
    FieldInfo("SV_V", "y component of the velocity", "m/s", "cell, face", "as SV_U"),
    FieldInfo("SV_W", "z component of the velocity", "m/s", "cell, face", "as SV_U"),
    FieldInfo("SV_FLUX", "mass flow through each face, positive along the face's normal as casgrid's face "
              "blocks turn it (out of the domain on the boundary)", "kg/s", "face",
              "equals rho (u . n) A on the inlets and the outlet; its sum over the boundary zones is "
              "4.4e-6 of the inflow"),
    FieldInfo("SV_WALL_SHEAR", "viscous force the wall exerts on the fluid at each wall face (a force per "
              "face, not a stress; the fluid's force on the wall is its opposite), against the velocity "
              "beside the wall", "N", "face",
              "divided by the face area it matches mu |u_t| / d of the cell beside the wall (median ratio "
              "1.00 to 1.02, 5-95 % within 0.99 to 1.06), pointing against u_t on every wall face of the "
              "elbow; the elbow's momentum balance closes with it as the wall's force on the fluid"),
    FieldInfo("SV_T", "static temperature", "K", "cell, face",
              "SV_H = 1006.43 J/(kg K) (T - 298.15 K) in every cell: air's cp and the solver's reference "
              "temperature in kelvin"),
    FieldInfo("SV_H", "sensible enthalpy, zero at 298.15 K", "J/kg", "cell, face",
              "cp (T - 298.15 K) with air's cp of 1006.43 J/(kg K) in every cell; -SV_FLUX SV_H on the inlet "
              "and outlet faces is SV_HEAT_FLUX"),
    FieldInfo("SV_HEAT_FLUX", "heat flow into the domain through each boundary face (a power per face, not "
              "per unit area)", "W", "face",
              "equals -SV_FLUX SV_H on the inlet and outlet faces to 2e-15 W; 0 on the adiabatic walls"),
    FieldInfo("SV_MU_LAM", "molecular (laminar) dynamic viscosity", "kg/(m s)", "cell",
              "1.7894e-5 in every cell of an air flow; with it SV_WALL_SHEAR comes out in N"),
    FieldInfo("SV_MU_T", "turbulent (eddy) viscosity", "kg/(m s)", "cell",
              "equals alpha* rho SV_K / SV_O with alpha* between 0.30 and 1 (k-omega's damping)"),
    FieldInfo("SV_K", "turbulent kinetic energy", None, "cell, face",
              "enters SV_MU_T = alpha* rho k / omega; its own unit is not checked"),
    FieldInfo("SV_O", "specific dissipation rate omega of the k-omega model", None, "cell, face",
              "enters SV_MU_T = alpha* rho k / omega; its own unit is not checked"),
    FieldInfo("SV_WALL_DIST", "distance of the cell's centre from the nearest wall", "m", "cell",
              "beside the walls it is the distance of the cell centre from its wall face's plane (median "
              "ratio 1.000)"),
    FieldInfo("SV_P", "static pressure, relative to the operating pressure", "Pa", "cell, face",
              "the elbow's momentum balance closes in N with it in Pa: the sum of SV_P A over the boundary, less "
              "SV_WALL_SHEAR over the walls, plus SV_FLUX u over the inlets and outlet is (1.6e-6, 8.0e-6, "
              "-2.0e-5) N against terms of up to 6.2e-3 N"),
    FieldInfo("SV_HEAT_FLUX_SENSIBLE", "sensible part of SV_HEAT_FLUX (a power per face)", "W", "face",
              "equals SV_HEAT_FLUX on the inlet and outlet faces to 6e-17 W (no other heat than the sensible)"),
    FieldInfo("SV_WALL_T_INNER", "temperature on the fluid side of each wall face", "K", "face",
              "equals the wall faces' SV_T exactly on the adiabatic walls"),
    FieldInfo("SV_BF_V", "body force per unit volume (a vector)", None, "cell",
              "not checked: zero in every cell of a flow without body forces"),
    FieldInfo("SV_PSEUDO_DT", "pseudo time step of the pseudo-transient solver", None, "cell",
              "not checked: zero in every cell"),
    FieldInfo("SV_ARTIFICIAL_WALL_FLAG", "whether an outlet face is closed as an artificial wall (1) against "
              "reverse flow", None, "face", "not checked: zero on every outlet face"),
    FieldInfo("SV_DT_BC_SOURCE", "source of the energy equation from the boundary conditions", None, "face",
              "not checked: of the order of 1e-16 on the boundary faces, round-off of zero"),
    FieldInfo("SV_MACH", "Mach number on the outlet faces", None, "face",
              "not checked: zero on every outlet face (an incompressible flow)"),
    FieldInfo("SV_RAD_HEAT_FLUX", "radiative heat flow through each boundary face", None, "face",
              "not checked: zero on every boundary face (no radiation model)"),
    FieldInfo("SV_WALL_DIFFUSIVE_BC_MFLUX", "diffusive mass flux at the wall faces", None, "face",
              "not checked: zero on every wall face"),
    FieldInfo("SV_WALL_PRORUS_ZONE_FORCE_MEAN", "mean force of a porous zone on each wall face (a vector)", None,
              "face", "not checked: zero on every wall face (no porous zone)"),
    FieldInfo("SV_WALL_V", "velocity of each wall face (a vector; moving walls)", None, "face",
              "not checked: zero on every wall face (stationary walls), consistent with m/s"),
    FieldInfo("SV_WALL_VV", "velocity of each wall face's motion (a vector)", None, "face",
              "not checked: zero on every wall face (stationary walls)"),
    FieldInfo("SV_WALL_YPLUS_UTAU", "y+ of the cell beside each wall face from the friction velocity u_tau "
              "(dimensionless)", None, "face",
              "not checked: between 0.30 and 7.0 on the wall faces, below SV_WALL_YPLUS; the solver's formula "
              "is not reproduced"),
    FieldInfo("SV_WALL_YPLUS", "y+ of the cell beside each wall face (dimensionless)", None, "face",
              "d sqrt(rho tau_w) / mu, with tau_w from SV_WALL_SHEAR, is 0.85 to 1.02 of it on 90 % of the wall "
              "faces; the solver's own formula is not reproduced"),
]

FIELDS: dict[str, FieldInfo] = {f.name: f for f in _TABLE}
"""The fields casgrid knows, by name."""


def field_info(name: str) -> FieldInfo:
    """The meaning, unit and check of a common field of a data file.

    Parameters
    ----------
    name : str
        The field's name as :func:`casgrid.read_cell_data` names it
        ("SV_FLUX", "phase-2/SV_T").

    Returns
    -------
    FieldInfo
        Its name, meaning, SI unit (None where it could not be checked),
        whether it is given per cell or per face, and how that was checked
        against a real solution.

    Raises
    ------
    TypeError
        `name` is not a str.
    KeyError
        A field not in the table (the message lists the known names).

    Examples
    --------
    >>> import casgrid
    >>> info = casgrid.field_info("SV_T")
    >>> info.meaning, info.unit, info.per
    ('static temperature', 'K', 'cell, face')
    >>> casgrid.field_info("phase-2/SV_U").unit
    'm/s'
    """
    if not isinstance(name, str):
        raise TypeError(f"a field name is a str, not {type(name).__name__}: {_shown(name)}")
    # The one prefix a field's name takes is its phase's ("phase-2/").
    prefix, _, base = name.rpartition("/")
    if prefix and not _PHASE.fullmatch(prefix):
        raise KeyError(f"casgrid knows no field {_shown(name)}: only \"phase-<n>/\" prefixes a field's name")
    try:
        return FIELDS[base]
    except KeyError:
        raise KeyError(f"casgrid knows no field {_shown(name)}; it knows: {', '.join(sorted(FIELDS))}") from None


_PHASE = re.compile(r"phase-[0-9]+")


def _shown(value, limit: int = 80) -> str:
    """A value for a message, its repr cut to about ``limit`` characters."""
    text = repr(value)
    return text if len(text) <= limit else f"{text[:limit]}... ({len(text)} characters)"


def ranges_of(positions):
    """Records at any positions as the ranges that the field reads take.

    Parameters
    ----------
    positions : array_like of int
        Record positions: cells in the cell order of
        :func:`casgrid.read_mesh_data`, faces in the file's order; in any
        order and shape, repeated or not.

    Returns
    -------
    ranges : numpy.ndarray
        int64, shape (n, 2): rows [start, stop) of consecutive records,
        increasing, as ``ranges`` of :func:`casgrid.read_cell_data` and
        :func:`casgrid.read_face_data` takes them.
    at : numpy.ndarray
        The place of each position among the values those ranges read, in
        the shape of `positions`:
        ``read_cell_data(case, fields=[f], ranges=ranges)[f][at]`` is the
        whole field at `positions`.

    Raises
    ------
    TypeError
        Positions that are not integers.

    Examples
    --------
    >>> from casgrid.fields import ranges_of
    >>> ranges, at = ranges_of([7, 3, 4, 5, 3])
    >>> ranges.tolist(), at.tolist()
    ([[3, 6], [7, 8]], [3, 0, 1, 2, 0])
    """
    import numpy as np

    given = np.asarray(positions)
    if given.size and given.dtype.kind not in "iu":
        raise TypeError(f"positions must be integers, not {given.dtype}")
    records, at = np.unique(given.astype(np.int64, copy=False).ravel(), return_inverse=True)
    if records.size == 0:
        return np.empty((0, 2), np.int64), at.reshape(given.shape)
    breaks = np.flatnonzero(np.diff(records) != 1) + 1
    starts = records[np.r_[0, breaks]]
    stops = records[np.r_[breaks - 1, records.size - 1]] + 1
    return np.stack([starts, stops], axis=1), at.reshape(given.shape)

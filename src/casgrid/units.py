"""The length units of a mesh's "units" attribute, in metres: the table of
casgrid's extension, which converts the blocks' coordinates with it.

A file without the attribute (every case file) holds metres: the solver
writes a case's coordinates in metres whatever unit its user works in.
"""

from __future__ import annotations

import os

from ._casgrid import _length_unit, _length_units

METRES_PER: dict[str, float] = _length_units()
"""Metres per unit, for the units that ``units=`` converts between."""

LENGTH_UNITS = tuple(METRES_PER)


def length_unit(stored: str | None, units: str | None = None, path: str | os.PathLike[str] = "") -> tuple[str, float]:
    """The unit of the coordinates and the factor that takes a mesh's
    coordinates there, as read_pyvista_multiblock scales them.

    Parameters
    ----------
    stored : str or None
        The mesh's "units" attribute as read_zones gives it (None: metres).
    units : str or None
        The unit wanted (None: the stored one, its text as VTK's strings
        hold it: ASCII, other bytes as \\xNN).
    path : str or os.PathLike
        The file, named in the error about its stored unit.

    Returns
    -------
    tuple of (str, float)
        The unit of the coordinates and the factor to multiply the stored
        coordinates by.

    Raises
    ------
    TypeError
        `units` is no str.
    ValueError
        A unit not known, or a stored unit not known when another is wanted
        (naming the file at `path`).

    Examples
    --------
    >>> from casgrid.units import length_unit
    >>> length_unit("in", "mm"), length_unit(None)
    (('mm', 25.4), ('m', 1.0))
    """
    return _length_unit(stored, units, path)


# -- the units of a report, by composition ---------------------------------
#
# A unit is a product of symbols, each with an optional power ("kg/(m s)",
# "W/m^2", "J/kg", "1"); the dimension of each symbol in kg, m, s and K.
_DIMENSIONS: dict[str, dict[str, int]] = {
    "kg": {"kg": 1}, "m": {"m": 1}, "s": {"s": 1}, "K": {"K": 1},
    "N": {"kg": 1, "m": 1, "s": -2}, "Pa": {"kg": 1, "m": -1, "s": -2},
    "J": {"kg": 1, "m": 2, "s": -2}, "W": {"kg": 1, "m": 2, "s": -3},
}
# The named units a composed unit is written as, where it is one of them.
_NAMED = ("N", "Pa", "J", "W", "kg", "kg/s", "m^2", "m^3", "m", "s", "K", "m/s", "kg/m^3", "N m")


def _dimension(unit: str) -> dict[str, int] | None:
    """The dimension of ``unit`` in kg, m, s and K; None for a symbol not
    known (the unit then composes as text alone)."""
    total: dict[str, int] = {}
    text = unit.strip()
    if text == "1":
        return total
    numerator, _, denominator = text.partition("/")
    for sign, part in ((1, numerator), (-1, denominator)):
        for token in part.replace("(", " ").replace(")", " ").split():
            symbol, _, power = token.partition("^")
            if symbol == "1":
                continue
            if symbol not in _DIMENSIONS:
                return None
            try:
                exponent = int(power) if power else 1
            except ValueError:
                return None
            for base, n in _DIMENSIONS[symbol].items():
                total[base] = total.get(base, 0) + sign * n * exponent
    return {k: v for k, v in total.items() if v}


def compose(unit: str | None, factor: str | None) -> str | None:
    """The unit of a quantity of unit ``unit`` times one of unit ``factor``
    ("J/kg" times "kg/s" is "W", "Pa" times "m^2" is "N", "K" times "m^2"
    "K m^2"); None where ``unit`` is None (not known stays not known)."""
    if unit is None:
        return None
    if not factor or factor == "1":
        return unit
    if unit == "1":
        return factor
    a, b = _dimension(unit), _dimension(factor)
    if a is not None and b is not None:
        product = {k: a.get(k, 0) + b.get(k, 0) for k in set(a) | set(b)}
        product = {k: v for k, v in product.items() if v}
        if not product:
            return "1"
        for named in _NAMED:
            if _dimension(named) == product:
                return named
    return f"{unit} {factor}"

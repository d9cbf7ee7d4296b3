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

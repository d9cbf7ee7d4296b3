"""The length units of a mesh's "units" attribute, in metres.

A file without the attribute (every case file) holds metres: the solver
writes a case's coordinates in metres whatever unit its user works in.
"""

METRES_PER = {"m": 1.0, "cm": 0.01, "mm": 0.001, "um": 1e-6, "in": 0.0254, "ft": 0.3048}
"""Metres per unit, for the units that ``units=`` converts between."""

LENGTH_UNITS = tuple(METRES_PER)

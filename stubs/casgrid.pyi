"""Fluent .cas.h5 reader for PyVista"""

import os
from typing import Iterable, TypedDict

import numpy as np
import numpy.typing as npt
import pyvista

__version__: str

class MeshData(TypedDict):
    """What :func:`read_mesh_data` returns (the name exists for type checkers only)."""

    points: npt.NDArray[np.float64]
    """(N, 3) node coordinates."""
    cells: npt.NDArray[np.int32]
    """The connectivity stream, as ``pyvista.UnstructuredGrid`` takes it."""
    cell_types: npt.NDArray[np.int32]
    """The VTK cell type of each cell."""
    cell_zones: npt.NDArray[np.int32]
    """The cell zone id of each cell."""

def read_mesh_data(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> MeshData:
    """Read the mesh of a Fluent CFF file into four NumPy arrays.

    Raises RuntimeError when the file cannot be read (its ``__cause__`` names
    the reason), ValueError for a path with a NUL byte, KeyboardInterrupt on
    Ctrl-C.
    """

def read_pyvista_mesh(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> pyvista.UnstructuredGrid:
    """Read the mesh of a Fluent CFF file into a PyVista grid."""

class Zone(TypedDict):
    """One zone of :func:`read_zones` (the name exists for type checkers only)."""

    id: int
    name: str
    """The zone's name in the file, or ``"zone-<id>"`` where the file names none."""
    type: int | None
    """The solver's zone type code as stored, or None."""
    kind: str | None
    """"wall", "velocity-inlet", "interior", ... for face zones, "fluid" for cell zones; None for an unknown code."""
    first: int
    """The zone's first 1-based id."""
    last: int
    """The zone's last 1-based id (inclusive)."""

class ZoneTables(TypedDict):
    """What :func:`read_zones` returns (the name exists for type checkers only)."""

    cells: list[Zone]
    faces: list[Zone]
    nodes: list[Zone]
    units: str | None

def read_zones(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> ZoneTables:
    """Read the node, cell and face zone tables of a Fluent CFF file (and nothing else)."""

def read_pyvista_multiblock(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    /,
    zones: str | int | Iterable[str | int] | None = None,
    interior: bool = False,
) -> pyvista.MultiBlock:
    """Read the mesh of a Fluent CFF file into a MultiBlock of "cell_zones" (one
    UnstructuredGrid per cell zone) and "face_zones" (one PolyData per face zone)."""

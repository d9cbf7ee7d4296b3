"""Fluent .cas.h5 reader for PyVista"""

import os
from typing import TypedDict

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

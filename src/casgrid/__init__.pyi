"""Fluent .cas.h5 reader for PyVista"""

import os
from collections.abc import Iterable
from typing import TypedDict

import numpy as np
import numpy.typing as npt
import pyvista
import xarray

from .fields import FieldInfo as FieldInfo
from .partitions import PartitionPlan as PartitionPlan
from .pvreader import CaseReader as CaseReader
from .series import CaseNotFoundError as CaseNotFoundError
from .series import FileChangedError as FileChangedError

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

class BuildInfo(TypedDict):
    """What :func:`build_info` returns (the name exists for type checkers only)."""

    version: str
    hdf5_version: str
    """The HDF5 library the module runs with."""
    hdf5_threadsafe: bool
    inflater: str
    """"libdeflate" or "zlib": what inflates the deflated chunks."""
    threads: int
    """The threads a read would keep busy now."""

def build_info() -> BuildInfo:
    """What this module was built with and runs on."""

class PhaseFields(TypedDict):
    """The fields of one phase in :func:`read_data_info` (for type checkers only)."""

    cell_fields: dict[str, int]
    """Cell field name (as :func:`read_cell_data` takes it) -> number of components."""
    face_fields: dict[str, int]
    """Face field name (as :func:`read_face_data` takes it) -> number of components."""

class DataInfo(TypedDict):
    """What :func:`read_data_info` returns (the name exists for type checkers only)."""

    case_file: str | None
    """The case file the data file names in its settings."""
    flow_time: float | None
    """The flow time of the solution, None when the file gives none."""
    time_step: int | None
    """The time step of the solution, None when the file gives none."""
    phases: dict[str, PhaseFields]
    """Per phase group ("phase-1", ...) its fields."""

def read_cell_data(
    case_path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    data_path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    fields: str | Iterable[str] | None = None,
) -> dict[str, npt.NDArray[np.float64]]:
    """Read the cell fields of a data file, in the cell order of :func:`read_mesh_data`."""

def read_face_data(
    case_path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    data_path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    fields: str | Iterable[str] | None = None,
) -> dict[str, npt.NDArray[np.float64]]:
    """Read the face fields of a data file, over the faces in file order."""

def read_data_info(data_path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> DataInfo:
    """What a data file holds, without reading any field."""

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
    data: bool | str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    fields: str | Iterable[str] | None = None,
    units: str | None = None,
    derived: str | Iterable[str] | None = None,
    point_data: bool = False,
    weighting: str = "inverse-distance",
) -> pyvista.MultiBlock:
    """Read the mesh of a Fluent CFF file into a MultiBlock of "cell_zones" (one
    UnstructuredGrid per cell zone) and "face_zones" (one PolyData per face zone).

    ``units`` ("m", "cm", "mm", "um", "in", "ft") scales the coordinates from
    the file's unit to that one (None: the file's own); every block carries
    field data "length_unit". With data, ``derived`` adds derived face
    quantities (casgrid.derived) to the face zone blocks and ``point_data``
    node values of the fields (casgrid.nodes, weighted by ``weighting``)."""

def open_series(
    case: str | os.PathLike[str],
    *,
    group: str | None = None,
    data: Iterable[str | os.PathLike[str]] | None = None,
    geometry: bool = False,
    drop_variables: str | Iterable[str] | None = None,
    chunks: object = None,
    derived: str | Iterable[str] | None = None,
) -> xarray.Dataset:
    """The data files of a case as one lazy Dataset along "time", in
    flow-time order, with each step's weight in a time average ("time_weight")."""

def partition(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], n: int) -> PartitionPlan:
    """Split the cells of a case or mesh file into ``n`` contiguous ranges
    balanced by their work, from the zone table and the datasets' layout
    alone (ValueError for more parts than cells)."""

def read_partition(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    plan: PartitionPlan,
    k: int,
    data: bool | str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    fields: str | Iterable[str] | None = None,
    units: str | None = None,
) -> pyvista.MultiBlock:
    """Part ``k`` of ``plan``: a MultiBlock shaped as read_pyvista_multiblock's
    with that part's cells and the faces of those cells (ValueError for a
    plan of another or a changed file)."""

def field_info(name: str) -> FieldInfo:
    """The meaning, unit and check of a common field of a data file (KeyError
    for a field casgrid does not know)."""

class Geometry(TypedDict):
    """What :func:`read_geometry` returns (the name exists for type checkers only)."""

    face_area: npt.NDArray[np.float64]
    """(F, 3): each face's area vector, from its c0 cell to its c1 cell (out of the domain at a boundary)."""
    face_centroid: npt.NDArray[np.float64]
    """(F, 3): each face's centroid."""
    cell_volume: npt.NDArray[np.float64]
    """(C,): each cell's volume (its area in 2D), in the cell order of :func:`read_mesh_data`."""
    cell_centroid: npt.NDArray[np.float64]
    """(C, 3): each cell's centroid."""
    face_active: npt.NDArray[np.bool_]
    """(F,): False for a face split by the face tree or replaced by the pieces of an interface."""
    cell_active: npt.NDArray[np.bool_]
    """(C,): False for a cell split by the cell tree."""

def read_geometry(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], /, units: str | None = None) -> Geometry:
    """Face areas and centroids, cell volumes and centroids of a mesh."""

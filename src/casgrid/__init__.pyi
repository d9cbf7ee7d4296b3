"""Fluent .cas.h5 reader for PyVista"""

import os
from collections.abc import Iterable
from typing import TypedDict

import numpy as np
import numpy.typing as npt
import pyvista
import xarray

from .case import Case as Case
from .fields import FieldInfo as FieldInfo
from .partitions import PartitionPlan as PartitionPlan
from .pvreader import CaseReader as CaseReader
from . import examples as examples
from .series import CaseNotFoundError as CaseNotFoundError
from .series import FileChangedError as FileChangedError

__version__: str

class CasgridError(Exception):
    """The base of every error casgrid raises of its own."""

class ReadError(CasgridError, RuntimeError):
    """A file cannot be read."""

class UnknownNameError(CasgridError, ValueError):
    """A zone, field or unit that the file does not have or casgrid does not know."""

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

def read_mesh_data(path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Case, /, *, units: str | None = None) -> MeshData:
    """Read the mesh of a Fluent CFF file (a .cas.h5 case file or a .msh.h5 mesh
    file) into NumPy arrays."""

def read_pyvista_mesh(path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Case, /, *, units: str | None = None) -> pyvista.UnstructuredGrid:
    """Read the mesh of a Fluent CFF file into a pyvista.UnstructuredGrid."""

class BuildInfo(TypedDict):
    """What :func:`build_info` returns (the name exists for type checkers only)."""

    version: str
    hdf5_version: str
    """The HDF5 library the module runs with."""
    hdf5_threadsafe: bool
    inflater: str
    """"libdeflate" or "zlib": what inflates the deflated chunks."""
    threads: int
    """The most threads a read keeps busy, the calling one included."""
    threads_from: str
    """Where that cap comes from: "set_num_threads", "CASGRID_NUM_THREADS",
    "cgroup" or "affinity"."""

def build_info() -> BuildInfo:
    """What this module was built with and runs on."""

def set_num_threads(n: int | None, /) -> None:
    """Set the most threads a read keeps busy, the calling one included."""

def get_num_threads() -> int:
    """The most threads a read keeps busy now, the calling one included."""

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
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Case,
    /,
    data: str | bytes | os.PathLike[str] | os.PathLike[bytes] | bool | None = None,
    fields: str | Iterable[str] | None = None,
    *,
    ranges: npt.ArrayLike | None = None,
) -> dict[str, npt.NDArray[np.float64]]:
    """Read the cell fields of a case's data file (.dat.h5) into NumPy arrays."""

def read_face_data(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Case,
    /,
    data: str | bytes | os.PathLike[str] | os.PathLike[bytes] | bool | None = None,
    fields: str | Iterable[str] | None = None,
    *,
    ranges: npt.ArrayLike | None = None,
) -> dict[str, npt.NDArray[np.float64]]:
    """Read the face fields of a case's data file (.dat.h5) into NumPy arrays."""

def read_data_info(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> DataInfo:
    """What a data file (.dat.h5) holds, without reading any field."""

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

    cell_zones: list[Zone]
    face_zones: list[Zone]
    node_zones: list[Zone]
    units: str | None

def read_zones(path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Case, /) -> ZoneTables:
    """Read the zone tables of a Fluent CFF file, and nothing else: milliseconds
    whatever the size of the mesh."""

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
    progress: bool = False,
    *,
    cell_fields: str | Iterable[str] | None = None,
    face_fields: str | Iterable[str] | None = None,
) -> pyvista.MultiBlock:
    """Read the mesh of a Fluent CFF file into a pyvista.MultiBlock of two blocks,
    each holding one block per zone keyed by the zone's name ("name:id"
    where two zones share a name)."""

def open_series(
    case: str | os.PathLike[str],
    /,
    *,
    group: str | None = None,
    data: Iterable[str | os.PathLike[str]] | None = None,
    geometry: bool = False,
    drop_variables: str | Iterable[str] | None = None,
    chunks: object = None,
    derived: str | Iterable[str] | None = None,
) -> xarray.Dataset:
    """The data files of a case as one lazy Dataset along "time", in
    flow-time order."""

def partition(path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Case, /, n: int) -> PartitionPlan:
    """Split the cells of the case or mesh file at `path` into `n` contiguous
    ranges balanced by the estimated work of reading them."""

def read_partition(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Case,
    /,
    plan: PartitionPlan,
    k: int,
    data: bool | str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    fields: str | Iterable[str] | None = None,
    units: str | None = None,
    progress: bool = False,
    *,
    zones: str | int | Iterable[str | int] | None = None,
    interior: bool = False,
    cell_fields: str | Iterable[str] | None = None,
    face_fields: str | Iterable[str] | None = None,
    derived: str | Iterable[str] | None = None,
    point_data: bool = False,
    weighting: str = "inverse-distance",
) -> pyvista.MultiBlock:
    """Read part `k` of `plan` from the file at `path`: a MultiBlock shaped as
    read_pyvista_multiblock's."""

def read_settings(path: str | os.PathLike[str]) -> dict:
    """The solver's settings of a case, mesh or data file, as data."""

def read_residuals(path: str | os.PathLike[str], case: str | os.PathLike[str] | None = None) -> xarray.Dataset:
    """The residual histories of a data file as an xarray Dataset."""

def field_info(name: str) -> FieldInfo:
    """The meaning, unit and check of a common field of a data file."""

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
    """Read the mesh of a Fluent CFF file (a .cas.h5 case file or a .msh.h5 mesh
    file) and compute its geometry, without building its cells."""

"""VTK's HDF file of one unstructured grid, written directly with h5py: in
pieces (the partitioned form: each piece its own points, cells and cell
fields, one after another) and over time (the temporal form: the mesh
stored once, each step's cell fields appended, and the "Steps" group that
points every step at the one mesh and at its own fields).

VTK's own vtkHDFWriter writes the mesh again at every step, stores the time
values as float32 and drops the field data, so the temporal and partitioned
files are written here, in the layout VTK's vtkHDFReader reads (version 2.x,
Type "UnstructuredGrid"). Datasets larger than a few KB are chunked and
gzip-compressed at the level of :data:`casgrid.outputs.VTKHDF_COMPRESSION`;
a step's field is one chunk run, so reading one step reads only its chunks.
h5py is the casgrid[vtkhdf] extra, imported when a file is written.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any, Mapping, Sequence

import numpy as np

from . import outputs as _outputs

__all__ = ["write_unstructured"]

_VERSION = (2, 2)
# A field's chunks hold at most this many rows.
_CHUNK_ROWS = 1 << 16


def _dataset(group: Any, name: str, values: Any, *, rows: int | None = None) -> Any:
    values = np.asarray(values)
    if values.ndim == 0:
        return group.create_dataset(name, data=values)
    chunk = (max(1, min(rows or _CHUNK_ROWS, _CHUNK_ROWS, len(values))), *values.shape[1:])
    return _outputs.store_dataset(group, name, values, chunks=chunk)


def _string_attribute(group: Any, name: str, text: str) -> None:
    import h5py

    # VTK's reader takes a fixed-length ASCII string, as its writer writes it.
    group.attrs.create(name, np.bytes_(text), dtype=h5py.string_dtype("ascii", len(text)))


def write_unstructured(target: Path, pieces: Sequence[Any],
                       steps: Sequence[tuple[float, Mapping[str, np.ndarray]]] | None = None) -> None:
    """Write ``pieces`` (pyvista.UnstructuredGrid, one per part) as one grid to
    the .vtkhdf ``target``, atomically. Their cell data are the file's; with
    ``steps`` (flow time, cell fields of every cell of the pieces in order),
    the file is temporal: the fields of each step appended after the last,
    the pieces' own cell data the same at every step."""
    try:
        import h5py
    except ImportError:
        raise _outputs.OutputError(f"cannot write {target}: a temporal or partitioned .vtkhdf needs h5py "
                                   "(pip install casgrid[vtkhdf])") from None
    n_cells = sum(piece.n_cells for piece in pieces)
    names = list(pieces[0].cell_data.keys()) if pieces else []
    with _outputs.replacing(target) as scratch, _outputs.hdf5_file(scratch) as f:
        root = f.create_group("VTKHDF", track_order=True)
        root.attrs["Version"] = np.array(_VERSION, dtype=np.int64)
        _string_attribute(root, "Type", "UnstructuredGrid")
        connectivity = [piece.cell_connectivity for piece in pieces]
        _dataset(root, "NumberOfPoints", np.array([p.n_points for p in pieces], dtype=np.int64))
        _dataset(root, "NumberOfCells", np.array([p.n_cells for p in pieces], dtype=np.int64))
        _dataset(root, "NumberOfConnectivityIds", np.array([len(c) for c in connectivity], dtype=np.int64))
        _dataset(root, "Points", np.concatenate([np.asarray(p.points, dtype=np.float64) for p in pieces]))
        _dataset(root, "Connectivity", np.concatenate(connectivity).astype(np.int64))
        _dataset(root, "Offsets", np.concatenate([p.cell_offsets for p in pieces]).astype(np.int64))
        _dataset(root, "Types", np.concatenate([p.celltypes for p in pieces]).astype(np.uint8))
        _write_polyhedra(root, pieces)
        cell_data = root.create_group("CellData", track_order=True)
        for name in names:
            _dataset(cell_data, name, np.concatenate([np.asarray(p.cell_data[name]) for p in pieces]))
        root.create_group("PointData")
        field_data = root.create_group("FieldData", track_order=True)
        for name in pieces[0].field_data.keys() if pieces else []:
            values = np.asarray(pieces[0].field_data[name])
            if values.dtype.kind not in "US":  # VTK's reader takes numeric field data only
                _dataset(field_data, name, values)
        if steps is None:
            return
        _write_steps(root, cell_data, steps, len(pieces), n_cells, names)


def _cell_array(cells: Any) -> tuple[np.ndarray, np.ndarray]:
    """The offsets and connectivity of a vtkCellArray (empty for None)."""
    from vtkmodules.util.numpy_support import vtk_to_numpy

    if cells is None or cells.GetNumberOfCells() == 0:
        return np.zeros(1, dtype=np.int64), np.zeros(0, dtype=np.int64)
    return (vtk_to_numpy(cells.GetOffsetsArray()).astype(np.int64),
            vtk_to_numpy(cells.GetConnectivityArray()).astype(np.int64))


def _write_polyhedra(root: Any, pieces: Sequence[Any]) -> None:
    """The faces of the polyhedra: each part's faces (their points) and each
    cell's faces among them (none for a cell of another type)."""
    import pyvista as pv

    if not any(np.any(piece.celltypes == pv.CellType.POLYHEDRON) for piece in pieces):
        return
    faces, locations = [], []
    for piece in pieces:
        face_offsets, face_points = _cell_array(piece.GetPolyhedronFaces())
        location_offsets, location_faces = _cell_array(piece.GetPolyhedronFaceLocations())
        if len(location_offsets) != piece.n_cells + 1:  # no polyhedron in this part
            location_offsets = np.zeros(piece.n_cells + 1, dtype=np.int64)
        faces.append((face_offsets, face_points))
        locations.append((location_offsets, location_faces))
    _dataset(root, "NumberOfFaces", np.array([len(o) - 1 for o, _ in faces], dtype=np.int64))
    _dataset(root, "NumberOfFaceConnectivityIds", np.array([len(c) for _, c in faces], dtype=np.int64))
    _dataset(root, "NumberOfPolyhedronToFaceIds", np.array([len(c) for _, c in locations], dtype=np.int64))
    _dataset(root, "FaceOffsets", np.concatenate([o for o, _ in faces]))
    _dataset(root, "FaceConnectivity", np.concatenate([c for _, c in faces]))
    _dataset(root, "PolyhedronOffsets", np.concatenate([o for o, _ in locations]))
    _dataset(root, "PolyhedronToFaces", np.concatenate([c for _, c in locations]))


def _write_steps(root: Any, cell_data: Any, steps: Sequence[tuple[float, Mapping[str, np.ndarray]]],
                 n_parts: int, n_cells: int, fixed: list[str]) -> None:
    n = len(steps)
    group = root.create_group("Steps", track_order=True)
    group.attrs["NSteps"] = np.int64(n)
    zeros = np.zeros(n, dtype=np.int64)
    group.create_dataset("Values", data=np.array([t for t, _ in steps], dtype=np.float64))
    # Every step is the one mesh: its parts, points, cells and connectivity from the first row.
    for name in ("PartOffsets", "PointOffsets", "CellOffsets", "ConnectivityIdOffsets"):
        group.create_dataset(name, data=zeros)
    group.create_dataset("NumberOfParts", data=np.full(n, n_parts, dtype=np.int64))
    offsets = group.create_group("CellDataOffsets", track_order=True)
    for name in fixed:
        offsets.create_dataset(name, data=zeros)
    names = list(steps[0][1].keys()) if steps else []
    for name in names:
        if name in fixed:
            raise _outputs.OutputError(f"the step's field {name} is also a field of the mesh")
        if any(set(fields) != set(names) for _, fields in steps):
            raise _outputs.OutputError(f"the steps do not all hold the same fields ({', '.join(names)})")
        first = np.asarray(steps[0][1][name])
        shape = (n * n_cells, *first.shape[1:])
        chunk = (max(1, min(n_cells, _CHUNK_ROWS)), *first.shape[1:])
        made = cell_data.create_dataset(name, shape=shape, dtype=first.dtype, chunks=chunk,
                                        compression="gzip", compression_opts=_outputs.VTKHDF_COMPRESSION)
        for i, (_, fields) in enumerate(steps):
            made[i * n_cells:(i + 1) * n_cells] = np.asarray(fields[name], dtype=first.dtype)
        offsets.create_dataset(name, data=np.arange(n, dtype=np.int64) * n_cells)

"""Node values of a data file's fields, for smooth contours: the point data
of the blocks of :func:`casgrid.read_pyvista_multiblock` (``point_data=True``)
and of casgrid's reader.

The rule is the solver's documented one:

- each node takes the weighted average of the values of the cells around
  it, weighted by the inverse distance from the node to each cell's
  centroid ("inverse-distance", the default, as the solver's documents give
  it) or by the inverse of each cell's volume ("inverse-volume", as newer
  versions take it); cells without a value (NaN) are left out;
- a node on a boundary zone (any face zone that is not interior) takes,
  for a field that has values on its faces there, the simple average of
  those adjacent boundary faces' values instead.

A field held on faces alone (SV_FLUX, SV_WALL_SHEAR ...) gets node values
on the face zone blocks, the mean of the adjacent faces'. Every field keeps
its own name; the values are computed over the whole mesh of the blocks
read, so that blocks that share a node give it one value.

This module needs NumPy and PyVista (VTK's arrays of the blocks).
"""

from __future__ import annotations

from typing import Any

import numpy as np

from ._casgrid import UnknownNameError

__all__ = ["WEIGHTINGS", "attach_point_data", "node_values"]

WEIGHTINGS = ("inverse-distance", "inverse-volume")
"""The weightings of the cells around a node; the first is the default."""

# The arrays the blocks hold of their own, which no node value is made of.
_OWN = {"cell_index", "face_index", "cell_zone", "node_index"}


def check_weighting(weighting: Any) -> str:
    if weighting not in WEIGHTINGS:
        raise UnknownNameError(f"weighting {weighting!r} is not one casgrid knows; it knows: {', '.join(WEIGHTINGS)}")
    return str(weighting)


def _cell_points(block: Any) -> tuple[np.ndarray, np.ndarray]:
    """Each (cell, point) pair of a block, as two arrays of positions."""
    from vtkmodules.util.numpy_support import vtk_to_numpy

    if hasattr(block, "GetPolys"):
        cells = block.GetPolys() if block.GetNumberOfPolys() else block.GetLines()
    else:
        cells = block.GetCells()
    connectivity = vtk_to_numpy(cells.GetConnectivityArray()).astype(np.int64)
    offsets = vtk_to_numpy(cells.GetOffsetsArray()).astype(np.int64)
    owner = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    return owner, connectivity


def node_values(count: int, pairs: tuple[np.ndarray, np.ndarray], values: np.ndarray,
                weights: np.ndarray | None = None) -> np.ndarray:
    """The weighted mean over each node of the values of its cells.

    NaN values are left out; a node with none is NaN.

    Parameters
    ----------
    count : int
        The number of nodes.
    pairs : tuple of two numpy.ndarray
        The (cell, node) positions of each cell's nodes.
    values : numpy.ndarray
        A value per cell, shape (cells,) or (cells, components).
    weights : numpy.ndarray or None
        A weight per pair (None: equal weights).

    Returns
    -------
    numpy.ndarray
        A value per node, shape (count,) or (count, components).

    Examples
    --------
    >>> import numpy as np
    >>> from casgrid.nodes import node_values
    >>> cells, nodes = np.array([0, 1, 1]), np.array([0, 0, 2])
    >>> node_values(3, (cells, nodes), np.array([1.0, 3.0]))  # node 1 has no cell
    array([ 2., nan,  3.])
    """
    cell, node = pairs
    w = np.ones(len(cell)) if weights is None else weights
    v = values[cell]
    shape = (count,) + v.shape[1:]
    w = w.reshape((-1,) + (1,) * (v.ndim - 1)) * np.isfinite(v)
    total, weight = np.zeros(shape), np.zeros(shape)
    np.add.at(total, node, np.where(w > 0, v, 0) * w)
    np.add.at(weight, node, w)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(weight > 0, total / np.where(weight > 0, weight, 1), np.nan)


def _fields(block: Any) -> dict[str, np.ndarray]:
    return {name: np.asarray(block.cell_data[name]) for name in block.cell_data.keys()
            if name not in _OWN and np.asarray(block.cell_data[name]).dtype.kind == "f"}


def attach_point_data(blocks: Any, case: Any, weighting: str = "inverse-distance", geometry: Any = None) -> None:
    """Gives every block of a multiblock read with its data the node values
    of its cell data, each under the field's own name.

    What ``read_pyvista_multiblock(..., point_data=True)`` does after the
    read: each node of a cell zone block takes the `weighting`-weighted
    average of the cells around it, a node of a face zone block the mean of
    the adjacent faces' values.

    Parameters
    ----------
    blocks : pyvista.MultiBlock
        What :func:`casgrid.read_pyvista_multiblock` read with ``data``.
    case : str, bytes, os.PathLike or casgrid.Case
        The case file the blocks were read from, or its casgrid.Case.
    weighting : str
        "inverse-distance" (to the cells' centroids) or "inverse-volume".
    geometry : dict or None
        The geometry of the blocks' cells in the blocks' unit (what
        :func:`casgrid.read_geometry` gives); read from the case where None.

    Returns
    -------
    None
        The blocks are given their point data in place.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> from casgrid.nodes import attach_point_data
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> blocks = casgrid.read_pyvista_multiblock(case, data=True, fields=["SV_T"])
    >>> attach_point_data(blocks, case)
    >>> fluid = blocks["cell_zones"]["elbow-fluid"]
    >>> fluid.point_data["SV_T"].shape == (fluid.n_points,)
    True
    """
    from . import _casgrid
    from . import case as _case

    weighting = check_weighting(weighting)
    cell_blocks = [b for b in blocks["cell_zones"] if b is not None and b.n_cells]
    face_blocks = [b for b in blocks["face_zones"] if b is not None and b.n_cells]
    everything = cell_blocks + face_blocks
    if not everything:
        return
    count = 1 + max(int(np.max(b.point_data["node_index"])) for b in everything)

    # The cells around each node, over all cell blocks, with their weights.
    cells_of, nodes_of, weights, fields = [], [], [], {}
    offset = 0
    for block in cell_blocks:
        owner, point = _cell_points(block)
        node = np.asarray(block.point_data["node_index"])[point]
        if geometry is None:
            unit = str(block.field_data["length_unit"][0])
            geometry = (case.read_geometry(unit) if isinstance(case, _case.Case)
                        else _casgrid.read_geometry(case, units=unit))
        index = np.asarray(block.cell_data["cell_index"])
        if weighting == "inverse-distance":
            d = np.linalg.norm(np.asarray(block.points)[point] - geometry["cell_centroid"][index][owner], axis=1)
            w = 1 / np.maximum(d, np.finfo(float).tiny)
        else:
            w = 1 / geometry["cell_volume"][index][owner]
        cells_of.append(owner + offset)
        nodes_of.append(node)
        weights.append(w)
        for name, values in _fields(block).items():
            fields.setdefault(name, []).append(values)
        offset += block.n_cells
    at_nodes: dict[str, np.ndarray] = {}
    if cell_blocks:
        pairs = (np.concatenate(cells_of), np.concatenate(nodes_of))
        w = np.concatenate(weights)
        for name, parts in fields.items():
            if len(parts) == len(cell_blocks):
                at_nodes[name] = node_values(count, pairs, np.concatenate(parts), w)

    # The boundary faces around each node: their mean where they hold values.
    boundary = [b for b in face_blocks if str(b.field_data["zone_kind"][0]) != "interior"]
    faces_of, nodes_of, face_fields = [], [], {}
    offset = 0
    for block in boundary:
        owner, point = _cell_points(block)
        faces_of.append(owner + offset)
        nodes_of.append(np.asarray(block.point_data["node_index"])[point])
        for name, values in _fields(block).items():
            face_fields.setdefault(name, []).append(values)
        offset += block.n_cells
    if boundary:
        pairs = (np.concatenate(faces_of), np.concatenate(nodes_of))
        for name, parts in face_fields.items():
            if len(parts) != len(boundary):
                continue
            on_faces = node_values(count, pairs, np.concatenate(parts))
            held = np.isfinite(on_faces)
            at_nodes[name] = np.where(held, on_faces, at_nodes[name]) if name in at_nodes else on_faces

    for block in everything:
        index = np.asarray(block.point_data["node_index"])
        for name, values in at_nodes.items():
            if name in block.cell_data:
                block.point_data[name] = values[index]

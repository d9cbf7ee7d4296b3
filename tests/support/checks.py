"""A read compared with the truth of the writer, and files made broken.

``check_read(path, truth)`` reads a file the writer wrote and compares every
cell with the cells written (the same nodes in the same orientation, a
positive size, polyhedra as closed face streams); ``split_stream``,
``poly_faces`` and ``signed_areas`` take the reader's connectivity stream
apart.  ``perturb`` deletes or rewrites one object of a file, and
``read_error`` gives the message with which its read fails.
"""

import collections

import h5py
import numpy as np
import pytest

import casgrid
from tests.support.cffwriter import oriented_faces

#: corners of each fixed shape (VTK type -> count)
FIXED_CORNERS = {5: 3, 9: 4, 10: 4, 12: 8, 13: 6, 14: 5}
#: what the message of an HDF5 error site starts with
SITE = "HDF5 error in nuxFLUENTCFFReader: "
#: a text where the file holds numbers
TEXT = np.bytes_("text")


def split_stream(mesh):
    """The stream as one list of values per cell."""
    stream, out, at = mesh["cells"].tolist(), [], 0
    for _ in mesh["cell_types"]:
        n = stream[at]
        out.append(stream[at + 1:at + 1 + n])
        at += 1 + n
    assert at == len(stream)
    return out


def poly_faces(entry):
    """The faces of a polyhedron's stream entry."""
    count, faces, at = entry[0], [], 1
    for _ in range(count):
        n = entry[at]
        faces.append(entry[at + 1:at + 1 + n])
        at += 1 + n
    assert at == len(entry)
    return faces


def signed_areas(points, entries):
    """Shoelace areas in the x-y plane, counter-clockwise positive."""
    out = []
    for nodes in entries:
        p = points[nodes, :2]
        x, y = p[:, 0], p[:, 1]
        out.append(0.5 * np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))
    return np.array(out)


def check_read(path, truth):
    """Compares a read of `path` with the cells the writer put there."""
    mesh = casgrid.read_mesh_data(path)
    np.testing.assert_array_equal(mesh["points"], truth.points)
    np.testing.assert_array_equal(mesh["cell_types"], truth.cell_types)
    np.testing.assert_array_equal(mesh["cell_zones"], truth.cell_zones)
    entries = split_stream(mesh)
    fixed = []
    for i, (entry, (vtk_type, written)) in enumerate(zip(entries, truth.cells)):
        if vtk_type == 42:
            faces = poly_faces(entry)
            assert sorted(sorted(f) for f in faces) == sorted(sorted(f) for f in written), i
            # every face points out of the cell, as the written faces do
            assert oriented_faces(42, faces) == oriented_faces(42, written), i
            edges = collections.Counter()
            for f in faces:
                for a, b in zip(f, f[1:] + f[:1]):
                    edges[frozenset((a, b))] += 1
            assert set(edges.values()) == {2}, f"polyhedron {i} is not closed"
        else:
            assert len(entry) == FIXED_CORNERS[vtk_type]
            assert sorted(entry) == sorted(written), i
            # the same cell, corner for corner up to a rotation of the shape
            assert oriented_faces(vtk_type, entry) == oriented_faces(vtk_type, written), i
            fixed.append(i)
    grid = casgrid.read_pyvista_mesh(path)
    if truth.dimension == 2:
        sizes = signed_areas(mesh["points"], [entries[i] for i in fixed])
    else:
        sizes = grid.compute_cell_sizes(length=False, area=False)["Volume"][fixed]
    assert (sizes > 0).all(), f"cells {np.flatnonzero(sizes <= 0)} are inverted"
    return mesh, grid, sizes


def replace(f, path, data):
    """Rewrites a dataset or attribute with other data, keeping a dataset's attributes."""
    if "@" in path:
        owner, name = path.split("@")
        f[owner].attrs[name] = data
        return
    attrs = dict(f[path].attrs)
    del f[path]
    f[path] = data
    for k, v in attrs.items():
        f[path].attrs[k] = v


def perturb(path, change):
    """One change to the file: ("del", target) or ("set", target, data),
    where a target "owner@name" is an attribute."""
    with h5py.File(path, "r+") as f:
        kind, target = change[0], change[1]
        if kind == "del":
            if "@" in target:
                owner, name = target.split("@")
                del f[owner].attrs[name]
            else:
                del f[target]
        elif kind == "set":
            replace(f, target, change[2])


def read_error(path):
    """The message of the RuntimeError that reading `path` raises."""
    with pytest.raises(RuntimeError) as e:
        casgrid.read_mesh_data(path)
    return str(e.value)

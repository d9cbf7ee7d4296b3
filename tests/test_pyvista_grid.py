"""read_pyvista_mesh builds its grid from the arrays directly: it must be the
grid that pyvista.UnstructuredGrid(cells, cell_types, points) makes from the
dict of read_mesh_data, down to VTK's own arrays: the points, the cell types,
the offsets and connectivity (64-bit, as VTK stores them) and, for
polyhedra, the faces and the faces of each cell."""


import numpy as np
import pytest
import pyvista
from vtkmodules.util.numpy_support import vtk_to_numpy

import casgrid
from tests.support import meshes
from tests.support.cffwriter import write_mesh, write_skeleton


def cell_arrays(cells):
    """Offsets and connectivity of a vtkCellArray, with their VTK types."""
    if cells is None:
        return None
    offsets, connectivity = cells.GetOffsetsArray(), cells.GetConnectivityArray()
    return (offsets.GetClassName(), vtk_to_numpy(offsets).tolist(),
            connectivity.GetClassName(), vtk_to_numpy(connectivity).tolist())


def assert_same_grid(path):
    mesh = casgrid.read_mesh_data(path)
    want = pyvista.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
    got = casgrid.read_pyvista_mesh(path)
    assert type(got) is type(want)
    assert got.points.dtype == want.points.dtype
    assert got.points.tobytes() == want.points.tobytes()
    assert got.GetCellTypes().GetClassName() == want.GetCellTypes().GetClassName()
    assert got.celltypes.tolist() == want.celltypes.tolist()
    assert cell_arrays(got.GetCells()) == cell_arrays(want.GetCells())
    assert cell_arrays(got.GetPolyhedronFaces()) == cell_arrays(want.GetPolyhedronFaces())
    assert cell_arrays(got.GetPolyhedronFaceLocations()) == cell_arrays(want.GetPolyhedronFaceLocations())
    assert len(got.cell_data) == 0 and len(got.point_data) == 0
    return got


@pytest.mark.parametrize("name, build", [
    ("hybrid.cas.h5", lambda: meshes.hybrid_mesh(2, jitter=0.1, seed=3)),
    ("polyhedra.cas.h5", lambda: meshes.hex_prism_block(3, 2, 2)),
    ("polygon-prisms.cas.h5", lambda: meshes.polygon_prisms(2)),
    ("polyhedra-and-hexahedra.cas.h5",
     lambda: (lambda p, c: (p, meshes.as_polyhedra(c, which=range(0, len(c), 2))))(*meshes.hex_block(3, 2, 2))),
    # a box without its lid: its points are not those of a closed surface
    ("open-polyhedron.cas.h5", lambda: (np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1],
                                                  [1, 0, 1], [1, 1, 1], [0, 1, 1]], float),
                                        [(42, [[0, 3, 2, 1], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6],
                                               [3, 0, 4, 7]])])),
    ("quads-and-triangles.msh.h5", lambda: meshes.mixed_2d(5, 4, jitter=0.1, seed=2)),
])
def test_same_grid_as_pyvista_builds_from_the_dict(tmp_path, name, build):
    points, cells = build()
    path = str(tmp_path / name)
    write_mesh(path, points, cells, seed=1)
    grid = assert_same_grid(path)
    assert grid.n_cells > 0


def test_untyped_cells_make_the_same_grid(tmp_path):
    path = str(tmp_path / "untyped.cas.h5")
    write_skeleton(path, cell_count=3, complete=True)
    assert assert_same_grid(path).n_cells == 3


@pytest.mark.parametrize("name", ["Static_Mixer_Parameters.cas.h5", "elbow_param.cas.h5",
                                  "mixing_elbow.cas.h5", "mixing_elbow.msh.h5", "nozzle-2D-WB.cas.h5",
                                  "simple-duct.msh.h5"])
def test_real_files_make_the_same_grid(real_sample, name):
    assert_same_grid(str(real_sample(name)))

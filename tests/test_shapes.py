"""Conformal meshes come back with the cells that were written.

Every file here is written by the project's writer from cells in PyVista's
corner order; the reader must return each cell with the same nodes and a
positive volume (positive area in 2D) in that order, and each polyhedron as
a closed face stream.
"""

import numpy as np
import pytest

import casgrid
from tests.support import meshes
from tests.support.cffwriter import write_mesh
from tests.support.checks import check_read, poly_faces, signed_areas, split_stream


SHAPES_3D = {
    "hexahedra": lambda: meshes.hex_block(3, 2, 2, jitter=0.15, seed=1),
    "tetrahedra": lambda: meshes.tet_block(2, 2, 2, jitter=0.1, seed=2),
    "tetrahedra-5": lambda: meshes.tet_block(2, 2, 2, split=5, seed=3),
    "wedges": lambda: meshes.wedge_block(2, 2, 2, jitter=0.1, seed=4),
    "pyramids": lambda: meshes.pyramid_block(2, 2, 1, jitter=0.1, seed=5),
    "hybrid": lambda: meshes.hybrid_mesh(2, jitter=0.1, seed=6),
}


@pytest.mark.parametrize("kind", ["cas", "msh"])
@pytest.mark.parametrize("shape", sorted(SHAPES_3D))
def test_fixed_shapes_3d(tmp_path, shape, kind):
    points, cells = SHAPES_3D[shape]()
    path = str(tmp_path / f"{shape}.{kind}.h5")
    n = len(cells)
    truth = write_mesh(path, points, cells, seed=7,
                       cell_zones=[10 + (i * 3) // n for i in range(n)],
                       node_zones=[(4, len(points) // 2), (6, len(points) - len(points) // 2)],
                       boundary_zones=[5, 8], node_sections=2, c0_sections=3, c1_sections=2)
    _, grid, volumes = check_read(path, truth)
    total = meshes.to_pyvista(points, cells).compute_cell_sizes()["Volume"].sum()
    assert volumes.sum() == pytest.approx(total)


@pytest.mark.parametrize("sides", ["random", "higher", "lower"])
@pytest.mark.parametrize("c1_cover", ["interior", "all"])
def test_hybrid_with_every_side_convention(tmp_path, sides, c1_cover):
    points, cells = meshes.hybrid_mesh(1, jitter=0.1, seed=11)
    for kind in ("cas", "msh"):
        path = str(tmp_path / f"hybrid-{sides}-{c1_cover}.{kind}.h5")
        truth = write_mesh(path, points, cells, sides=sides, c1_cover=c1_cover, seed=3,
                           mixed_zones=True, interior_first=(kind == "cas"))
        check_read(path, truth)


SHAPES_2D = {
    "triangles": lambda: meshes.tri_grid(4, 3, jitter=0.15, seed=1),
    "quadrilaterals": lambda: meshes.quad_grid(4, 3, jitter=0.15, seed=2),
    "mixed": lambda: meshes.mixed_2d(4, 4, jitter=0.1, seed=3),
}


@pytest.mark.parametrize("kind", ["cas", "msh"])
@pytest.mark.parametrize("shape", sorted(SHAPES_2D))
def test_fixed_shapes_2d(tmp_path, shape, kind):
    points, cells = SHAPES_2D[shape]()
    path = str(tmp_path / f"{shape}.{kind}.h5")
    truth = write_mesh(path, points, cells, seed=5, c1_cover="interior",
                       boundary_zones=[7, 9], c0_sections=2, node_sections=3)
    mesh, _, areas = check_read(path, truth)
    assert mesh["points"][:, 2].tolist() == [0.0] * len(points)
    total = signed_areas(np.c_[points, np.zeros(len(points))],
                         [c[1] for c in cells if not hasattr(c[1][0], "__len__")])
    assert areas.sum() == pytest.approx(total.sum())


POLYHEDRA = {
    "hex-block": lambda: meshes.polyhedral_hex_block(2, 2, 2),
    "hex-prisms": lambda: meshes.hex_prism_block(3, 2, 2),
    "polygon-prisms": lambda: meshes.polygon_prisms(2),
}


@pytest.mark.parametrize("kind", ["cas", "msh"])
@pytest.mark.parametrize("shape", sorted(POLYHEDRA))
def test_polyhedra(tmp_path, shape, kind):
    points, cells = POLYHEDRA[shape]()
    path = str(tmp_path / f"{shape}.{kind}.h5")
    truth = write_mesh(path, points, cells, seed=9, c0_sections=2)
    mesh, grid, _ = check_read(path, truth)
    assert set(mesh["cell_types"].tolist()) == {42}
    assert grid.n_cells == len(cells)


def test_polyhedra_beside_fixed_shapes_in_a_mixed_zone(tmp_path):
    points, cells = meshes.hybrid_mesh(1, seed=2)
    cells = meshes.as_polyhedra(cells, which=[0, 3, 5])
    path = str(tmp_path / "partly-poly.cas.h5")
    truth = write_mesh(path, points, cells, mixed_zones=True, ctype_decoys=True, seed=4)
    mesh, _, _ = check_read(path, truth)
    assert 42 in mesh["cell_types"] and len(set(mesh["cell_types"].tolist())) > 2


def test_polyhedron_stream_entry(tmp_path):
    # One polyhedron: [values that follow, faces, (count, nodes) per face].
    points, cells = meshes.polygon_prisms(1)
    path = str(tmp_path / "one.cas.h5")
    truth = write_mesh(path, points, cells[:1])
    entry = casgrid.read_mesh_data(path)["cells"].tolist()
    faces = truth.cells[0][1]
    assert entry[0] == len(entry) - 1 == 1 + len(faces) + sum(len(f) for f in faces)
    assert entry[1] == len(faces)


def test_unserved_mixed_zone_and_unknown_types_come_out_empty(tmp_path):
    import h5py
    points, cells = meshes.hybrid_mesh(1, seed=8)
    path = str(tmp_path / "holes.cas.h5")
    truth = write_mesh(path, points, cells, cell_zones=[1] * 6 + [2] * (len(cells) - 6),
                       mixed_zones=True)
    with h5py.File(path, "r+") as f:
        sections = f["meshes/1/cells/ctype"]
        # the first zone's section no longer covers it; the second's holds a bad type
        for name in sections:
            s = sections[name]
            if s.attrs["minId"][0] == 1:
                s.attrs["minId"] = np.array([2], dtype=np.uint64)
            elif "cell-types" in s:
                types = s["cell-types"][...]
                types[0] = 9
                s["cell-types"][...] = types
    mesh = casgrid.read_mesh_data(path)
    types = mesh["cell_types"]
    assert types[:6].tolist() == [0] * 6
    assert types[6] == 0 and (types[7:] == truth.cell_types[7:]).all()
    entries = split_stream(mesh)
    assert all(e == [] for e in entries[:7])
    grid = casgrid.read_pyvista_mesh(path)
    volumes = grid.compute_cell_sizes()["Volume"]
    assert (volumes[7:] > 0).all()


@pytest.mark.parametrize("name, counts", [
    ("simple-duct.msh.h5", {12: 10}),
    ("nozzle-2D-WB.cas.h5", {9: 4182, 5: 8}),
    ("elbow_param.cas.h5", {10: 45637}),
])
def test_real_files(real_sample, name, counts):
    path = str(real_sample(name))
    mesh = casgrid.read_mesh_data(path)
    types, found = np.unique(mesh["cell_types"], return_counts=True)
    assert dict(zip(types.tolist(), found.tolist())) == counts
    entries = split_stream(mesh)
    if name.startswith("nozzle"):
        sizes = signed_areas(mesh["points"], entries)
    else:
        sizes = casgrid.read_pyvista_mesh(path).compute_cell_sizes()["Volume"]
    assert (sizes > 0).all()
    for entry in entries:
        assert len(set(entry)) == len(entry)  # no corner twice


@pytest.mark.parametrize("cells", [
    lambda: meshes.quad_grid(1, 1),
    lambda: meshes.tri_grid(1, 1),
])
def test_first_cell_of_a_2d_mesh_file_with_interior_only_sides(tmp_path, cells):
    # A 2D mesh file's first side comes from its c1 sections, which cover the
    # interior faces only: the boundary faces must not name the first cell.
    points, cells = cells()
    path = str(tmp_path / "small.msh.h5")
    truth = write_mesh(path, points, cells, c1_cover="interior", shuffle_faces=False)
    check_read(path, truth)


# --------------------------------------------------------------------------
# Polyhedra in VTK's filters: slices and the cell validator

def section_area_by_tetrahedra(mesh, origin, normal):
    """The area that a plane cuts from the polyhedra of a mesh, found without
    trusting the orientation of their faces: every polyhedron the plane
    crosses is split into tetrahedra (cell centre, face centre, edge), each
    one turned to a positive volume, and VTK slices those."""
    import pyvista as pv

    points = mesh["points"]
    origin, normal = np.asarray(origin, float), np.asarray(normal, float)
    side = (points - origin) @ normal
    tets = []
    for entry, vtk_type in zip(split_stream(mesh), mesh["cell_types"]):
        if vtk_type != 42:
            continue
        faces = poly_faces(entry)
        nodes = sorted({n for f in faces for n in f})
        if side[nodes].min() >= 0 or side[nodes].max() <= 0:
            continue
        centre = points[nodes].mean(axis=0)
        for f in faces:
            face_centre = points[f].mean(axis=0)
            for a, b in zip(f, f[1:] + f[:1]):
                tets.append((points[a], points[b], face_centre, centre))
    tets = np.array(tets)
    volume = np.einsum("ij,ij->i", tets[:, 1] - tets[:, 0],
                       np.cross(tets[:, 2] - tets[:, 0], tets[:, 3] - tets[:, 0]))
    tets[volume < 0, 0:2] = tets[volume < 0, 1::-1]
    grid = pv.UnstructuredGrid({10: np.arange(4 * len(tets)).reshape(-1, 4)}, tets.reshape(-1, 3))
    return grid.slice(normal=normal, origin=origin).area


def polyhedral_sections(path):
    """The slice areas of the polyhedra of the grid read from `path` and of
    their tetrahedra, through three planes across the middle of the mesh."""
    mesh = casgrid.read_mesh_data(path)
    grid = casgrid.read_pyvista_mesh(path)
    grid = grid.extract_cells(np.flatnonzero(mesh["cell_types"] == 42))
    lo, hi = mesh["points"].min(axis=0), mesh["points"].max(axis=0)
    for t, normal in [(0.37, (1, 2, 3)), (0.52, (0, 0, 1)), (0.61, (-2, 1, 0.5))]:
        origin = lo + t * (hi - lo)
        yield grid.slice(normal=normal, origin=origin).area, section_area_by_tetrahedra(mesh, origin, normal)


@pytest.mark.parametrize("shape", sorted(POLYHEDRA))
def test_polyhedra_slice_whole(tmp_path, shape):
    points, cells = POLYHEDRA[shape]()
    path = str(tmp_path / f"{shape}.cas.h5")
    truth = write_mesh(path, points, cells, seed=3, sides="random")
    whole = truth.to_pyvista()
    mesh = casgrid.read_mesh_data(path)
    lo, hi = mesh["points"].min(axis=0), mesh["points"].max(axis=0)
    origin = lo + 0.43 * (hi - lo)
    expected = whole.slice(normal=(1, 2, 3), origin=origin).area
    assert expected > 0
    assert casgrid.read_pyvista_mesh(path).slice(normal=(1, 2, 3), origin=origin).area == pytest.approx(expected)
    for area, by_tetrahedra in polyhedral_sections(path):
        assert area == pytest.approx(by_tetrahedra, rel=1e-9)


@pytest.mark.parametrize("name", ["Static_Mixer_Parameters.cas.h5", "mixing_elbow.cas.h5"])
def test_real_polyhedra_slice_whole(real_sample, name):
    # Faces that are not planar make VTK's cut of a polyhedron differ a
    # little from that of its tetrahedra; a wrongly oriented face leaves a hole.
    for area, by_tetrahedra in polyhedral_sections(str(real_sample(name))):
        assert area == pytest.approx(by_tetrahedra, rel=0.01)


@pytest.mark.parametrize("shape", sorted(POLYHEDRA))
def test_validator_finds_every_polyhedron_oriented(tmp_path, shape):
    import vtk

    points, cells = POLYHEDRA[shape]()
    path = str(tmp_path / f"{shape}.msh.h5")
    write_mesh(path, points, cells, seed=5, sides="random")
    validator = vtk.vtkCellValidator()
    validator.SetInputData(casgrid.read_pyvista_mesh(path))
    validator.Update()
    from vtk.util.numpy_support import vtk_to_numpy
    states = vtk_to_numpy(
        validator.GetOutput().GetCellData().GetArray("ValidityState"))
    faces_oriented_incorrectly = 32
    assert not (states & faces_oriented_incorrectly).any()

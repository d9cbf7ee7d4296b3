"""casgrid.read_geometry: face area vectors and centroids, cell volumes and
centroids, checked against the cells the writer wrote and against the real
samples (their boundaries computed here independently)."""

import contextlib
import io
import subprocess
import sys

import numpy as np
import pytest

import casgrid
from tests.support import ROOT, meshes
from tests.support.cffadapt import Refinement, stacked_blocks, write_interface_mesh
from tests.support.cffwriter import write_mesh



def closure(truth, g):
    """Per cell, the sum of its outward face area vectors (zero for a closed
    cell): a face points out of its c0 cell and into its c1 cell."""
    total = np.zeros((truth.n_cells, 3))
    np.add.at(total, truth.face_c0, g["face_area"])
    inner = truth.face_c1 >= 0
    np.add.at(total, truth.face_c1[inner], -g["face_area"][inner])
    return total


def boundary_volume(points, polygons):
    """What closed outward polygons enclose: each split into triangles
    about the mean of its nodes, (1/3) sum of A.x."""
    v = 0.0
    for poly in polygons:
        p = points[poly]
        m = p.mean(axis=0)
        a, b = p, np.roll(p, -1, axis=0)
        area = 0.5 * np.cross(a - m, b - m)
        v += (area * (a + b + m) / 3).sum() / 3
    return v


def tet_volumes(points, corners):
    p = points[np.asarray(corners)]
    return np.einsum("ij,ij->i", np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]), p[:, 3] - p[:, 0]) / 6


@pytest.mark.parametrize("cells, volume", [
    (meshes.hex_block(3, 2, 2, spacing=0.5), 0.125),
    (meshes.polyhedral_hex_block(2, 2, 2, spacing=2.0), 8.0),
    (meshes.hex_prism_block(3, 2, 2, radius=1.0, height=0.5), 1.5 * np.sqrt(3) * 0.5),
], ids=["hexahedra", "polyhedral hexahedra", "hexagonal prisms"])
def test_cells_of_known_volume(tmp_path, cells, volume):
    points, cells = cells
    truth = write_mesh(tmp_path / "known.cas.h5", points, cells)
    g = casgrid.read_geometry(truth.path)
    np.testing.assert_allclose(g["cell_volume"], volume, rtol=1e-12)
    # the centroids are the means of the corners of these symmetric cells
    corners = [np.unique(np.concatenate([np.ravel(f) for f in c])) if t == 42 else c for t, c in truth.cells]
    np.testing.assert_allclose(g["cell_centroid"], [truth.points[c].mean(axis=0) for c in corners], atol=1e-12)
    np.testing.assert_allclose(closure(truth, g), 0, atol=1e-12)
    # every face points from c0 to c1 (out of the domain at the boundary)
    c0 = g["cell_centroid"][truth.face_c0]
    c1 = np.where(truth.interior[:, None], g["cell_centroid"][truth.face_c1], 2 * g["face_centroid"] - c0)
    assert (np.einsum("ij,ij->i", g["face_area"], c1 - c0) > 0).all()
    assert g["cell_active"].all() and g["face_active"].all()


@pytest.mark.parametrize("kind", ["cas", "msh"])
def test_jittered_tetrahedra_and_mixed_shapes(tmp_path, kind):
    points, cells = meshes.tet_block(3, 3, 2, jitter=0.15, seed=4)
    truth = write_mesh(tmp_path / f"tets.{kind}.h5", points, cells)
    g = casgrid.read_geometry(truth.path)
    corners = np.array([c for _, c in truth.cells])
    np.testing.assert_allclose(g["cell_volume"], tet_volumes(truth.points, corners), rtol=1e-10)
    np.testing.assert_allclose(g["cell_centroid"], truth.points[corners].mean(axis=1), atol=1e-12)
    # a triangle's area vector is half the cross product of two edges
    tri = np.array(truth.faces)
    p = truth.points[tri]
    length = np.linalg.norm(np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]), axis=1) / 2
    np.testing.assert_allclose(np.linalg.norm(g["face_area"], axis=1), length, rtol=1e-12)
    np.testing.assert_allclose(g["face_centroid"], p.mean(axis=1), atol=1e-12)

    # every 3D shape, a third of them as polyhedra, on jittered nodes
    points, cells = meshes.hybrid_mesh(ny=2, jitter=0.1, seed=3)
    cells = meshes.as_polyhedra(cells, range(0, len(cells), 3))
    truth = write_mesh(tmp_path / f"hybrid.{kind}.h5", points, cells)
    g = casgrid.read_geometry(truth.path)
    np.testing.assert_allclose(closure(truth, g), 0, atol=1e-12)
    boundary = [truth.face(j) for j in np.flatnonzero(~truth.interior)]
    # the writer's boundary faces point out of their c0 cell as stored, reversed
    outward = [f[::-1] for f in boundary]
    assert (g["cell_volume"] > 0).all()
    assert g["cell_volume"].sum() == pytest.approx(boundary_volume(truth.points, outward), rel=1e-12)


@pytest.mark.parametrize("kind", ["cas", "msh"])
def test_two_dimensional_meshes(tmp_path, kind):
    points, cells = meshes.mixed_2d(4, 3, spacing=0.5, jitter=0.1, seed=2)
    truth = write_mesh(tmp_path / f"flat.{kind}.h5", points, cells)
    g = casgrid.read_geometry(truth.path)
    # a cell's "volume" is its area (shoelace), its centroid the polygon's
    for (t, c), v, centre in zip(truth.cells, g["cell_volume"], g["cell_centroid"]):
        x, y = truth.points[c, 0], truth.points[c, 1]
        xn, yn = np.roll(x, -1), np.roll(y, -1)
        cross = x * yn - xn * y
        area = cross.sum() / 2
        assert v == pytest.approx(area, rel=1e-12)
        np.testing.assert_allclose(centre[:2], [((x + xn) * cross).sum() / (6 * area),
                                                ((y + yn) * cross).sum() / (6 * area)], atol=1e-12)
        assert centre[2] == 0
    # a face's "area" is its length along its normal in the plane (unit depth)
    edges = truth.points[np.array(truth.faces)]
    np.testing.assert_allclose(np.linalg.norm(g["face_area"], axis=1),
                               np.linalg.norm(edges[:, 1] - edges[:, 0], axis=1), rtol=1e-12)
    assert (g["face_area"][:, 2] == 0).all()
    assert np.einsum("ij,ij->i", g["face_area"], edges[:, 1] - edges[:, 0]) == pytest.approx(0, abs=1e-12)
    np.testing.assert_allclose(g["face_centroid"], edges.mean(axis=1), atol=1e-12)
    # the boundary edges point out of the domain: their flux of x/2 is the area
    outer = ~truth.interior
    enclosed = (g["face_area"][outer] * g["face_centroid"][outer]).sum() / 2
    assert enclosed == pytest.approx(g["cell_volume"].sum(), rel=1e-12)


def test_adapted_cells_and_interfaces(tmp_path):
    r = Refinement(*meshes.hex_block(3, 2, 1))
    kids = r.split(1)
    grandkids = r.split(kids[0])
    truth = r.write(tmp_path / "adapted.cas.h5", children_first=True)
    g = casgrid.read_geometry(truth.path)
    volume = g["cell_volume"]
    active = g["cell_active"]
    # the parents are the cells that were split: the sum of their kids
    assert (~active).sum() == 2
    assert volume[active].sum() == pytest.approx(6.0, rel=1e-12)
    np.testing.assert_allclose(np.sort(volume[active]), np.sort([1.0] * 5 + [1 / 8] * 7 + [1 / 64] * 8),
                               rtol=1e-12)
    np.testing.assert_allclose(np.sort(volume[~active]), [1 / 8, 1.0], rtol=1e-12)
    assert len(grandkids) == 8
    # the faces split by the face tree are inactive; the active faces of the
    # boundary enclose the domain
    fa = g["face_active"]
    outer = (truth.face_c1 < 0) & fa
    assert (g["face_area"][outer] * g["face_centroid"][outer]).sum() / 3 == pytest.approx(6.0, rel=1e-12)

    blocks = stacked_blocks("hex", [(2, 2, 1), (3, 3, 1)])
    truth = write_interface_mesh(tmp_path / "nci.cas.h5", blocks)
    g = casgrid.read_geometry(truth.path)
    assert g["cell_active"].all()
    np.testing.assert_allclose(g["cell_volume"], np.where(np.arange(truth.n_cells) < 4, 1 / 4, 1 / 9), rtol=1e-12)
    # the interface pieces join the two blocks: their areas add up to the base
    pieces = (truth.face_c1 >= 0) & (truth.face_zones >= 100) & (truth.face_zones % 10 == 0)
    assert np.abs(g["face_area"][pieces][:, 2]).sum() == pytest.approx(1.0, rel=1e-12)
    assert g["face_active"][pieces].all() and not g["face_active"][(truth.face_zones >= 100) & (truth.face_zones % 10 > 0)].any()


def test_a_missing_file_raises_with_its_cause(tmp_path):
    with pytest.raises(RuntimeError) as raised:
        casgrid.read_geometry(tmp_path / "none.cas.h5")
    assert isinstance(raised.value.__cause__, FileNotFoundError)


REAL = ["mixing_elbow.cas.h5", "mixing_elbow.msh.h5", "elbow_param.cas.h5", "Static_Mixer_Parameters.cas.h5",
        "nozzle-2D-WB.cas.h5", "simple-duct.msh.h5"]


@pytest.mark.parametrize("name", REAL)
def test_real_samples_enclose_what_their_boundary_encloses(real_sample, name):
    path = real_sample(name)
    g = casgrid.read_geometry(path)
    assert (g["cell_volume"] > 0).all()
    with contextlib.redirect_stdout(io.StringIO()):
        blocks = casgrid.read_pyvista_multiblock(path)
        flat = casgrid.read_mesh_data(path)["cell_types"].max() in (5, 9)
    # the boundary faces as the multiblock turns them, out of the domain
    enclosed = 0.0
    for key in blocks["face_zones"].keys():
        surface = blocks["face_zones"][key]
        points = np.asarray(surface.points)
        if flat:
            lines = surface.lines.reshape(-1, 3)[:, 1:]
            a, b = points[lines[:, 0]], points[lines[:, 1]]
            normal = np.stack([b[:, 1] - a[:, 1], a[:, 0] - b[:, 0]], axis=1)
            enclosed += (normal * (a + b)[:, :2] / 2).sum() / 2
        else:
            enclosed += boundary_volume(points, surface.irregular_faces)
    assert g["cell_volume"].sum() == pytest.approx(enclosed, rel=1e-9)
    assert np.isfinite(g["cell_centroid"]).all() and np.isfinite(g["face_centroid"]).all()


def test_mass_flux_counts_positive_along_the_area_vector(real_sample):
    case = real_sample("mixing_elbow.cas.h5")
    real_sample("mixing_elbow.dat.h5")   # the fields come from the data file beside the case
    g = casgrid.read_geometry(case)
    faces = casgrid.read_face_data(case, fields=["SV_FLUX", "SV_U", "SV_V", "SV_W", "SV_DENSITY"])
    zones = {z["name"]: z for z in casgrid.read_zones(case)["face_zones"]}
    flows = {}
    for name in ("outlet", "cold-inlet", "hot-inlet"):
        s = slice(zones[name]["first"] - 1, zones[name]["last"])
        u = np.stack([faces["SV_U"][s], faces["SV_V"][s], faces["SV_W"][s]], axis=1)
        mass = faces["SV_DENSITY"][s] * np.einsum("ij,ij->i", u, g["face_area"][s])
        np.testing.assert_allclose(faces["SV_FLUX"][s], mass, rtol=1e-3, atol=1e-9)
        flows[name] = faces["SV_FLUX"][s].sum()
    assert flows["outlet"] > 0 > flows["cold-inlet"] and flows["hot-inlet"] < 0
    assert abs(sum(flows.values())) < 1e-5 * flows["outlet"]


def test_the_demo_sums_the_cell_volumes(real_sample):
    case = real_sample("mixing_elbow.cas.h5")
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py"), str(case)],
                          capture_output=True, text=True, timeout=120, check=True)
    line = next(x for x in done.stdout.splitlines() if x.startswith("Total size"))
    g = casgrid.read_geometry(case)
    assert line == f"Total size (volume, or area in 2D): {g['cell_volume'].sum():.6g}"


def test_a_deep_refinement_chain_on_a_small_stack(tmp_path):
    # one chain of parents, each the only kid of the one before: the sums
    # walk it without recursion, on a thread of 1 MB of stack
    import threading

    n = 30_001
    truth = meshes.write_refinement_chain(tmp_path / "chain.cas.h5", n)
    got = {}

    def read():
        try:
            got["g"] = casgrid.read_geometry(truth.path)
        except BaseException as e:  # pragma: no cover - reported below
            got["error"] = e

    before = threading.stack_size(1 << 20)
    try:
        t = threading.Thread(target=read)
        t.start()
        t.join()
    finally:
        threading.stack_size(before)
    assert "error" not in got, got.get("error")
    g = got["g"]
    # every parent holds what its one leaf at the end of the chain holds
    assert (~g["cell_active"]).sum() == n - 1
    np.testing.assert_allclose(g["cell_volume"], 1.0, rtol=1e-12)
    np.testing.assert_allclose(g["cell_centroid"][: n - 1], np.tile(g["cell_centroid"][n - 1], (n - 1, 1)),
                               rtol=1e-12)

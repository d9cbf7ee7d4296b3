"""Node values (casgrid.nodes, point_data=True) where the answer is known by
hand: a uniform field exact everywhere, a linear field on a uniform grid
exact at the interior nodes (both weightings), a boundary node the mean of
its boundary faces' values; and on the real elbow and the reader."""

from __future__ import annotations

import contextlib
import io

import numpy as np
import pytest

import casgrid
from tests.support.cffdata import Field, write_data
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block


def quiet(call, *args, **kwargs):
    with contextlib.redirect_stdout(io.StringIO()):
        return call(*args, **kwargs)


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    folder = tmp_path_factory.mktemp("nodes")
    points, cells = hex_block(3, 3, 3, spacing=0.5)
    mesh = write_mesh(folder / "box.cas.h5", points, cells)
    geometry = casgrid.read_geometry(mesh.path)
    c, f = geometry["cell_centroid"], geometry["face_centroid"]
    rng = np.random.default_rng(1)
    boundary = np.zeros(mesh.n_faces)
    boundary_zone = [z for z in casgrid.read_zones(mesh.path)["face_zones"] if z["kind"] != "interior"][0]
    boundary_faces = np.arange(boundary_zone["first"] - 1, boundary_zone["last"])
    boundary[boundary_faces] = rng.random(len(boundary_faces))
    write_data(folder / "box.dat.h5", mesh,
               cells={"SV_T": 2 * c[:, 0] + 3 * c[:, 1] - c[:, 2] + 1, "SV_P": np.full(mesh.n_cells, 7.0)},
               faces={"SV_P": Field(np.full(mesh.n_faces, 7.0), zones=[boundary_zone["id"]]),
                      "SV_T": Field(boundary, zones=[boundary_zone["id"]])})
    return mesh.path, f, boundary


@pytest.mark.parametrize("weighting", ["inverse-distance", "inverse-volume"])
def test_uniform_and_linear(box, weighting):
    case, _, _ = box
    blocks = quiet(casgrid.read_pyvista_multiblock, case, data=True, point_data=True, weighting=weighting)
    grid = blocks["cell_zones"][0]
    x = grid.points
    np.testing.assert_allclose(grid.point_data["SV_P"], 7.0, rtol=1e-15)
    interior = np.all((x > 0.25) & (x < 1.25), axis=1)
    assert interior.sum() == 8
    np.testing.assert_allclose(grid.point_data["SV_T"][interior],
                               (2 * x[:, 0] + 3 * x[:, 1] - x[:, 2] + 1)[interior], rtol=1e-14)


def test_boundary_node_is_its_faces_mean(box):
    case, centroids, boundary = box
    blocks = quiet(casgrid.read_pyvista_multiblock, case, data=True, point_data=True)
    grid = blocks["cell_zones"][0]
    for corner, faces in (((0, 0, 0), 3), ((0.5, 0, 0), 4), ((0.5, 0.5, 0), 4)):
        node = np.flatnonzero(np.all(np.isclose(grid.points, corner), axis=1))[0]
        # the boundary faces that touch the node: centroids within half a cell
        touching = np.flatnonzero(np.all(np.abs(centroids - corner) <= 0.25 + 1e-12, axis=1) & (boundary > 0))
        assert len(touching) == faces
        assert grid.point_data["SV_T"][node] == pytest.approx(boundary[touching].mean(), rel=1e-14)
        wall = blocks["face_zones"][0]
        at = np.flatnonzero(np.all(np.isclose(wall.points, corner), axis=1))[0]
        assert wall.point_data["SV_T"][at] == grid.point_data["SV_T"][node]
    with pytest.raises(ValueError, match="weighting 'nearest' is not one casgrid knows"):
        casgrid.read_pyvista_multiblock(case, data=True, point_data=True, weighting="nearest")


def test_real_elbow_and_reader(real_sample):
    import pyvista as pv

    case = real_sample("mixing_elbow.cas.h5")
    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    assert len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override, found
    reader = pv.get_reader(str(case))
    assert reader.point_data is False and reader.weighting == "inverse-distance"
    reader.point_data = True
    blocks = quiet(reader.read)
    fluid = blocks["cell_zones"]["elbow-fluid"]
    t = fluid.point_data["SV_T"]
    # within the cells' own range, every node a value
    assert np.all(np.isfinite(t)) and t.min() >= 293 - 1e-9 and t.max() <= 313.16
    assert fluid.point_data["velocity"].shape == (fluid.n_points, 3)
    # the inlet's nodes take the inlet faces' temperatures (cold 293.15 K, hot 313.15 K)
    cold = blocks["face_zones"]["cold-inlet"]
    assert np.allclose(cold.point_data["SV_T"][np.isin(cold.point_data["node_index"],
                                                          blocks["face_zones"]["hot-inlet"].point_data["node_index"],
                                                          invert=True)], cold.cell_data["SV_T"][0])


def test_node_value_picture(real_sample, can_render, tmp_path):
    from tests.support.examples import run_example

    case = real_sample("mixing_elbow.cas.h5")
    done = run_example("plot_node_values.py", case, "SV_T", tmp_path / "t.png", cwd=tmp_path)
    assert "wrote" in done.stdout
    import pyvista as pv

    image = pv.read(tmp_path / "t.png")
    assert image.dimensions[:2] == (800, 600)
    rgb = image.point_data[image.point_data.keys()[0]][:, :3].astype(float)
    # the cold flow blue, the hot inlet's jet red, the mixing between
    cold = (rgb[:, 2] > rgb[:, 0] + 60).sum()
    hot = (rgb[:, 0] > rgb[:, 2] + 60).sum()
    assert cold > 50000 and hot > 3000
